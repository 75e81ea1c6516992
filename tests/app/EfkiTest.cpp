// The sequence editor "Sekwencje sterujące" as built from its control table: its labels fit their
// places, its controls stand where the table says and take the focus in its order, each field is
// named by its label for assistive technology, and Enter presses the focused button but nothing
// in a field. What the editor stores and saves: FKeyTest.

#include "Efki.h"
#include "Main.h"
#include "Support.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <cstring>

namespace {

// Gives the control of the open editor the focus; the activation that the click on "Zmiana"
// began may still be on its way.
bool FocusInEditor(TForm2 &editor, QWidget *control)
{
    // Focus goes to the control first and the window is activated after, because a widget in an
    // inactive window only becomes the application's focus widget once its window is active;
    // qWaitFor polls until that happens and returns false if it has not happened by its default
    // timeout.
    control->setFocus();
    editor.activateWindow();
    return QTest::qWaitFor([control] { return QApplication::focusWidget() == control; });
}

} // namespace

// Each private slot is one test function, run by QTest in the order declared; a slot ending in
// _data supplies the rows for the slot of the same name without it.
class EfkiTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void editorLabelsFitTheirPlaces();
    void editorControlsArePlacedAsTheTableSays_data();
    void editorControlsArePlacedAsTheTableSays();
    void editorTabOrderFollowsTheTable();
    void keysPressTheFocusedButtonOfTheEditor_data();
    void keysPressTheFocusedButtonOfTheEditor();
    void enterInAnEditorFieldPressesNothing_data();
    void enterInAnEditorFieldPressesNothing();
    void fieldsAreNamedByTheirLabels();
};

void EfkiTest::init()
{
    // QTest calls init before every test function, so clearing the whole sequence table here keeps
    // text stored by one test out of the editor that the next test builds.
    std::memset(FKeySeq, 0, sizeof FKeySeq);
}

void EfkiTest::editorLabelsFitTheirPlaces()
{
    TestWindow w;
    TForm2 editor(w.form.get());
    for (int k = 0; k < FKeyCount; ++k) {
        const QLabel *label = editor.Labels[k];
        const QString caption = QStringLiteral("F%1").arg(k + 1);
        // Labels start at y 20 and step down by 24, so F10 (k 9) stands at y 236; F1 to F9 get 12
        // px and the two-digit captions from F10 on get 18 px.
        const QRect place(16, 20 + 24 * k, k < 9 ? 12 : 18, 13);
        QCOMPARE(label->text(), caption);
        QCOMPARE(label->geometry(), place);
        // On failure the message gives the caption, its measured width and the room it had.
        QVERIFY2(CaptionWidth(label) <= place.width(),
                 qPrintable(QStringLiteral("%1: %2 px wide in %3 px")
                                .arg(caption)
                                .arg(CaptionWidth(label))
                                .arg(place.width())));
        QVERIFY(QFontMetrics(label->font()).height() <= place.height());
        // No control may touch the label, and it must not overlap the field it names.
        QCOMPARE(ControlsTouching(&editor, label), QStringList());
        QVERIFY(!label->geometry().intersects(editor.Edits[k]->geometry()));
    }
}

void EfkiTest::editorControlsArePlacedAsTheTableSays_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QRect>("geometry");

    // Each row is named after its control, so a failed row reports which control is out of place.
    const auto row = [](const QString &name, const char *cls, const QString &caption, QRect place) {
        QTest::newRow(qPrintable(name)) << name << QString::fromLatin1(cls) << caption << place;
    };
    for (int k = 1; k <= FKeyCount; ++k) {
        // top is the field's top and the label sits 4 px below it; for F12 (k 12) that is 16 +
        // 24·11 = 280, with the label at y 284 and 18 px wide, and the buttons at y 320 stand
        // below that field's bottom at 301.
        const int top = 16 + 24 * (k - 1);
        row(QStringLiteral("Label%1").arg(k), "QLabel", QStringLiteral("F%1").arg(k),
            QRect(16, top + 4, k < 10 ? 12 : 18, 13));
        row(QStringLiteral("Edit%1").arg(k), "QLineEdit", QString(), QRect(40, top, 457, 21));
    }
    row(QStringLiteral("Button1"), "QPushButton", QStringLiteral("&Zapisz"),
        QRect(328, 320, 75, 25));
    row(QStringLiteral("Button2"), "QPushButton", QStringLiteral("&Porzuć"),
        QRect(424, 320, 75, 25));
}

void EfkiTest::editorControlsArePlacedAsTheTableSays()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, caption);
    QFETCH(QRect, geometry);

    TestWindow w;
    TForm2 editor(w.form.get());
    // findChildren searches all descendants, so a count of one also proves the name is unique in
    // the whole editor; the parentWidget check then puts the control directly on it.
    const QList<QWidget *> named = editor.findChildren<QWidget *>(name);
    QCOMPARE(named.size(), 1);
    QWidget *control = named.constFirst();
    QCOMPARE(control->parentWidget(), static_cast<QWidget *>(&editor));
    // The class name must match exactly, so a subclass of QLabel, QLineEdit or QPushButton fails
    // the row.
    QCOMPARE(QString::fromLatin1(control->metaObject()->className()), className);
    QCOMPARE(control->geometry(), geometry);
    QVERIFY(control->isEnabled());
    // Only labels and buttons carry a caption; the empty caption of a field row is never compared.
    if (auto *label = qobject_cast<QLabel *>(control))
        QCOMPARE(label->text(), caption);
    else if (auto *button = qobject_cast<QPushButton *>(control))
        QCOMPARE(button->text(), caption);

    // The members hold the controls of the table, and no others stand in the window.
    QList<QWidget *> members = {editor.Button1, editor.Button2};
    for (int k = 0; k < FKeyCount; ++k)
        members << editor.Labels[k] << editor.Edits[k];
    QVERIFY(members.contains(control));
    // Counting only direct children: together with contains() this shows that the table's 2 +
    // 2·FKeyCount members are the only widgets standing on the editor.
    QCOMPARE(editor.findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly).size(),
             members.size());
}

void EfkiTest::editorTabOrderFollowsTheTable()
{
    TestWindow w;
    TForm2 editor(w.form.get());
    editor.show();
    QVERIFY(QTest::qWaitForWindowActive(&editor));
    // The first field must hold the focus as soon as the window opens, before any Tab is pressed.
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(editor.Edits[0]));

    // The fields from the first to the last, then "Zapisz" and "Porzuć", and round again.
    QStringList expected;
    // Focus starts on Edit1, so FKeyCount + 2 presses are expected to visit Edit2 to the last
    // field, Button1, Button2, and then wrap round to Edit1.
    for (int k = 2; k <= FKeyCount; ++k)
        expected.append(QStringLiteral("Edit%1").arg(k));
    expected << QStringLiteral("Button1") << QStringLiteral("Button2") << QStringLiteral("Edit1");
    QStringList visited;
    for (int i = 0; i < expected.size(); ++i) {
        // The key goes to the window rather than to a widget, so Qt routes it to the focus widget
        // and handles Tab as it would for a real keyboard.
        QTest::keyClick(editor.windowHandle(), Qt::Key_Tab);
        QWidget *focus = QApplication::focusWidget();
        // A null focus is recorded as an empty name, so the comparison shows where focus was lost
        // instead of crashing.
        visited.append(focus ? focus->objectName() : QString());
    }
    QCOMPARE(visited, expected);
    // Tab moves the focus without typing anything into a field.
    for (const QLineEdit *field : editor.Edits)
        QVERIFY(field->text().isEmpty());
}

void EfkiTest::keysPressTheFocusedButtonOfTheEditor_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("stored");
    // There are three keys for each button, and only the rows for "Zapisz" expect the new text to
    // be stored; keypad Enter carries KeypadModifier, as a real keypad sends it.
    for (const char *name : {"Zapisz", "Porzuć"}) {
        const QString which = QString::fromUtf8(name);
        const bool stored = which == QLatin1String("Zapisz");
        QTest::newRow(qPrintable(which + QStringLiteral(", Return")))
            << which << int(Qt::Key_Return) << int(Qt::NoModifier) << stored;
        QTest::newRow(qPrintable(which + QStringLiteral(", keypad Enter")))
            << which << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << stored;
        QTest::newRow(qPrintable(which + QStringLiteral(", Space")))
            << which << int(Qt::Key_Space) << int(Qt::NoModifier) << stored;
    }
}

void EfkiTest::keysPressTheFocusedButtonOfTheEditor()
{
    QFETCH(QString, button);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, stored);
    WorkingDirectory dir;
    // Entry 0 starts as "stare", so afterwards it shows whether the "nowe" typed in the editor was
    // kept.
    StoreFKeyText(0, "stare");
    TestWindow w;
    TForm1 &f = *w.form;
    f.show();
    QVERIFY(QTest::qWaitForWindowActive(&f));

    bool closed = false;
    int result = -1;
    // The checks after the click on Button16 rely on the lambda having worked on the open editor;
    // *ran tells whether it ran at all.
    auto ran = WhenEditorShows(&f, [&](TForm2 &editor) {
        editor.Edits[0]->setText(QStringLiteral("nowe"));
        QPushButton *target = button == QLatin1String("Zapisz") ? editor.Button1 : editor.Button2;
        QVERIFY(FocusInEditor(editor, target));
        // The connection is made before the key is pressed so the dialog's result code is
        // captured; using the editor as context ties the connection to it.
        connect(&editor, &QDialog::finished, &editor, [&](int r) { result = r; });
        PressKey(&editor, key, Qt::KeyboardModifiers(modifiers));
        // Visibility is read inside the lambda, right after the key, because the editor is
        // destroyed once it closes.
        closed = !editor.isVisible();
    });
    QTest::mouseClick(f.Button16, Qt::LeftButton);
    QVERIFY(*ran);
    QVERIFY(closed);
    // "Zapisz" must end the dialog as Accepted and "Porzuć" as Rejected, whichever of the three
    // keys pressed it.
    QCOMPARE(result, stored ? int(QDialog::Accepted) : int(QDialog::Rejected));
    QCOMPARE(FKeyText(0), std::string(stored ? "nowe" : "stare"));
    // Only the editor closes; the main window stays open.
    QVERIFY(f.isVisible());
}

void EfkiTest::enterInAnEditorFieldPressesNothing_data()
{
    // The rows give the key and modifiers columns fetched below.
    EnterKeyRows();
}

void EfkiTest::enterInAnEditorFieldPressesNothing()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    WorkingDirectory dir;
    StoreFKeyText(0, "stare");
    TestWindow w;
    TForm1 &f = *w.form;
    f.show();
    QVERIFY(QTest::qWaitForWindowActive(&f));

    // Enter is pressed in every field in turn; the editor must stay open after each press, and
    // entry 0 must keep "stare", so no press reached "Zapisz".
    bool openAfterEveryField = true;
    auto ran = WhenEditorShows(&f, [&](TForm2 &editor) {
        editor.Edits[0]->setText(QStringLiteral("nowe"));
        for (QLineEdit *field : editor.Edits) {
            QVERIFY(FocusInEditor(editor, field));
            PressKey(&editor, key, Qt::KeyboardModifiers(modifiers));
            openAfterEveryField = openAfterEveryField && editor.isVisible();
        }
    });
    QTest::mouseClick(f.Button16, Qt::LeftButton);
    QVERIFY(*ran);
    QVERIFY(openAfterEveryField);
    QCOMPARE(FKeyText(0), std::string("stare"));
}

void EfkiTest::fieldsAreNamedByTheirLabels()
{
    // As a screen reader reads the editor: each field by the caption before it.
    TestWindow w;
    TForm2 editor(w.form.get());
    for (int k = 0; k < FKeyCount; ++k) {
        // The name a screen reader speaks comes from the accessible interface, and it must equal
        // the caption of the label whose buddy is this field.
        QAccessibleInterface *field = QAccessible::queryAccessibleInterface(editor.Edits[k]);
        QVERIFY(field);
        QCOMPARE(field->role(), QAccessible::EditableText);
        QCOMPARE(field->text(QAccessible::Name), QStringLiteral("F%1").arg(k + 1));
        QCOMPARE(editor.Labels[k]->buddy(), static_cast<QWidget *>(editor.Edits[k]));
        const auto labelled = field->relations(QAccessible::Label);
        QCOMPARE(labelled.size(), 1);
        // The field names exactly one label, and it is its own label, not a neighbour's.
        QCOMPARE(labelled.constFirst().first->object(), static_cast<QObject *>(editor.Labels[k]));
    }
}

// QTEST_MAIN creates the application object and runs every test slot of EfkiTest.
QTEST_MAIN(EfkiTest)
#include "EfkiTest.moc"
