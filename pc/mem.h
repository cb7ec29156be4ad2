// The flat 32-bit address space of the emulated PC. Conventional memory is the first MiB
// (segment x 16); DPMI 0800h maps further ranges. Every access goes through mem_ptr, which
// checks the whole range and stops the machine on an address nothing is mapped at.
#pragma once
#include <cstdint>

// Host pointer for len bytes at a linear address: "a linear address is usable as a pointer".
uint8_t* mem_ptr(uint32_t linear, uint32_t len);

// Linear address of the program's own data (the flat data segment covers it), for calls that
// take a protected-mode ES:EDI, such as DPMI 0300h with its real-mode call structure.
uint32_t mem_linear(const void* host, uint32_t len);
