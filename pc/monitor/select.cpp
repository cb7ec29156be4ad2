// QIVO_DISPLAY picks the monitor: none, terminal, window, or auto (the default): a window when
// a display server can be reached, else the terminal when the process has one, else none.
#include "monitors.h"
#include "window.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

bool has_terminal(void)
{
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

const monitor* pick(void)
{
    const char* v = std::getenv("QIVO_DISPLAY");
    if (v && std::strcmp(v, "none") == 0)
        return &mon_none;
    if (v && std::strcmp(v, "terminal") == 0)
        return &mon_terminal;
    const monitor* w = mon_window_open();
    if (v && std::strcmp(v, "window") == 0)
        return w ? w : &mon_dark;
    if (w)
        return w;
    return has_terminal() ? &mon_terminal : &mon_none;
}

} // namespace

const monitor* mon_current(void)
{
    static const monitor* m = pick();
    return m;
}
