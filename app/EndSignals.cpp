#include "EndSignals.h"

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::array<int, 3> EndSignals = {SIGTERM, SIGINT, SIGHUP};

// Where the handler writes the signal's number; -1 while no one listens.
volatile std::sig_atomic_t WakeFd = -1;
struct sigaction Previous[EndSignals.size()];

void Handler(int signal)
{
    const int saved = errno;
    const int fd = WakeFd;
    if (fd >= 0) {
        const unsigned char number = static_cast<unsigned char>(signal);
        // A full pipe already holds a wake-up; nothing is lost.
        [[maybe_unused]] const ssize_t written = ::write(fd, &number, 1);
    }
    errno = saved;
}

} // namespace

WriteOutOnEndSignals::WriteOutOnEndSignals(std::function<void()> writeOut, QObject *parent)
    : QObject(parent)
    , m_writeOut(std::move(writeOut))
{
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        m_wake[0] = m_wake[1] = -1;
        return; // the signals then end the program as they always did
    }
    m_notifier = new QSocketNotifier(m_wake[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &WriteOutOnEndSignals::signalled);
    WakeFd = m_wake[1];
    struct sigaction action
    { };
    action.sa_handler = Handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < EndSignals.size(); ++i)
        ::sigaction(EndSignals[i], &action, &Previous[i]);
}

WriteOutOnEndSignals::~WriteOutOnEndSignals()
{
    if (m_wake[1] < 0)
        return;
    for (std::size_t i = 0; i < EndSignals.size(); ++i)
        ::sigaction(EndSignals[i], &Previous[i], nullptr);
    WakeFd = -1;
    delete m_notifier;
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

void WriteOutOnEndSignals::signalled()
{
    unsigned char number = 0;
    if (::read(m_wake[0], &number, 1) != 1)
        return;
    try {
        if (m_writeOut)
            m_writeOut();
    } catch (...) {
        // Ending by the signal matters more than whatever went wrong while writing.
    }
    const int signal = number;
    struct sigaction standard
    { };
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    ::sigaction(signal, &standard, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
}
