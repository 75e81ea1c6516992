// The lines of a text pane, held compactly: a pane gets a line for every datagram a terminal
// bench sends, and keeps the newest of them, up to its bound, until the operator clears it.
//
// The text lives in chunks mapped from the system, eight at a time in a slab that the system may
// back with one huge page, so that a growing pane takes few page faults: a line of Latin-1
// characters at one byte a character, any other line as UTF-16. An index of fixed-size entries
// (chunk, offset, length), in pages, says where each line is. Appending copies the text once and
// never moves what is already held, whatever the number of lines. An edit costs O(length of the
// lines touched); the text it replaces stays in its chunk until no line of that chunk is left.
//
// Past the bound the oldest lines leave in blocks, so that a run of any length holds at most
// bound + block lines: a chunk that no line uses any more is kept for the next lines or given
// back to the system, and so is the index page of the lines that left. A run at the bound
// therefore neither grows nor takes fresh memory from the system.
#pragma once

#include <QLatin1StringView>
#include <QString>
#include <QStringView>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

// A line holds no line break: a '\n' or '\r' handed in is kept as its control picture (U+240A,
// U+240D: PaneCharacter), so one appended line stays one line.
class TLineStore
{
public:
    // A bound that no run reaches.
    static constexpr qsizetype Unbounded = qsizetype(1) << 40;

    // The oldest lines that left the store at its bound: how many, and their characters.
    struct Left
    {
        qsizetype lines = 0;
        qsizetype characters = 0; // line breaks not counted
    };

    TLineStore() = default;
    ~TLineStore();
    TLineStore(const TLineStore &) = delete;
    TLineStore &operator=(const TLineStore &) = delete;

    // The store keeps at least the newest `lines` lines; once bound + blockLines() are held, the
    // oldest blockLines() leave at once. A block is 4096 lines (an index page), less for a small
    // bound (a sixteenth of it), so that lines leave seldom and each time free a chunk's worth
    // of memory. A bound lower than what is held takes effect at the next append or trim().
    void setBound(qsizetype lines);
    qsizetype bound() const { return m_bound; }
    qsizetype blockLines() const { return m_block; }

    qsizetype size() const { return m_count; }
    // A number that stays the line's while lines leave before it; an edit or clear() renumbers.
    qsizetype serial(qsizetype line) const { return m_origin + line; }
    QString at(qsizetype line) const;
    qsizetype lengthOf(qsizetype line) const;

    Left append(QStringView text); // O(length of text), whatever is held
    // The same for a line of Latin-1 characters, copied as it is: no QString on the way.
    Left append(QLatin1StringView text);
    // Edits let no line leave, so that the numbers of an edit in several steps stay valid; call
    // trim() after it.
    void insert(qsizetype line, QStringView text);
    void replace(qsizetype line, QStringView text);
    void remove(qsizetype line, qsizetype count);
    void clear(); // gives all memory back to the system
    // Lets the oldest blocks leave until no more than bound + blockLines() - 1 lines are held.
    Left trim();
    // The lines that have left at the bound (append and trim) since the store was made or last
    // cleared; lines that an edit removed are not among them.
    qsizetype linesThatLeft() const { return m_left; }

    // The characters of every line together, line breaks not counted.
    qsizetype characterCount() const;
    // The characters of the lines before line, line breaks not counted.
    qsizetype charactersBefore(qsizetype line) const;
    // In the text of all lines joined by one break each: the line that holds offset (a break
    // belongs to the line it ends), and offset's column in it. An offset past the end gives the
    // end of the last line.
    std::pair<qsizetype, qsizetype> lineAndColumn(qsizetype offset) const;

    // Memory held: the chunks (those kept for reuse too) and the index.
    std::size_t heldBytes() const;

private:
    struct Entry
    {
        std::uint32_t chunk;
        std::uint32_t offset;
        std::uint32_t length;
    };
    // A line is held at its offset in its chunk as Latin-1, or as UTF-16 when it needs it.
    struct Chunk
    {
        unsigned char *data; // null: a free place in m_chunks
        std::size_t capacity; // bytes
        std::size_t used;
        std::size_t lines; // lines that hold their text here
    };
    // Lines in order; first is the serial number of the page's first line (see m_origin).
    // Appends fill pages of PageEntries; inserts may grow a page until it splits.
    struct Page
    {
        std::vector<Entry> entries;
        qsizetype first;
        qsizetype characters;
    };

    // The chunk that a line of length characters goes to, counted as holding it.
    std::size_t place(std::size_t length);
    Entry copyIn(QStringView text);
    Entry copyIn(QLatin1StringView text);
    // Copies the line into chunk index as UTF-16, its breaks as their pictures.
    template<typename Character>
    Entry copyWide(std::size_t index, const Character *from, std::size_t length);
    void push(const Entry &entry);
    std::size_t newChunk(std::size_t bytes);
    // Maps a new slab and puts its chunks in m_fresh; false when the system has no memory.
    bool takeSlab();
    void release(std::uint32_t chunk);
    void forget(const Entry &entry);
    Left dropOldest(qsizetype count);
    // The same, for lines that leave at the bound: counted in linesThatLeft().
    Left leaveAtBound(qsizetype count);
    // Page and index in it of an existing line.
    std::pair<std::size_t, std::size_t> locate(qsizetype line) const;
    const Entry &entry(qsizetype line) const;

    std::vector<Chunk> m_chunks;
    std::vector<std::uint32_t> m_freePlaces; // in m_chunks
    std::vector<unsigned char *> m_spare; // empty chunks of ChunkBytes, kept for reuse
    std::vector<unsigned char *> m_fresh; // chunks of the last slab not used yet
    std::uint32_t m_tail = 0; // the chunk that short lines go to, when m_hasTail
    bool m_hasTail = false;
    std::deque<Page> m_pages;
    // The serial number of line 0: lines are numbered from the first ever appended, so that
    // when the oldest lines leave no page needs renumbering.
    qsizetype m_origin = 0;
    qsizetype m_count = 0;
    qsizetype m_left = 0;
    qsizetype m_bound = Unbounded;
    qsizetype m_block = 4096;
};
