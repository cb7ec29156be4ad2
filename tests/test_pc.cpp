// The stand-in PC on its own: DOS blocks, simulated real-mode interrupts and mappings of the
// DPMI host, the VBE BIOS's info blocks and mode sets, armed faults, checked memory access.
#include "fake_monitor.h"
#include "pc/conio.h"
#include "pc/int.h"
#include "pc/kbd.h"
#include "pc/machine.h"
#include "pc/mem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// Bytes are joined one at a time, so an odd offset works and the result does not depend on the
// host's byte order.
uint32_t le16(const uint8_t* p, uint32_t off)
{
    return static_cast<uint32_t>(p[off] | p[off + 1] << 8);
}
uint32_t le32(const uint8_t* p, uint32_t off)
{
    return le16(p, off) | le16(p, off + 2) << 16;
}
void set32(uint8_t* p, uint32_t off, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[off + static_cast<uint32_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// Loads the registers, raises the simulated DPMI interrupt and returns the registers as the host
// left them. Those not named go in as 0. Results are 16 bits wide, so callers mask with 0xFFFF. A
// failed call comes back with carry set and its error code in AX.
pc_regs int31(uint32_t ax, uint32_t bx = 0, uint32_t cx = 0, uint32_t dx = 0, uint32_t si = 0,
              uint32_t di = 0)
{
    pc_regs r{};
    r.eax = ax, r.ebx = bx, r.ecx = cx, r.edx = dx, r.esi = si, r.edi = di;
    pc_int386(0x31, &r);
    return r;
}

pc_regs int10(uint32_t ax, uint32_t bx = 0, uint32_t cx = 0)
{
    pc_regs r{};
    r.eax = ax, r.ebx = bx, r.ecx = cx;
    pc_int386(0x10, &r);
    return r;
}

// A real-mode call structure as a byte image: fields at their published offsets.
struct rm_call {
    // Starting from zero matters: a zero SS:SP asks the DPMI host to supply the real-mode stack.
    uint8_t b[0x32] = {};
    void set(uint32_t off, uint32_t v)
    {
        set32(b, off, v);
    }
    uint32_t eax() const
    {
        return le32(b, 0x1C);
    }
};

// Runs a VBE function in real mode through DPMI 0300h with ES:DI = segment:0.
pc_regs real_vbe(rm_call& c, uint32_t ax, uint16_t segment, uint32_t cx = 0)
{
    c.set(0x1C, ax);                           // 1Ch EAX
    c.set(0x18, cx);                           // 18h ECX
    // ES is written byte by byte because set() stores four bytes and would run over DS at 24h.
    c.b[0x22] = static_cast<uint8_t>(segment); // 22h ES
    c.b[0x23] = static_cast<uint8_t>(segment >> 8);
    c.set(0x00, 0); // 00h EDI
    // BX carries the real-mode interrupt number, 10h, and EDI the linear address of the structure.
    // The host writes the registers back into c, so the VBE status is read there; the returned
    // pc_regs tells only whether the DPMI call itself worked.
    return int31(0x0300, 0x10, 0, 0, 0, mem_linear(c.b, sizeof c.b));
}

// Each test starts from a machine freshly powered on, so the blocks, mappings and counters of one
// test do not reach the next.
struct PC : ::testing::Test {
    void SetUp() override
    {
        fake_power_on();
    }
    // A DOS block of 20h paragraphs; its segment.
    uint16_t block()
    {
        // 20h paragraphs of 16 bytes are 512 bytes, enough for the larger VBE 2.0 info block.
        // EXPECT is used because an ASSERT cannot leave a function that returns a value. The block
        // is not freed here; the next power-on takes it back.
        pc_regs r = int31(0x0100, 0x20);
        EXPECT_FALSE(r.carry);
        return static_cast<uint16_t>(r.eax);
    }
};

TEST_F(PC, DosBlocksAreDistinctConventionalMemoryAndFreedByTheirSelector)
{
    pc_regs a = int31(0x0100, 0x20), b = int31(0x0100, 0x20);
    ASSERT_FALSE(a.carry);
    ASSERT_FALSE(b.carry);
    uint32_t seg_a = a.eax & 0xFFFF, seg_b = b.eax & 0xFFFF;
    EXPECT_GE(seg_b * 16, seg_a * 16 + 0x200) << "blocks overlap";
    EXPECT_LT(seg_b * 16 + 0x200, 0xA0000u) << "block outside conventional memory";
    EXPECT_NE(a.edx & 0xFFFF, b.edx & 0xFFFF);
    // The block is conventional memory at segment x 16.
    mem_ptr(seg_a * 16, 0x200)[0x1FF] = 0x5A;
    EXPECT_EQ(mem_ptr(seg_a * 16 + 0x1FF, 1)[0], 0x5A);

    EXPECT_FALSE(int31(0x0101, 0, 0, a.edx & 0xFFFF).carry);
    EXPECT_FALSE(int31(0x0101, 0, 0, b.edx & 0xFFFF).carry);
    // 8022h is DPMI's code for an invalid selector. The failed free must raise dos_free_errors and
    // leave dos_frees at 2.
    pc_regs again = int31(0x0101, 0, 0, a.edx & 0xFFFF);
    EXPECT_TRUE(again.carry) << "a block freed twice";
    EXPECT_EQ(again.eax & 0xFFFF, 0x8022u);
    const machine_counters& c = machine().counters;
    EXPECT_EQ(c.dos_allocs, 2u);
    EXPECT_EQ(c.dos_frees, 2u);
    EXPECT_EQ(c.dos_free_errors, 1u);
}

TEST_F(PC, DosAllocationBeyondFreeMemoryFailsWithLargestBlock)
{
    machine_profile p;
    // Of 30h paragraphs the first block takes 20h, so 10h are left, and the second request for 20h
    // has to report just that in BX.
    p.conv_free_paragraphs = 0x30;
    fake_power_on(p);
    ASSERT_FALSE(int31(0x0100, 0x20).carry);
    pc_regs r = int31(0x0100, 0x20);
    EXPECT_TRUE(r.carry);
    EXPECT_EQ(r.eax & 0xFFFF, 0x0008u); // insufficient memory
    EXPECT_EQ(r.ebx & 0xFFFF, 0x10u);   // the largest block left
    EXPECT_EQ(machine().counters.dos_allocs, 1u);
}

TEST_F(PC, ArmedFaultFailsExactlyTheNthCallOfItsFunction)
{
    const struct {
        uint16_t ax, error;
    } rows[] = {
        {0x0100, 0x0008},
        {0x0101, 0x8022},
        {0x0300, 0x8012},
        {0x0800, 0x8021}
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("function " + std::to_string(row.ax));
        fake_power_on();
        // What the tested function needs is set up before the fault is armed: three selectors to
        // free, or a block for the VBE data.
        uint16_t seg = 0, sel[3] = {};
        if (row.ax == 0x0101)
            for (auto& s : sel)
                s = static_cast<uint16_t>(int31(0x0100, 0x20).edx);
        if (row.ax == 0x0300)
            seg = block();
        machine_fail_dpmi(row.ax, 2, row.error);
        rm_call c;
        for (int n = 1; n <= 3; n++) {
            pc_regs r{};
            switch (row.ax) {
            case 0x0100: r = int31(0x0100, 0x20); break;
            case 0x0101: r = int31(0x0101, 0, 0, sel[n - 1]); break;
            case 0x0300: r = real_vbe(c, 0x4F00, seg); break;
            case 0x0800: r = int31(0x0800, 0xE000, 0, 0, 0x0003, 0x1FFF); break;
            }
            // Calls 1 and 3 must succeed: the fault may come neither early nor more than once.
            EXPECT_EQ(r.carry, n == 2) << "call " << n;
            if (n == 2) {
                EXPECT_EQ(r.eax & 0xFFFF, row.error);
            }
        }
        if (row.ax == 0x0100) {
            EXPECT_EQ(machine().counters.dos_allocs, 2u) << "a failed allocation was counted";
        }
        if (row.ax == 0x0101) {
            EXPECT_EQ(machine().counters.dos_frees, 2u);
        }
    }
}

TEST_F(PC, ResetDisarmsFaultsAndClearsCounts)
{
    machine_fail_dpmi(0x0100, 1, 0x0008);
    fake_power_on();
    EXPECT_FALSE(int31(0x0100, 0x20).carry) << "a fault outlived the reset";
    fake_power_on();
    machine_fail_dpmi(0x0100, 1, 0x0008);
    EXPECT_TRUE(int31(0x0100, 0x20).carry) << "calls before the reset were still counted";
    // The failed call is logged although it handed out no block, so the log has one entry and the
    // count none. The allocation made before the reset is gone from both.
    EXPECT_EQ(machine().counters.dos_allocs, 0u);
    EXPECT_EQ(machine().counters.dpmi_log.size(), 1u);
}

// One reset puts every chip of the machine's table back to power-on: each row leaves its chip
// changed (seen before the reset, so the row can fail) and finds it at power-on after it.
TEST_F(PC, ResetPutsEveryChipBackToPowerOn)
{
    const struct {
        const char* chip;
        void (*change)(void);
        bool (*at_power_on)(void);
    } rows[] = {
        {"memory",     [] { mem_ptr(0x500, 1)[0] = 0x5A; }, [] { return mem_ptr(0x500, 1)[0] == 0; }                },
        {"video card", [] { int10(0x4F02, 0x410D); },
         [] { return vbe_current_mode() == 0x03 && vbe_memory()[0] == 0xA5; }                                       },
        {"DPMI host",  [] { int31(0x0100, 0x20); },
         [] {
             // The descriptor table is empty again: the first block gets the first selector.
             pc_regs r = int31(0x0100, 0x20);
             // dos_allocs is 1 only if this was the first allocation since the reset. The probe
             // allocates and frees a block, so it changes the host it looks at, and the loop below
             // has to power on again between the first probe and change().
             bool first = !r.carry && machine().counters.dos_allocs == 1;
             int31(0x0101, 0, 0, r.edx & 0xFFFF);
             return first;
         }                                                                                                          },
        {"keyboard",
         [] {
             int10(0x4F02, 0x410D);
             // The folder does not exist, so the screenshot fails and leaves the failure that the
             // probe looks for. The variable belongs to the whole process and would reach later
             // getch() calls if it were not removed right after.
             setenv("QIVO_SCREENSHOT", "/nonexistent-folder/shot.png", 1);
             getch();
             unsetenv("QIVO_SCREENSHOT");
         },                                                 [] { return kbd_screenshot_failed(nullptr) == nullptr; }},
    };
    ASSERT_EQ(MACHINE_CHIP_COUNT, 5) << "a chip without a row here";
    for (const auto& row : rows) {
        fake_power_on();
        ASSERT_TRUE(row.at_power_on()) << row.chip << " not at power-on to begin with";
        fake_power_on();
        row.change();
        EXPECT_FALSE(row.at_power_on()) << row.chip << ": the change does not show";
        fake_power_on();
        EXPECT_TRUE(row.at_power_on()) << row.chip << ": not back at power-on after the reset";
    }
    // The fifth row, the monitor: the reset plugs in the one it names.
    EXPECT_EQ(std::string(MACHINE_CHIPS[MACHINE_CHIP_COUNT - 1].name), "monitor");
    fake_power_on();
    int10(0x4F02, 0x410D);
    // Rows in the loop above set this mode too. A count of 1 shows that the monitor started afresh
    // at the reset.
    EXPECT_EQ(fake_screen::get().enters, 1);
}

TEST_F(PC, VbeInfoBlockThroughRealModeCall)
{
    uint16_t seg = block();
    rm_call c;
    c.set(0x10, 0xDEAD0000); // 10h EBX: the BIOS leaves what it does not use
    pc_regs r = real_vbe(c, 0x4F00, seg);
    ASSERT_FALSE(r.carry);
    EXPECT_EQ(c.eax() & 0xFFFF, 0x004Fu);
    EXPECT_EQ(le32(c.b, 0x10), 0xDEAD0000u);
    const uint8_t* b = mem_ptr(uint32_t{seg} * 16, 256);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b), 4), "VESA"); // 00h VbeSignature
    EXPECT_EQ(le16(b, 0x04), 0x0200u);                                   // 04h VbeVersion
    EXPECT_EQ(le16(b, 0x12), 16u);                                       // 12h TotalMemory: 1 MiB
    // 0Eh VideoModePtr: a far pointer to a list with 10Dh, ended by FFFFh.
    uint32_t modes = le32(b, 0x0E);
    // The far pointer has its segment in the high word and its offset in the low one, so the
    // linear address is segment * 16 + offset. Four bytes cover the single mode number and the end
    // mark.
    const uint8_t* list = mem_ptr((modes >> 16) * 16 + (modes & 0xFFFF), 4);
    EXPECT_EQ(le16(list, 0), 0x10Du);
    EXPECT_EQ(le16(list, 2), 0xFFFFu);
    uint32_t oem = le32(b, 0x06);
    EXPECT_GT(
        std::string(reinterpret_cast<const char*>(mem_ptr((oem >> 16) * 16 + (oem & 0xFFFF), 1)))
            .size(),
        0u);
}

TEST_F(PC, VbeInfoBlockWithVbe2SignatureKeepsStringsInTheBlock)
{
    uint16_t seg = block();
    uint8_t* b = mem_ptr(uint32_t{seg} * 16, 512);
    // The signature is the caller's request for the VBE 2.0 form, so it has to be in the block
    // before the call. The strings then go into the 512-byte block itself, which makes the
    // pointer's segment the caller's own.
    std::memcpy(b, "VBE2", 4);
    rm_call c;
    real_vbe(c, 0x4F00, seg);
    uint32_t oem = le32(b, 0x06);
    EXPECT_EQ(oem >> 16, seg);
    EXPECT_EQ(oem & 0xFFFF, 0x100u) << "06h OemStringPtr should point at 100h OemData";
}

TEST_F(PC, ModeInfoBlockOf10Dh)
{
    uint16_t seg = block();
    rm_call c;
    real_vbe(c, 0x4F01, seg, 0x10D);
    EXPECT_EQ(c.eax() & 0xFFFF, 0x004Fu);
    const uint8_t* b = mem_ptr(uint32_t{seg} * 16, 256);
    // The values fit together: 320 pixels of 2 bytes are 640 bytes a line, and 15-bit colour has 5
    // bits each for red from bit 10, green from bit 5 and blue from bit 0.
    const struct {
        uint32_t off, bytes, want;
        const char* field;
    } rows[] = {
        {0x10, 2, 640,        "BytesPerScanLine"  },
        {0x12, 2, 320,        "XResolution"       },
        {0x14, 2, 200,        "YResolution"       },
        {0x19, 1, 15,         "BitsPerPixel"      },
        {0x1B, 1, 6,          "MemoryModel"       },
        {0x1F, 1, 5,          "RedMaskSize"       },
        {0x20, 1, 10,         "RedFieldPosition"  },
        {0x22, 1, 5,          "GreenFieldPosition"},
        {0x24, 1, 0,          "BlueFieldPosition" },
        {0x28, 4, 0xE0000000, "PhysBasePtr"       },
    };
    for (const auto& row : rows) {
        uint32_t v = row.bytes == 1   ? b[row.off]
                     : row.bytes == 2 ? le16(b, row.off)
                                      : le32(b, row.off);
        EXPECT_EQ(v, row.want) << row.field;
    }
    EXPECT_TRUE(le16(b, 0x00) & 0x80) << "ModeAttributes: linear frame buffer";

    real_vbe(c, 0x4F01, seg, 0x101);
    EXPECT_EQ(c.eax() & 0xFFFF, 0x014Fu) << "a mode the card does not have";
}

TEST_F(PC, SetModeClearsDisplayMemoryUnlessBit15)
{
    // Bit 14 (4000h) asks for the linear frame buffer and bit 15 (8000h) for memory to be kept. So
    // 410Dh and 010Dh both clear, while C10Dh, which is 8000h + 4000h + 10Dh, does not. The
    // current mode reads back as 10Dh in each case, without the flags.
    const struct {
        uint16_t bx;
        bool cleared;
    } rows[] = {
        {0x410D, true },
        {0x010D, true },
        {0xC10D, false}
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.bx);
        fake_power_on();
        // The copy has to be taken before the mode set. 64000 * 2 bytes are one 320 x 200 picture.
        // The power-on contents are not zero, so cleared and kept memory can be told apart.
        std::vector<uint8_t> noise(vbe_memory(), vbe_memory() + 64000 * 2);
        pc_regs r = int10(0x4F02, row.bx);
        EXPECT_EQ(r.eax & 0xFFFF, 0x004Fu);
        EXPECT_EQ(vbe_current_mode(), 0x10D);
        EXPECT_EQ(fake_screen::get().enters, 1);
        bool zero = true, same = true;
        for (size_t i = 0; i < noise.size(); i++) {
            zero &= vbe_memory()[i] == 0;
            same &= vbe_memory()[i] == noise[i];
        }
        EXPECT_EQ(zero, row.cleared);
        EXPECT_EQ(same, !row.cleared);
    }
}

// Display memory is laid down lazily, so what the monitor shows must still be the power-on
// pattern wherever no clear came, and zero after one, even where the program had written.
TEST_F(PC, PowerOnPatternShowsUntilAClear)
{
    auto map_lfb = [] {
        pc_regs m = int31(0x0800, 0xE000, 0x0000, 0, 0x0003, 0x1FFF);
        EXPECT_FALSE(m.carry);
        return (m.ebx & 0xFFFF) << 16 | (m.ecx & 0xFFFF);
    };
    // write_first needs map_first, because the write goes through lfb, which stays null without a
    // mapping.
    const struct {
        const char* name;
        bool map_first, write_first;
        uint16_t bx;
        uint8_t shown;
    } rows[] = {
        {"keeping mode set",                      false, false, 0xC10D, 0xA5},
        {"clearing mode set",                     false, false, 0x410D, 0x00},
        {"LFB mapped, then a keeping mode set",   true,  false, 0xC10D, 0xA5},
        {"LFB written, then a clearing mode set", true,  true,  0x410D, 0x00},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fake_power_on();
        uint8_t* lfb = nullptr;
        if (row.map_first)
            lfb = mem_ptr(map_lfb(), 128000);
        if (row.write_first)
            std::memset(lfb, 0x3C, 128000);
        ASSERT_EQ(int10(0x4F02, row.bx).eax & 0xFFFF, 0x004Fu);
        getch();
        const auto& shown = fake_screen::get().shown;
        ASSERT_EQ(shown.size(), 128000u);
        EXPECT_EQ(std::count(shown.begin(), shown.end(), row.shown), 128000);
        if (lfb) {
            EXPECT_EQ(std::count(lfb, lfb + 128000, row.shown), 128000) << "through the mapping";
        }
    }
}

TEST_F(PC, SetModeFailuresLeaveTextMode)
{
    const struct {
        const char* name;
        uint16_t bx;
        bool lfb, can_show;
        uint16_t ax;
    } rows[] = {
        {"no such mode",               0x4101, true,  true,  0x014F},
        {"LFB asked of a banked card", 0x410D, false, true,  0x014F},
        {"monitor cannot show it",     0x410D, true,  false, 0x014F},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        machine_profile p;
        p.vbe_lfb = row.lfb;
        fake_power_on(p);
        // This comes after power-on because the reset plugs in the monitor anew.
        fake_screen::get().can_show = row.can_show;
        EXPECT_EQ(int10(0x4F02, row.bx).eax & 0xFFFF, row.ax);
        EXPECT_EQ(vbe_current_mode(), 0x03);
    }
}

TEST_F(PC, ProfileAnswersWithOtherAlOrFailingStatus)
{
    machine_profile p;
    p.vbe_al = 0x00;
    fake_power_on(p);
    uint16_t seg = block();
    rm_call c;
    real_vbe(c, 0x4F00, seg);
    EXPECT_EQ(c.eax() & 0xFF, 0x00u);
    // Memory is zero at power-on, so any other first byte would mean that a signature had been
    // written.
    EXPECT_EQ(mem_ptr(uint32_t{seg} * 16, 1)[0], 0) << "an unsupported function wrote the block";
    EXPECT_NE(int10(0x4F02, 0x410D).eax & 0xFF, 0x4Fu);
    EXPECT_EQ(vbe_current_mode(), 0x03);

    // Emptying p brings back the usual AL, so only the status differs: 03h in AH and 4Fh in AL
    // make 034Fh.
    p = {};
    p.vbe_status_4f02 = 0x03;
    fake_power_on(p);
    EXPECT_EQ(int10(0x4F02, 0x410D).eax & 0xFFFF, 0x034Fu);
    EXPECT_EQ(vbe_current_mode(), 0x03);
}

TEST_F(PC, TextMode3ClearsTheTextScreenAndTellsTheMonitor)
{
    int10(0x4F02, 0x410D);
    uint8_t* text = mem_ptr(0xB8000, 80 * 25 * 2);
    // The X gives the clear something to remove. A cell is a character byte and an attribute byte:
    // 0720h is a space, 20h, with attribute 07h. The last of the 2000 cells starts at 4000 - 2.
    text[0] = 'X';
    int10(0x0003);
    EXPECT_EQ(vbe_current_mode(), 0x03);
    EXPECT_EQ(fake_screen::get().leaves, 1);
    EXPECT_EQ(le16(text, 0), 0x0720u);
    EXPECT_EQ(le16(text, 80 * 25 * 2 - 2), 0x0720u);
}

TEST_F(PC, PhysicalMappingReachesDisplayMemoryAgainAndAgain)
{
    pc_regs a = int31(0x0800, 0xE000, 0x0000, 0, 0x0003, 0x1FFF);
    pc_regs b = int31(0x0800, 0xE000, 0x0000, 0, 0x0003, 0x1FFF);
    ASSERT_FALSE(a.carry);
    ASSERT_FALSE(b.carry);
    uint32_t la = (a.ebx & 0xFFFF) << 16 | (a.ecx & 0xFFFF);
    uint32_t lb = (b.ebx & 0xFFFF) << 16 | (b.ecx & 0xFFFF);
    // Two mappings of one physical range get linear addresses of their own but lead to the same
    // bytes, so a write through one shows through the other.
    EXPECT_NE(la, lb);
    EXPECT_EQ(mem_ptr(la, 0x31FFF), vbe_memory());
    EXPECT_EQ(mem_ptr(lb + 0x31FFE, 1), vbe_memory() + 0x31FFE);
    EXPECT_EQ(machine().counters.mappings, 2u);

    // BX:CX is the physical address and SI:DI the length. In the third row F0000h + 31FFFh =
    // 121FFFh runs past the 1 MiB of display memory, though it starts inside. The last row has a
    // good address and fails on its length alone.
    const struct {
        const char* name;
        uint32_t bx, cx, si, di;
    } bad[] = {
        {"below 1 MiB",         0x000A, 0x0000, 0x0001, 0x0000},
        {"nothing there",       0x1000, 0x0000, 0x0003, 0x1FFF},
        {"past display memory", 0xE00F, 0x0000, 0x0003, 0x1FFF},
        {"length 0",            0xE000, 0x0000, 0x0000, 0x0000},
    };
    for (const auto& row : bad) {
        pc_regs r = int31(0x0800, row.bx, row.cx, 0, row.si, row.di);
        EXPECT_TRUE(r.carry) << row.name;
        EXPECT_EQ(r.eax & 0xFFFF, 0x8021u) << row.name;
    }
}

using PCDeathTest = PC;

// GoogleTest runs suites whose names end in DeathTest first. Each EXPECT_DEATH runs its statement
// in a child process, so the halt ends the child and the machine here goes on.
TEST_F(PCDeathTest, AccessOutsideMappedMemoryHaltsTheMachine)
{
    // This style starts the test program anew for each child, which runs the test up to the
    // statement in question. The mapping made below therefore exists in the child as well.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(mem_ptr(0x00200000, 1), "machine halted");
    // FFFF0h + 20h = 100010h: the start is mapped but the end is not, and the whole range has to
    // be.
    EXPECT_DEATH(mem_ptr(0x000FFFF0, 32), "machine halted"); // runs off conventional memory
    pc_regs a = int31(0x0800, 0xE000, 0x0000, 0, 0x0003, 0x1FFF);
    uint32_t la = (a.ebx & 0xFFFF) << 16 | (a.ecx & 0xFFFF);
    EXPECT_DEATH(mem_ptr(la + 0x31000, 0x2000), "machine halted");   // past the mapping
    EXPECT_DEATH(int31(0x0300, 0x21, 0, 0, 0, 0), "machine halted"); // no real-mode int 21h
}

} // namespace
