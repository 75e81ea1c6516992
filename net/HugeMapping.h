// Memory mapped from the system in huge pages where it can be: a buffer of megabytes that is
// filled as a program runs then costs a page fault a 2 MB page rather than one every 4 KB. On a
// virtual machine a fault costs some 9 us; a huge page's, with its clearing, some 75 us for all
// of its 512 small pages. Where huge pages are off, the memory is backed page by page as any
// other. Plain C++ over POSIX.
#pragma once

#include <cstddef>

namespace net {

// The size and alignment of a huge page on the systems the program runs on.
constexpr std::size_t HugePageBytes = std::size_t(2) << 20;

// size bytes (a multiple of HugePageBytes) of zeroed memory, aligned to HugePageBytes, which the
// system is asked to back with huge pages; nullptr when it has no memory to give. Any part of it
// (whole pages of the system's) is given back with munmap.
void *MapHugePages(std::size_t size) noexcept;

} // namespace net
