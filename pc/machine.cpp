// Power-on, reset and the monitor hook-up of the stand-in PC.
#include "machine.h"
#include "chips.h"

#include <cstdio>
#include <cstdlib>

namespace {

machine_state state;
bool powered;
const monitor* picked;

void machine_shutdown(void)
{
    if (picked && picked->shutdown)
        picked->shutdown();
}

} // namespace

machine_state& machine(void)
{
    if (!powered)
        machine_reset();
    return state;
}

void machine_reset(const machine_profile& profile, const monitor* display)
{
    powered = true;
    state.profile = profile;
    state.faults.clear();
    state.counters = {};
    state.display = display;
    // The chips keep references into state, so a test's later change to the profile or the
    // faults reaches them.
    mem_reset();
    vbe_reset(state.profile, state.counters);
    dpmi_reset(state.profile, state.faults, state.counters);
}

void machine_fail_dpmi(uint16_t ax, uint32_t nth, uint16_t error)
{
    machine().faults.push_back({ax, nth, error});
}

const monitor* machine_monitor(void)
{
    const monitor* m = state.display ? state.display : mon_current();
    if (m != picked) {
        if (!picked)
            std::atexit(machine_shutdown);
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
