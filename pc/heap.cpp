// The heap of the DOS C library: malloc, with large blocks committed in one go.
#include "dos.h"

#include <cstdint>
#include <cstdlib>
#include <sys/mman.h>

void* dos_malloc(size_t len)
{
    void* p = std::malloc(len);
    // Worth it only for blocks of their own mapping; a kernel without MADV_POPULATE_WRITE (5.14)
    // says no and the pages come one fault at a time, as without it.
    constexpr size_t COMMIT_BYTES = 256 * 1024, PAGE = 4096;
    if (p && len >= COMMIT_BYTES) {
        uintptr_t at = reinterpret_cast<uintptr_t>(p) & ~uintptr_t{PAGE - 1};
        madvise(reinterpret_cast<void*>(at), reinterpret_cast<uintptr_t>(p) + len - at,
                MADV_POPULATE_WRITE);
    }
    return p;
}
