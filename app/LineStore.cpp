#include "LineStore.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

// Short lines share chunks of this many bytes; a longer line gets a chunk of its own, so that a
// chunk's unused end never exceeds a long line.
constexpr std::size_t ChunkBytes = std::size_t(1) << 18;
constexpr std::size_t LongLine = ChunkBytes / 8;
constexpr std::uint32_t Wide = 0x80000000u; // in Entry::length: the line is held as UTF-16
constexpr std::size_t PageEntries = 4096;

std::size_t SystemPage()
{
    static const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
    return page;
}

std::size_t RoundToPages(std::size_t bytes)
{
    const std::size_t page = SystemPage();
    return (bytes + page - 1) / page * page;
}

} // namespace

TLineStore::~TLineStore()
{
    clear();
}

std::size_t TLineStore::newChunk(std::size_t bytes)
{
    bytes = RoundToPages(bytes);
    // Mapped directly, not through malloc, so that unmapping hands the memory back to the system
    // at once. Not populated here: taking a whole chunk's pages in one call holds up the datagram
    // whose line opens the chunk for a fifth of a millisecond, and with it that datagram's
    // answer; page by page, as the lines fill it, the same work comes in pieces of a few
    // microseconds.
    void *memory
        = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        throw std::bad_alloc();
    m_chunks.push_back({static_cast<unsigned char *>(memory), bytes, 0});
    return m_chunks.size() - 1;
}

TLineStore::Entry TLineStore::copyIn(QStringView text)
{
    const std::size_t length = std::size_t(text.size());
    if (length == 0)
        return {0, 0, 0};
    // Room for the wide form, at an even offset; the narrow form takes half of it.
    const std::size_t room = 2 * length + 1;
    std::size_t index;
    if (room > LongLine) {
        index = newChunk(room);
    } else {
        if (!m_hasTail || m_chunks[m_tail].used + room > m_chunks[m_tail].capacity) {
            m_tail = newChunk(ChunkBytes);
            m_hasTail = true;
        }
        index = m_tail;
    }
    Chunk &chunk = m_chunks[index];
    const char16_t *from = text.utf16();
    unsigned char *to = chunk.data + chunk.used;
    // Most lines are Latin-1 without line breaks: one byte a character.
    char16_t high = 0;
    bool breaks = false;
    for (std::size_t i = 0; i < length; ++i) {
        const char16_t c = from[i];
        high |= c & 0xFF00;
        breaks |= c == u'\n' || c == u'\r';
        to[i] = static_cast<unsigned char>(c);
    }
    if (high == 0 && !breaks) {
        chunk.used += length;
        return {std::uint32_t(index), std::uint32_t(to - chunk.data), std::uint32_t(length)};
    }
    chunk.used += chunk.used & 1;
    to = chunk.data + chunk.used;
    for (std::size_t i = 0; i < length; ++i) {
        const char16_t c = from[i];
        const char16_t shown = c == u'\n' ? u'\u240A' : c == u'\r' ? u'\u240D' : c;
        std::memcpy(to + 2 * i, &shown, sizeof shown);
    }
    chunk.used += 2 * length;
    return {std::uint32_t(index), std::uint32_t(to - chunk.data), std::uint32_t(length) | Wide};
}

std::pair<std::size_t, std::size_t> TLineStore::locate(qsizetype line) const
{
    const auto after = std::upper_bound(m_pageFirst.begin(), m_pageFirst.end(), line);
    const std::size_t page = std::size_t(after - m_pageFirst.begin()) - 1;
    return {page, std::size_t(line - m_pageFirst[page])};
}

const TLineStore::Entry &TLineStore::entry(qsizetype line) const
{
    const auto [page, index] = locate(line);
    return m_pages[page][index];
}

QString TLineStore::at(qsizetype line) const
{
    const Entry &e = entry(line);
    const qsizetype length = qsizetype(e.length & ~Wide);
    if (length == 0)
        return QString();
    const unsigned char *data = m_chunks[e.chunk].data + e.offset;
    if (!(e.length & Wide))
        return QString::fromLatin1(reinterpret_cast<const char *>(data), length);
    QString text(length, Qt::Uninitialized);
    std::memcpy(text.data(), data, std::size_t(length) * sizeof(char16_t));
    return text;
}

void TLineStore::append(QStringView text)
{
    const Entry e = copyIn(text);
    if (m_pages.empty() || m_pages.back().size() >= PageEntries) {
        m_pages.emplace_back();
        m_pages.back().reserve(PageEntries);
        m_pageFirst.push_back(m_count);
    }
    m_pages.back().push_back(e);
    ++m_count;
}

void TLineStore::insert(qsizetype line, QStringView text)
{
    if (line >= m_count) {
        append(text);
        return;
    }
    const Entry e = copyIn(text);
    const auto [page, index] = locate(line);
    std::vector<Entry> &entries = m_pages[page];
    entries.insert(entries.begin() + std::ptrdiff_t(index), e);
    for (std::size_t p = page + 1; p < m_pageFirst.size(); ++p)
        ++m_pageFirst[p];
    ++m_count;
    if (entries.size() >= 2 * PageEntries) {
        std::vector<Entry> second(entries.begin() + PageEntries, entries.end());
        entries.resize(PageEntries);
        entries.shrink_to_fit();
        const qsizetype first = m_pageFirst[page] + qsizetype(PageEntries);
        m_pages.insert(m_pages.begin() + std::ptrdiff_t(page) + 1, std::move(second));
        m_pageFirst.insert(m_pageFirst.begin() + std::ptrdiff_t(page) + 1, first);
    }
}

void TLineStore::replace(qsizetype line, QStringView text)
{
    const Entry e = copyIn(text);
    const auto [page, index] = locate(line);
    m_pages[page][index] = e;
}

void TLineStore::remove(qsizetype line, qsizetype count)
{
    if (line == 0 && count >= m_count) {
        clear();
        return;
    }
    while (count > 0) {
        const auto [page, index] = locate(line);
        std::vector<Entry> &entries = m_pages[page];
        const std::size_t taken = std::min(std::size_t(count), entries.size() - index);
        entries.erase(entries.begin() + std::ptrdiff_t(index),
                      entries.begin() + std::ptrdiff_t(index + taken));
        for (std::size_t p = page + 1; p < m_pageFirst.size(); ++p)
            m_pageFirst[p] -= qsizetype(taken);
        if (entries.empty()) {
            m_pages.erase(m_pages.begin() + std::ptrdiff_t(page));
            m_pageFirst.erase(m_pageFirst.begin() + std::ptrdiff_t(page));
        }
        m_count -= qsizetype(taken);
        count -= qsizetype(taken);
    }
}

void TLineStore::clear()
{
    for (const Chunk &chunk : m_chunks)
        ::munmap(chunk.data, chunk.capacity);
    std::vector<Chunk>().swap(m_chunks);
    std::vector<std::vector<Entry>>().swap(m_pages);
    std::vector<qsizetype>().swap(m_pageFirst);
    m_hasTail = false;
    const bool held = m_count > 0;
    m_count = 0;
#ifdef __GLIBC__
    // The index pages came from malloc, which keeps freed memory for itself unless asked.
    if (held)
        ::malloc_trim(0);
#endif
}

std::size_t TLineStore::heldBytes() const
{
    std::size_t bytes = m_chunks.capacity() * sizeof(Chunk)
                        + m_pages.capacity() * sizeof(m_pages[0])
                        + m_pageFirst.capacity() * sizeof(qsizetype);
    for (const Chunk &chunk : m_chunks)
        bytes += chunk.capacity;
    for (const std::vector<Entry> &page : m_pages)
        bytes += page.capacity() * sizeof(Entry);
    return bytes;
}
