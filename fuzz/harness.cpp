// The fuzz harness: see harness.h.
#include "harness.h"

#include "pc/dos.h"
#include "pc/machine.h"
#include "qivo.h"
#include "timtool.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

// The exports run only on pictures of at most this many pixels, so that one input costs
// milliseconds, not the seconds of writing a picture of millions of values as text.
constexpr uint64_t kExportPixels = 1 << 16;

static int timFd = -1;
static std::string timPath;
static char workDir[] = "/tmp/qivo-fuzz-XXXXXX";

void harness_init(void)
{
    setenv("QIVO_DISPLAY", "none", 1);
    unsetenv("QIVO_SCREENSHOT");
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dos_console(null_fd);
    if (mkdtemp(workDir) && chdir(workDir) == 0)
        std::atexit([] {
            unlink("pic.h");
            unlink("out.png");
            if (chdir("/") == 0)
                rmdir(workDir);
        });
    timFd = memfd_create("tim", 0);
    timPath = "/proc/self/fd/" + std::to_string(timFd);
}

void harness_run(const uint8_t* data, size_t size)
{
    if (ftruncate(timFd, 0) != 0 || pwrite(timFd, data, size, 0) != static_cast<ssize_t>(size))
        std::abort();
    resetTIM();
    machine_reset();
    Hmax = Wmax = additiv = TVmode = 0;
    viewFailed = convertFailed = 0;

    if (!tool_readTIM(timPath.c_str()))
        std::abort();
    view_tim();

    if (TIMinfo.pixels && uint64_t{TIMinfo.width} * TIMinfo.height <= kExportPixels) {
        switch (TIMinfo.pmode) {
        case 0: convert_4bit(); break;
        case 1: convert_8bit(); break;
        default: convert_15bit(); break;
        }
        if (convertFailed || !tool_savePNG("out.png"))
            std::abort(); // a writable folder of our own: every export must succeed
    }
}
