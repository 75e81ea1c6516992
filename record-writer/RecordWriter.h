// The writing of a recording, in the record writer: the records taken from the program's ring,
// put in the order of their times and written to the file once nothing earlier can still come.
//
// A record is written only whole, and a failed write leaves the file cut back to its last whole
// record, so that it reads to its end. Before each write the file is checked against its name:
// a file removed, moved away or replaced by another under its name ends the writing, as a failed
// write does. Plain C++ over POSIX, used from one thread.
#pragma once

#include "RecordRing.h"
#include "RecordRoom.h"
#include "WirePacket.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include <sys/types.h>

class RecordWriter
{
public:
    // As much as waits before it is written at once: 512 KB, about 8,800 records; one write of it
    // takes some 0.3 ms.
    static constexpr std::size_t WriteAtOnce = std::size_t(512) << 10;
    // A record on disk: seconds, nanoseconds, captured and original length, 4 bytes each.
    static constexpr std::size_t RecordHeaderSize = 16;

    // Writes to fd, the file that path (absolute; empty: not checked) names.
    RecordWriter(int fd, std::string path);
    RecordWriter(const RecordWriter &) = delete;
    RecordWriter &operator=(const RecordWriter &) = delete;

    // Takes one record into memory: a packet at time, or a datagram (its
    // RecordRing::Addressing and payload) whose packet is built here. Throws std::bad_alloc when
    // memory runs out.
    void Take(RecordRing::Kind kind, timespec time, const std::uint8_t *bytes, std::size_t size);
    // Writes every record up to horizon (every record without one). False when writing failed
    // (Failure and Error say why); the file then ends with its last whole record.
    bool WriteUpTo(const timespec *horizon);

    bool Holding() const { return m_waitingStart < m_waiting.size(); }
    std::size_t Held() const { return m_pendingEnd - m_pendingStart; }
    // Records written whole, and what the file holds.
    std::uint64_t Written() const { return m_written; }
    std::uint64_t FileSize() const { return m_fileSize; }
    RecordRing::Failure Failure() const { return m_failure; }
    int Error() const { return m_error; }

private:
    struct Waiting
    {
        std::uint64_t end = 0;
        std::size_t size = 0;
        timespec time {};
    };

    std::uint8_t *extend(std::size_t size)
    {
        if (m_pending.size() - m_pendingEnd < size)
            makeRoom(size);
        std::uint8_t *const at = m_pending.data() + m_pendingEnd;
        m_pendingEnd += size;
        return at;
    }
    void makeRoom(std::size_t size);
    // The record's header before the packet of size bytes that ends what was taken, and its place
    // among those that wait.
    void place(timespec time, std::size_t size);
    void putInOrder();
    bool stillItsFile();
    bool writePending(std::size_t upTo);
    void cutBackToWholeRecords(std::size_t written);

    int m_fd;
    std::string m_path;
    std::uint64_t m_fileSize = 0;
    std::uint64_t m_written = 0;
    RecordRing::Failure m_failure = RecordRing::NoFailure;
    int m_error = 0;
    // The records wait in the first m_pendingEnd bytes, from m_pendingStart on, until they are
    // written (in the order of m_waiting); the rest is room for more. What was written before
    // m_pendingStart goes only when the room runs out (extend), so that the records kept back are
    // not moved at every write.
    RecordRoom m_pending;
    std::size_t m_pendingStart = 0;
    std::size_t m_pendingEnd = 0;
    // Where m_pending's first byte lies in all that was taken.
    std::uint64_t m_pendingOffset = 0;
    // Where each record ends in all that was taken, its size and its time. Those before
    // m_orderedUpTo are in the order of their times, and so are their bytes; those after it in
    // the order taken. Those before m_waitingStart were written.
    std::vector<Waiting> m_waiting;
    std::size_t m_waitingStart = 0;
    std::size_t m_orderedUpTo = 0;
    // Where putInOrder gathers the records it puts in order, kept from write to write.
    RecordRoom m_gathered;
    // The time of the last record written: no later record goes before it.
    timespec m_lastWritten {};
    // The headers of the last two conversations (a report's and its answer's), ready for the next
    // datagram of either.
    IPv4UdpTemplate m_headers[2];
    int m_nextHeaders = 0;
    // The file as it was opened, to be known again under its name.
    dev_t m_device = 0;
    ino_t m_inode = 0;
};
