// The video layer against a fault-injecting BIOS and DPMI host: which calls it makes with
// which registers, what it concludes, and that its DOS block is freed exactly once.
#include "fake_monitor.h"
#include "pc/machine.h"
#include "pc/mem.h"
#include "qivo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

// Runs the display-mode code against a simulated machine and then reads back that machine's logs,
// so a test judges both the result and the calls that led to it. SetUp powers the machine on with
// TVmode at 10Dh; a table test powers on again for each row, because counters, logs and an armed
// failure would otherwise carry over into the next one. The usual order is power on, arm the
// failure, call vbeDetect or vbemode, then inspect. find_call picks a call out of the BIOS log,
// and expect_blocks_freed_once replays the DPMI log to pair allocations with frees.
struct VBE : ::testing::Test {
    void SetUp() override
    {
        fake_power_on();
        TVmode = 0x10D;
    }
};

// The 0101h calls freed exactly the blocks 0100h handed out, each once.
void expect_blocks_freed_once()
{
    const auto& log = machine().counters.dpmi_log;
    std::vector<uint16_t> live;
    for (const auto& c : log) {
        // A refused allocation (carry set) hands out nothing, so it must not wait for a free. The
        // selector to be freed later is the one returned in DX.
        if (c.ax == 0x0100 && !c.carry)
            live.push_back(c.dx_out);
        if (c.ax == 0x0101) {
            auto it = std::find(live.begin(), live.end(), c.dx);
            EXPECT_NE(it, live.end()) << "freed a selector that is not a live block: " << c.dx;
            // Taking the selector off the list makes a second free of it miss and fail above. The
            // test against end() is needed because erasing end() is undefined.
            if (it != live.end())
                live.erase(it);
        }
    }
    EXPECT_TRUE(live.empty()) << live.size() << " block(s) never freed";
    EXPECT_EQ(machine().counters.dos_free_errors, 0u);
}

// Gives the first logged call with exactly this AX, or null if there was none. The pointer leads
// into the machine's log, so look it up after the calls under test have been made.
const vbe_call* find_call(uint16_t ax)
{
    for (const auto& c : machine().counters.vbe_log)
        if (c.ax == ax)
            return &c;
    return nullptr;
}

TEST_F(VBE, DetectAcceptsVersion0200Only)
{
    // The high byte is the major version. 0201h and 0300h show that the match is for equality, not
    // for "at least 2.0"; 0002h is 0200h with its bytes swapped.
    const struct {
        uint16_t version;
        int found;
    } rows[] = {
        {0x0200, 1},
        {0x0102, 0},
        {0x0300, 0},
        {0x0201, 0},
        {0x0002, 0}
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.version);
        machine_profile p;
        p.vbe_version = row.version;
        fake_power_on(p);
        EXPECT_EQ(vbeDetect(), row.found);
        // A refused version still costs one block, since the version is read from the answer
        // written there.
        EXPECT_EQ(machine().counters.dos_allocs, 1u);
        expect_blocks_freed_once();
        const vbe_call* c = find_call(0x4F00);
        ASSERT_NE(c, nullptr);
        EXPECT_TRUE(c->real_mode);
    }
}

TEST_F(VBE, DetectFailures)
{
    // allocs counts successful allocations: 0 when 0100h itself is refused, 1 when a later step
    // goes wrong and the block has to be given back.
    const struct {
        const char* name;
        std::function<void()> arm;
        int found;
        uint32_t allocs;
    } rows[] = {
        {"no DOS memory",       [] { machine_fail_dpmi(0x0100, 1, 0x0008); },     0, 0},
        {"0300h fails",         [] { machine_fail_dpmi(0x0300, 1, 0x8012); },     0, 1},
        {"AL not 4Fh",          [] { machine().profile.vbe_al = 0x00; },          0, 1},
        {"AH is not looked at", [] { machine().profile.vbe_status_4f00 = 0x01; }, 1, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fake_power_on();
        row.arm();
        EXPECT_EQ(vbeDetect(), row.found);
        EXPECT_EQ(machine().counters.dos_allocs, row.allocs);
        expect_blocks_freed_once();
        if (row.allocs == 0) {
            EXPECT_EQ(machine().counters.dpmi_log.size(), 1u) << "went on after the failed alloc";
        }
    }
}

TEST_F(VBE, ModeSetsLfbModeAndReturnsTheCardsMemory)
{
    uint16_t* frame = vbemode();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(vbe_current_mode(), 0x10D);
    const vbe_call* info = find_call(0x4F01);
    const vbe_call* set = find_call(0x4F02);
    ASSERT_NE(info, nullptr);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(info->cx, 0x10D);
    EXPECT_TRUE(info->real_mode);
    // Bit 14 of BX asks for the linear frame buffer: 10Dh | 4000h = 410Dh.
    EXPECT_EQ(set->bx, 0x410D);
    EXPECT_FALSE(set->real_mode);
    expect_blocks_freed_once();

    // Row y starts 640 bytes after row y - 1, and a store shows on the card at once.
    frame[199 * 320 + 319] = 0x7C1F;
    // Word 199 * 320 + 319 = 63999 lies at byte 127998, low byte first.
    EXPECT_EQ(vbe_memory()[199 * 640 + 638], 0x1F);
    EXPECT_EQ(vbe_memory()[199 * 640 + 639], 0x7C);

    // A second call maps again; the first address stays good.
    uint16_t* again = vbemode();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(machine().counters.mappings, 2u);
    frame[0] = 0x1234;
    EXPECT_EQ(again[0], 0x1234);
}

TEST_F(VBE, ModeInfoIsAlwaysAskedFor10Dh)
{
    TVmode = 0x101;
    EXPECT_EQ(vbemode(), nullptr); // the card has no 101h
    const vbe_call* info = find_call(0x4F01);
    const vbe_call* set = find_call(0x4F02);
    ASSERT_NE(info, nullptr);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(info->cx, 0x10D);
    // TVmode reaches the set call alone: 101h | 4000h = 4101h, while the info call above still
    // carries 10Dh.
    EXPECT_EQ(set->bx, 0x4101);
    expect_blocks_freed_once();
}

TEST_F(VBE, ModeFailurePaths)
{
    // reaches_set_mode splits the failures into those before 4F02h and those at or after it. In
    // the mapping row the mode stays at 10Dh, because vbemode returns null without going back to
    // text mode; that is left to its caller.
    const struct {
        const char* name;
        std::function<void()> arm;
        bool frame, reaches_set_mode;
        uint16_t mode_after;
        uint32_t allocs;
    } rows[] = {
        {"no DOS memory",                       [] { machine_fail_dpmi(0x0100, 1, 0x0008); },     false, false, 0x03,  0},
        {"0300h fails",                         [] { machine_fail_dpmi(0x0300, 1, 0x8014); },     false, false, 0x03,  1},
        {"4F01h AL not 4Fh",                    [] { machine().profile.vbe_al = 0x12; },          false, false, 0x03,  1},
        {"4F01h AH failing is ignored",         [] { machine().profile.vbe_status_4f01 = 0x01; }, true,
         true,                                                                                                  0x10D, 1},
        {"4F02h AH failing",                    [] { machine().profile.vbe_status_4f02 = 0x02; }, false, true,  0x03,
         1                                                                                                              },
        {"monitor cannot show the mode",        [] { fake_screen::get().can_show = false; },      false, true,
         0x03,                                                                                                         1},
        {"banked card only",                    [] { machine().profile.vbe_lfb = false; },        false, true,  0x03,  1},
        {"mapping fails after the mode is set", [] { machine_fail_dpmi(0x0800, 1, 0x8021); },     false,
         true,                                                                                                  0x10D, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fake_power_on();
        TVmode = 0x10D;
        row.arm();
        uint16_t* frame = vbemode();
        EXPECT_EQ(frame != nullptr, row.frame);
        EXPECT_EQ(find_call(0x4F02) != nullptr, row.reaches_set_mode);
        EXPECT_EQ(vbe_current_mode(), row.mode_after);
        EXPECT_EQ(machine().counters.dos_allocs, row.allocs);
        expect_blocks_freed_once();
        if (row.allocs == 0) {
            EXPECT_EQ(machine().counters.dpmi_log.size(), 1u) << "went on after the failed alloc";
        }
    }
}

TEST_F(VBE, TextModeIsBiosMode3)
{
    ASSERT_NE(vbemode(), nullptr);
    // Taken before textmode, so that any DPMI call it made would show as a difference.
    size_t dpmi_calls = machine().counters.dpmi_log.size();
    textmode();
    EXPECT_EQ(vbe_current_mode(), 0x03);
    EXPECT_EQ(fake_screen::get().leaves, 1);
    EXPECT_EQ(vbe_calls(0x0003), 1u);
    EXPECT_EQ(machine().counters.dpmi_log.size(), dpmi_calls) << "textmode needs no DPMI";
}

} // namespace
