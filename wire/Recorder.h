// The recording of every datagram that passes the channels, for Wireshark, tcpdump and
// "ulmido-terminal decode": a pcap file with nanosecond times, one raw IPv4 packet a datagram
// (LINKTYPE_RAW), with the time, addresses and ports it had on the wire, and the ICMP errors that
// the system reported for the program's own datagrams as the ICMP packets they were.
//
// The file is the recording's alone: it must be a regular file (a symbolic link is followed), and
// the recorder holds an exclusive lock on it from before it is emptied until the recording ends,
// so that a second program that records to it is refused instead of spoiling it. Nothing here
// waits: a named pipe without a reader, a device or a file that another recorder holds is refused
// at once.
//
// Recording never holds up the window or the answers: a datagram becomes its record in memory as
// it passes, and the file is written as soon as WriteAtOnce bytes wait, within 100 ms (the
// owner's timer, FlushSoon), whenever FlushSettled is called (the window does before it opens a
// box) and when the recorder is destroyed. The records reach the file in the order of their
// times: those that wait are put in order before each write, and a record is written only once
// nothing earlier can still come. The sockets say up to when they hold nothing earlier (Settled);
// but the system stamps a received datagram as it takes it from the network and queues it to the
// socket a moment later (after the rest of a burst from its sender; under load, milliseconds
// later), so a flush keeps back what came within DeliveryAllowance before that time as well. A
// datagram that still comes after later records were written takes its place after them, with the
// time of the last one written: the file's times never go back. Only whole records are handed to
// the system, each write by a child process that shares the recorder's memory (a kill of the
// program cannot stop a write half-way, which would cut the record that crosses into the next page
// of the file), so a killed program leaves a file that reads to its end and lacks at most its last
// 100 ms. A file that cannot be opened or written ends the recording: Failure() says why, OnFailure
// tells a failed write once, and the recorder then takes nothing more. Plain C++, used from one
// thread.
#pragma once

#include "RecordRoom.h"
#include "RecordingFile.h"
#include "SourceAddress.h"
#include "WireDatagram.h"
#include "WirePacket.h"
#include "WriterChild.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

struct pcap;
struct pcap_dumper;

class Recorder
{
public:
    // How long a received datagram may take from the system's stamp to its socket and still be
    // recorded in its place with its own time. Measured under floods on a loaded two-core
    // machine: mostly below 10 us, at most some 3 ms (the system's deferred network work waiting
    // for a processor).
    static constexpr std::chrono::milliseconds DeliveryAllowance {25};
    // How often records that wait are looked at again. A record waits at most this and
    // DeliveryAllowance: half the 100 ms promised, the rest being left for an event loop that is
    // busy when the timer falls due.
    static constexpr std::chrono::milliseconds FlushInterval {25};
    // As much as waits before it is written at once: 512 KB, about 8,800 records. Each write
    // costs a system call and a writer child, dear on a virtual machine (some 35 us of the
    // program's own for the child, whatever the size); this one takes some 0.3 ms. Only a flood
    // of more than some 170,000 reports a second fills it between two flushes of the owner's
    // timer, and under such a flood the answers leave in batches a few tenths of a millisecond
    // apart anyway.
    static constexpr std::size_t WriteAtOnce = std::size_t(512) << 10;
    // Names tried by OpenNew before it gives up.
    static constexpr int NewNameAttempts = 1000;
    // Datagrams sent lately, kept so that an ICMP error can quote the one it is about whole.
    static constexpr std::size_t RememberedSends = 256;

    Recorder();
    // Writes what it holds and closes the file; a failure then is told to nobody.
    ~Recorder();
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;

    // Opens the regular file at path, or creates it, locks it and empties it, and writes the file
    // header. False when any of that fails; Failure() says why.
    bool Open(const std::string &path);
    // Creates a new file in folder, which is made when missing: stem + ".pcap", or when a file of
    // that name exists stem + "-2.pcap", stem + "-3.pcap" and so on, and locks it. Never replaces
    // a file.
    bool OpenNew(const std::string &folder, const std::string &stem);

    bool Recording() const { return m_fd >= 0; }
    // The file opened or tried last.
    const std::string &Path() const { return m_path; }
    const RecordingFailure &Failure() const { return m_failure; }

    // Takes one datagram, stamped with its time or else the time now, into memory; nothing when
    // not recording. The local address of a datagram that lacks one is the source address the
    // system would use towards its remote address, learned once per address.
    void Record(const WireDatagram &datagram) noexcept;
    // Writes every record that nothing can precede any more: those up to DeliveryAllowance
    // before Settled(), or all without Settled. A failed write ends the recording and calls
    // OnFailure.
    void Flush() noexcept;
    // Writes every record up to Settled() itself, without waiting for a datagram that the system
    // may still be queueing: for a moment when the file should hold everything taken so far, such
    // as a box about to open. Such a latecomer then follows what was written, with its time.
    void FlushSettled() noexcept;
    // Writes every record held, whatever may still come: the program is about to end.
    void WriteOut() noexcept;

    // Called once, from Flush or Record, when writing the file fails after it was opened; the
    // recording has ended by then. It runs inside whatever called Flush (a box about to open, a
    // datagram's handling), so it should only arrange for the failure to be told.
    std::function<void(const RecordingFailure &failure)> OnFailure;
    // Called when records wait and no write is due: the owner is to call Flush within
    // FlushInterval. Without it, records wait for WriteAtOnce, Flush or the end.
    std::function<void()> FlushSoon;
    // The time up to which every record has been taken, but for datagrams that the system has
    // stamped and not yet queued to their sockets (ChannelSet::SettledUntil). Without it, every
    // record taken is written.
    std::function<timespec()> Settled;

private:
    bool start(const std::string &path, int fd);
    // Room for size more bytes at the end of what waits.
    std::uint8_t *extend(std::size_t size)
    {
        if (m_pending.size() - m_pendingEnd < size)
            makeRoom(size);
        std::uint8_t *const at = m_pending.data() + m_pendingEnd;
        m_pendingEnd += size;
        return at;
    }
    void makeRoom(std::size_t size);
    void append(timespec time, std::size_t size);
    void putInOrder();
    void buildUnreachable(const WireDatagram &datagram, std::uint8_t *into, std::size_t size);
    std::size_t unreachableSize(const WireDatagram &datagram, const std::uint8_t **payload,
                                std::size_t *payloadSize, std::uint32_t *source);
    void flushUpTo(const timespec *horizon) noexcept;
    void flushSettled(std::chrono::nanoseconds allowance) noexcept;
    std::size_t held() const { return m_pendingEnd - m_pendingStart; }
    bool waiting() const { return m_waitingStart < m_waiting.size(); }
    bool writePending(std::size_t upTo, int &error);
    void cutBackToWholeRecords(std::size_t written);
    void end(RecordingFailure::Stage stage, const std::string &path, int error,
             const std::string &reason = std::string());
    void release();
    void failWriting(int error) noexcept;
    void remember(const WireDatagram &datagram, std::uint32_t source);

    // Every write to the file: a kill of the program cannot cut a record.
    WriterChild m_writer;
    int m_fd = -1;
    std::uint64_t m_fileSize = 0; // what the file holds
    std::string m_path;
    RecordingFailure m_failure;
    pcap *m_pcap = nullptr;
    pcap_dumper *m_dumper = nullptr;
    // libpcap writes the file's header here.
    std::vector<std::uint8_t> m_fileHeader;
    // The file's header, then the records, wait in the first m_pendingEnd bytes, from
    // m_pendingStart on, until they are written (in the order of m_waiting); the rest is room for
    // more, kept from record to record so that taking one allocates nothing. What was written
    // before m_pendingStart goes only when the room runs out (extend), so that the records kept
    // back are not moved at every write.
    RecordRoom m_pending;
    std::size_t m_pendingStart = 0;
    std::size_t m_pendingEnd = 0;
    // Where m_pending's first byte lies in all that was taken since the file was opened.
    std::uint64_t m_pendingOffset = 0;
    // Where each record ends in all that was taken, its size and its time; the file's header is
    // the first. Those before m_orderedUpTo are in the order of their times, and so are their
    // bytes; those after it in the order taken. putInOrder sorts them, and their bytes, before a
    // write. Those before
    // m_waitingStart were written; they go when the written bytes do.
    struct Waiting
    {
        std::uint64_t end = 0;
        std::size_t size = 0;
        timespec time {};
    };
    std::vector<Waiting, HugePageAllocator<Waiting>> m_waiting;
    std::size_t m_waitingStart = 0;
    std::size_t m_orderedUpTo = 0;
    // Where putInOrder gathers the records it puts in order, kept from write to write.
    RecordRoom m_gathered;
    // The headers of the last datagram received and of the last sent, for the next of the same
    // conversation.
    IPv4UdpTemplate m_receivedHeaders;
    IPv4UdpTemplate m_sentHeaders;
    // The time of the last record written: no later record goes before it.
    timespec m_lastWritten {};
    bool m_flushDue = false;
    // What stayed held at the last write: the next write comes once WriteAtOnce more waits.
    std::size_t m_heldAfterFlush = 0;
    // The source address the system picks towards an address.
    SourceAddress m_sources;
    // The datagrams sent last, oldest first.
    struct SentDatagram
    {
        std::uint32_t source = 0;
        std::uint16_t sourcePort = 0;
        std::uint32_t destination = 0;
        std::uint16_t destinationPort = 0;
        std::vector<std::uint8_t> payload;
    };
    std::vector<SentDatagram> m_sent;
    std::size_t m_nextSent = 0;
};
