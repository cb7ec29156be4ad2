// The fuzz harness: see harness.h.
#include "harness.h"

#include "pc/dos.h"
#include "qivo.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

static int timFd = -1;
static std::string timPath;

void harness_init(void)
{
    setenv("QIVO_DISPLAY", "none", 1);
    unsetenv("QIVO_SCREENSHOT");
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dos_console(null_fd);
    char dir[] = "/tmp/qivo-fuzz-XXXXXX";
    if (mkdtemp(dir) && chdir(dir) == 0)
        std::atexit([] {
            unlink("pic.h");
            unlink("out.png");
        });
    timFd = memfd_create("tim", 0);
    timPath = "/proc/self/fd/" + std::to_string(timFd);
}

void harness_run(const uint8_t* data, size_t size)
{
    if (ftruncate(timFd, 0) != 0 || pwrite(timFd, data, size, 0) != static_cast<ssize_t>(size))
        std::abort();
    resetTIM();
    Hmax = Wmax = additiv = TVmode = 0;
    viewFailed = 0;

    if (!openTIM(timPath.c_str()))
        std::abort();
    readID();
    readFLAG();
    if (TIMinfo.cf)
        readCLUT();
    readDATA();
    std::fclose(TIMf);
    TIMf = nullptr;
    view_tim();
}
