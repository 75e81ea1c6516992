// Shared pieces of the window tests: scripted boxes, the window with them and a terminal on the
// loopback peer, a host-name resolver that the test controls, and a temporary working directory.
#pragma once

#include "Efki.h"
#include "FileSizeLimit.h"
#include "FrameVectors.h"
#include "Look.h"
#include "LoopbackPeer.h"
#include "Main.h"
#include "TNMUDP.h"
#include "TestResolver.h"
#include "Vcl.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Boxes that answer from a script and record what they were asked.
class ScriptedDialogs : public Dialogs
{
public:
    QStringList messages;
    QStringList exceptions;
    QStringList queries; // "caption|prompt|value"
    QStringList questions;
    std::deque<std::pair<bool, QString>> inputAnswers; // OK?, text; Cancel when empty
    std::deque<bool> yesNoAnswers; // "Nie" when empty
    std::function<void(const QString &)> whileMessageOpen; // runs inside an open message box
    std::function<void(const QString &)> whileExceptionOpen; // runs inside an open error box

    void ShowMessage(const QString &text) override
    {
        messages.append(text);
        if (whileMessageOpen)
            whileMessageOpen(text);
    }
    bool InputQuery(const QString &caption, const QString &prompt, QString &value) override
    {
        queries.append(caption + QLatin1Char('|') + prompt + QLatin1Char('|') + value);
        if (inputAnswers.empty())
            return false;
        const auto answer = inputAnswers.front();
        inputAnswers.pop_front();
        if (answer.first)
            value = answer.second;
        return answer.first;
    }
    void ShowException(const QString &message) override
    {
        exceptions.append(message);
        if (whileExceptionOpen)
            whileExceptionOpen(message);
    }
    bool AskYesNo(const QString &text) override
    {
        questions.append(text);
        if (yesNoAnswers.empty())
            return false;
        const bool answer = yesNoAnswers.front();
        yesNoAnswers.pop_front();
        return answer;
    }
};

// Lets the event loop run while a peer waits for a datagram, so that the window answers meanwhile.
inline void RunEventLoop(int milliseconds)
{
    QTest::qWait(milliseconds);
}

// Runs the test in a fresh working directory and returns to the old one after.
class WorkingDirectory
{
public:
    WorkingDirectory()
        : m_previous(QDir::currentPath())
    {
        QDir::setCurrent(m_dir.path());
    }
    ~WorkingDirectory() { QDir::setCurrent(m_previous); }

    QString path() const { return m_dir.path(); }
    QString file(const QString &name) const { return m_dir.filePath(name); }

    void write(const QString &name, const QByteArray &bytes) const
    {
        QFile file(m_dir.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(name));
    }
    QByteArray read(const QString &name) const
    {
        QFile file(m_dir.filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    QTemporaryDir m_dir;
    QString m_previous;
};

// What a window test may choose of the window's start; the defaults suit most.
struct WindowStart
{
    Dialogs *boxes = nullptr; // the window's boxes; TestWindow's scripted ones when null
    int gprsPort = 0; // 0: a port of the system's choosing
    int ethernetPort = 0;
    std::string terminalAddress = TForm1::DefaultTerminalAddress;
};

// The window of every window test, with scripted boxes, and a terminal on 127.0.0.1 for it to
// talk to. It starts in the current working directory: a test that puts files there for the
// window to read at its start makes its WorkingDirectory first.
class TestWindow
{
public:
    explicit TestWindow(const WindowStart &start = WindowStart())
        : form(std::make_unique<TForm1>(start.boxes ? *start.boxes : boxes, start.gprsPort,
                                        start.ethernetPort, start.terminalAddress))
    { }
    TestWindow(const TestWindow &) = delete;
    TestWindow &operator=(const TestWindow &) = delete;

    // The windows' font, chosen as the program's entry chooses it, before the window is built.
    struct WindowFontChosen
    {
        WindowFontChosen()
        {
            UseWindowFont(WindowFontFor({TForm1::LabelPlaces(), TForm2::LabelPlaces()}));
        }
    } fontChosen;
    ScriptedDialogs boxes;
    LoopbackPeer<QByteArray> terminal {RunEventLoop};
    std::unique_ptr<TForm1> form;

    // Channel 1 is the GPRS one, 2 the Ethernet one.
    TNMUDP *channel(int number) const { return number == 1 ? form->NMUDP1 : form->NMUDP2; }
    // The ports the window's channels hold, where datagrams for them go.
    int localPort(int number) const { return channel(number)->BoundPort(); }
    int gprsPort() const { return localPort(1); }
    int ethernetPort() const { return localPort(2); }

    // The window's next sends go to the terminal: its address and port in the target fields.
    void aimAtTerminal()
    {
        form->TermIPE->setText(QStringLiteral("127.0.0.1"));
        form->Edit3->setText(QString::number(terminal.port()));
    }

    // The window's replies go to the terminal: a reply goes to the sender's address at the
    // receiving channel's RemotePort, which on both channels becomes the terminal's port.
    void answerToTerminal()
    {
        form->NMUDP1->RemotePort = terminal.port();
        form->NMUDP2->RemotePort = terminal.port();
    }

    // The terminal sends report to a channel's port and waits for the reply, which must be
    // answer.
    bool exchange(int port, const QByteArray &report, const QByteArray &answer)
    {
        terminal.sendTo(port, report);
        return terminal.receive() == answer;
    }
};

// --- how the windows look and take keys

// The width the caption takes when drawn in the label's own font.
inline int CaptionWidth(const QLabel *label)
{
    return QFontMetrics(label->font()).horizontalAdvance(VisibleCaption(label->text()));
}

// Names of the window's other controls whose rectangle the label's rectangle meets.
inline QStringList ControlsTouching(const QWidget *window, const QLabel *label)
{
    QStringList touching;
    for (const QObject *child : window->children()) {
        const auto *control = qobject_cast<const QWidget *>(child);
        if (control && control != label && control->geometry().intersects(label->geometry()))
            touching.append(control->objectName());
    }
    return touching;
}

// A key as the operator presses it: to the window, which hands it to the focused control.
inline void PressKey(QWidget *window, int key, Qt::KeyboardModifiers modifiers)
{
    QTest::keyClick(window->windowHandle(), static_cast<Qt::Key>(key), modifiers);
}

// Both Enter keys, for the tests that press one in a field.
inline void EnterKeyRows()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Return") << int(Qt::Key_Return) << int(Qt::NoModifier);
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
}

// Runs drive inside the editor's modal loop once it shows (at most 5 s after this call), and
// closes the editor afterwards if drive left it open, so that a failed check cannot hang the
// test. Returns a flag that tells whether drive ran.
inline std::shared_ptr<bool> WhenEditorShows(QObject *context, std::function<void(TForm2 &)> drive)
{
    auto ran = std::make_shared<bool>(false);
    auto *poll = new QTimer(context);
    auto attempts = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, context, [poll, ran, attempts, drive] {
        if (++*attempts > 500) {
            poll->deleteLater();
            return;
        }
        if (!Form2 || !Form2->isVisible())
            return;
        poll->stop();
        poll->deleteLater();
        *ran = true;
        QPointer<TForm2> editor(Form2);
        drive(*editor);
        if (editor && editor->isVisible())
            editor->reject();
    });
    poll->start(10);
    return ran;
}
