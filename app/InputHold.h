// The operator's input to the program, watched at one place: before any of it is handled,
// beforeInput runs (the window settles its channels there, so that no answer waits on the
// operator, whichever control the input is for); and while a send waits for a host-name lookup,
// none of it is taken.
//
// A modal box would do the same, so the operator's clicks, keys, shortcuts and the close box are
// dropped, not deferred: nothing pressed during the wait runs inside the pending send, nor after
// it as a burst of sends the operator no longer meant. (An event loop that excludes user input
// only queues it for later.) Everything else goes on: datagrams arrive and are handled, panes
// repaint, and a box that opens during the wait, such as the notice of a datagram received
// meanwhile, takes input as usual.
#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;

class InputHold final : public QObject
{
public:
    // Watches all of the application's input from now on.
    explicit InputHold(std::function<void()> beforeInput, QObject *parent = nullptr);
    ~InputHold() override;

    // Holds may nest; input comes back when the last one ends.
    void Begin();
    void End();
    bool Holding() const { return m_depth > 0; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool inBoxOpenedSinceBegin(QObject *target) const;

    std::function<void()> m_beforeInput;
    int m_depth = 0;
    // The modal box that was open when the hold began, if any: it stays held like the window.
    QPointer<QWidget> m_modalAtBegin;
};
