// What every chip reaches below the machine: the monitor plugged in and the halt.
#include "board.h"
#include "monitor/monitor.h"

#include <cstdio>
#include <cstdlib>

namespace {

const machine_state* plugged;
const monitor* picked;

void board_shutdown(void)
{
    if (picked && picked->shutdown)
        picked->shutdown();
}

} // namespace

void board_plug(machine_state& state)
{
    plugged = &state;
}

const monitor* board_monitor(void)
{
    // Read at each call: a test may plug another monitor into the running machine.
    const monitor* m = plugged && plugged->display ? plugged->display : mon_current();
    if (m != picked) {
        if (!picked)
            std::atexit(board_shutdown);
        picked = m;
    }
    return m;
}

void machine_halt(const char* what, uint32_t a, uint32_t b)
{
    // Not the program's voice: this is a fault of the stand-in or of the program's pointers.
    std::fprintf(stderr, "pc: machine halted: %s (%08Xh, %08Xh)\n", what, a, b);
    std::abort();
}
