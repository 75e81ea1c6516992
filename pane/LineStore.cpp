#include "LineStore.h"

#include "HugeMapping.h"
#include "Win1250.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

#ifdef __GLIBC__
#include <malloc.h>
#endif
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// Short lines share chunks of this many bytes; a longer line gets a chunk of its own, so that a
// chunk's unused end never exceeds a long line.
constexpr std::size_t ChunkBytes = std::size_t(1) << 18;
constexpr std::size_t LongLine = ChunkBytes / 8;
constexpr std::uint32_t Wide = 0x80000000u; // in Entry::length: the line is held as UTF-16
constexpr std::size_t PageEntries = 4096;
// Emptied chunks kept for the lines to come. At the bound a block of lines frees about one chunk
// and the next block needs one; a few more cover lines of uneven length, and whatever an edit
// frees beyond them goes back to the system.
constexpr std::size_t SpareChunks = 4;
// Chunks are carved from slabs of a huge page: a pane that grows by a line a datagram then takes
// one page fault a slab instead of one every 4 KB.
constexpr std::size_t SlabBytes = net::HugePageBytes;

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

qsizetype LengthOf(std::uint32_t length)
{
    return qsizetype(length & ~Wide);
}

// The characters a pane shows otherwise than as themselves (PaneCharacter): the line breaks,
// looked for here eight at a time.
static_assert(PaneCharacter(u'\n') != u'\n' && PaneCharacter(u'\r') != u'\r'
              && PaneCharacter(u'\t') == u'\t' && PaneCharacter(0x7F) == 0x7F);

// Copies each character's low byte; true when that is the whole line: every character is
// Latin-1 and none is a line break. Copying a line is most of what an append costs, so eight
// characters at a time where the processor can.
bool CopyNarrow(const char16_t *from, unsigned char *to, std::size_t length)
{
    std::size_t i = 0;
    bool narrow = true;
#ifdef __SSE2__
    const __m128i lineFeed = _mm_set1_epi16(short(u'\n'));
    const __m128i carriageReturn = _mm_set1_epi16(short(u'\r'));
    __m128i all = _mm_setzero_si128(); // every character or-ed together
    __m128i breaks = _mm_setzero_si128();
    for (; i + 8 <= length; i += 8) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + i));
        all = _mm_or_si128(all, c);
        breaks = _mm_or_si128(
            breaks, _mm_or_si128(_mm_cmpeq_epi16(c, lineFeed), _mm_cmpeq_epi16(c, carriageReturn)));
        // Saturated where a character is not Latin-1; the line is then held wide anyway.
        _mm_storel_epi64(reinterpret_cast<__m128i *>(to + i), _mm_packus_epi16(c, c));
    }
    const __m128i highBytes = _mm_and_si128(all, _mm_set1_epi16(short(0xFF00)));
    narrow = _mm_movemask_epi8(_mm_cmpeq_epi16(highBytes, _mm_setzero_si128())) == 0xFFFF
             && _mm_movemask_epi8(breaks) == 0;
#endif
    char16_t high = 0;
    bool lineBreaks = false;
    for (; i < length; ++i) {
        const char16_t c = from[i];
        high |= c & 0xFF00;
        lineBreaks |= IsLineBreak(c);
        to[i] = static_cast<unsigned char>(c);
    }
    return narrow && high == 0 && !lineBreaks;
}

} // namespace

TLineStore::~TLineStore()
{
    clear();
}

bool TLineStore::takeSlab()
{
    // Each of its chunks is unmapped on its own when it is given back; the system then splits the
    // huge page.
    auto *const slab = static_cast<unsigned char *>(net::MapHugePages(SlabBytes));
    if (slab == nullptr)
        return false;
    try {
        for (std::size_t at = SlabBytes; at > 0; at -= ChunkBytes)
            m_fresh.push_back(slab + at - ChunkBytes);
    } catch (...) {
        ::munmap(slab, SlabBytes);
        m_fresh.clear();
        return false;
    }
    return true;
}

void TLineStore::setBound(qsizetype lines)
{
    m_bound = std::clamp<qsizetype>(lines, 1, Unbounded);
    m_block = std::clamp<qsizetype>(m_bound / 16, 1, qsizetype(PageEntries));
}

std::size_t TLineStore::newChunk(std::size_t bytes)
{
    bytes = RoundToPages(bytes);
    unsigned char *data;
    if (bytes == ChunkBytes && !m_spare.empty()) {
        // Its pages are the system's already: no faults, nothing to clear.
        data = m_spare.back();
        m_spare.pop_back();
    } else if (bytes == ChunkBytes && (!m_fresh.empty() || takeSlab())) {
        data = m_fresh.back();
        m_fresh.pop_back();
    } else {
        // Mapped directly, not through malloc, so that unmapping hands the memory back to the
        // system at once. Not populated here: taking a whole chunk's pages in one call holds up
        // the datagram whose line opens the chunk for a fifth of a millisecond, and with it that
        // datagram's answer; page by page, as the lines fill it, the same work comes in pieces
        // of a few microseconds.
        void *memory
            = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED)
            throw std::bad_alloc();
        data = static_cast<unsigned char *>(memory);
    }
    const Chunk chunk = {data, bytes, 0, 0};
    if (!m_freePlaces.empty()) {
        const std::uint32_t place = m_freePlaces.back();
        m_freePlaces.pop_back();
        m_chunks[place] = chunk;
        return place;
    }
    m_chunks.push_back(chunk);
    return m_chunks.size() - 1;
}

// A chunk that no line uses: kept for reuse or unmapped, and its place freed.
void TLineStore::release(std::uint32_t index)
{
    Chunk &chunk = m_chunks[index];
    if (chunk.capacity == ChunkBytes && m_spare.size() < SpareChunks)
        m_spare.push_back(chunk.data);
    else
        ::munmap(chunk.data, chunk.capacity);
    chunk = {nullptr, 0, 0, 0};
    m_freePlaces.push_back(index);
}

// The entry's line is no longer held.
void TLineStore::forget(const Entry &e)
{
    if (LengthOf(e.length) == 0)
        return;
    Chunk &chunk = m_chunks[e.chunk];
    if (--chunk.lines == 0 && !(m_hasTail && e.chunk == m_tail))
        release(e.chunk);
}

std::size_t TLineStore::place(std::size_t length)
{
    // Room for the wide form, at an even offset; the narrow form takes half of it.
    const std::size_t room = 2 * length + 1;
    std::size_t index;
    if (room > LongLine) {
        index = newChunk(room);
    } else {
        if (!m_hasTail || m_chunks[m_tail].used + room > m_chunks[m_tail].capacity) {
            // The full tail stays while its lines do.
            const bool emptied = m_hasTail && m_chunks[m_tail].lines == 0;
            const std::uint32_t old = m_tail;
            m_tail = std::uint32_t(newChunk(ChunkBytes));
            m_hasTail = true;
            if (emptied)
                release(old);
        }
        index = m_tail;
    }
    ++m_chunks[index].lines;
    return index;
}

template<typename Character>
TLineStore::Entry TLineStore::copyWide(std::size_t index, const Character *from, std::size_t length)
{
    Chunk &chunk = m_chunks[index];
    chunk.used += chunk.used & 1;
    unsigned char *to = chunk.data + chunk.used;
    for (std::size_t i = 0; i < length; ++i) {
        const char16_t c = static_cast<char16_t>(from[i]);
        const char16_t shown = PaneCharacter(c);
        std::memcpy(to + 2 * i, &shown, sizeof shown);
    }
    chunk.used += 2 * length;
    return {std::uint32_t(index), std::uint32_t(to - chunk.data), std::uint32_t(length) | Wide};
}

TLineStore::Entry TLineStore::copyIn(QStringView text)
{
    const std::size_t length = std::size_t(text.size());
    if (length == 0)
        return {0, 0, 0};
    const std::size_t index = place(length);
    Chunk &chunk = m_chunks[index];
    const char16_t *from = text.utf16();
    unsigned char *to = chunk.data + chunk.used;
    // Most lines are Latin-1 without line breaks: one byte a character.
    if (CopyNarrow(from, to, length)) {
        chunk.used += length;
        return {std::uint32_t(index), std::uint32_t(to - chunk.data), std::uint32_t(length)};
    }
    return copyWide(index, from, length);
}

TLineStore::Entry TLineStore::copyIn(QLatin1StringView text)
{
    const std::size_t length = std::size_t(text.size());
    if (length == 0)
        return {0, 0, 0};
    const std::size_t index = place(length);
    Chunk &chunk = m_chunks[index];
    const auto *from = reinterpret_cast<const unsigned char *>(text.data());
    // Held as it comes, unless a line break has to be shown as its picture (PaneCharacter),
    // outside Latin-1.
    if (std::memchr(from, '\n', length) == nullptr && std::memchr(from, '\r', length) == nullptr) {
        unsigned char *to = chunk.data + chunk.used;
        std::memcpy(to, from, length);
        chunk.used += length;
        return {std::uint32_t(index), std::uint32_t(to - chunk.data), std::uint32_t(length)};
    }
    return copyWide(index, from, length);
}

std::pair<std::size_t, std::size_t> TLineStore::locate(qsizetype line) const
{
    const qsizetype serial = m_origin + line;
    const auto after = std::upper_bound(m_pages.begin(), m_pages.end(), serial,
                                        [](qsizetype s, const Page &p) { return s < p.first; });
    const std::size_t page = std::size_t(after - m_pages.begin()) - 1;
    return {page, std::size_t(serial - m_pages[page].first)};
}

const TLineStore::Entry &TLineStore::entry(qsizetype line) const
{
    const auto [page, index] = locate(line);
    return m_pages[page].entries[index];
}

QString TLineStore::at(qsizetype line) const
{
    const Entry &e = entry(line);
    const qsizetype length = LengthOf(e.length);
    if (length == 0)
        return QString();
    const unsigned char *data = m_chunks[e.chunk].data + e.offset;
    if (!(e.length & Wide))
        return QString::fromLatin1(reinterpret_cast<const char *>(data), length);
    QString text(length, Qt::Uninitialized);
    std::memcpy(text.data(), data, std::size_t(length) * sizeof(char16_t));
    return text;
}

qsizetype TLineStore::lengthOf(qsizetype line) const
{
    return LengthOf(entry(line).length);
}

void TLineStore::push(const Entry &e)
{
    if (m_pages.empty() || m_pages.back().entries.size() >= PageEntries) {
        m_pages.push_back({{}, m_origin + m_count, 0});
        m_pages.back().entries.reserve(PageEntries);
    }
    Page &page = m_pages.back();
    page.entries.push_back(e);
    page.characters += LengthOf(e.length);
    ++m_count;
}

TLineStore::Left TLineStore::append(QStringView text)
{
    push(copyIn(text));
    if (m_count < m_bound + m_block)
        return {};
    return leaveAtBound(m_block);
}

TLineStore::Left TLineStore::append(QLatin1StringView text)
{
    push(copyIn(text));
    if (m_count < m_bound + m_block)
        return {};
    return leaveAtBound(m_block);
}

TLineStore::Left TLineStore::trim()
{
    Left left;
    while (m_count >= m_bound + m_block) {
        const Left block = leaveAtBound(m_block);
        left.lines += block.lines;
        left.characters += block.characters;
    }
    return left;
}

TLineStore::Left TLineStore::leaveAtBound(qsizetype count)
{
    const Left left = dropOldest(count);
    m_left += left.lines;
    return left;
}

TLineStore::Left TLineStore::dropOldest(qsizetype count)
{
    Left left;
    while (count > 0) {
        Page &page = m_pages.front();
        const std::size_t taken = std::min(std::size_t(count), page.entries.size());
        qsizetype characters = 0;
        for (std::size_t i = 0; i < taken; ++i) {
            characters += LengthOf(page.entries[i].length);
            forget(page.entries[i]);
        }
        if (taken == page.entries.size()) {
            m_pages.pop_front();
        } else {
            page.entries.erase(page.entries.begin(), page.entries.begin() + std::ptrdiff_t(taken));
            page.first += qsizetype(taken);
            page.characters -= characters;
        }
        m_origin += qsizetype(taken);
        m_count -= qsizetype(taken);
        count -= qsizetype(taken);
        left.lines += qsizetype(taken);
        left.characters += characters;
    }
    return left;
}

void TLineStore::insert(qsizetype line, QStringView text)
{
    // After the last line too, no line leaves here: the caller's numbers stay valid until its
    // trim().
    if (line >= m_count) {
        push(copyIn(text));
        return;
    }
    const Entry e = copyIn(text);
    const auto [p, index] = locate(line);
    Page &page = m_pages[p];
    page.entries.insert(page.entries.begin() + std::ptrdiff_t(index), e);
    page.characters += LengthOf(e.length);
    for (std::size_t after = p + 1; after < m_pages.size(); ++after)
        ++m_pages[after].first;
    ++m_count;
    if (page.entries.size() >= 2 * PageEntries) {
        Page second = {std::vector<Entry>(page.entries.begin() + PageEntries, page.entries.end()),
                       page.first + qsizetype(PageEntries), 0};
        page.entries.resize(PageEntries);
        page.entries.shrink_to_fit();
        for (const Entry &moved : second.entries)
            second.characters += LengthOf(moved.length);
        page.characters -= second.characters;
        m_pages.insert(m_pages.begin() + std::ptrdiff_t(p) + 1, std::move(second));
    }
}

void TLineStore::replace(qsizetype line, QStringView text)
{
    const Entry e = copyIn(text);
    const auto [p, index] = locate(line);
    Page &page = m_pages[p];
    const Entry old = page.entries[index];
    page.entries[index] = e;
    page.characters += LengthOf(e.length) - LengthOf(old.length);
    forget(old);
}

void TLineStore::remove(qsizetype line, qsizetype count)
{
    if (line == 0 && count >= m_count) {
        clear();
        return;
    }
    if (line == 0) {
        dropOldest(count);
        return;
    }
    while (count > 0) {
        const auto [p, index] = locate(line);
        Page &page = m_pages[p];
        const std::size_t taken = std::min(std::size_t(count), page.entries.size() - index);
        const auto from = page.entries.begin() + std::ptrdiff_t(index);
        const auto to = from + std::ptrdiff_t(taken);
        for (auto e = from; e != to; ++e) {
            page.characters -= LengthOf(e->length);
            forget(*e);
        }
        page.entries.erase(from, to);
        for (std::size_t after = p + 1; after < m_pages.size(); ++after)
            m_pages[after].first -= qsizetype(taken);
        if (page.entries.empty())
            m_pages.erase(m_pages.begin() + std::ptrdiff_t(p));
        m_count -= qsizetype(taken);
        count -= qsizetype(taken);
    }
}

void TLineStore::clear()
{
    for (const Chunk &chunk : m_chunks) {
        if (chunk.data)
            ::munmap(chunk.data, chunk.capacity);
    }
    for (unsigned char *spare : m_spare)
        ::munmap(spare, ChunkBytes);
    for (unsigned char *fresh : m_fresh)
        ::munmap(fresh, ChunkBytes);
    std::vector<unsigned char *>().swap(m_fresh);
    std::vector<Chunk>().swap(m_chunks);
    std::vector<std::uint32_t>().swap(m_freePlaces);
    std::vector<unsigned char *>().swap(m_spare);
    std::deque<Page>().swap(m_pages);
    m_hasTail = false;
    const bool held = m_count > 0;
    m_origin = 0;
    m_count = 0;
    m_left = 0;
#ifdef __GLIBC__
    // The index pages came from malloc, which keeps freed memory for itself unless asked.
    if (held)
        ::malloc_trim(0);
#endif
}

qsizetype TLineStore::characterCount() const
{
    qsizetype characters = 0;
    for (const Page &page : m_pages)
        characters += page.characters;
    return characters;
}

qsizetype TLineStore::charactersBefore(qsizetype line) const
{
    if (line >= m_count)
        return characterCount();
    const auto [p, index] = locate(line);
    qsizetype characters = 0;
    for (std::size_t before = 0; before < p; ++before)
        characters += m_pages[before].characters;
    const std::vector<Entry> &entries = m_pages[p].entries;
    for (std::size_t i = 0; i < index; ++i)
        characters += LengthOf(entries[i].length);
    return characters;
}

std::pair<qsizetype, qsizetype> TLineStore::lineAndColumn(qsizetype offset) const
{
    if (m_count == 0)
        return {0, 0};
    offset = std::max<qsizetype>(offset, 0);
    qsizetype line = 0;
    for (const Page &page : m_pages) {
        const qsizetype lines = qsizetype(page.entries.size());
        // The page's text with a break after each of its lines.
        if (offset >= page.characters + lines && line + lines < m_count) {
            offset -= page.characters + lines;
            line += lines;
            continue;
        }
        for (const Entry &e : page.entries) {
            const qsizetype length = LengthOf(e.length);
            if (offset <= length || line + 1 == m_count)
                return {line, std::min(offset, length)};
            offset -= length + 1;
            ++line;
        }
    }
    return {m_count - 1, lengthOf(m_count - 1)};
}

std::size_t TLineStore::heldBytes() const
{
    std::size_t bytes = m_chunks.capacity() * sizeof(Chunk)
                        + m_freePlaces.capacity() * sizeof(std::uint32_t)
                        + m_spare.capacity() * sizeof(unsigned char *) + m_spare.size() * ChunkBytes
                        + m_fresh.capacity() * sizeof(unsigned char *) + m_fresh.size() * ChunkBytes
                        + m_pages.size() * sizeof(Page);
    for (const Chunk &chunk : m_chunks)
        bytes += chunk.capacity;
    for (const Page &page : m_pages)
        bytes += page.entries.capacity() * sizeof(Entry);
    return bytes;
}
