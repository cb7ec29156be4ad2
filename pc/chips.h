// How the chips of the stand-in PC reach each other. Nothing outside pc/ includes this.
#pragma once
#include "board.h"
#include "int.h"
#include "monitor/monitor.h"

#include <cstdint>
#include <vector>

// Little-endian stores and loads, so info blocks are laid out byte by byte at their offsets.
inline void put8(uint8_t* p, uint32_t off, uint32_t v)
{
    p[off] = static_cast<uint8_t>(v);
}
inline void put16(uint8_t* p, uint32_t off, uint32_t v)
{
    p[off] = static_cast<uint8_t>(v);
    p[off + 1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(uint8_t* p, uint32_t off, uint32_t v)
{
    put16(p, off, v & 0xFFFF);
    put16(p, off + 2, v >> 16);
}
inline uint32_t get16(const uint8_t* p, uint32_t off)
{
    return static_cast<uint32_t>(p[off] | p[off + 1] << 8);
}
inline uint32_t get32(const uint8_t* p, uint32_t off)
{
    return get16(p, off) | get16(p, off + 2) << 16;
}

// Real-mode registers as a BIOS service sees them.
struct rm_regs {
    uint32_t eax, ebx, ecx, edx, esi, edi, ebp;
    uint16_t flags, es, ds;
};
constexpr uint16_t FLAG_CARRY = 0x0001;

// Each chip's reset is a row of the machine's table (MACHINE_CHIPS in machine.cpp) and keeps
// references into the state it was handed; no chip powers the machine on or reaches back into
// it, that happens at the entry points only (entry.cpp).

// Emulated memory (mem.cpp).
constexpr uint32_t MEM_CONV_BYTES = 0x100000;
void mem_reset(machine_state& state);
uint8_t* mem_conv(void); // the first MiB, host view
// mem_ptr for the chips: the same check, on a machine that is already running.
uint8_t* mem_host(uint32_t linear, uint32_t len);
// mem_linear for the chips: a window onto host data, made at first use.
uint32_t mem_window(const void* host, uint32_t len);
// Makes len bytes at host reachable at linear; false when the range is taken.
bool mem_map(uint32_t linear, uint32_t len, uint8_t* host);
// A free, page-aligned linear range of len bytes in the window DPMI hands out mappings from.
uint32_t mem_free_linear(uint32_t len);

// DPMI host (dpmi.cpp).
void dpmi_reset(machine_state& state);
void dpmi_int31(pc_regs* r);
// Linear address of selector:offset for len bytes; false for a selector with no descriptor.
bool dpmi_linear(uint16_t selector, uint32_t offset, uint32_t len, uint32_t* linear);

// Video card and VBE BIOS (video.cpp).
void vbe_reset(machine_state& state);
void vbe_int10(rm_regs* r, bool real_mode);
// Host view of a physical range the card decodes, else null.
uint8_t* vbe_phys(uint32_t phys, uint32_t len);
mon_frame vbe_frame(void);
uint16_t vbe_mode(void); // 03h text, 10Dh graphics
bool vbe_graphics(void);
uint8_t* vbe_display_memory(void);

// Keyboard (keyboard.cpp).
void kbd_reset(machine_state& state);
int kbd_getch(void);
void kbd_keep(const char* path);
const char* kbd_failed(const char** why);
