// The video card: display memory behind a linear frame buffer, and its video BIOS at
// interrupt 10h with the VBE 2.0 functions 4F00h, 4F01h, 4F02h and the VGA set-mode call.
// The monitor shows what the card puts out.
#include "chips.h"

#include <cstring>
#include <sys/mman.h>

namespace {

constexpr uint16_t VBE_MODE_10D = 0x10D;  // 320 x 200, 1:5:5:5
constexpr uint16_t VGA_MODE_TEXT = 0x03;  // 80 x 25 colour text
constexpr uint16_t VBE_LFB_BIT = 0x4000;  // 4F02h BX bit 14: linear frame buffer
constexpr uint16_t VBE_KEEP_BIT = 0x8000; // 4F02h BX bit 15: do not clear display memory
constexpr uint8_t VBE_OK = 0x00, VBE_FAILED = 0x01;
constexpr int MODE_W = 320, MODE_H = 200, MODE_PITCH = 640;

// The video BIOS ROM at C000h: OEM strings, the mode list and a window function.
constexpr uint16_t ROM_SEGMENT = 0xC000;
constexpr uint32_t ROM_OEM = 0x100, ROM_VENDOR = 0x120, ROM_PRODUCT = 0x130, ROM_REV = 0x150,
                   ROM_MODES = 0x160, ROM_WINFUNC = 0x170;
const char OEM_STRING[] = "QIVO stand-in VGA";
const char VENDOR_NAME[] = "QIVO";
const char PRODUCT_NAME[] = "Stand-in VBE 2.0 card";
const char PRODUCT_REV[] = "1.0";

// Text mode 3 memory at B800:0000, 80 x 25 character/attribute pairs.
constexpr uint32_t TEXT_LINEAR = 0xB8000, TEXT_CELLS = 80 * 25;

// Display memory is mapped from the host's zero pages and touched only where it is used: a
// run that sets the mode and draws one screen faults in that screen's pages, not the whole card.
// The power-on pattern is laid down when someone can see it before a mode set clears it.
uint8_t* vga_mem;
size_t vga_mem_len;
bool vga_mem_unpatterned;

void vga_power_on(size_t len)
{
    if (vga_mem && len != vga_mem_len) {
        munmap(vga_mem, vga_mem_len);
        vga_mem = nullptr;
    }
    if (!vga_mem) {
        void* p = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            machine_halt("no host memory for display memory", static_cast<uint32_t>(len), 0);
        vga_mem = static_cast<uint8_t*>(p);
        vga_mem_len = len;
    }
    vga_mem_unpatterned = true;
}

// Display memory holds a pattern at power-on, never black, so a missing clear shows.
void vga_pattern(void)
{
    if (vga_mem_unpatterned)
        std::memset(vga_mem, 0xA5, vga_mem_len);
    vga_mem_unpatterned = false;
}

// All of display memory back to zero: pages given back read as zeros again.
void vga_clear(void)
{
    if (madvise(vga_mem, vga_mem_len, MADV_DONTNEED) != 0)
        std::memset(vga_mem, 0, vga_mem_len);
    vga_mem_unpatterned = false;
}
uint16_t mode = VGA_MODE_TEXT;
// Handed over by the reset.
const machine_profile* profile;
machine_counters* counters;

uint32_t far_ptr(uint16_t segment, uint32_t offset)
{
    return uint32_t{segment} << 16 | offset;
}

uint8_t* rm_buffer(const rm_regs* r, uint32_t len)
{
    return mem_host(uint32_t{r->es} * 16 + (r->edi & 0xFFFF), len);
}

void answer(rm_regs* r, uint8_t status)
{
    r->eax = (r->eax & 0xFFFF0000) | uint32_t{status} << 8 | profile->vbe_al;
}

void put_string(uint8_t* p, const char* s)
{
    std::memcpy(p, s, std::strlen(s) + 1);
}

void rom_init(void)
{
    uint8_t* rom = mem_conv() + uint32_t{ROM_SEGMENT} * 16;
    put16(rom, 0, 0xAA55); // option ROM signature 55h AAh
    put_string(rom + ROM_OEM, OEM_STRING);
    put_string(rom + ROM_VENDOR, VENDOR_NAME);
    put_string(rom + ROM_PRODUCT, PRODUCT_NAME);
    put_string(rom + ROM_REV, PRODUCT_REV);
    put16(rom, ROM_MODES, VBE_MODE_10D);
    put16(rom, ROM_MODES + 2, 0xFFFF);
    put8(rom, ROM_WINFUNC, 0xCB); // retf
}

void vbe_controller_info(rm_regs* r)
{
    const machine_profile& p = *profile;
    // A caller that puts "VBE2" at the start asks for the 512-byte block with OEM data.
    uint8_t* b = rm_buffer(r, 256);
    bool vbe2 = std::memcmp(b, "VBE2", 4) == 0;
    if (vbe2)
        b = rm_buffer(r, 512);
    std::memset(b, 0, vbe2 ? 512 : 256);
    std::memcpy(b + 0x00, "VESA", 4);                  // 00h VbeSignature
    put16(b, 0x04, p.vbe_version);                     // 04h VbeVersion
    put32(b, 0x06, far_ptr(ROM_SEGMENT, ROM_OEM));     // 06h OemStringPtr
    put32(b, 0x0A, 0);                                 // 0Ah Capabilities
    put32(b, 0x0E, far_ptr(ROM_SEGMENT, ROM_MODES));   // 0Eh VideoModePtr
    put16(b, 0x12, p.vga_mem_bytes >> 16);             // 12h TotalMemory, 64 KiB
    put16(b, 0x14, 0x0100);                            // 14h OemSoftwareRev
    put32(b, 0x16, far_ptr(ROM_SEGMENT, ROM_VENDOR));  // 16h OemVendorNamePtr
    put32(b, 0x1A, far_ptr(ROM_SEGMENT, ROM_PRODUCT)); // 1Ah OemProductNamePtr
    put32(b, 0x1E, far_ptr(ROM_SEGMENT, ROM_REV));     // 1Eh OemProductRevPtr
    if (vbe2) {
        // 100h OemData: the strings move into the caller's block.
        uint16_t seg = r->es;
        uint32_t off = (r->edi & 0xFFFF) + 0x100;
        put_string(b + 0x100, OEM_STRING);
        put32(b, 0x06, far_ptr(seg, off));
        put_string(b + 0x120, VENDOR_NAME);
        put32(b, 0x16, far_ptr(seg, off + 0x20));
        put_string(b + 0x130, PRODUCT_NAME);
        put32(b, 0x1A, far_ptr(seg, off + 0x30));
        put_string(b + 0x150, PRODUCT_REV);
        put32(b, 0x1E, far_ptr(seg, off + 0x50));
    }
    // A BIOS that reports a wrong status still fills the block.
    answer(r, p.vbe_status_4f00);
}

void vbe_mode_info(rm_regs* r)
{
    const machine_profile& p = *profile;
    if ((r->ecx & 0x1FF) != VBE_MODE_10D)
        return answer(r, VBE_FAILED);
    uint8_t* b = rm_buffer(r, 256);
    std::memset(b, 0, 256);
    uint32_t pages = p.vga_mem_bytes / (MODE_PITCH * MODE_H);
    put16(b, 0x00, p.vbe_lfb ? 0x9B : 0x1B);           // 00h ModeAttributes: bit 7 LFB
    put8(b, 0x02, 0x07);                               // 02h WinAAttributes
    put8(b, 0x03, 0x00);                               // 03h WinBAttributes
    put16(b, 0x04, 64);                                // 04h WinGranularity, KiB
    put16(b, 0x06, 64);                                // 06h WinSize, KiB
    put16(b, 0x08, 0xA000);                            // 08h WinASegment
    put16(b, 0x0A, 0x0000);                            // 0Ah WinBSegment
    put32(b, 0x0C, far_ptr(ROM_SEGMENT, ROM_WINFUNC)); // 0Ch WinFuncPtr
    put16(b, 0x10, MODE_PITCH);                        // 10h BytesPerScanLine
    put16(b, 0x12, MODE_W);                            // 12h XResolution
    put16(b, 0x14, MODE_H);                            // 14h YResolution
    put8(b, 0x16, 8);                                  // 16h XCharSize
    put8(b, 0x17, 8);                                  // 17h YCharSize
    put8(b, 0x18, 1);                                  // 18h NumberOfPlanes
    put8(b, 0x19, 15);                                 // 19h BitsPerPixel
    put8(b, 0x1A, 1);                                  // 1Ah NumberOfBanks
    put8(b, 0x1B, 0x06);                               // 1Bh MemoryModel: direct colour
    put8(b, 0x1C, 0);                                  // 1Ch BankSize
    put8(b, 0x1D, pages > 0 ? (pages > 256 ? 255 : pages - 1) : 0); // 1Dh NumberOfImagePages
    put8(b, 0x1E, 1);                                               // 1Eh Reserved
    put8(b, 0x1F, 5);                                               // 1Fh RedMaskSize
    put8(b, 0x20, 10);                                              // 20h RedFieldPosition
    put8(b, 0x21, 5);                                               // 21h GreenMaskSize
    put8(b, 0x22, 5);                                               // 22h GreenFieldPosition
    put8(b, 0x23, 5);                                               // 23h BlueMaskSize
    put8(b, 0x24, 0);                                               // 24h BlueFieldPosition
    put8(b, 0x25, 1);                                               // 25h RsvdMaskSize
    put8(b, 0x26, 15);                                              // 26h RsvdFieldPosition
    put8(b, 0x27, 0);                                               // 27h DirectColorModeInfo
    put32(b, 0x28, p.vbe_lfb ? p.lfb_phys : 0);                     // 28h PhysBasePtr
    put32(b, 0x2C, 0);                                              // 2Ch OffScreenMemOffset
    put16(b, 0x30, 0);                                              // 30h OffScreenMemSize
    answer(r, p.vbe_status_4f01);
}

void set_text_mode(bool clear)
{
    if (clear) {
        uint8_t* t = mem_host(TEXT_LINEAR, TEXT_CELLS * 2);
        for (uint32_t i = 0; i < TEXT_CELLS; i++)
            put16(t, 2 * i, 0x0720); // blank, light grey on black
    }
    mode = VGA_MODE_TEXT;
    // The monitor clears its screen and homes the cursor, as the BIOS does.
    const monitor* m = board_monitor();
    if (m->leave_graphics)
        m->leave_graphics();
}

void vbe_set_mode(rm_regs* r)
{
    const machine_profile& p = *profile;
    uint16_t bx = static_cast<uint16_t>(r->ebx);
    uint16_t number = bx & 0x1FF;
    if (p.vbe_status_4f02 != VBE_OK)
        return answer(r, p.vbe_status_4f02);
    if (number == VGA_MODE_TEXT) {
        set_text_mode((bx & VBE_KEEP_BIT) == 0);
        return answer(r, VBE_OK);
    }
    if (number != VBE_MODE_10D || (bx & 0x3E00) != 0 || ((bx & VBE_LFB_BIT) && !p.vbe_lfb))
        return answer(r, VBE_FAILED);
    mon_frame frame = vbe_frame();
    const monitor* m = board_monitor();
    if (!m->enter_graphics || !m->enter_graphics(&frame))
        return answer(r, VBE_FAILED); // nothing can show the mode
    if ((bx & VBE_KEEP_BIT) == 0)
        vga_clear();
    else
        vga_pattern();
    mode = VBE_MODE_10D;
    answer(r, VBE_OK);
}

} // namespace

void vbe_reset(machine_state& state)
{
    const machine_profile& p = state.profile;
    profile = &p, counters = &state.counters;
    // The power-on pattern is pending from here (vga_pattern).
    vga_power_on(p.vga_mem_bytes < MODE_PITCH * MODE_H ? MODE_PITCH * MODE_H : p.vga_mem_bytes);
    mode = VGA_MODE_TEXT;
    rom_init();
}

void vbe_int10(rm_regs* r, bool real_mode)
{
    vbe_call log{static_cast<uint16_t>(r->eax),
                 static_cast<uint16_t>(r->ebx),
                 static_cast<uint16_t>(r->ecx),
                 static_cast<uint16_t>(r->edx),
                 0,
                 real_mode};
    uint8_t ah = static_cast<uint8_t>(r->eax >> 8), al = static_cast<uint8_t>(r->eax);
    switch (ah) {
    case 0x00: // set video mode
        if ((al & 0x7F) == VGA_MODE_TEXT)
            set_text_mode((al & 0x80) == 0);
        break;
    case 0x4F: // VESA BIOS Extensions
        if (profile->vbe_al != 0x4F) {
            answer(r, VBE_FAILED); // not supported: nothing is done
            break;
        }
        switch (al) {
        case 0x00: // return VBE controller information
            vbe_controller_info(r);
            break;
        case 0x01: // return VBE mode information
            vbe_mode_info(r);
            break;
        case 0x02: // set VBE mode
            vbe_set_mode(r);
            break;
        default: answer(r, VBE_FAILED);
        }
        break;
    default: break; // a service this card does not have returns unchanged
    }
    log.ax_out = static_cast<uint16_t>(r->eax);
    counters->vbe_log.push_back(log);
}

uint8_t* vbe_phys(uint32_t phys, uint32_t len)
{
    const machine_profile& p = *profile;
    if (!p.vbe_lfb || phys < p.lfb_phys ||
        uint64_t{phys} + len > uint64_t{p.lfb_phys} + vga_mem_len)
        return nullptr;
    vga_pattern(); // the program may read what it has not written
    return vga_mem + (phys - p.lfb_phys);
}

mon_frame vbe_frame(void)
{
    return mon_frame{vga_mem, MODE_W, MODE_H, MODE_PITCH};
}

uint16_t vbe_mode(void)
{
    return mode;
}

bool vbe_graphics(void)
{
    return mode == VBE_MODE_10D;
}

uint8_t* vbe_display_memory(void)
{
    vga_pattern();
    return vga_mem;
}
