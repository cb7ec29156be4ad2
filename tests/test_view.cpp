// The viewer: what reaches the screen (cut to 320 x 200, row for row), the colour table, the
// closing lines, and what it does without a frame or without pixels.
#include "fake_monitor.h"
#include "helpers.h"
#include "pc/machine.h"
#include "qivo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace {

// Builds a picture in the global TIMinfo, runs view_tim with its console output captured, and
// compares what the simulated screen showed, what was printed and what was left in the globals.
// SetUp and TearDown call resetALL so that no picture or palette leaks from one test into the
// next; table tests call SetUp again for each row for the same reason. A failure is armed after
// SetUp, because that powers the machine on afresh. Screen counters such as enters, waits and
// leaves tell how far view_tim got before it returned. The last test calls clear_screen directly
// on a plain buffer instead.
struct View : ::testing::Test {
    void SetUp() override
    {
        resetALL();
        fake_power_on();
        // Cleared here so that a 1 after the run can only come from that run.
        viewFailed = 0;
    }
    void TearDown() override
    {
        resetALL();
    }
    // A picture of w x h elements of elem_bytes, element (x, y) from fill.
    void picture(int32_t pmode, uint32_t w, uint32_t h,
                 std::function<uint16_t(uint32_t, uint32_t)> fill)
    {
        TIMinfo.pmode = pmode;
        TIMinfo.width = w;
        TIMinfo.height = h;
        // Modes 2 and 3 store one 16-bit word per pixel. Modes 0 and 1 store one byte per pixel,
        // so even a 4-bit picture has a single index in each byte.
        bool words = pmode >= 2;
        size_t n = size_t{w} * h;
        // An empty picture keeps a null pointer. The viewer has to tell this from a missing buffer
        // by the size, as the tests for both cases show.
        TIMinfo.pixels = n ? std::malloc(n * (words ? 2 : 1)) : nullptr;
        for (uint32_t y = 0; y < h; y++)
            for (uint32_t x = 0; x < w; x++) {
                size_t i = size_t{y} * w + x;
                if (words)
                    static_cast<uint16_t*>(TIMinfo.pixels)[i] = fill(x, y);
                else
                    static_cast<uint8_t*>(TIMinfo.pixels)[i] = static_cast<uint8_t>(fill(x, y));
            }
    }
    std::string run()
    {
        return capture_console(view_tim);
    }
};

// A colour word no two nearby pixels share, never 0, so a shifted row or a dropped pixel shows.
uint16_t pattern(uint32_t x, uint32_t y)
{
    // The result lies in 1..7FFFh, so bit 15 is clear and 0 is left to mean black. One step right
    // adds 7 and one step down adds 331, until the modulo wraps: (0, 0) gives 1, (1, 0) gives 8,
    // (0, 1) gives 332.
    return static_cast<uint16_t>(((x * 7 + y * 331) % 0x7FFF) + 1);
}

TEST_F(View, PictureIsCutTo320x200AndRowYShowsRowY)
{
    // wmax and hmax are the size cut to 320 and 200, and additiv is 320 - wmax, the words left in
    // a screen row: 319 leaves 1, 3 leaves 317. The 640-wide row shows that the source advances by
    // its own width, not by the 320 shown.
    const struct {
        uint32_t w, h, wmax, hmax, additiv;
    } rows[] = {
        {319, 199, 319, 199, 1  },
        {320, 200, 320, 200, 0  },
        {321, 201, 320, 200, 0  },
        {640, 201, 320, 200, 0  },
        {1,   640, 1,   200, 319},
        {3,   2,   3,   2,   317},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.w) + " x " + std::to_string(row.h));
        SetUp();
        picture(2, row.w, row.h, pattern);
        EXPECT_EQ(run(), crlf(" : 16bit picture\n"));
        EXPECT_EQ(Wmax, row.wmax);
        EXPECT_EQ(Hmax, row.hmax);
        EXPECT_EQ(additiv, row.additiv);
        auto& s = fake_screen::get();
        ASSERT_EQ(s.waits, 1);
        int wrong = 0;
        for (uint32_t y = 0; y < 200; y++)
            for (uint32_t x = 0; x < 320; x++) {
                // Outside the picture the screen must be black, which shows that it was cleared
                // before drawing.
                uint16_t want = x < row.wmax && y < row.hmax ? pattern(x, y) : 0;
                // The increment comes after the comparison, so each mismatch is counted but just
                // the first three are printed.
                if (s.at(static_cast<int>(x), static_cast<int>(y)) != want && wrong++ < 3)
                    ADD_FAILURE() << "screen (" << x << ", " << y
                                  << ") = " << s.at(static_cast<int>(x), static_cast<int>(y))
                                  << ", want " << want;
            }
        EXPECT_EQ(wrong, 0);
    }
}

// An exact read keeps the file's STP bit in bit 15 of 15-bit colour words; the screen never
// sees it, so the frame is the same as after a plain read.
TEST_F(View, StpBitNeverReachesTheScreen)
{
    // With bit 15 gone, 8000h must show as black and FFFFh as 7FFFh.
    const uint16_t words[] = {0x8000, 0xFFFF, 0x8001, 0x7FFF, 0x0000, 0xFC00};
    picture(2, 6, 1, [&](uint32_t x, uint32_t) { return words[x]; });
    EXPECT_EQ(run(), crlf(" : 16bit picture\n"));
    for (int x = 0; x < 6; x++)
        EXPECT_EQ(fake_screen::get().at(x, 0), words[x] & 0x7FFF) << "pixel " << x;
}

TEST_F(View, FourBitColourTableAndUntouchedEntries)
{
    // A palette entry is red, green, blue at 5 bits each, and red goes to the top of the word: {1,
    // 2, 3} gives 1 << 10 | 2 << 5 | 3 = 0443h.
    const struct {
        TIMPAL entry;
        uint16_t word;
    } rows[] = {
        {{31, 31, 31}, 0x7FFF},
        {{31, 0, 0},   0x7C00},
        {{0, 0, 31},   0x001F},
        {{0, 31, 0},   0x03E0},
        {{1, 2, 3},    0x0443}
    };
    for (int i = 0; i < 5; i++)
        TIMinfo.pal4[i] = rows[i].entry;
    // A marker value, so that an entry written as 0 can be told from one never written.
    for (auto& c : TIMinfo.colors)
        c = 0xBEEF;
    picture(0, 16, 1, [](uint32_t x, uint32_t) { return static_cast<uint16_t>(x); });
    EXPECT_EQ(run(), crlf(" :  4bit picture\n"));
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(TIMinfo.colors[i], rows[i].word) << "entry " << i;
        EXPECT_EQ(fake_screen::get().at(i, 0), rows[i].word) << "pixel " << i;
    }
    // These palette entries were left black, so their colours must have changed from the marker to
    // 0.
    for (int i = 5; i < 16; i++)
        EXPECT_EQ(TIMinfo.colors[i], 0) << "entry " << i;
    for (int i = 16; i < 256; i++)
        ASSERT_EQ(TIMinfo.colors[i], 0xBEEF) << "view_4bit wrote entry " << i;
}

TEST_F(View, EightBitColourTableAllEntries)
{
    // Every 5-bit level in every channel, each channel different from the others.
    for (unsigned i = 0; i < 256; i++)
        TIMinfo.pal8[i] = {static_cast<uint8_t>(i & 31), static_cast<uint8_t>((i >> 3) & 31),
                           static_cast<uint8_t>(31 - (i & 31))};
    // The indexes run backwards, so entry i shows at column 255 - i and a viewer that used the
    // column as the index would fail.
    picture(1, 256, 1, [](uint32_t x, uint32_t) { return static_cast<uint16_t>(255 - x); });
    EXPECT_EQ(run(), crlf(" :  8bit picture\n"));
    for (unsigned i = 0; i < 256; i++) {
        // Entry 40 has red 8, green 5 and blue 23, which makes 20B7h.
        uint16_t want =
            static_cast<uint16_t>((i & 31) << 10 | ((i >> 3) & 31) << 5 | (31 - (i & 31)));
        ASSERT_EQ(TIMinfo.colors[i], want) << "entry " << i;
        ASSERT_EQ(fake_screen::get().at(static_cast<int>(255 - i), 0), want) << "pixel " << 255 - i;
    }
}

TEST_F(View, EmptyPictureStillSetsTheModeWaitsAndCloses)
{
    const char* closing[4] = {" :  4bit picture\n", " :  8bit picture\n", " : 16bit picture\n",
                              " : 24bit picture\n"};
    // One zero dimension is enough to make the picture empty. It is still a picture to show, so
    // the complaint about memory must not appear.
    const struct {
        uint32_t w, h;
    } sizes[] = {
        {0, 0},
        {0, 7},
        {7, 0}
    };
    for (int32_t mode = 0; mode < 4; mode++)
        for (const auto& size : sizes) {
            SCOPED_TRACE("mode " + std::to_string(mode) + ", " + std::to_string(size.w) + " x " +
                         std::to_string(size.h));
            SetUp();
            picture(mode, size.w, size.h, pattern);
            EXPECT_EQ(run(), crlf(closing[mode]));
            auto& s = fake_screen::get();
            EXPECT_EQ(s.enters, 1);
            EXPECT_EQ(s.waits, 1);
            EXPECT_EQ(s.leaves, 1);
            EXPECT_EQ(viewFailed, 0);
            bool black = true;
            for (uint8_t b : s.shown)
                black &= b == 0;
            EXPECT_TRUE(black);
            EXPECT_EQ(vbe_current_mode(), 0x03);
        }
}

TEST_F(View, Modes4To7StayInTextModeAndPrintNothing)
{
    // No picture is built here, and yet the message about missing memory must not be printed
    // either.
    for (int32_t mode = 4; mode < 8; mode++) {
        SCOPED_TRACE(mode);
        SetUp();
        TIMinfo.pmode = mode;
        EXPECT_EQ(run(), "");
        auto& s = fake_screen::get();
        EXPECT_EQ(s.enters, 0);
        EXPECT_EQ(s.waits, 0);
        EXPECT_EQ(s.text_keys, 1) << "the key is still waited for";
        EXPECT_EQ(s.leaves, 1) << "the text screen is still cleared";
        EXPECT_EQ(vbe_calls(0x4F02), 0u);
        EXPECT_EQ(vbe_calls(0x0003), 1u);
        EXPECT_EQ(viewFailed, 0);
    }
}

TEST_F(View, NoFrameNeitherClearsNorDrawsNorWaits)
{
    const struct {
        const char* name;
        std::function<void()> arm;
        bool noise_kept; // the card never cleared its memory either
    } rows[] = {
        {"the monitor cannot show the mode",    [] { fake_screen::get().can_show = false; },      true},
        {"4F02h fails",                         [] { machine().profile.vbe_status_4f02 = 0x01; }, true},
        {"mapping fails after the mode is set", [] { machine_fail_dpmi(0x0800, 1, 0x8021); },
         false                                                                                        },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        picture(2, 4, 4, pattern);
        row.arm();
        // Taken after arming and before the run; 320 x 200 words are 128000 bytes.
        std::vector<uint8_t> before(vbe_memory(), vbe_memory() + 128000);
        EXPECT_EQ(run(), crlf(" : couldn't set the 10Dh vesaMode\n"));
        EXPECT_EQ(viewFailed, 1);
        auto& s = fake_screen::get();
        EXPECT_EQ(s.waits + s.text_keys, 0) << "waited for a key";
        EXPECT_EQ(vbe_current_mode(), 0x03);
        EXPECT_EQ(vbe_calls(0x0003), 1u);
        // In the mapping row the mode was set, and that cleared the card's memory, so the copy no
        // longer applies.
        if (row.noise_kept) {
            EXPECT_TRUE(std::equal(before.begin(), before.end(), vbe_memory()));
        }
    }
}

TEST_F(View, NoPixelBufferShowsNothing)
{
    for (int32_t mode = 0; mode < 4; mode++) {
        SCOPED_TRACE(mode);
        SetUp();
        TIMinfo.pmode = mode;
        TIMinfo.width = 70000;
        TIMinfo.height = 5000; // what the bound refuses: pixels stays null
        EXPECT_EQ(run(), crlf(" : not enough memory for the picture\n"));
        EXPECT_EQ(viewFailed, 1);
        EXPECT_TRUE(machine().counters.vbe_log.empty()) << "the display was touched";
        EXPECT_EQ(fake_screen::get().text_keys + fake_screen::get().waits, 0);
    }
}

TEST_F(View, ClearScreenClears64000WordsIn10DhOnly)
{
    // One word more than 320 x 200, as a guard against writing past the end.
    std::vector<uint16_t> frame(64001, 0xAAAA);
    TVmode = 0x10D;
    clear_screen(frame.data());
    EXPECT_EQ(std::count(frame.begin(), frame.end() - 1, 0), 64000);
    EXPECT_EQ(frame[64000], 0xAAAA);
    std::fill(frame.begin(), frame.end(), 0xAAAA);
    // In another mode the call must leave the whole buffer alone, guard included.
    TVmode = 0x101;
    clear_screen(frame.data());
    EXPECT_EQ(std::count(frame.begin(), frame.end(), 0xAAAA), 64001);
}

} // namespace
