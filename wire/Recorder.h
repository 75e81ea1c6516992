// The recording of every datagram that passes the channels, for Wireshark, tcpdump and
// "ulmido-terminal decode": a pcap file with nanosecond times, one raw IPv4 packet a datagram
// (LINKTYPE_RAW), with the time, addresses and ports it had on the wire, and the ICMP errors that
// the system reported for the program's own datagrams as the ICMP packets they were.
//
// The file is the recording's alone: it must be a regular file (a symbolic link is followed), and
// it is locked exclusively from before it is emptied until the recording ends, so that a second
// program that records to it is refused instead of spoiling it. Nothing here waits: a named pipe
// without a reader, a device or a file that another recorder holds is refused at once.
//
// Recording never holds up the window or the answers. A datagram becomes its record as it
// passes, in a small ring in memory that the record writer (ulmido-record-writer, a process of its
// own) shares and empties at once into a ring of its own; the writer puts the records in the
// order of their times and writes them within 100 ms (FlushInterval and DeliveryAllowance), the
// program never waiting for it nor for its disk. While the disk stalls, records wait in the
// writer's ring (RecordRing::DefaultCapacity); past that they are dropped, counted (Dropped) and
// told (OnDropped), and answers go on. The records reach the
// file in the order of their times, written once nothing earlier can still come: the sockets
// say up to when they hold nothing earlier (Settled), and the system stamps a received datagram
// as it takes it from the network and queues it to the socket a moment later, so the writer
// keeps back what came within DeliveryAllowance before that time as well. A datagram that still
// comes after later records were written takes its place after them, with the time of the last
// one written: the file's times never go back.
//
// The writer outlives a program that is killed: it writes everything the program had recorded,
// then ends. A writer that ends on its own (killed, a failed write, the file removed or replaced
// under its name) is noticed at once through WriterDescriptor, or at the next Flush: the file is
// cut back to its last whole record, Failure() says why and how many records are not in the
// file, OnFailure tells it, and the recorder takes nothing more. Plain C++, used from one thread.
#pragma once

#include "RecordRing.h"
#include "RecordingFile.h"
#include "SourceAddress.h"
#include "WireDatagram.h"
#include "WirePacket.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

class Recorder
{
public:
    // How long a received datagram may take from the system's stamp to its socket and still be
    // recorded in its place with its own time. Measured under floods on a loaded two-core
    // machine: mostly below 10 us, at most some 3 ms (the system's deferred network work waiting
    // for a processor).
    static constexpr std::chrono::milliseconds DeliveryAllowance {25};
    // How often the owner tells the writer up to when it may write (Flush), while records wait:
    // with DeliveryAllowance, half the 100 ms promised, the rest being left for an event loop
    // that is busy when the timer falls due.
    static constexpr std::chrono::milliseconds FlushInterval {25};
    // Names tried by OpenNew before it gives up.
    static constexpr int NewNameAttempts = 1000;
    // Datagrams sent lately, kept so that an ICMP error can quote the one it is about whole.
    static constexpr std::size_t RememberedSends = 256;

    // Records wait for the writer in its ring of ringCapacity bytes (a power of two); by default
    // RecordRing::DefaultCapacity, or ULMIDO_RECORD_BUFFER bytes when that names a power of two
    // from 64 KiB to 1 GiB.
    explicit Recorder(std::size_t ringCapacity = RingCapacity());
    static std::size_t RingCapacity();
    // Waits for the writer to write everything taken, then lets it end; a failure then is told
    // to nobody.
    ~Recorder();
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;

    // Opens the regular file at path, or creates it, locks it and empties it, starts the writer
    // and hands it the file's header. False when any of that fails; Failure() says why.
    bool Open(const std::string &path);
    // Creates a new file in folder, which is made when missing: stem + ".pcap", or when a file of
    // that name exists stem + "-2.pcap", stem + "-3.pcap" and so on, and locks it. Never replaces
    // a file.
    bool OpenNew(const std::string &folder, const std::string &stem);
    // Records to fd, a stream such as a pipe to tshark (as "tcpdump -w -" does), named name: no
    // lock, and no name to check it against. The recorder writes to a duplicate of fd.
    bool OpenStream(int fd, const std::string &name);

    bool Recording() const { return m_pid > 0; }
    // The file opened or tried last.
    const std::string &Path() const { return m_path; }
    const RecordingFailure &Failure() const { return m_failure; }
    // Records that found no room because the writer or its disk did not keep up.
    std::uint64_t Dropped() const { return m_dropped; }

    // Takes one datagram, stamped with its time or else the time now; nothing when not
    // recording. The local address of a sent datagram that lacks one is the source address the
    // system uses towards its remote address.
    void Record(const WireDatagram &datagram) noexcept;
    // Tells the writer that every record up to DeliveryAllowance before Settled() (all, without
    // Settled) may be written, and looks whether the writer still runs.
    void Flush() noexcept;
    // The same up to Settled() itself, without waiting for a datagram that the system may still
    // be queueing: for a moment when the file should hold everything taken so far, such as a box
    // about to open. Such a latecomer then follows what was written, with its time.
    void FlushSettled() noexcept;
    // Has the writer write every record taken so far, whatever may still come, and waits until
    // it has (or has failed): the program is about to end, or wants the file complete now. It
    // waits no longer than WriteOutWait: a disk that does not take the records by then (frozen,
    // a hung mount, a writer stopped) is left to the writer, which writes them on its own, after
    // the program if need be; Unwritten() then says how many, and nothing waits for it again.
    void WriteOut() noexcept;
    static constexpr std::chrono::seconds WriteOutWait {3};
    std::uint64_t Unwritten() const { return m_unwritten; }
    // Waits until the writer has looked at every record taken so far and written what it may.
    void Sync() noexcept;

    // Readable (or hung up) when the writer has ended: the owner then calls CheckWriter. -1 when
    // not recording.
    int WriterDescriptor() const { return m_link; }
    // Tells the writer's end, when it has ended; nothing otherwise.
    void CheckWriter() noexcept;

    // Called once, from Record, at the first record dropped. It runs inside a datagram's
    // handling, so it should only arrange for the drop to be told.
    std::function<void(std::uint64_t dropped)> OnDropped;
    // Called once, from Flush or CheckWriter, when the writer ends before the recording did; the
    // recording has ended by then. It runs inside whatever called them, so it should only arrange
    // for the failure to be told.
    std::function<void(const RecordingFailure &failure)> OnFailure;
    // Called when records wait for a Flush: the owner is to call Flush within FlushInterval.
    // Without it, records wait for Flush or the end.
    std::function<void()> FlushSoon;
    // The time up to which every record has been taken, but for datagrams that the system has
    // stamped and not yet queued to their sockets (ChannelSet::SettledUntil). Without it, every
    // record taken may be written.
    std::function<timespec()> Settled;

private:
    bool start(const std::string &path, int fd);
    bool startWriter(const std::string &path, int fd, int &error);
    std::size_t unreachableSize(const WireDatagram &datagram, const std::uint8_t **payload,
                                std::size_t *payloadSize, std::uint32_t *source);
    void publishHorizon(std::chrono::nanoseconds allowance) noexcept;
    void wake() noexcept;
    void dropped() noexcept;
    // Waits until done() or the writer has ended.
    // True once done() or the writer has ended; false when the deadline came first.
    template<typename Done>
    bool waitForWriter(Done done, std::chrono::steady_clock::time_point deadline
                                  = std::chrono::steady_clock::time_point::max()) noexcept;
    bool writerEnded() noexcept;
    void writerGone(int status) noexcept;
    std::uint64_t cutBackToWholeRecords() noexcept;
    void end(RecordingFailure::Stage stage, const std::string &path, int error,
             const std::string &reason = std::string());
    void release() noexcept;
    void remember(const WireDatagram &datagram, std::uint32_t source);

    std::size_t m_ringCapacity;
    // Recording to a stream (OpenStream), not a file of its own.
    bool m_stream = false;
    RecordRing m_ring;
    int m_fd = -1;
    // This end of the link to the writer, and the writer.
    int m_link = -1;
    pid_t m_pid = -1;
    std::string m_path;
    RecordingFailure m_failure;
    std::uint64_t m_dropped = 0;
    // Records the writer still held when WriteOut stopped waiting for it.
    std::uint64_t m_unwritten = 0;
    bool m_flushDue = false;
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
