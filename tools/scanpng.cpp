// timscan's PNG through the reader the converters share: the found TIM goes through an
// anonymous in-memory file, read silently, and out as tim2png writes it by default.
#include "scanpng.h"

#include "qivo.h"
#include "timtool.h"

#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

bool writeAll(int fd, const uint8_t* p, size_t len)
{
    while (len > 0) {
        ssize_t n = write(fd, p, len);
        if (n <= 0)
            return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

bool scan_writePNG(const std::string& path, const uint8_t* tim, size_t len)
{
    int fd = memfd_create("timscan", MFD_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = writeAll(fd, tim, len);
    std::string name = "/proc/self/fd/" + std::to_string(fd);
    ok = ok && tool_readTIM(name.c_str(), false) == LOAD_OK && TIMinfo.pixels &&
         uint64_t{TIMinfo.width} * TIMinfo.height > 0 && tool_savePNG(path);
    resetTIM();
    close(fd);
    return ok;
}
