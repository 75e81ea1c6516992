// Records on their way from the program to its record writer: a ring in memory that both
// processes map (a memfd), filled by the program's one recording thread and emptied by the writer.
// Putting a record in never waits and never calls the system while the writer is awake: a record
// that finds no room is dropped, and the program counts it. Besides the records, the ring's
// header carries what the two sides tell each other: up to when records may be written, how many
// the writer has written, and why it failed. Plain C++ over POSIX.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>

class RecordRing
{
public:
    // The records wait in the writer's own ring while it or its disk is slow: some 600,000
    // records of a 64-byte datagram, several seconds of the heaviest flood the program answers.
    // Its memory is taken whole when recording starts.
    static constexpr std::size_t DefaultCapacity = std::size_t(64) << 20;
    // The ring between the program and the writer, which the writer empties into its own as soon
    // as records come. Small, so that the program writes into the same few pages over and over:
    // a page of memory first touched in a long while costs the program a wait of microseconds on
    // a virtual machine, which a ring as large as the writer's would cost it every few dozen
    // records.
    static constexpr std::size_t HandOverCapacity = std::size_t(1) << 20;

    // Why the writer stopped, when it failed.
    enum Failure : std::int32_t {
        NoFailure = 0,
        WriteFailed, // error: the system's reason
        FileRemoved, // the file has no name any more
        FileReplaced, // the name now stands for another file
        OutOfMemory,
    };

    // What a record is to the writer.
    enum Kind : std::uint32_t {
        Packet = 0, // a packet of the wire, to go into the file at its time
        Skip = 2, // room left unused at the ring's end
        // A UDP datagram: its Addressing, then its payload. The writer builds the packet's IPv4
        // and UDP headers around it, so that the program only copies what it handles.
        Datagram = 3,
    };
    // Addresses and ports in host byte order.
    struct Addressing
    {
        std::uint32_t source;
        std::uint32_t destination;
        std::uint16_t sourcePort;
        std::uint16_t destinationPort;
        std::uint32_t unused;
    };

    // What the two sides tell each other. What one side writes for every record lies apart from
    // what the other writes (a cache line each), so that neither record waits for the other
    // processor to hand a line back.
    struct Shared
    {
        // Written by the program. Bytes put in since the start (the writer has taken up to tail;
        // the ring holds those in between), and records put in.
        alignas(64) std::atomic<std::uint64_t> head;
        std::atomic<std::uint64_t> handed;
        // Records up to this time (nanoseconds since 1970) may be written; nothing earlier can
        // still come.
        std::atomic<std::int64_t> horizon;
        // Every record put in up to this count is to be written, whatever may still come.
        std::atomic<std::uint64_t> writeAll;
        // The program asks for a write up to the horizon now, not at the writer's next look: the
        // requests made, and those the writer has served (taking every record put in before the
        // request, and writing what the horizon lets it).
        std::atomic<std::uint64_t> writeNowAsked;

        // Written by the writer: bytes taken, records written whole, what the file holds in whole
        // records as it last wrote it, and why it failed.
        alignas(64) std::atomic<std::uint64_t> tail;
        std::atomic<std::uint64_t> written;
        std::atomic<std::uint64_t> fileSize;
        std::atomic<std::uint64_t> writeNowServed;
        std::atomic<std::int32_t> failure;
        std::atomic<std::int32_t> error;

        // The writer waits for a wake: Briefly (until its next look) or Long (until woken). Set
        // by the writer as it goes to sleep, back to Awake by whoever wakes it.
        alignas(64) std::atomic<std::uint32_t> sleeping;

        // Set when the ring is made.
        alignas(64) std::uint64_t capacity;
    };
    enum Sleep : std::uint32_t { Awake = 0, Briefly = 1, Long = 2 };

    // Where a record begins in the ring: its header, then its bytes, the whole rounded up to
    // eight bytes.
    struct Entry
    {
        std::uint32_t size;
        std::uint32_t kind;
        std::int64_t seconds;
        std::int64_t nanoseconds;
    };
    static constexpr std::size_t EntrySize = sizeof(Entry);
    // The largest record the ring takes: a quarter of it.
    std::size_t Largest() const { return m_capacity / 4; }

    RecordRing() = default;
    ~RecordRing();
    RecordRing(const RecordRing &) = delete;
    RecordRing &operator=(const RecordRing &) = delete;

    // Makes a ring of capacity bytes (a power of two) in a new memfd, whose descriptor is given
    // (for the writer: the caller closes it once the writer has it). False with errno set when
    // the system has no memory or descriptor for it.
    bool Create(std::size_t capacity, int &fd);
    // Maps the ring that fd holds, as the writer does. False with errno set.
    bool Attach(int fd);
    // Makes a ring of capacity bytes (a power of two) for the threads of one process only, in
    // huge pages where the system gives them. False with errno set.
    bool CreatePrivate(std::size_t capacity);
    bool Valid() const { return m_shared != nullptr; }
    // Unmaps the ring.
    void Release() noexcept;
    Shared &State() const { return *m_shared; }

    // The program's side. Room for a record of size bytes, or nullptr when the ring has none
    // (the record is then dropped). Put commits what Reserve gave, at time.
    std::uint8_t *Reserve(std::size_t size) noexcept;
    void Put(timespec time, Kind kind) noexcept;
    // Whether the writer is to be woken now: it waits long, or the ring fills up while it waits
    // briefly. Clears its waiting when so. Put publishes a record without a barrier, so a writer
    // that went to sleep meanwhile may not be seen here; after Fence, it is.
    bool WakeWanted() noexcept;
    static void Fence() noexcept { std::atomic_thread_fence(std::memory_order_seq_cst); }

    // The writer's side: the first record waiting, or false when none does. Take lets it go.
    bool Peek(Entry &entry, const std::uint8_t *&bytes) noexcept;
    void Take() noexcept;
    bool Empty() const noexcept
    {
        return m_shared->head.load(std::memory_order_acquire)
               == m_shared->tail.load(std::memory_order_relaxed);
    }

private:
    bool Attach(int fd, bool fresh);
    void Map(void *mapped, std::size_t size, bool fresh);
    static std::size_t roundUp(std::size_t size) { return (size + 7) & ~std::size_t(7); }
    std::uint8_t *at(std::uint64_t offset) const { return m_data + (offset & (m_capacity - 1)); }

    Shared *m_shared = nullptr;
    std::uint8_t *m_data = nullptr;
    std::uint64_t m_capacity = 0;
    std::size_t m_mapped = 0;
    // The program's side: the head it has put in up to (only it moves the head), where the
    // record being filled begins and the head after it, the tail as last read and the records
    // put in.
    std::uint64_t m_head = 0;
    std::uint64_t m_reservedAt = 0;
    std::uint64_t m_reservedEnd = 0;
    std::size_t m_reservedSize = 0;
    std::uint64_t m_knownTail = 0;
    std::uint64_t m_handed = 0;
    // The writer's side: where the record Peek gave ends, and the head as last read (read again
    // only once the records before it are taken).
    std::uint64_t m_peekEnd = 0;
    std::uint64_t m_knownHead = 0;
};
