// The VESA video layer: VBE 2.0 presence, mode 10Dh with its linear frame buffer, text mode 3.
// The buffer-taking VBE calls run in real mode through DPMI 0300h with a DOS block as buffer.
#include "qivo.h"

#include "../pc/int.h"
#include "../pc/mem.h"

#include <cstddef>

namespace {

constexpr uint16_t DPMI_ALLOC_DOS_MEMORY = 0x0100;
constexpr uint16_t DPMI_FREE_DOS_MEMORY = 0x0101;
constexpr uint16_t DPMI_SIMULATE_RM_INT = 0x0300;
constexpr uint16_t DPMI_MAP_PHYSICAL = 0x0800;
constexpr uint32_t VBE_MODE_10D = 0x10D;
constexpr uint32_t VBE_LFB_BIT = 0x4000;
constexpr uint32_t DOS_BUFFER_PARAGRAPHS = 0x20; // 512 bytes
constexpr uint32_t VBEINFO_VBE_VERSION = 0x04;
constexpr uint32_t MODEINFO_PHYS_BASE_PTR = 0x28;
constexpr uint32_t LFB_MAP_BYTES = 0x31FFF; // one short of 32000h; covers 320 x 200 x 2
constexpr uint32_t FRAME_BYTES = 320 * 200 * 2;

} // namespace

// The real-mode call structure of DPMI 0300h, 32h bytes as published.
#pragma pack(push, 1)
struct RMREGS {
    uint32_t edi;      // 00h
    uint32_t esi;      // 04h
    uint32_t ebp;      // 08h
    uint32_t reserved; // 0Ch
    uint32_t ebx;      // 10h
    uint32_t edx;      // 14h
    uint32_t ecx;      // 18h
    uint32_t eax;      // 1Ch
    uint16_t flags;    // 20h
    uint16_t es;       // 22h
    uint16_t ds;       // 24h
    uint16_t fs;       // 26h
    uint16_t gs;       // 28h
    uint16_t ip;       // 2Ah
    uint16_t cs;       // 2Ch
    uint16_t sp;       // 2Eh
    uint16_t ss;       // 30h
};
#pragma pack(pop)
static_assert(sizeof(RMREGS) == 0x32 && offsetof(RMREGS, eax) == 0x1C &&
              offsetof(RMREGS, es) == 0x22 && offsetof(RMREGS, ss) == 0x30);

static RMREGS rmRegs;
static uint16_t dosSegment;
static uint16_t dosSelector;
static uint32_t dosLinear;
static uint32_t lfbLinear;

static int allocDOS(void)
{
    pc_regs r{};
    r.eax = DPMI_ALLOC_DOS_MEMORY;
    r.ebx = DOS_BUFFER_PARAGRAPHS;
    pc_int386(0x31, &r);
    if (r.carry)
        return 0;
    dosSegment = static_cast<uint16_t>(r.eax);
    dosSelector = static_cast<uint16_t>(r.edx);
    dosLinear = uint32_t{dosSegment} * 16;
    return 1;
}

static void freeDOS(void)
{
    pc_regs r{};
    r.eax = DPMI_FREE_DOS_MEMORY;
    r.edx = dosSelector;
    pc_int386(0x31, &r);
}

// Interrupt 10h in real mode with rmRegs; true when the host ran it and AL came back 4Fh
// (the function is supported). AH, the VBE status, is left to the caller.
static bool realINT10(void)
{
    pc_regs r{};
    r.eax = DPMI_SIMULATE_RM_INT;
    r.ebx = 0x10; // BL interrupt, BH flags 0
    r.ecx = 0;    // no stack words to copy
    r.edi = mem_linear(&rmRegs, sizeof rmRegs);
    pc_int386(0x31, &r);
    return !r.carry && (rmRegs.eax & 0xFF) == 0x4F;
}

static uint32_t readDOS(uint32_t offset, uint32_t len_bytes)
{
    const uint8_t* p = mem_ptr(dosLinear + offset, len_bytes);
    uint32_t v = 0;
    for (uint32_t i = len_bytes; i-- > 0;)
        v = v << 8 | p[i];
    return v;
}

int vbeDetect(void)
{
    if (!allocDOS())
        return 0;
    rmRegs.eax = 0x4F00;
    rmRegs.es = dosSegment;
    rmRegs.edi = 0;
    int found = realINT10() && readDOS(VBEINFO_VBE_VERSION, 2) == 0x0200;
    freeDOS();
    return found;
}

uint16_t* vbemode(void)
{
    if (!allocDOS())
        return nullptr;
    // Always the information of 10Dh, whatever TVmode names.
    rmRegs.eax = 0x4F01;
    rmRegs.ebx = 0;
    rmRegs.ecx = VBE_MODE_10D;
    rmRegs.es = dosSegment;
    rmRegs.edi = 0;
    uint16_t* frame = nullptr;
    if (realINT10()) {
        // Set-mode takes no buffer: straight from protected mode.
        pc_regs r{};
        r.eax = 0x4F02;
        r.ebx = TVmode | VBE_LFB_BIT;
        pc_int386(0x10, &r);
        if ((r.eax >> 8 & 0xFF) == 0) {
            uint32_t phys = readDOS(MODEINFO_PHYS_BASE_PTR, 4);
            r = pc_regs{};
            r.eax = DPMI_MAP_PHYSICAL;
            r.ebx = phys >> 16;
            r.ecx = phys & 0xFFFF;
            r.esi = LFB_MAP_BYTES >> 16;
            r.edi = LFB_MAP_BYTES & 0xFFFF;
            pc_int386(0x31, &r);
            if (!r.carry) {
                lfbLinear = (r.ebx & 0xFFFF) << 16 | (r.ecx & 0xFFFF);
                frame = reinterpret_cast<uint16_t*>(mem_ptr(lfbLinear, FRAME_BYTES));
            }
        }
    }
    freeDOS();
    return frame;
}

void textmode(void)
{
    pc_regs r{};
    r.eax = 0x0003;
    pc_int386(0x10, &r);
}
