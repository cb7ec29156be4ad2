// QIVO_DISPLAY picks the monitor: none, terminal, window, or auto (the default, and what an
// unknown value means): the first monitor of the table that can start.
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

// In the order auto tries them. A monitor named by QIVO_DISPLAY that cannot start is replaced
// by its stand-in: the terminal still tries (and says no graphics mode without a terminal), a
// window that cannot open is dark.
const struct {
    const char* name;
    bool (*can_start)(void);
    const monitor* (*make)(void);
    const monitor* stand_in;
} MONITORS[] = {
    {"window",   [] { return mon_window_open() != nullptr; }, mon_window_open,              &mon_dark    },
    {"terminal", has_terminal,                                [] { return &mon_terminal; }, &mon_terminal},
    {"none",     [] { return true; },                         [] { return &mon_none; },     &mon_none    },
};

const monitor* pick(void)
{
    const char* v = std::getenv("QIVO_DISPLAY");
    for (const auto& m : MONITORS)
        if (v && std::strcmp(v, m.name) == 0)
            return m.can_start() ? m.make() : m.stand_in;
    for (const auto& m : MONITORS)
        if (m.can_start())
            return m.make();
    return &mon_none;
}

} // namespace

const monitor* mon_current(void)
{
    static const monitor* m = pick();
    return m;
}
