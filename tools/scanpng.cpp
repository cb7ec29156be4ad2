// timscan's PNG through the reader the converters share. The reader reads a named file and
// prints its report, so the TIM goes through a private temporary file and the report to
// /dev/null.
#include "scanpng.h"

#include "qivo.h"
#include "timtool.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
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
    const char* tmpdir = std::getenv("TMPDIR");
    std::string tmp = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/timscan-XXXXXX";
    int fd = mkstemp(tmp.data());
    if (fd < 0)
        return false;
    bool ok = writeAll(fd, tim, len);
    ok = close(fd) == 0 && ok;

    std::fflush(stdout);
    int saved = dup(1), null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved >= 0 && null >= 0)
        dup2(null, 1);
    ok = ok && tool_readTIM(tmp.c_str()) && tool_exportable() && tool_savePNG(path);
    std::fflush(stdout);
    if (saved >= 0) {
        dup2(saved, 1);
        close(saved);
    }
    if (null >= 0)
        close(null);
    resetTIM();
    unlink(tmp.c_str());
    return ok;
}
