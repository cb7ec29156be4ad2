// The stand-in PC as data: which machine it is (profile), which failures are armed (faults) and
// what the chips were asked (counters, call logs); and what every chip reaches below the machine:
// the halt and the monitor plugged in. The chips include this, never machine.h.
#pragma once
#include <cstdint>
#include <vector>

struct monitor;

struct machine_profile {
    // Video card and its VBE BIOS.
    uint16_t vbe_version = 0x0200;     // VbeInfoBlock 04h VbeVersion, BCD
    uint8_t vbe_al = 0x4F;             // AL of every 4Fxxh answer; 4Fh = function supported
    uint8_t vbe_status_4f00 = 0x00;    // AH of 4F00h (00h success, 01h failed, 02h, 03h)
    uint8_t vbe_status_4f01 = 0x00;    // AH of 4F01h
    uint8_t vbe_status_4f02 = 0x00;    // AH of 4F02h
    bool vbe_lfb = true;               // the card has a linear frame buffer
    uint32_t vga_mem_bytes = 1u << 20; // display memory
    uint32_t lfb_phys = 0xE0000000;    // ModeInfoBlock 28h PhysBasePtr
    // DPMI host: conventional memory free for DOS blocks, from segment 1000h up.
    uint16_t conv_free_paragraphs = 0x9000;
};

// One armed DPMI failure: the nth call (1 = the first) of function ax fails with error.
struct dpmi_fault {
    uint16_t ax;
    uint32_t nth;
    uint16_t error;
};

// One interrupt 10h call as the video BIOS saw it.
struct vbe_call {
    uint16_t ax, bx, cx, dx; // on entry
    uint16_t ax_out;
    bool real_mode; // through DPMI 0300h rather than from protected mode
};

// One interrupt 31h call as the DPMI host saw it.
struct dpmi_call {
    uint16_t ax, bx, dx; // on entry
    uint16_t ax_out, bx_out, dx_out;
    bool carry;
};

struct machine_counters {
    uint32_t dos_allocs = 0;      // DOS blocks handed out by 0100h
    uint32_t dos_frees = 0;       // blocks given back by 0101h
    uint32_t dos_free_errors = 0; // 0101h with a selector that names no block
    uint32_t mappings = 0;        // successful 0800h
    std::vector<vbe_call> vbe_log;
    std::vector<dpmi_call> dpmi_log;
};

struct machine_state {
    machine_profile profile;
    std::vector<dpmi_fault> faults;
    machine_counters counters;
    // The monitor the card and keyboard talk to; null: the one QIVO_DISPLAY names.
    const monitor* display = nullptr;
};

// Each chip's reset takes the whole state and keeps references into it, so a test's later change
// to the profile or the faults reaches the chip.
using chip_reset_fn = void (*)(machine_state& state);

// Plugs in the monitor the state names (null: the one QIVO_DISPLAY names, picked at first use).
void board_plug(machine_state& state);
// The monitor the card shows on and the keyboard reads from.
const monitor* board_monitor(void);

// A bad access from the program is our bug: stop the machine loudly.
[[noreturn]] void machine_halt(const char* what, uint32_t a, uint32_t b);
