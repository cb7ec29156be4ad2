// Software-interrupt entry of the stand-in PC: the program loads a register set and calls a
// vector, as int386x does under a 32-bit DOS extender. Int 31h reaches the DPMI host, int 10h
// the video BIOS. Carry set on return means the service failed.
#pragma once
#include <cstdint>

struct pc_regs {
    uint32_t eax, ebx, ecx, edx, esi, edi;
    uint16_t es;
    bool carry;
};

void pc_int386(uint8_t vector, pc_regs* r);
