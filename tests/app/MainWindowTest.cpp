// The main window: its controls and start-up state, the command list, the target selection,
// typed datagrams on the wire, and how failures reach the operator.

#include "CommandList.h"
#include "Main.h"
#include "Memo.h"
#include "Protocol.h"
#include "RadioGroup.h"
#include "Support.h"
#include "TNMUDP.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

#include <memory>

namespace { } // namespace

// Tests the main window's layout and start-up state, focus and key handling, the command list,
// target selection, sending, and failure reporting, mostly through a scripted set of boxes.
class MainWindowTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void controlsArePlacedAsTheTableSays_data();
    void controlsArePlacedAsTheTableSays();
    void startsInItsInitialState();
    void tabOrderFollowsTheTable();
    void escapeLeavesOnlyOutsideThePanes();
    void functionKeysAreNotBound();
    void clearEmptiesBothPanesOnly();
    void commandListPieces_data();
    void commandListPieces();
    void commandListSelection_data();
    void commandListSelection();
    void targetSelectionRoundTrips();
    void applyTargetTakesTheFieldsIntoTheSelectedChannel_data();
    void applyTargetTakesTheFieldsIntoTheSelectedChannel();
    void sendPutsTheComposedBytesOnTheSelectedChannel();
    void sendOfAnEmptyLineAppliesTheTargetAndSendsNothing();
    void channelFailuresReachTheExceptionBox();
    void unresolvableNameAsksForAnotherName();
    void windowsOwnCharactersBecomeQuestionMarks();
    void portHeldByAnotherProgramIsReportedOnce();
    void oneBoxPerTextWhileItIsOpen();
    void realBoxesRunANestedLoop();
    void koniecClosesTheWindow();
    void controlsAreNamedForAssistiveTechnology_data();
    void controlsAreNamedForAssistiveTechnology();
};

// One row per control: object name, exact class name, caption and rectangle in pixels.
void MainWindowTest::controlsArePlacedAsTheTableSays_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QRect>("geometry");

    const auto row
        = [](const char *name, const char *cls, const char *caption, int x, int y, int w, int h) {
              QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(cls)
                                  << QString::fromUtf8(caption) << QRect(x, y, w, h);
          };
    row("Label2", "QLabel", "Adres IP terminala", 24, 16, 85, 13);
    row("TermIPE", "QLineEdit", "", 120, 8, 97, 21);
    row("Label3", "QLabel", "Port terminala", 24, 40, 64, 13);
    row("Edit3", "QLineEdit", "", 160, 32, 57, 21);
    row("Label4", "QLabel", "Lokalny numer portu", 24, 64, 96, 13);
    row("Edit4", "QLineEdit", "", 160, 56, 57, 21);
    row("Label6", "QLabel", "Numer terminala", 232, 16, 76, 13);
    row("TermNoE", "QLineEdit", "Brak", 312, 8, 105, 21);
    row("Label5", "QLabel", "Rozkazy", 232, 32, 41, 13);
    row("ComboBox1", "QComboBox", "Brak rozkazów", 224, 48, 201, 21);
    row("SendOrderBtn", "QPushButton", "Wyślij rozkaz", 264, 80, 113, 25);
    row("TermTypeRB", "TRadioGroup", "Terminal", 424, 8, 73, 65);
    row("Button2", "QPushButton", "&Koniec", 504, 8, 75, 25);
    row("Button3", "QPushButton", "&Czyść ekran", 504, 40, 75, 25);
    row("Button1", "QPushButton", "&Wyślij", 504, 72, 75, 25);
    row("Label1", "QLabel", "Dane", 24, 116, 26, 13);
    row("Edit1", "QLineEdit", "", 64, 112, 513, 21);
    // Button4 to Button15 carry F1 to F12, 40 pixels apart: F1 at x = 16, F12 at 16 + 40 × 11 =
    // 456, each 33 wide.
    for (int k = 1; k <= 12; ++k) {
        const QByteArray name = "Button" + QByteArray::number(k + 3);
        const QByteArray caption = "F" + QByteArray::number(k);
        row(name.constData(), "QPushButton", caption.constData(), 16 + 40 * (k - 1), 144, 33, 25);
    }
    row("Button16", "QPushButton", "&Zmiana", 504, 144, 73, 25);
    row("Memo1", "TMemo", "", 8, 176, 329, 209);
    row("Memo2", "TMemo", "", 352, 176, 225, 209);
}

void MainWindowTest::controlsArePlacedAsTheTableSays()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, caption);
    QFETCH(QRect, geometry);

    TestWindow w;
    QWidget *control = w.form->findChild<QWidget *>(name);
    QVERIFY2(control, qPrintable(name));
    // The class name comes from the meta-object, so a subclass declaring Q_OBJECT reports its own
    // name and must match exactly.
    QCOMPARE(QString::fromLatin1(control->metaObject()->className()), className);
    QCOMPARE(control->geometry(), geometry);
    // The caption is compared by kind of control. TermIPE, Edit3, Edit4 and the panes are left
    // out; their text depends on the channel settings.
    if (auto *label = qobject_cast<QLabel *>(control))
        QCOMPARE(label->text(), caption);
    else if (auto *button = qobject_cast<QPushButton *>(control))
        QCOMPARE(button->text(), caption);
    else if (auto *combo = qobject_cast<QComboBox *>(control))
        QCOMPARE(combo->currentText(), caption);
    else if (auto *group = qobject_cast<QGroupBox *>(control))
        QCOMPARE(group->title(), caption);
    else if (name == QLatin1String("TermNoE") || name == QLatin1String("Edit1"))
        QCOMPARE(qobject_cast<QLineEdit *>(control)->text(), caption);
}

void MainWindowTest::startsInItsInitialState()
{
    WorkingDirectory dir;
    TestWindow w;
    TForm1 &f = *w.form;
    QCOMPARE(f.windowTitle(), QStringLiteral("Ulmido 1.1"));
    QCOMPARE(f.pos(), QPoint(197, 222));
    // Item 1 is Ethernet; item 0, GPRS, is used in the target tests below.
    QCOMPARE(f.TermTypeRB->ItemIndex(), 1);
    QCOMPARE(f.TermIPE->text(), QString::fromLatin1(TForm1::DefaultTerminalAddress));
    QCOMPARE(f.Edit3->text(), QStringLiteral("8024"));
    // Edit4 shows the local port of the Ethernet channel, read-only.
    QCOMPARE(f.Edit4->text(), QString::number(w.ethernetPort()));
    QVERIFY(!f.Edit4->isEnabled());
    QCOMPARE(f.TermNoE->text(), QStringLiteral("Brak"));
    QVERIFY(f.Edit1->text().isEmpty());
    QCOMPARE(f.Memo1->LineCount(), 0);
    QCOMPARE(f.Memo2->LineCount(), 0);
    QCOMPARE(f.ComboBox1->count(), 0);
    QCOMPARE(f.ComboBox1->currentText(), QStringLiteral("Brak rozkazów"));
    // With no commands loaded, the editable combo box shows the placeholder text and holds no
    // items.
    QVERIFY(f.ComboBox1->isEditable());
    // Remote ports: 1024 for the GPRS channel NMUDP1 and 8024 for the Ethernet channel NMUDP2.
    QCOMPARE(f.NMUDP1->RemotePort, 1024);
    QCOMPARE(f.NMUDP2->RemotePort, 8024);
    QCOMPARE(f.NMUDP1->RemoteHost, std::string(TForm1::DefaultTerminalAddress));
    QCOMPARE(f.NMUDP1->ReportLevel, 1);
    // An empty datagram on the GPRS channel tells the operator why before it fails; the Ethernet
    // channel has no such handler.
    const std::uint8_t empty[DatagramBufferSize] = {};
    for (TNMUDP *channel : {f.NMUDP1, f.NMUDP2}) {
        // Both channels throw on an empty datagram.
        QVERIFY_THROWS_EXCEPTION(Exception, channel->SendDatagram(empty, DatagramBufferBound, 0));
    }
    // Exactly one message, from the GPRS channel's handler.
    QCOMPARE(w.boxes.messages, QStringList {"Buffer Invalid: Buffer contains no data"});
    // Cleared so the check after showing sees only messages raised by show().
    w.boxes.messages.clear();

    f.show();
    QVERIFY(QTest::qWaitForWindowActive(&f));
    // The first pane takes the focus when the window opens.
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(f.Memo1));
    QVERIFY(w.boxes.messages.isEmpty());
}

void MainWindowTest::tabOrderFollowsTheTable()
{
    TestWindow w;
    TForm1 &f = *w.form;
    f.show();
    QVERIFY(QTest::qWaitForWindowActive(&f));
    // Tab walks the controls in the table's order, from the first pane on; the disabled local
    // port field is passed over, and the panes give Tab up rather than take it as text.
    const QStringList expected = {
        "Memo2",        "Button1",  "Edit1",      "Button2",  "Button3",  "TermIPE",  "Edit3",
        "Button4",      "Button5",  "Button6",    "Button7",  "Button8",  "Button9",  "Button10",
        "Button11",     "Button12", "Button13",   "Button14", "Button15", "Button16", "ComboBox1",
        "SendOrderBtn", "TermNoE",  "TermTypeRB", "Memo1",
    };
    // Starting on Memo1, the first Tab goes to Memo2.
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(f.Memo1));
    QStringList visited;
    // One Tab per entry; the last one comes back to Memo1 and closes the cycle.
    for (int i = 0; i < expected.size(); ++i) {
        // Sent to the QWindow, so Qt delivers it to the focused widget as a real key press.
        QTest::keyClick(f.windowHandle(), Qt::Key_Tab);
        QWidget *focus = QApplication::focusWidget();
        // A compound control takes the focus in a child: its edit, its checked item.
        while (focus && focus->parentWidget() != &f)
            focus = focus->parentWidget();
        visited.append(focus ? focus->objectName() : QString());
    }
    QCOMPARE(visited, expected);
    // Memo1 received no tab character.
    QVERIFY(f.Memo1->toPlainText().isEmpty());
}

void MainWindowTest::escapeLeavesOnlyOutsideThePanes()
{
    WorkingDirectory dir;
    TestWindow w;
    TForm1 &f = *w.form;
    f.show();
    QVERIFY(QTest::qWaitForWindowActive(&f));

    f.Memo1->setFocus();
    QTest::keyClick(f.Memo1, Qt::Key_Escape);
    QVERIFY(f.isVisible());
    f.Memo2->setFocus();
    QTest::keyClick(f.Memo2, Qt::Key_Escape);
    QVERIFY(f.isVisible());

    f.Edit1->setFocus();
    QTest::keyClick(f.Edit1, Qt::Key_Escape);
    QVERIFY(!f.isVisible());
    // Leaving through Escape saved the file.
    QVERIFY(QFile::exists(dir.file(QStringLiteral("VZL350TEST.DAT"))));
}

void MainWindowTest::functionKeysAreNotBound()
{
    TestWindow w;
    TForm1 &f = *w.form;
    f.show();
    QVERIFY(QTest::qWaitForWindowActive(&f));
    // Only F1's button is spied on; none of F1 to F12 may click it.
    QSignalSpy spy(f.FKeyButtons[0], &QPushButton::clicked);
    QVERIFY(spy.isValid());
    for (int key = Qt::Key_F1; key <= Qt::Key_F12; ++key)
        QTest::keyClick(f.windowHandle(), static_cast<Qt::Key>(key));
    // Waits 200 ms, longer than an access key's delayed click.
    QTest::qWait(200); // longer than an access key's delayed click
    QCOMPARE(spy.count(), 0);
    // The access keys do work, through the same path.
    QSignalSpy clear(f.Button3, &QPushButton::clicked);
    QVERIFY(clear.isValid());
    // Alt+C is the access key of "&Czyść ekran".
    QTest::keyClick(f.windowHandle(), Qt::Key_C, Qt::AltModifier);
    QTRY_COMPARE(clear.count(), 1); // an access key clicks after a short delay
}

void MainWindowTest::clearEmptiesBothPanesOnly()
{
    TestWindow w;
    TForm1 &f = *w.form;
    f.Memo1->AddLine(QStringLiteral("one"));
    // An empty line is kept as a line of its own.
    f.Memo1->AddLine(QString());
    f.Memo2->AddLine(QStringLiteral("0C "));
    QCOMPARE(f.Memo1->Lines(), QStringList({"one", ""}));
    f.Edit1->setText(QStringLiteral("data"));
    f.TermNoE->setText(QStringLiteral("42"));
    QTest::mouseClick(f.Button3, Qt::LeftButton);
    QCOMPARE(f.Memo1->LineCount(), 0);
    QCOMPARE(f.Memo2->LineCount(), 0);
    QCOMPARE(f.Edit1->text(), QStringLiteral("data"));
    QCOMPARE(f.TermNoE->text(), QStringLiteral("42"));
}

void MainWindowTest::commandListPieces_data()
{
    // Each row is the content of rozkazy.txt and the items the combo box must show.
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("items");

    const QByteArray hundred(100, 'a');
    const QByteArray fortyEight(48, 'b');
    QTest::newRow("empty file") << QByteArray() << QStringList();
    QTest::newRow("one line") << QByteArray("41 Test\n") << QStringList({"41 Test"});
    QTest::newRow("crlf endings") << QByteArray("41 Test\r\nA1 Czas\r\n")
                                  << QStringList({"41 Test", "A1 Czas"});
    QTest::newRow("last line without line feed")
        << QByteArray("41\nA1") << QStringList({"41", "A1"});
    QTest::newRow("empty line") << QByteArray("41\n\nA1\n") << QStringList({"41", "", "A1"});
    // Items hold at most 48 characters: 100 characters become 48 + 48 + 4.
    QTest::newRow("line of 100 characters")
        << (hundred + "\n") << QStringList({QString(48, 'a'), QString(48, 'a'), QString(4, 'a')});
    // A line break right after a full 48-character item yields an empty item before "A0".
    QTest::newRow("line of exactly 48 characters")
        << (fortyEight + "\nA0\n") << QStringList({QString(48, 'b'), "", "A0"});
    // The literal is split because a C++ hex escape takes every following hex digit; written as
    // one string, \x1A0 would be one escape.
    QTest::newRow("0x1A ends the data") << QByteArray("41\nA\x1A"
                                                      "0\nA1\n")
                                        << QStringList({"41", "A"});
    // Lone carriage returns are dropped, so "4\r1\r\r" reads as "41".
    QTest::newRow("carriage returns alone are dropped")
        << QByteArray("4\r1\r\r") << QStringList({"41"});
    // The length 10 keeps the embedded zero byte. "xyz" after it is dropped, and reading goes on
    // with the next line.
    QTest::newRow("a zero byte ends its item")
        << QByteArray("41\0xyz\nA1\n", 10) << QStringList({"41", "A1"});
    QTest::newRow("Windows-1250 text")
        << QByteArray("A1 Ustaw czas \xB3\xB9\x9C\n") << QStringList({"A1 Ustaw czas łąś"});
}

void MainWindowTest::commandListPieces()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, items);

    WorkingDirectory dir;
    // The file is written before the window is built, so the window finds it when the window is
    // built.
    dir.write(QStringLiteral("rozkazy.txt"), file);
    TestWindow w;
    QStringList shown;
    for (int i = 0; i < w.form->ComboBox1->count(); ++i)
        shown.append(w.form->ComboBox1->itemText(i));
    QCOMPARE(shown, items);
}

void MainWindowTest::commandListSelection_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("shown");
    QTest::newRow("none") << QByteArray() << -1 << QStringLiteral("Brak rozkazów");
    QTest::newRow("one line") << QByteArray("41 Test\n") << 0 << QStringLiteral("41 Test");
    QTest::newRow("two lines") << QByteArray("41 Test\nA1 Czas\n") << 1
                               << QStringLiteral("A1 Czas");
    QTest::newRow("three lines") << QByteArray("41\nA1\nA0\n") << 1 << QStringLiteral("A1");
}

void MainWindowTest::commandListSelection()
{
    QFETCH(QByteArray, file);
    QFETCH(int, index);
    QFETCH(QString, shown);
    WorkingDirectory dir;
    // The empty row writes no file at all.
    if (!file.isEmpty())
        dir.write(QStringLiteral("rozkazy.txt"), file);
    TestWindow w;
    QCOMPARE(w.form->ComboBox1->currentIndex(), index);
    QCOMPARE(w.form->ComboBox1->currentText(), shown);
}

void MainWindowTest::targetSelectionRoundTrips()
{
    TestWindow w;
    TForm1 &f = *w.form;
    // GPRS shows the GPRS channel; typed but unapplied text is discarded on switching.
    QTest::mouseClick(f.TermTypeRB->findChild<QWidget *>("TermTypeItem0"), Qt::LeftButton, {},
                      QPoint(5, 5));
    QCOMPARE(f.TermTypeRB->ItemIndex(), 0);
    // The GPRS channel's remote port, 1024, and its local port are shown.
    QCOMPARE(f.Edit3->text(), QStringLiteral("1024"));
    QCOMPARE(f.Edit4->text(), QString::number(w.gprsPort()));
    f.TermIPE->setText(QStringLiteral("10.1.2.3"));
    f.Edit3->setText(QStringLiteral("70000"));
    f.TermTypeRB->SetItemIndex(1);
    QCOMPARE(f.TermIPE->text(), QString::fromLatin1(TForm1::DefaultTerminalAddress));
    QCOMPARE(f.Edit3->text(), QStringLiteral("8024"));
    f.TermTypeRB->SetItemIndex(0);
    QCOMPARE(f.TermIPE->text(), QString::fromLatin1(TForm1::DefaultTerminalAddress));

    // Applied values stay with their channel and come back unchanged, out-of-range ports too.
    f.TermIPE->setText(QStringLiteral("127.0.0.9"));
    f.Edit3->setText(QStringLiteral("70000"));
    // ApplyTarget stores the fields into the selected channel, here GPRS, without range-checking
    // the port.
    f.ApplyTarget();
    f.TermTypeRB->SetItemIndex(1);
    f.TermTypeRB->SetItemIndex(0);
    QCOMPARE(f.TermIPE->text(), QStringLiteral("127.0.0.9"));
    QCOMPARE(f.Edit3->text(), QStringLiteral("70000"));
    // The Ethernet channel keeps its default host.
    QCOMPARE(f.NMUDP2->RemoteHost, std::string(TForm1::DefaultTerminalAddress));
}

void MainWindowTest::applyTargetTakesTheFieldsIntoTheSelectedChannel_data()
{
    QTest::addColumn<int>("item");
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("expected");
    QTest::newRow("GPRS decimal") << 0 << "5000" << 5000;
    QTest::newRow("GPRS empty") << 0 << "" << 1024;
    QTest::newRow("GPRS letters") << 0 << "abc" << 1024;
    QTest::newRow("GPRS trailing blank") << 0 << "5000 " << 1024;
    QTest::newRow("Ethernet empty") << 1 << "" << 8024;
    QTest::newRow("Ethernet hex") << 1 << "$1F90" << 8080;
    QTest::newRow("Ethernet negative") << 1 << "-1" << -1;
    QTest::newRow("Ethernet above 65535") << 1 << "70000" << 70000;
}

void MainWindowTest::applyTargetTakesTheFieldsIntoTheSelectedChannel()
{
    QFETCH(int, item);
    QFETCH(QString, port);
    QFETCH(int, expected);
    TestWindow w;
    TForm1 &f = *w.form;
    f.TermTypeRB->SetItemIndex(item);
    // The host is stored with its blanks, exactly as typed.
    f.TermIPE->setText(QStringLiteral(" host.example "));
    f.Edit3->setText(port);
    f.ApplyTarget();
    TNMUDP *selected = item == 0 ? f.NMUDP1 : f.NMUDP2;
    TNMUDP *other = item == 0 ? f.NMUDP2 : f.NMUDP1;
    QCOMPARE(selected->RemoteHost, std::string(" host.example "));
    QCOMPARE(selected->RemotePort, expected);
    QCOMPARE(other->RemoteHost, std::string(TForm1::DefaultTerminalAddress));
    // The port field keeps the text typed.
    QCOMPARE(f.Edit3->text(), port);
}

void MainWindowTest::sendPutsTheComposedBytesOnTheSelectedChannel()
{
    TestWindow w;
    TForm1 &f = *w.form;
    w.aimAtTerminal();
    f.Edit1->setText(QString(frames::AtLine));
    QTest::mouseClick(f.Button1, Qt::LeftButton);
    int source = 0;
    // receive also reports the sender's port through the pointer.
    QCOMPARE(w.terminal.receive(3000, &source), Hex<QByteArray>(frames::AtDatagram));
    // The datagram came from the Ethernet channel's local port.
    QCOMPARE(source, w.ethernetPort());
    QCOMPARE(f.Edit1->text(), QString(frames::AtLine));

    // GPRS: the other channel, its own local port; Polish letters go out as Windows-1250.
    f.TermTypeRB->SetItemIndex(0);
    w.aimAtTerminal();
    // Eight characters go in and six bytes come out: the surrounding quotes are not sent.
    f.Edit1->setText(QStringLiteral("\"Wyślij\""));
    QTest::mouseClick(f.Button1, Qt::LeftButton);
    QCOMPARE(w.terminal.receive(3000, &source), Hex<QByteArray>("57 79 9C 6C 69 6A"));
    QCOMPARE(source, w.gprsPort());

    // A line of 70 characters without quotes: its first 64 go out.
    f.Edit1->setText(QString(70, QLatin1Char('z')));
    QTest::mouseClick(f.Button1, Qt::LeftButton);
    QCOMPARE(w.terminal.receive(), QByteArray(64, 'z'));
    QVERIFY(w.boxes.exceptions.isEmpty());
}

void MainWindowTest::sendOfAnEmptyLineAppliesTheTargetAndSendsNothing()
{
    TestWindow w;
    TForm1 &f = *w.form;
    w.aimAtTerminal();
    // Both an empty line and a pair of quotes count as nothing to send.
    for (const QString &line : {QString(), QStringLiteral("\"\"")}) {
        f.Edit1->setText(line);
        QTest::mouseClick(f.Button1, Qt::LeftButton);
    }
    // The target was applied all the same: the terminal's address and port are on the channel.
    QCOMPARE(f.NMUDP2->RemoteHost, std::string("127.0.0.1"));
    QCOMPARE(f.NMUDP2->RemotePort, w.terminal.port());
    QVERIFY(w.terminal.nothingWithin(200));
    QVERIFY(w.boxes.messages.isEmpty());
    QVERIFY(w.boxes.exceptions.isEmpty());
}

void MainWindowTest::channelFailuresReachTheExceptionBox()
{
    TestWindow w;
    TForm1 &f = *w.form;
    f.TermIPE->setText(QStringLiteral("0.0.0.0"));
    f.Edit1->setText(QStringLiteral("x"));
    QTest::mouseClick(f.Button1, Qt::LeftButton);
    QCOMPARE(w.boxes.exceptions, QStringList({"Null Remote Address"}));

    // Port 0 is refused by the system: said, not swallowed, in the operator's language.
    f.TermIPE->setText(QStringLiteral("127.0.0.1"));
    f.Edit3->setText(QStringLiteral("0"));
    QTest::mouseClick(f.Button1, Qt::LeftButton);
    QCOMPARE(w.boxes.exceptions.size(), 2);
    // The system's refusal of port 0, as the second exception and in Polish.
    QCOMPARE(w.boxes.exceptions[1], QStringLiteral("Nieprawidłowy argument"));

    // The program goes on: the next send works.
    f.Edit3->setText(QString::number(w.terminal.port()));
    QTest::mouseClick(f.Button1, Qt::LeftButton);
    QCOMPARE(w.terminal.receive(), QByteArray("x"));
}

void MainWindowTest::unresolvableNameAsksForAnotherName()
{
    TestWindow w;
    TForm1 &f = *w.form;
    const TestResolver resolver(std::nullopt);
    f.NMUDP2->Resolve = resolver.function();
    f.TermIPE->setText(QStringLiteral("no-such-terminal.invalid"));
    f.Edit3->setText(QString::number(w.terminal.port()));
    f.Edit1->setText(QStringLiteral("ping"));

    // The scripted answer: OK with 127.0.0.1.
    w.boxes.inputAnswers.push_back({true, QStringLiteral("127.0.0.1")});
    QTest::mouseClick(f.Button1, Qt::LeftButton);
    // The query records title, label and the bad name, joined with "|".
    QCOMPARE(w.boxes.queries,
             QStringList({QStringLiteral("Nieprawidłowy adres|Podaj poprawną nazwę: "
                                         "|no-such-terminal.invalid")}));
    QCOMPARE(w.terminal.receive(), QByteArray("ping"));
    QVERIFY(w.boxes.exceptions.isEmpty());
    // The field keeps the bad name; the answer served only that send.
    QCOMPARE(f.TermIPE->text(), QStringLiteral("no-such-terminal.invalid"));

    // The bad name is still in the field, so the next send asks again; Cancel ends it.
    QTest::mouseClick(f.Button1, Qt::LeftButton);
    QCOMPARE(w.boxes.queries.size(), 2);
    QCOMPARE(w.boxes.exceptions, QStringList({"Host Lookup Canceled"}));

    // OK with another bad name: asked once, then the same failure.
    w.boxes.inputAnswers.push_back({true, QStringLiteral("still-bad.invalid")});
    QTest::mouseClick(f.Button1, Qt::LeftButton);
    QCOMPARE(w.boxes.queries.size(), 3);
    QCOMPARE(w.boxes.exceptions.size(), 2);
    QCOMPARE(w.boxes.exceptions.last(), QStringLiteral("Host Lookup Canceled"));
    QVERIFY(w.terminal.nothingWithin(100));
    // Traced: the first send looks up the bad name, then uses the typed address, which does not
    // reach the resolver. The second looks up the bad name and is cancelled. The third looks up
    // the bad name, then "still-bad.invalid". That makes three bad names and one other.
    QCOMPARE(resolver.nameList(),
             QStringList({"no-such-terminal.invalid", "no-such-terminal.invalid",
                          "no-such-terminal.invalid", "still-bad.invalid"}));
}

void MainWindowTest::windowsOwnCharactersBecomeQuestionMarks()
{
    TestWindow w;
    TForm1 &f = *w.form;
    w.aimAtTerminal();
    // U+4E2D has no Windows-1250 byte and becomes "?"; § is sent as byte A7.
    f.Edit1->setText(QStringLiteral("a\u4E2Db\u00A7"));
    QTest::mouseClick(f.Button1, Qt::LeftButton);
    QCOMPARE(w.terminal.receive(), QByteArray("a?b\xA7"));
}

void MainWindowTest::portHeldByAnotherProgramIsReportedOnce()
{
    // A port held on every interface, as another program would hold it.
    LoopbackPeer<QByteArray> holder("0.0.0.0");
    QVERIFY2(holder.ok(), holder.error());
    const int holderAny = holder.port();
    {
        WindowStart start;
        // The GPRS channel is asked for the held port.
        start.gprsPort = holderAny;
        TestWindow w(start);
        TForm1 &form = *w.form;
        // Exactly one message, checked again after traffic below.
        QTRY_COMPARE(w.boxes.messages.size(), 1);
        // The system's reason in Polish, its letters intact.
        QCOMPARE(
            w.boxes.messages[0],
            QStringLiteral("Nie można otworzyć portu %1: Adres jest już w użyciu").arg(holderAny));
        // Given 0, the Ethernet channel shows the port the system chose for it.
        const int chosen = form.NMUDP2->BoundPort();
        // Asked for 0, the Ethernet channel shows the port the system actually assigned.
        QVERIFY(chosen > 0);
        QCOMPARE(form.Edit4->text(), QString::number(chosen));
        // A given port is shown as given, bound or not.
        form.TermTypeRB->SetItemIndex(0);
        QCOMPARE(form.Edit4->text(), QString::number(holderAny));
        form.TermTypeRB->SetItemIndex(1);
        QCOMPARE(form.Edit4->text(), QString::number(chosen));

        // The other channel works: it answers a datagram sent to it.
        w.terminal.sendTo(chosen, Hex<QByteArray>("48 65 6C 6C 6F"));
        QTRY_COMPARE(form.Memo1->Lines(), QStringList({"Komunikat: Hello"}));
        // A short wait, then still one message: traffic does not repeat the report.
        QTest::qWait(50);
        QCOMPARE(w.boxes.messages.size(), 1);
    }
}

void MainWindowTest::oneBoxPerTextWhileItIsOpen()
{
    ScriptedDialogs inner;
    // Wraps the scripted boxes and suppresses a message whose text is already open.
    OneBoxPerText boxes(inner);
    int nested = 0;
    // Re-enters while a box is open. Traced: "v" opens; inside it "v" is suppressed and "v!"
    // opens; inside that, "v!!"; inside that, "v!!!". At nested 3 the callback stops, giving four
    // messages.
    inner.whileMessageOpen = [&](const QString &text) {
        if (nested++ < 3) {
            boxes.ShowMessage(text); // the same box again: not opened
            boxes.ShowMessage(text + QLatin1Char('!')); // another text: opened
        }
    };
    boxes.ShowMessage(QStringLiteral("vGPRS w Ethernet"));
    QCOMPARE(inner.messages, QStringList({"vGPRS w Ethernet", "vGPRS w Ethernet!",
                                          "vGPRS w Ethernet!!", "vGPRS w Ethernet!!!"}));
    // Once closed, the same text opens again.
    nested = 10;
    boxes.ShowMessage(QStringLiteral("vGPRS w Ethernet"));
    QCOMPARE(inner.messages.size(), 5);

    // Exceptions pass straight through to the inner boxes.
    boxes.ShowException(QStringLiteral("Null Remote Address"));
    QCOMPARE(inner.exceptions, QStringList({"Null Remote Address"}));
}

void MainWindowTest::realBoxesRunANestedLoop()
{
    QtDialogs real;
    TestWindow w;
    TForm1 &f = *w.form;

    // The real input dialog: its edit holds the bad name, selected; answered with an address.
    bool sawDialog = false;
    // A 50 ms timer fires inside the dialog's own event loop and answers it.
    QTimer::singleShot(50, &f, [&] {
        auto *dialog = qobject_cast<QInputDialog *>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        sawDialog = true;
        auto *edit = dialog->findChild<QLineEdit *>();
        QCOMPARE(edit->text(), QStringLiteral("nowhere.invalid"));
        QCOMPARE(edit->selectedText(), QStringLiteral("nowhere.invalid"));
        // The dialog's edit accepts at most 255 characters.
        QCOMPARE(edit->maxLength(), 255);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Nieprawidłowy adres"));
        QCOMPARE(dialog->labelText(), QStringLiteral("Podaj poprawną nazwę: "));
        edit->setText(QStringLiteral("127.0.0.1"));
        dialog->accept();
    });
    const TestResolver resolver(std::nullopt);
    f.NMUDP2->Resolve = resolver.function();
    f.NMUDP2->RemoteHost = "nowhere.invalid";
    f.NMUDP2->RemotePort = w.terminal.port();
    // The real dialog in place of the window's scripted one.
    QObject::disconnect(f.NMUDP2, &TNMUDP::InvalidHost, nullptr, nullptr);
    QObject::connect(f.NMUDP2, &TNMUDP::InvalidHost, &f, [&](bool &handled) {
        QString value = QString::fromStdString(f.NMUDP2->RemoteHost);
        if (real.InputQuery(QStringLiteral("Nieprawidłowy adres"),
                            QStringLiteral("Podaj poprawną nazwę: "), value)) {
            f.NMUDP2->RemoteHost = value.toStdString();
            handled = true;
        }
    });
    // "hi", with the rest of the buffer zeroed; only 2 bytes are sent.
    const std::uint8_t bytes[DatagramBufferSize] = {'h', 'i'};
    // The call returns only after the dialog has been answered and the datagram sent.
    f.NMUDP2->SendDatagram(bytes, DatagramBufferBound, 2);
    QVERIFY(sawDialog);
    QCOMPARE(w.terminal.receive(), QByteArray("hi"));

    // The real message box: while it is open, a datagram arriving on a channel is received and
    // answered in the nested loop.
    QByteArray answer;
    QTimer::singleShot(50, &f, [&] {
        w.terminal.sendTo(w.ethernetPort(), Hex<QByteArray>(frames::EthernetText));
        answer = w.terminal.receive(3000);
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        QVERIFY(box);
        QCOMPARE(box->text(), QStringLiteral("Null Remote Address"));
        box->accept();
    });
    // Returns once the timer has accepted the box.
    real.ShowException(QStringLiteral("Null Remote Address"));
    QCOMPARE(answer, Hex<QByteArray>(frames::EthernetText));
    QCOMPARE(f.Memo1->Lines(), QStringList({frames::TextLine}));
}

void MainWindowTest::koniecClosesTheWindow()
{
    WorkingDirectory dir;
    TestWindow w;
    TForm1 &f = *w.form;
    f.show();
    // Exposed is enough here; the click needs no keyboard focus.
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    QTest::mouseClick(f.Button2, Qt::LeftButton);
    QVERIFY(!f.isVisible());
}

QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"

void MainWindowTest::controlsAreNamedForAssistiveTechnology_data()
{
    QTest::addColumn<QString>("control");
    // Control, accessible name, role as an int, and the label that names it (none for the panes).
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("label"); // the label that names it; none for the panes

    const auto row
        = [](const char *control, const char *name, QAccessible::Role role, const char *label) {
              QTest::newRow(control) << QString::fromLatin1(control) << QString::fromUtf8(name)
                                     << int(role) << QString::fromLatin1(label);
          };
    row("TermIPE", "Adres IP terminala", QAccessible::EditableText, "Label2");
    row("Edit3", "Port terminala", QAccessible::EditableText, "Label3");
    row("Edit4", "Lokalny numer portu", QAccessible::EditableText, "Label4");
    row("TermNoE", "Numer terminala", QAccessible::EditableText, "Label6");
    // On this platform Qt names a combo box by its text and lets the label relation say what
    // it is.
    row("ComboBox1", "", QAccessible::ComboBox, "Label5");
    row("Edit1", "Dane", QAccessible::EditableText, "Label1");
    // The panes have no label; their names describe what they show.
    row("Memo1", "Opis odebranych datagramów", QAccessible::EditableText, "");
    row("Memo2", "Odebrane datagramy szesnastkowo", QAccessible::EditableText, "");
}

void MainWindowTest::controlsAreNamedForAssistiveTechnology()
{
    // As a screen reader reads the window: every field by its caption, the panes by their place.
    QFETCH(QString, control);
    QFETCH(QString, name);
    QFETCH(int, role);
    QFETCH(QString, label);
    TestWindow w;
    // Direct children only, so a control's inner parts are not matched by name.
    auto *widget = w.form->findChild<QWidget *>(control, Qt::FindDirectChildrenOnly);
    QVERIFY(widget);
    QAccessibleInterface *reader = QAccessible::queryAccessibleInterface(widget);
    QVERIFY(reader);
    QCOMPARE(int(reader->role()), role);
    // An empty expected name skips the name check.
    if (!name.isEmpty())
        QCOMPARE(reader->text(QAccessible::Name), name);
    // Each relation pairs the interface of a labelling object with the relation type.
    const auto labelled = reader->relations(QAccessible::Label);
    if (label.isEmpty()) {
        QVERIFY(labelled.isEmpty());
        // A pane without a label still offers a text interface.
        QVERIFY(reader->textInterface());
        return;
    }
    QCOMPARE(labelled.size(), 1);
    // Exactly one labelling object, the label from the table.
    QCOMPARE(labelled.constFirst().first->object()->objectName(), label);
}
