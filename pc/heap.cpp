// The heap of the DOS C library: malloc, with large blocks committed in one go.
#include "dos.h"

#include <cstdint>
#include <cstdlib>
#include <sys/mman.h>

void* dos_malloc(size_t len)
{
    // A block of a megabyte or more goes into 2 MiB pages where the kernel gives them (THP in
    // madvise mode): one fault and one page to clear instead of hundreds. Elsewhere the advice
    // is refused and the block is an ordinary one.
    constexpr size_t HUGE_PAGE = 2u << 20, COMMIT_BYTES = 256 * 1024, PAGE = 4096;
    void* p = nullptr;
    if (len >= HUGE_PAGE / 2) {
        size_t rounded = (len + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
        p = rounded >= len ? std::aligned_alloc(HUGE_PAGE, rounded) : nullptr;
        if (p)
            madvise(p, rounded, MADV_HUGEPAGE);
    }
    if (!p)
        p = std::malloc(len);
    // Worth it only for blocks of their own mapping; a kernel without MADV_POPULATE_WRITE (5.14)
    // says no and the pages come one fault at a time, as without it.
    if (p && len >= COMMIT_BYTES) {
        uintptr_t at = reinterpret_cast<uintptr_t>(p) & ~uintptr_t{PAGE - 1};
        madvise(reinterpret_cast<void*>(at), reinterpret_cast<uintptr_t>(p) + len - at,
                MADV_POPULATE_WRITE);
    }
    return p;
}
