// The stand-in PC's controls: power, reset, faults, and what the card is doing now. The entry
// points (pc_int386, getch, mem_ptr, mem_linear and the queries below) power the machine on at
// first use; machine_reset drives every chip's reset from one table, in power-on order.
#pragma once
#include "board.h"

// The machine, powered on with the default profile at first use.
machine_state& machine(void);
// Powers the machine on with the default profile unless it is running.
void machine_power_on(void);
// Power cycle: memory, DOS blocks, mappings, video card, keyboard, counters and faults back to
// start, with the given profile and monitor.
void machine_reset(const machine_profile& profile = {}, const monitor* display = nullptr);

// The chips in power-on order, as machine_reset drives them.
struct machine_chip {
    const char* name;
    chip_reset_fn reset;
};
extern const machine_chip MACHINE_CHIPS[];
extern const int MACHINE_CHIP_COUNT;

// Convenience for tests: arm one DPMI failure.
void machine_fail_dpmi(uint16_t ax, uint32_t nth, uint16_t error);

// What the card is doing now (for tests).
uint16_t vbe_current_mode(void); // 03h text, 10Dh graphics
bool vbe_in_graphics(void);
uint8_t* vbe_memory(void); // host view of display memory, vga_mem_bytes long
// Number of int 10h calls with this AX on entry since reset.
uint32_t vbe_calls(uint16_t ax);
