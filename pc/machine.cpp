// Power-on and reset of the stand-in PC: one table of the chips, driven in power-on order.
#include "machine.h"
#include "chips.h"

namespace {

machine_state state;
bool powered;

} // namespace

// Memory first (the video ROM lies in conventional memory), then the card, the DPMI host and
// the keyboard; the monitor is plugged in last, once the card it shows is at power-on.
const machine_chip MACHINE_CHIPS[] = {
    {"memory",     mem_reset },
    {"video card", vbe_reset },
    {"DPMI host",  dpmi_reset},
    {"keyboard",   kbd_reset },
    {"monitor",    board_plug},
};
const int MACHINE_CHIP_COUNT = sizeof MACHINE_CHIPS / sizeof MACHINE_CHIPS[0];

void machine_power_on(void)
{
    if (!powered)
        machine_reset();
}

machine_state& machine(void)
{
    machine_power_on();
    return state;
}

void machine_reset(const machine_profile& profile, const monitor* display)
{
    powered = true;
    state.profile = profile;
    state.faults.clear();
    state.counters = {};
    state.display = display;
    for (const machine_chip& c : MACHINE_CHIPS)
        c.reset(state);
}

void machine_fail_dpmi(uint16_t ax, uint32_t nth, uint16_t error)
{
    machine().faults.push_back({ax, nth, error});
}
