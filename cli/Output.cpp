/*
 * Collects standard-output text and writes it per Flush. Messages go to standard error after a
 * flush, so both streams stay in order.
 */
#include "Output.h"

#include "FileDescriptor.h"

#include <unistd.h>

namespace cli {

bool Output::Flush()
{
    if (m_failed) {
        m_pending.clear();
        return false;
    }
    int error = 0;
    net::WriteAll(m_lines, m_pending.data(), m_pending.size(), error);
    m_pending.clear();
    m_failed = error != 0;
    return !m_failed;
}

void Output::Message(const std::string &message)
{
    // The message line is written even when standard output has failed.
    Flush();
    const std::string line = "ulmido-cli: " + message + "\n";
    int error = 0;
    net::WriteAll(STDERR_FILENO, line.data(), line.size(), error);
}

} // namespace cli
