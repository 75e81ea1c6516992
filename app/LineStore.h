// The lines of a text pane, held compactly: a pane gets a line for every datagram a terminal
// bench sends, and keeps them all until the operator clears it.
//
// The text lives in chunks mapped from the system, so that clear() gives every chunk back at
// once: a line of Latin-1 characters at one byte a character, any other line as UTF-16. An index
// of fixed-size entries (chunk, offset, length), in pages, says where each line is. Appending
// copies the text once and never moves what is already held, whatever the number of lines. An
// edit costs O(length of the lines touched); the text it replaces stays in the chunks until
// clear().
#pragma once

#include <QString>
#include <QStringView>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// A line holds no line break: a '\n' or '\r' handed in is kept as its control picture (U+240A,
// U+240D), so one appended line stays one line.
class TLineStore
{
public:
    TLineStore() = default;
    ~TLineStore();
    TLineStore(const TLineStore &) = delete;
    TLineStore &operator=(const TLineStore &) = delete;

    qsizetype size() const { return m_count; }
    QString at(qsizetype line) const;

    void append(QStringView text); // O(length of text), whatever is held
    void insert(qsizetype line, QStringView text);
    void replace(qsizetype line, QStringView text);
    void remove(qsizetype line, qsizetype count);
    void clear(); // gives all memory back to the system

    // Memory held: the chunks and the index.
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
        unsigned char *data;
        std::size_t capacity; // bytes
        std::size_t used;
    };

    Entry copyIn(QStringView text);
    std::size_t newChunk(std::size_t bytes);
    // Page and index in it of an existing line.
    std::pair<std::size_t, std::size_t> locate(qsizetype line) const;
    const Entry &entry(qsizetype line) const;

    std::vector<Chunk> m_chunks;
    std::size_t m_tail = 0; // the chunk that short lines go to, when m_hasTail
    bool m_hasTail = false;
    // The index: lines in order over pages; m_pageFirst[p] is the number of the first line of
    // page p. Appends fill pages of PageEntries; inserts may grow a page until it splits.
    std::vector<std::vector<Entry>> m_pages;
    std::vector<qsizetype> m_pageFirst;
    qsizetype m_count = 0;
};
