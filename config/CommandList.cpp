#include "CommandList.h"

#include "Files.h"

#include <cstdio>
#include <memory>

const char CommandListFileName[] = "rozkazy.txt";

namespace {

constexpr std::size_t PieceLength = 48; // a 49-byte line buffer holds 48 characters and a zero

// Cuts the text-mode stream into items, one read of at most 48 characters at a time.
class Splitter
{
public:
    // Returns false once the 0x1A end-of-data byte has been met.
    bool feed(const char *data, std::size_t size)
    {
        for (std::size_t i = 0; i < size; ++i) {
            const char c = data[i];
            if (c == '\x1A')
                return false;
            if (c == '\r')
                continue;
            m_piece.push_back(c);
            if (c == '\n' || m_piece.size() == PieceLength)
                flush();
        }
        return true;
    }

    std::vector<std::string> finish()
    {
        flush();
        return std::move(m_items);
    }

private:
    void flush()
    {
        if (m_piece.empty())
            return;
        // Only the last character of a read can be its line feed; the item is a C string, so it
        // also ends at a zero byte.
        std::size_t length = m_piece.size();
        if (m_piece[length - 1] == '\n')
            --length;
        const std::size_t zero = m_piece.find('\0');
        if (zero != std::string::npos && zero < length)
            length = zero;
        m_items.emplace_back(m_piece, 0, length);
        m_piece.clear();
    }

    std::string m_piece;
    std::vector<std::string> m_items;
};

} // namespace

std::vector<std::string> SplitCommandList(const std::string &bytes)
{
    Splitter splitter;
    splitter.feed(bytes.data(), bytes.size());
    return splitter.finish();
}

std::vector<std::string> ReadCommandList(const std::string &path)
{
    const std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(
        OpenRegularFileForReading(path.c_str()), &std::fclose);
    if (!file)
        return {};
    Splitter splitter;
    char chunk[65536];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) {
        if (!splitter.feed(chunk, got))
            break;
    }
    return splitter.finish();
}

int InitialCommandIndex(std::size_t itemCount)
{
    if (itemCount >= 2)
        return 1;
    return itemCount == 1 ? 0 : -1;
}
