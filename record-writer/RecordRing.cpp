#include "RecordRing.h"

#include <cerrno>
#include <new>

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The header has a page of its own; the records follow it.
constexpr std::size_t HeaderRoom = 4096;
static_assert(sizeof(RecordRing::Shared) <= HeaderRoom);
static_assert(std::atomic<std::uint64_t>::is_always_lock_free,
              "the ring is shared between processes through lock-free atomics");

// Gives the memfd its size. A limit on the size of files that the program runs under is meant
// for the files it writes, not for its memory: where it stands in the way, it is lifted as far
// as the system allows while the ring is made.
bool Size(int fd, std::size_t size)
{
    if (::ftruncate(fd, static_cast<off_t>(size)) == 0)
        return true;
    rlimit limit {};
    if (errno != EFBIG || ::getrlimit(RLIMIT_FSIZE, &limit) != 0
        || limit.rlim_cur == limit.rlim_max)
        return false;
    const rlimit lifted {limit.rlim_max, limit.rlim_max};
    if (::setrlimit(RLIMIT_FSIZE, &lifted) != 0)
        return false;
    const bool sized = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    const int error = errno;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    errno = error;
    return sized;
}

// Asks for three lines of the ring ahead of their use, to write them or to read them.
void Prefetch(const std::uint8_t *a, const std::uint8_t *b, const std::uint8_t *c, bool write)
{
    if (write) {
        __builtin_prefetch(a, 1);
        __builtin_prefetch(b, 1);
        __builtin_prefetch(c, 1);
    } else {
        __builtin_prefetch(a, 0);
        __builtin_prefetch(b, 0);
        __builtin_prefetch(c, 0);
    }
}

} // namespace

RecordRing::~RecordRing()
{
    Release();
}

void RecordRing::Release() noexcept
{
    if (m_shared != nullptr)
        ::munmap(m_shared, m_mapped);
    m_shared = nullptr;
    m_data = nullptr;
    m_capacity = 0;
    m_mapped = 0;
    m_head = 0;
    m_reservedAt = 0;
    m_reservedEnd = 0;
    m_reservedSize = 0;
    m_knownTail = 0;
    m_handed = 0;
    m_peekEnd = 0;
    m_knownHead = 0;
}

bool RecordRing::Create(std::size_t capacity, int &fd)
{
    fd = -1;
    if (capacity < 4 * EntrySize || (capacity & (capacity - 1)) != 0) {
        errno = EINVAL;
        return false;
    }
    const int made = ::memfd_create("ulmido-records", MFD_CLOEXEC);
    if (made < 0)
        return false;
    if (!Size(made, HeaderRoom + capacity) || !Attach(made, true)) {
        const int error = errno;
        ::close(made);
        errno = error;
        return false;
    }
    m_shared->capacity = capacity;
    m_capacity = capacity;
    fd = made;
    return true;
}

bool RecordRing::Attach(int fd)
{
    return Attach(fd, false);
}

bool RecordRing::Attach(int fd, bool fresh)
{
    struct stat status
    { };
    if (::fstat(fd, &status) != 0)
        return false;
    const auto size = static_cast<std::size_t>(status.st_size);
    if (size <= HeaderRoom) {
        errno = EINVAL;
        return false;
    }
    // Every page at once, when recording starts: a page first touched while records flow costs
    // the answering thread a fault (some microseconds on a virtual machine) every few dozen
    // records.
    void *const mapped
        = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
    if (mapped == MAP_FAILED)
        return false;
    if (!fresh && static_cast<Shared *>(mapped)->capacity != size - HeaderRoom) {
        ::munmap(mapped, size);
        errno = EINVAL;
        return false;
    }
    Map(mapped, size, fresh);
    return true;
}

bool RecordRing::CreatePrivate(std::size_t capacity)
{
    if (capacity < 4 * EntrySize || (capacity & (capacity - 1)) != 0) {
        errno = EINVAL;
        return false;
    }
    const std::size_t size = HeaderRoom + capacity;
    void *const mapped
        = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return false;
    // Huge pages where the system gives them for the asking; small ones otherwise. Then every
    // page at once, as for the shared ring.
    ::madvise(mapped, size, MADV_HUGEPAGE);
    // A signal (even a stop and a continue) may cut the taking short: taken on from there.
    int populated = 0;
    while ((populated = ::madvise(mapped, size, MADV_POPULATE_WRITE)) != 0 && errno == EINTR) { }
    if (populated != 0 && errno != EINVAL) {
        const int error = errno;
        ::munmap(mapped, size);
        errno = error;
        return false;
    }
    Map(mapped, size, true);
    m_shared->capacity = capacity;
    return true;
}

void RecordRing::Map(void *mapped, std::size_t size, bool fresh)
{
    m_shared = fresh ? new (mapped) Shared {} : static_cast<Shared *>(mapped);
    m_data = static_cast<std::uint8_t *>(mapped) + HeaderRoom;
    m_capacity = size - HeaderRoom;
    m_mapped = size;
}

std::uint8_t *RecordRing::Reserve(std::size_t size) noexcept
{
    const std::uint64_t capacity = m_capacity;
    if (size > Largest())
        return nullptr;
    const std::size_t needed = EntrySize + roundUp(size);
    // A record is whole in one piece: what is left at the end is skipped when it is too short.
    const std::size_t position = m_head & (capacity - 1);
    const std::size_t skipped = capacity - position < needed ? capacity - position : 0;
    const std::uint64_t end = m_head + skipped + needed;
    if (end - m_knownTail > capacity) {
        m_knownTail = m_shared->tail.load(std::memory_order_acquire);
        if (end - m_knownTail > capacity)
            return nullptr;
    }
    if (skipped >= EntrySize) {
        Entry skip {static_cast<std::uint32_t>(skipped - EntrySize), Skip, 0, 0};
        *reinterpret_cast<Entry *>(at(m_head)) = skip;
    }
    m_reservedAt = m_head + skipped;
    m_reservedEnd = end;
    m_reservedSize = size;
    return at(m_reservedAt) + EntrySize;
}

void RecordRing::Put(timespec time, Kind kind) noexcept
{
    *reinterpret_cast<Entry *>(at(m_reservedAt))
        = {static_cast<std::uint32_t>(m_reservedSize), kind, static_cast<std::int64_t>(time.tv_sec),
           static_cast<std::int64_t>(time.tv_nsec)};
    m_head = m_reservedEnd;
    m_shared->handed.store(++m_handed, std::memory_order_relaxed);
    // No barrier here, for every record: a writer going to sleep just now may miss this one, and
    // the program's next Fence before WakeWanted finds it asleep (see WakeWanted).
    m_shared->head.store(m_head, std::memory_order_release);
    // The next record's lines, asked for now: it comes a datagram's handling later, when they are
    // in the cache, where its first write would otherwise wait for memory. The ring is far larger
    // than the cache, so every line of it comes from memory as the records go round.
    Prefetch(at(m_head), at(m_head + 64), at(m_head + 128), true);
}

bool RecordRing::WakeWanted() noexcept
{
    // After a Fence, sequentially consistent with the writer's going to sleep: either this sees
    // the writer asleep, or the writer saw the records put in before the Fence.
    const std::uint32_t sleeping = m_shared->sleeping.load(std::memory_order_seq_cst);
    if (sleeping == Awake)
        return false;
    if (sleeping == Briefly) {
        // The tail as last read may be long past: read again before a wake is decided on it.
        if (m_head - m_knownTail > m_capacity / 4)
            m_knownTail = m_shared->tail.load(std::memory_order_acquire);
        if (m_head - m_knownTail <= m_capacity / 4)
            return false;
    }
    return m_shared->sleeping.exchange(Awake, std::memory_order_seq_cst) != Awake;
}

bool RecordRing::Peek(Entry &entry, const std::uint8_t *&bytes) noexcept
{
    const std::uint64_t capacity = m_capacity;
    std::uint64_t tail = m_shared->tail.load(std::memory_order_relaxed);
    // The head as last read while records remain before it: the program writes it for every
    // record, and reading it again each time would take its line from the program each time.
    for (;;) {
        if (tail == m_knownHead) {
            m_knownHead = m_shared->head.load(std::memory_order_acquire);
            if (tail == m_knownHead)
                break;
        }
        const std::size_t position = tail & (capacity - 1);
        if (capacity - position < EntrySize) {
            tail += capacity - position;
            continue;
        }
        entry = *reinterpret_cast<const Entry *>(at(tail));
        if (entry.kind == Skip) {
            tail += EntrySize + entry.size;
            continue;
        }
        bytes = at(tail) + EntrySize;
        m_peekEnd = tail + EntrySize + roundUp(entry.size);
        Prefetch(at(m_peekEnd + 64), at(m_peekEnd + 128), at(m_peekEnd + 192), false);
        if (tail != m_shared->tail.load(std::memory_order_relaxed))
            m_shared->tail.store(tail, std::memory_order_release);
        return true;
    }
    if (tail != m_shared->tail.load(std::memory_order_relaxed))
        m_shared->tail.store(tail, std::memory_order_release);
    return false;
}

void RecordRing::Take() noexcept
{
    m_shared->tail.store(m_peekEnd, std::memory_order_release);
}
