#include "HugeMapping.h"

#include <cstdint>

#include <sys/mman.h>

namespace net {

void *MapHugePages(std::size_t size) noexcept
{
    // A huge page more than asked for, of which the aligned part is kept and the rest given back
    // at once.
    void *const memory = ::mmap(nullptr, size + HugePageBytes, PROT_READ | PROT_WRITE,
                                MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return nullptr;
    auto *const mapped = static_cast<unsigned char *>(memory);
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(mapped);
    auto *const aligned = mapped + (HugePageBytes - address % HugePageBytes) % HugePageBytes;
    if (aligned != mapped)
        ::munmap(mapped, static_cast<std::size_t>(aligned - mapped));
    auto *const end = mapped + size + HugePageBytes;
    if (aligned + size != end)
        ::munmap(aligned + size, static_cast<std::size_t>(end - (aligned + size)));
#ifdef MADV_HUGEPAGE
    ::madvise(aligned, size, MADV_HUGEPAGE);
#endif
    return aligned;
}

} // namespace net
