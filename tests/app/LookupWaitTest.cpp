// A send that waits for a host-name lookup: the window takes no input meanwhile, datagrams are
// still shown and answered, and names go to the resolver exactly as typed. The resolver is the
// test's own, never the machine's.

#include "Efki.h"
#include "Main.h"
#include "Memo.h"
#include "Support.h"
#include "TNMUDP.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <functional>

namespace {

// A terminal's event report and the reply the window must send, built from the hex frames.
const QByteArray EventReport = Hex<QByteArray>(frames::EthernetEvent);
const QByteArray EventReply = Hex<QByteArray>(frames::EthernetEventAck);

} // namespace

// Drives a send whose host-name lookup is held open by a test resolver and checks what the window
// does with input and traffic until the lookup ends.
class LookupWaitTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void inputDuringALookupIsDropped_data();
    void inputDuringALookupIsDropped();
    void boxOpenedDuringALookupTakesInput();
    void leadingBlankIsNoAddress_data();
    void leadingBlankIsNoAddress();
};

using Input = std::function<void(TForm1 &)>;
// The declaration lets std::function<void(TForm1 &)> be stored in a QTest data column.
Q_DECLARE_METATYPE(Input)

void LookupWaitTest::inputDuringALookupIsDropped_data()
{
    // Each of these, pressed outside a lookup, sends, leaves or types.
    QTest::addColumn<Input>("input");
    // Builds an input that clicks the button named by a pointer to member of the form.
    const auto click = [](QPushButton *TForm1::*button) {
        return Input([button](TForm1 &f) { QTest::mouseClick(f.*button, Qt::LeftButton); });
    };
    // The key goes to the data line after it takes the focus. Alt+W and Alt+K are the access keys
    // of "&Wyślij" and "&Koniec"; Escape leaves the window outside the panes.
    const auto key = [](Qt::Key k, Qt::KeyboardModifiers modifiers) {
        return Input([k, modifiers](TForm1 &f) {
            f.Edit1->setFocus();
            QTest::keyClick(f.Edit1, k, modifiers);
        });
    };
    QTest::newRow("Wyślij") << click(&TForm1::Button1);
    QTest::newRow("Wyślij, Alt+W") << key(Qt::Key_W, Qt::AltModifier);
    // The first and the last F-key buttons.
    QTest::newRow("F1") << Input(
        [](TForm1 &f) { QTest::mouseClick(f.FKeyButtons[0], Qt::LeftButton); });
    QTest::newRow("F12") << Input(
        [](TForm1 &f) { QTest::mouseClick(f.FKeyButtons[11], Qt::LeftButton); });
    QTest::newRow("Wyślij rozkaz") << click(&TForm1::SendOrderBtn);
    QTest::newRow("Koniec") << click(&TForm1::Button2);
    QTest::newRow("Koniec, Alt+K") << key(Qt::Key_K, Qt::AltModifier);
    QTest::newRow("Koniec, Esc") << key(Qt::Key_Escape, Qt::NoModifier);
    // The window system's road for the close box.
    QTest::newRow("the close box") << Input([](TForm1 &f) { f.windowHandle()->close(); });
    QTest::newRow("typing into the data line") << Input([](TForm1 &f) {
        f.Edit1->setFocus();
        QTest::keyClicks(f.Edit1, QStringLiteral("zz"));
    });
}

void LookupWaitTest::inputDuringALookupIsDropped()
{
    QFETCH(Input, input);
    WorkingDirectory dir;
    // Two commands make the command list non-empty, so "Wyślij rozkaz" has a command to send.
    dir.write(QStringLiteral("rozkazy.txt"), QByteArray("41 Test\n05 Stan\n"));
    TestWindow w;
    TForm1 &f = *w.form;
    f.show();
    QVERIFY(QTest::qWaitForWindowActive(&f));
    LoopbackPeer<QByteArray> reporter(RunEventLoop);
    StoreFKeyText(0, "fkey");
    StoreFKeyText(11, "f12");
    f.TermIPE->setText(QStringLiteral("terminal.test"));
    f.Edit3->setText(QString::number(w.terminal.port()));
    f.Edit1->setText(QStringLiteral("first"));
    f.TermNoE->setText(QStringLiteral("42"));
    // With two commands listed, the second one, index 1, is selected.
    QCOMPARE(f.ComboBox1->currentIndex(), 1);
    // The counter is checked after the run to show that no command frame went out.
    const std::uint8_t counter = OrderCounter;
    // The test releases the first lookup with open() once its checks made during the lookup are
    // done.
    TestResolver resolver(TestResolver::loopback(), TestResolver::Gate::FirstLookup);
    // The window's channel resolves names through the test's resolver instead of the system's.
    f.NMUDP2->Resolve = resolver.function();

    bool visibleAfterInput = false;
    QString dataLineAfterInput;
    QByteArray sentDuringLookup;
    // A zero timer queued before the click runs inside the loop that spins while the send waits
    // for its lookup, so the click below returns only after this lambda has released the resolver.
    QTimer::singleShot(0, &f, [&] {
        // The checks sit in their own lambda because a failing QTRY or QCOMPARE returns from it.
        // resolver.open() still runs afterwards; otherwise a failed check would leave the lookup
        // gated and the click would never return.
        const auto meanwhile = [&] {
            // Waits until the lookup has begun, with the name exactly as typed.
            QTRY_COMPARE(resolver.nameList(), QStringList({"terminal.test"}));
            input(f);
            // The state after the input is saved here and checked once the click has returned.
            visibleAfterInput = f.isVisible();
            dataLineAfterInput = f.Edit1->text();

            // A terminal's report meanwhile is shown and answered.
            reporter.sendTo(w.ethernetPort(), EventReport);
            QTRY_COMPARE(f.Memo1->Lines(), QStringList({frames::EventLine}));
            sentDuringLookup = w.terminal.receive();
        };
        meanwhile();
        resolver.open();
    });
    // This click starts the send whose lookup of "terminal.test" is held open.
    QTest::mouseClick(f.Button1, Qt::LeftButton);

    QVERIFY(visibleAfterInput);
    QCOMPARE(dataLineAfterInput, QStringLiteral("first"));
    QCOMPARE(sentDuringLookup, EventReply);
    // The data line went out as it was before the input, so typing during the lookup changed
    // nothing.
    QCOMPARE(w.terminal.receive(), QByteArray("first"));
    // No further datagram within 200 ms: none of the inputs caused a send of its own.
    QVERIFY(w.terminal.nothingWithin(200));
    // No second lookup, no command frame, no saving.
    QCOMPARE(resolver.nameList(), QStringList({"terminal.test"}));
    QCOMPARE(OrderCounter, counter);
    // Neither Koniec nor the close box saved the file.
    QVERIFY(!QFile::exists(dir.file(QStringLiteral("VZL350TEST.DAT"))));
    QVERIFY(f.isVisible());
    QVERIFY(w.boxes.exceptions.isEmpty());
    QVERIFY(w.boxes.messages.isEmpty());

    // Once the lookup is over, the window takes input again. (The report put its sender's
    // address into the field; the name goes back in, so that this send looks it up too.)
    QCOMPARE(f.TermIPE->text(), QStringLiteral("127.0.0.1"));
    f.TermIPE->setText(QStringLiteral("terminal.test"));
    QTest::mouseClick(f.FKeyButtons[0], Qt::LeftButton);
    QCOMPARE(w.terminal.receive(), QByteArray("fkey"));
    // The F1 send looked up the name again: two names in all.
    QCOMPARE(resolver.nameList().size(), 2);
}

void LookupWaitTest::boxOpenedDuringALookupTakesInput()
{
    // Real Qt boxes take the place of scripted ones, handed to the window through WindowStart.
    QtDialogs real;
    WindowStart start;
    start.boxes = &real;
    TestWindow w(start);
    TForm1 &f = *w.form;
    f.show();
    QVERIFY(QTest::qWaitForWindowActive(&f));
    LoopbackPeer<QByteArray> reporter(RunEventLoop);
    f.TermIPE->setText(QStringLiteral("terminal.test"));
    f.Edit3->setText(QString::number(w.terminal.port()));
    f.Edit1->setText(QStringLiteral("first"));
    TestResolver resolver(TestResolver::loopback(), TestResolver::Gate::FirstLookup);
    f.NMUDP2->Resolve = resolver.function();

    // The notice of a report from a GPRS terminal opens during the lookup; the operator closes
    // it with the mouse. Should the click not reach it, the test hides the box itself.
    bool clickedShut = false;
    bool forcedShut = false;
    QTimer poll;
    int polls = 0;
    // Every 10 ms the timer looks for a modal message box. On the first poll it checks the box's
    // text and clicks its first button; clickedShut is set if the box is no longer the active
    // modal widget. On any later poll it marks forcedShut and hides the box.
    connect(&poll, &QTimer::timeout, &f, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (box == nullptr)
            return;
        if (polls++ == 0) {
            QCOMPARE(box->text(), QStringLiteral("vGPRS w Ethernet"));
            QTest::mouseClick(box->buttons().value(0), Qt::LeftButton);
            clickedShut = QApplication::activeModalWidget() != box;
        } else {
            forcedShut = true;
            box->hide();
        }
    });
    // The same layout as the test above: checks in a lambda, then the lookup released whatever
    // happened.
    QTimer::singleShot(0, &f, [&] {
        const auto meanwhile = [&] {
            QTRY_COMPARE(resolver.nameList(), QStringList({"terminal.test"}));
            poll.start(10);
            reporter.sendTo(w.ethernetPort(), Hex<QByteArray>(frames::GprsEvent));
            // The lookup is kept waiting until the box has been closed one way or the other.
            QTRY_VERIFY(clickedShut || forcedShut);
        };
        meanwhile();
        // Polling stops before the lookup is released, so no later box is touched.
        poll.stop();
        resolver.open();
    });
    QTest::mouseClick(f.Button1, Qt::LeftButton);

    QVERIFY(clickedShut);
    // The box closed by the click; it did not need hiding.
    QVERIFY(!forcedShut);
    QCOMPARE(f.Memo1->Lines(), QStringList({frames::EventLine}));
    // The report's acknowledgement goes out during the lookup, before the data "first".
    QCOMPARE(w.terminal.receive(), Hex<QByteArray>(frames::GprsEventAck));
    QCOMPARE(w.terminal.receive(), QByteArray("first"));
}

void LookupWaitTest::leadingBlankIsNoAddress_data()
{
    QTest::addColumn<bool>("ok");
    QTest::newRow("Cancel") << false;
    QTest::newRow("OK with the address") << true;
}

void LookupWaitTest::leadingBlankIsNoAddress()
{
    QFETCH(bool, ok);
    TestWindow w;
    TForm1 &f = *w.form;
    // This resolver finds no name, so the window asks the operator for another.
    const TestResolver resolver(std::nullopt);
    f.NMUDP2->Resolve = resolver.function();
    // A dotted address with a leading blank is passed to the resolver as it stands.
    f.TermIPE->setText(QStringLiteral(" 127.0.0.1"));
    f.Edit3->setText(QString::number(w.terminal.port()));
    f.Edit1->setText(QStringLiteral("ping"));
    if (ok)
        w.boxes.inputAnswers.push_back({true, QStringLiteral("127.0.0.1")});

    QTest::mouseClick(f.Button1, Qt::LeftButton);
    // The name reaches the resolver untrimmed, blank included.
    QCOMPARE(resolver.nameList(), QStringList({" 127.0.0.1"}));
    // Each recorded query is its title, label and starting value, joined with "|".
    QCOMPARE(
        w.boxes.queries,
        QStringList({QStringLiteral("Nieprawidłowy adres|Podaj poprawną nazwę: | 127.0.0.1")}));
    if (ok) {
        QCOMPARE(w.terminal.receive(), QByteArray("ping"));
        QVERIFY(w.boxes.exceptions.isEmpty());
    } else {
        // Cancel ends the send with the exception "Host Lookup Canceled", and nothing goes out.
        QCOMPARE(w.boxes.exceptions, QStringList({"Host Lookup Canceled"}));
        QVERIFY(w.terminal.nothingWithin(100));
    }
    // The field keeps the text typed; the answer is used only for that send.
    QCOMPARE(f.TermIPE->text(), QStringLiteral(" 127.0.0.1"));
}

QTEST_MAIN(LookupWaitTest)
#include "LookupWaitTest.moc"
