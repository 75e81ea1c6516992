#include "CommandList.h"

#include "Files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <memory>

const char CommandListFileName[] = "rozkazy.txt";

namespace {

constexpr std::size_t PieceLength = 48; // a 49-byte line buffer holds 48 characters and a zero

// Cuts the text-mode stream into items, one read of at most 48 characters at a time.
class Splitter
{
public:
    enum Fed {
        More, // every byte taken
        EndOfData, // the 0x1A end-of-data byte met
        Full, // an item past mostItems would begin at the byte `at`
    };

    Fed feed(const char *data, std::size_t size, std::size_t mostItems, std::size_t &at)
    {
        for (std::size_t i = 0; i < size; ++i) {
            const char c = data[i];
            if (c == '\x1A')
                return EndOfData;
            if (c == '\r')
                continue;
            if (m_piece.empty() && m_items.size() >= mostItems) {
                at = i;
                return Full;
            }
            m_piece.push_back(c);
            if (c == '\n' || m_piece.size() == PieceLength)
                flush();
        }
        return More;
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
    std::size_t at = 0;
    splitter.feed(bytes.data(), bytes.size(), std::size_t(-1), at);
    return splitter.finish();
}

CommandListRead ReadCommandList(const std::string &path)
{
    CommandListRead read;
    const std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(
        OpenRegularFileForReading(path.c_str()), &std::fclose);
    if (!file)
        return read;
    struct stat status = {};
    if (::fstat(::fileno(file.get()), &status) == 0 && status.st_size > 0)
        read.fileBytes = std::uint64_t(status.st_size);
    Splitter splitter;
    char chunk[65536];
    std::uint64_t taken = 0; // bytes the items were made of, up to where reading stopped
    bool ended = false;
    while (taken < CommandListMostBytes) {
        const std::size_t wanted
            = std::size_t(std::min<std::uint64_t>(sizeof chunk, CommandListMostBytes - taken));
        const std::size_t got = std::fread(chunk, 1, wanted, file.get());
        if (got == 0) {
            ended = true;
            break;
        }
        std::size_t at = 0;
        const Splitter::Fed fed = splitter.feed(chunk, got, CommandListMostItems, at);
        if (fed == Splitter::EndOfData) {
            ended = true;
            break;
        }
        if (fed == Splitter::Full) {
            taken += at;
            break;
        }
        taken += got;
    }
    read.items = splitter.finish();
    if (!ended && read.fileBytes > taken)
        read.bytesLeftOut = read.fileBytes - taken;
    return read;
}

int InitialCommandIndex(std::size_t itemCount)
{
    if (itemCount >= 2)
        return 1;
    return itemCount == 1 ? 0 : -1;
}
