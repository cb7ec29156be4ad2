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

    // Read as the tools read: the exact export's buffers are kept beside the viewer's.
    int got = tool_readTIM(timPath.c_str());
    if (got == LOAD_NO_FILE)
        std::abort();
    // The tools refuse it; the viewer shows whatever it is given.
    if (got == LOAD_NOT_TIM && loadTIM(timPath.c_str(), 0) != LOAD_OK)
        std::abort();
    view_tim();
    if (got == LOAD_NOT_TIM)
        return;

    uint64_t clut_entries = uint64_t{TIMinfo.clutW} * TIMinfo.clutH;
    if (TIMinfo.pixels && uint64_t{TIMinfo.width} * TIMinfo.height <= kExportPixels &&
        clut_entries <= kExportPixels) {
        uint32_t palettes = tool_palettes();
        tool_use_palette(palettes > 0 ? palettes - 1 : 0);
        convert_tim();
        tool_alpha alpha = static_cast<tool_alpha>(size % 3);
        // A writable folder of our own: every export must succeed, but for a PNG whose text
        // chunk would have to record a CLUT block beyond the bound, which must be refused.
        bool recordable = tool_recordable("fuzz");
        bool saved = tool_savePNG("out.png", palettes > 0 ? palettes - 1 : 0, alpha);
        if (convertFailed || saved != recordable)
            std::abort();
    }
}
