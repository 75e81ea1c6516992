// A request to end the program (SIGTERM, SIGINT, SIGHUP: a kill, Ctrl+C, the session closing)
// while it records: what the recording holds in memory is written out first, then the program
// ends by the same signal, exactly as it would have otherwise. The signal handler only wakes the
// event loop through a pipe; the writing happens there, between two datagrams.
#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

class WriteOutOnEndSignals : public QObject
{
public:
    explicit WriteOutOnEndSignals(std::function<void()> writeOut, QObject *parent = nullptr);
    // Puts back the handlers that were there before.
    ~WriteOutOnEndSignals() override;
    WriteOutOnEndSignals(const WriteOutOnEndSignals &) = delete;
    WriteOutOnEndSignals &operator=(const WriteOutOnEndSignals &) = delete;

private:
    void signalled();

    std::function<void()> m_writeOut;
    int m_wake[2] = {-1, -1};
    QSocketNotifier *m_notifier = nullptr;
};
