// How both windows look and take keys: every label's caption of the main window fits its place
// from the control table in a font that is really installed, both windows are drawn in it, and
// Enter presses the button that has the focus. The sequence editor's own controls: EfkiTest.

#include "Look.h"
#include "Efki.h"
#include "Main.h"
#include "Memo.h"
#include "Support.h"
#include "TNMUDP.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTimer>

#include <cstring>
#include <functional>
#include <memory>

namespace {

// Adds three rows, named by what and the key, that the caller's key and modifiers columns take in
// that order. The keypad row carries KeypadModifier because Qt sets it on keys from the keypad, so
// that row stands for a real keypad Enter.
void AddKeyRows(const char *what)
{
    QTest::newRow(qPrintable(QStringLiteral("%1, Return").arg(QLatin1String(what))))
        << int(Qt::Key_Return) << int(Qt::NoModifier);
    QTest::newRow(qPrintable(QStringLiteral("%1, keypad Enter").arg(QLatin1String(what))))
        << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
    QTest::newRow(qPrintable(QStringLiteral("%1, Space").arg(QLatin1String(what))))
        << int(Qt::Key_Space) << int(Qt::NoModifier);
}

} // namespace

// Checks the main window's labels, the places and font of both windows, the font chooser on its
// own, visible captions, and which key presses click which button.
class LookTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QtTest runs init before every test function, so each starts from the same sequence table.
    void init();

    void mainWindowLabelsFitTheirPlaces_data();
    void mainWindowLabelsFitTheirPlaces();
    void windowsStandWhereTheirTablesSay();
    void windowFontIsInstalledElevenPixelsHigh();
    void fontChoiceKeepsTheLargestSizeThatFits();
    void fontChoiceWithNothingThatFits();
    void visibleCaptionDropsAccessMarks_data();
    void visibleCaptionDropsAccessMarks();

    void keysPressTheFocusedButtonOfTheMainWindow_data();
    void keysPressTheFocusedButtonOfTheMainWindow();
    void returnOnAnFKeySendsItsSequence();
    void enterOnKoniecLeaves();
    void enterInTheDataLinePressesNothing_data();
    void enterInTheDataLinePressesNothing();
};

void LookTest::init()
{
    // Every stored sequence is cleared before each test, so text a test stores for one F key
    // cannot reach the next test. The key tests rely on this: with empty sequences, pressing an F
    // key sends nothing.
    std::memset(FKeySeq, 0, sizeof FKeySeq);
}

// One row per label of the main window: its object name, caption, rectangle (x, y, width, height
// in pixels) and the object name of the control it captions.
void LookTest::mainWindowLabelsFitTheirPlaces_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QRect>("place");
    QTest::addColumn<QString>("beside"); // the control the label captions

    // The name serves both as the row's tag and as the object name looked up in the window;
    // captions are read as UTF-8 so that Polish letters come through.
    const auto row = [](const char *name, const char *caption, QRect place, const char *beside) {
        QTest::newRow(name) << QString::fromLatin1(name) << QString::fromUtf8(caption) << place
                            << QString::fromLatin1(beside);
    };
    row("Label2", "Adres IP terminala", QRect(24, 16, 85, 13), "TermIPE");
    row("Label3", "Port terminala", QRect(24, 40, 64, 13), "Edit3");
    row("Label4", "Lokalny numer portu", QRect(24, 64, 96, 13), "Edit4");
    row("Label6", "Numer terminala", QRect(232, 16, 76, 13), "TermNoE");
    row("Label5", "Rozkazy", QRect(232, 32, 41, 13), "ComboBox1");
    row("Label1", "Dane", QRect(24, 116, 26, 13), "Edit1");
}

// Finds the label by object name and checks five things: caption and rectangle as in the table,
// visible caption no wider than its place, font line no taller, no control touching it, and no
// overlap with the control it captions.
void LookTest::mainWindowLabelsFitTheirPlaces()
{
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(QRect, place);
    QFETCH(QString, beside);

    TestWindow w;
    TForm1 &f = *w.form;
    auto *label = f.findChild<QLabel *>(name);
    QVERIFY2(label, qPrintable(name));
    QCOMPARE(label->text(), caption);
    QCOMPARE(label->geometry(), place);
    // Label4, for example, must draw "Lokalny numer portu" in at most 96 pixels. The width is
    // measured a second time only to build the failure message.
    QVERIFY2(
        CaptionWidth(label) <= place.width(),
        qPrintable(
            QStringLiteral("%1 px wide in %2 px").arg(CaptionWidth(label)).arg(place.width())));
    // With every place 13 pixels high, the font's line height must be 13 or less.
    QVERIFY(QFontMetrics(label->font()).height() <= place.height());
    // The helper is expected to name no control at all; any name it returns makes the lists
    // differ.
    QCOMPARE(ControlsTouching(&f, label), QStringList());
    auto *control = f.findChild<QWidget *>(beside);
    QVERIFY2(control, qPrintable(beside));
    QVERIFY(!label->geometry().intersects(control->geometry()));
}

void LookTest::windowsStandWhereTheirTablesSay()
{
    // A place is the frame's corner on the screen; a size is the client area's: the outer size
    // less a classic window frame, 4 pixels a side and a 23-pixel caption.
    TestWindow w;
    TForm1 &f = *w.form;
    // The main window's frame corner on the screen.
    QCOMPARE(f.pos(), QPoint(197, 222));
    // Worked numbers: an outer size of 594 × 422 less 4 + 4 pixels of sides and 4 + 23 of bottom
    // and caption gives a client area of 586 × 395.
    QCOMPARE(f.size(), QSize(594 - 8, 422 - 27));
    // The sequence editor, opened with the main window as its parent.
    TForm2 editor(&f);
    QCOMPARE(editor.pos(), QPoint(289, 268));
    // 525 − 8 = 517 wide and 381 − 27 = 354 high.
    QCOMPARE(editor.size(), QSize(525 - 8, 381 - 27));
    QCOMPARE(editor.windowTitle(), QStringLiteral("Sekwencje sterujące"));
}

void LookTest::windowFontIsInstalledElevenPixelsHigh()
{
    TestWindow w;
    TForm1 &f = *w.form;
    TForm2 editor(nullptr);
    // The editor and the main window use one font, and Label6 takes it unchanged (next lines).
    QCOMPARE(editor.font(), f.font());
    const QFont font = f.Label6->font();
    QCOMPARE(font, f.font());

    // The font drawn is the one asked for, not a substitute the font database picked instead.
    const QFontInfo drawn(font);
    // Exactly one family is asked for, so the match below is checked against that family alone.
    QCOMPARE(font.families().size(), 1);
    const QString family = font.families().constFirst();
    // QFontInfo reports the font actually matched; a different family here means the font database
    // put a substitute in its place.
    QCOMPARE(drawn.family(), family);
    QVERIFY2(QFontDatabase::families().contains(family), qPrintable(family));
    // The size drawn must be 11 pixels. The failure message names the package and the script that
    // installs it.
    QVERIFY2(drawn.pixelSize() == 11,
             qPrintable(QStringLiteral("%1 at %2 px: is fonts-liberation installed "
                                       "(scripts/deps.sh)?")
                            .arg(family)
                            .arg(drawn.pixelSize())));

    // The desktop's display finds fonts through fontconfig; so must this platform, or the
    // window would be measured here in one font and drawn there in another.
    const QString fcList = QStandardPaths::findExecutable(QStringLiteral("fc-list"));
    // findExecutable returns an empty string when fc-list is not on the path.
    QVERIFY2(!fcList.isEmpty(), "fc-list (package fontconfig, scripts/deps.sh) is missing");
    QProcess list;
    // The pattern ":family=<name>" selects fonts of that family and the element "family" prints
    // their family names. Empty output therefore means fontconfig does not know the family.
    list.start(fcList, {QStringLiteral(":family=") + family, QStringLiteral("family")});
    // Waits up to 30 seconds for fc-list to finish.
    QVERIFY(list.waitForFinished(30000));
    QCOMPARE(list.exitCode(), 0);
    QVERIFY2(!list.readAllStandardOutput().trimmed().isEmpty(),
             qPrintable(family + QStringLiteral(" is not known to fontconfig")));
}

void LookTest::fontChoiceKeepsTheLargestSizeThatFits()
{
    // Three captions, each with the width and height of its place in pixels.
    const std::vector<CaptionPlace> captions = {
        {QStringLiteral("Lokalny numer portu"), 96, 13},
        {QStringLiteral("Port terminala"), 64, 13},
        {QStringLiteral("F10"), 18, 13},
    };
    // A family that is not installed is passed over, however well its substitute would fit.
    const QStringList families
        = {QStringLiteral("No Such Family Here"), QStringLiteral("DejaVu Sans")};
    // The last two arguments bound the pixel size. The roomy case below gets the upper one, 11,
    // and the test with nothing that fits gets the lower one.
    const QFont font = FontFittingCaptions(captions, families, 11, 6);
    // QFontInfo shows that the missing first family was skipped and the installed one drawn.
    QCOMPARE(QFontInfo(font).family(), QStringLiteral("DejaVu Sans"));
    for (const CaptionPlace &place : captions)
        QVERIFY2(CaptionFits(place, font), qPrintable(place.caption));
    // One pixel larger, some caption would not fit: the size is the largest that works.
    QFont larger = font;
    // The same font one pixel larger must fail at least one caption, which proves the size chosen
    // is the largest that fits.
    larger.setPixelSize(font.pixelSize() + 1);
    // The size must really have shrunk; at 11 the larger font would be above the upper bound.
    QVERIFY(font.pixelSize() < 11);
    QVERIFY(!std::all_of(captions.begin(), captions.end(),
                         [&](const CaptionPlace &p) { return CaptionFits(p, larger); }));

    // Where the first family fits at the largest size, it is taken as it is.
    const QFont roomy = FontFittingCaptions({{QStringLiteral("Dane"), 200, 40}},
                                            {QStringLiteral("DejaVu Sans")}, 11, 6);
    // "Dane" in a 200 × 40 place fits at the upper bound, so no smaller size is tried.
    QCOMPARE(roomy.pixelSize(), 11);
    QCOMPARE(QFontInfo(roomy).family(), QStringLiteral("DejaVu Sans"));
}

void LookTest::fontChoiceWithNothingThatFits()
{
    // A place 3 pixels wide: no size from 11 down to 7 can hold "Numer terminala".
    const QFont font = FontFittingCaptions({{QStringLiteral("Numer terminala"), 3, 13}},
                                           {QStringLiteral("DejaVu Sans")}, 11, 7);
    // When nothing fits, the result is the lower bound, 7.
    QCOMPARE(font.pixelSize(), 7);
    // The family is then the application's default, not the one listed.
    QCOMPARE(font.families(), QApplication::font().families());
}

void LookTest::visibleCaptionDropsAccessMarks_data()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("visible");
    QTest::newRow("plain") << QStringLiteral("Numer terminala")
                           << QStringLiteral("Numer terminala");
    QTest::newRow("access key") << QStringLiteral("&Czyść ekran") << QStringLiteral("Czyść ekran");
    QTest::newRow("doubled ampersand") << QStringLiteral("A && B") << QStringLiteral("A & B");
    QTest::newRow("mark at the end") << QStringLiteral("Dane&") << QStringLiteral("Dane");
    QTest::newRow("empty") << QString() << QString();
}

void LookTest::visibleCaptionDropsAccessMarks()
{
    QFETCH(QString, caption);
    QFETCH(QString, visible);
    QCOMPARE(VisibleCaption(caption), visible);
}

// Column order matches the order in which AddKeyRows streams its values.
void LookTest::keysPressTheFocusedButtonOfTheMainWindow_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    AddKeyRows("every button");
}

void LookTest::keysPressTheFocusedButtonOfTheMainWindow()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    WorkingDirectory dir;
    TestWindow w;
    TForm1 &f = *w.form;
    w.aimAtTerminal();
    f.show();
    // Key events go to the active window, so each test waits for activation before pressing.
    QVERIFY(QTest::qWaitForWindowActive(&f));

    // Every button whose handler leaves the window open and shows nothing; with an empty data
    // line, empty sequences and no terminal number none of them sends.
    QList<QPushButton *> buttons = {f.Button1, f.Button3, f.SendOrderBtn};
    // The twelve F-key buttons, F1 to F12.
    for (QPushButton *button : f.FKeyButtons)
        buttons.append(button);
    for (QPushButton *button : buttons) {
        // A spy per button counts its clicked signals.
        QSignalSpy clicked(button, &QPushButton::clicked);
        QVERIFY(clicked.isValid());
        button->setFocus();
        // Checking the focus first makes sure the single click below comes from the focused
        // button.
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(button));
        PressKey(&f, key, Qt::KeyboardModifiers(modifiers));
        // Exactly one click: the key neither missed nor clicked twice.
        QVERIFY2(clicked.count() == 1, qPrintable(button->objectName()));
        // Pressing does not move the focus on, so the next button starts from a known state.
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(button));
    }
    QVERIFY(f.isVisible());
    // Nothing reaches the terminal within 50 ms, and no message or exception box was shown.
    QVERIFY(w.terminal.nothingWithin(50));
    QVERIFY(w.boxes.messages.isEmpty());
    QVERIFY(w.boxes.exceptions.isEmpty());

    // "Czyść ekran" does its work.
    f.Memo1->AddLine(QStringLiteral("linia"));
    f.Memo2->AddLine(QStringLiteral("41"));
    f.Button3->setFocus();
    PressKey(&f, key, Qt::KeyboardModifiers(modifiers));
    // Button3, "Czyść ekran", empties both panes.
    QCOMPARE(f.Memo1->LineCount(), 0);
    QCOMPARE(f.Memo2->LineCount(), 0);
}

void LookTest::returnOnAnFKeySendsItsSequence()
{
    WorkingDirectory dir;
    // Stores frames::AtLine as the sequence of index 2, the third F key.
    StoreFKeyText(2, frames::AtLine);
    TestWindow w;
    TForm1 &f = *w.form;
    w.aimAtTerminal();
    f.show();
    QVERIFY(QTest::qWaitForWindowActive(&f));

    f.FKeyButtons[2]->setFocus();
    PressKey(&f, Qt::Key_Return, Qt::NoModifier);
    // Pressing the F key puts its sequence into the data line and sends it.
    QCOMPARE(f.Edit1->text(), QString(frames::AtLine));
    // The datagram the terminal receives is the one AtLine composes.
    QCOMPARE(w.terminal.receive(3000), Hex<QByteArray>(frames::AtDatagram));

    // "Wyślij" by the keypad's Enter sends the line again.
    f.Button1->setFocus();
    PressKey(&f, Qt::Key_Enter, Qt::KeypadModifier);
    // The same datagram a second time, this time from the data line.
    QCOMPARE(w.terminal.receive(3000), Hex<QByteArray>(frames::AtDatagram));
    QVERIFY(w.terminal.nothingWithin(50));
    QVERIFY(w.boxes.exceptions.isEmpty());
}

void LookTest::enterOnKoniecLeaves()
{
    WorkingDirectory dir;
    TestWindow w;
    TForm1 &f = *w.form;
    f.show();
    QVERIFY(QTest::qWaitForWindowActive(&f));
    f.Button2->setFocus();
    PressKey(&f, Qt::Key_Return, Qt::NoModifier);
    QVERIFY(!f.isVisible());
    // With every sequence cleared by init, the file written on leaving holds 768 zero bytes.
    QCOMPARE(dir.read(QStringLiteral("VZL350TEST.DAT")), QByteArray(768, '\0'));
}

void LookTest::enterInTheDataLinePressesNothing_data()
{
    EnterKeyRows();
}

void LookTest::enterInTheDataLinePressesNothing()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    WorkingDirectory dir;
    TestWindow w;
    TForm1 &f = *w.form;
    w.aimAtTerminal();
    f.show();
    QVERIFY(QTest::qWaitForWindowActive(&f));

    QList<QSignalSpy *> spies;
    // Direct children only, so buttons inside compound controls are not spied on.
    const QList<QPushButton *> buttons
        = f.findChildren<QPushButton *>(QString(), Qt::FindDirectChildrenOnly);
    for (QPushButton *button : buttons)
        spies.append(new QSignalSpy(button, &QPushButton::clicked));
    f.Edit1->setText(QStringLiteral("ABC"));
    f.Edit1->setFocus();
    PressKey(&f, key, Qt::KeyboardModifiers(modifiers));
    for (int i = 0; i < spies.size(); ++i)
        QVERIFY2(spies[i]->isEmpty(), qPrintable(buttons[i]->objectName()));
    qDeleteAll(spies);
    QVERIFY(w.terminal.nothingWithin(100));
    // The data line keeps its text, and the window stays open.
    QCOMPARE(f.Edit1->text(), QStringLiteral("ABC"));
    QVERIFY(f.isVisible());
}

QTEST_MAIN(LookTest)
#include "LookTest.moc"
