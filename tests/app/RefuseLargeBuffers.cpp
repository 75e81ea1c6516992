// Preloaded into the built program (LD_PRELOAD): every request through operator new[] of a
// megabyte or more is refused with std::bad_alloc, as a system under a low memory limit refuses
// the program's own receive buffers once its libraries have what they need. Qt's allocations
// go through malloc and are left alone, so the window system starts and can show the box.
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

constexpr std::size_t Refused = std::size_t(1) << 20;

} // namespace

void *operator new[](std::size_t size)
{
    if (size >= Refused)
        throw std::bad_alloc();
    if (void *memory = std::malloc(size != 0 ? size : 1))
        return memory;
    throw std::bad_alloc();
}

void operator delete[](void *memory) noexcept
{
    std::free(memory);
}

void operator delete[](void *memory, std::size_t) noexcept
{
    std::free(memory);
}
