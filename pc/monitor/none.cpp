// The headless monitor: nothing is shown; a key is one byte of standard input, and the end of
// input is a key too, so a run with no input never waits.
#include "monitors.h"
#include "tty.h"

#include <cerrno>
#include <unistd.h>

namespace {

bool none_enter(const mon_frame*)
{
    return true;
}

bool dark_enter(const mon_frame*)
{
    return false;
}

int none_key(void)
{
    bool raw = tty_raw_begin(0);
    if (raw)
        tty_on_signal(tty_raw_end);
    unsigned char c = 0;
    ssize_t k;
    do
        k = read(0, &c, 1);
    while (k < 0 && errno == EINTR);
    if (raw)
        tty_raw_end();
    return k == 1 ? c : 0;
}

int none_wait(const mon_frame*)
{
    return none_key();
}

void none_leave(void)
{
}

void none_shutdown(void)
{
    tty_raw_end();
}

} // namespace

const monitor mon_none = {"none", none_enter, none_wait, none_key, none_leave, none_shutdown};
const monitor mon_dark = {"window", dark_enter, none_wait, none_key, none_leave, none_shutdown};
