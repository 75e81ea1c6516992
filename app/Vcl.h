// The window layer's small services: Windows-1250 at the boundary between bytes and widgets,
// the message, input and exception boxes behind one interface, and the guard that keeps every
// handler's exception out of Qt's event loop.
#pragma once

#include <QSet>
#include <QString>

#include <exception>
#include <functional>
#include <string>

class QWidget;

// Every text the program reads from a file or a datagram, or sends as characters, is
// Windows-1250; widgets hold Unicode. All 256 byte values round-trip; a typed character that
// Windows-1250 lacks becomes '?'.
QString FromWin1250(const std::string &bytes);
// True when every byte is ASCII: such Windows-1250 text is Latin-1 as it stands, and goes into a
// pane or a field without a conversion.
bool IsAscii(const std::string &bytes);
std::string ToWin1250(const QString &text);

// The boxes a handler may open. Each is modal and runs a nested event loop, inside which
// datagrams keep arriving and being handled. Tests replace the real boxes with scripted ones.
class Dialogs
{
public:
    virtual ~Dialogs() = default;

    virtual void ShowMessage(const QString &text) = 0;
    // Shows value selected in a one-line edit of at most 255 characters; true for OK, with
    // value edited; false for Cancel or the close box, with value unchanged.
    virtual bool InputQuery(const QString &caption, const QString &prompt, QString &value) = 0;
    // The application's exception box: an error box with the exception's message.
    virtual void ShowException(const QString &message) = 0;
    // A question answered "Tak" (true) or "Nie" (false).
    virtual bool AskYesNo(const QString &text) = 0;
};

// The real boxes, over QMessageBox and QInputDialog.
class QtDialogs final : public Dialogs
{
public:
    void ShowMessage(const QString &text) override;
    bool InputQuery(const QString &caption, const QString &prompt, QString &value) override;
    void ShowException(const QString &message) override;
    bool AskYesNo(const QString &text) override;
};

// Passes boxes on, but never opens a message, notice or error box whose text is already open:
// a flood of datagrams that each ask for the same box would otherwise nest boxes, and nested
// event loops, without bound.
class OneBoxPerText final : public Dialogs
{
public:
    explicit OneBoxPerText(Dialogs &boxes)
        : m_boxes(boxes)
    { }

    void ShowMessage(const QString &text) override;
    bool InputQuery(const QString &caption, const QString &prompt, QString &value) override;
    void ShowException(const QString &message) override;
    bool AskYesNo(const QString &text) override;

    // Runs before any box opens: the window brings its panes up to date, so the operator sees
    // every line that came before the box.
    std::function<void()> BeforeOpen;

private:
    bool open(const QString &text, const std::function<void()> &show);

    Dialogs &m_boxes;
    QSet<QString> m_open;
};

// "ulmido: " and text on standard error, as one line (UTF-8): where the program was started, a
// fault is told at once, whatever box may still wait behind another one.
void TellOnStandardError(const QString &text);

// Runs a handler to its end or to its first exception, which the exception box then shows;
// nothing escapes into the event loop.
void RunHandler(Dialogs &boxes, const std::function<void()> &handler);
