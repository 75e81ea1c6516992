// ulmido-cli's two outputs: the datagrams' lines on standard output, written a batch at a time, and
// one line a message on standard error ("ulmido-cli: ..."), after what standard output holds so
// far, so that both read in order on one terminal.
#pragma once

#include <string>

namespace cli {

class Output
{
public:
    // Appends text (in the locale's encoding) to what goes to standard output.
    void Add(const std::string &text) { m_pending += text; }
    // Writes what was added; false when standard output is closed or fails (a reader that went
    // away), and from then on.
    bool Flush();
    // "ulmido-cli: " message and a line feed on standard error, standard output flushed first.
    void Message(const std::string &message);
    // From now on the lines go to standard error too: standard output carries something else
    // (a recording streamed there).
    void LinesToStandardError() { m_lines = 2; }

private:
    int m_lines = 1;
    std::string m_pending;
    bool m_failed = false;
};

} // namespace cli
