// Whole runs of qivo to the screen: the headless monitor's PNG screenshot of each bundled
// sample against the screen worked out here from the TIM file itself, and the runs that end
// without showing anything.
#include "helpers.h"
#include "io/pngfile.h"
#include "pc/rgb555.h"
#include "screen_oracle.h"
#include "tim/colour.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

namespace {

// The screen the oracle works out from the file, as 8-bit RGB bytes.
std::vector<uint8_t> expected_screen(const std::vector<uint8_t>& f)
{
    std::vector<uint16_t> words;
    std::string why;
    EXPECT_TRUE(oracle_screen(f, &words, &why)) << why;
    std::vector<uint8_t> rgb;
    for (uint16_t w : words) {
        uint32_t c = oracle_rgb(w);
        rgb.push_back(static_cast<uint8_t>(c >> 16));
        rgb.push_back(static_cast<uint8_t>(c >> 8));
        rgb.push_back(static_cast<uint8_t>(c));
    }
    if (rgb.empty())
        rgb.assign(size_t{ORACLE_W} * ORACLE_H * 3, 0);
    return rgb;
}

// The PC's monitors and the PNG export each turn a 5-bit level into 8 bits (the PC cannot
// include tim/): all 32 levels must come out alike, or tim2png would show other colours.
TEST(Screen, TheMonitorsAndTheExportTurnEveryLevelAlike)
{
    for (unsigned v = 0; v < 32; v++)
        EXPECT_EQ(rgb_level8(v), tim_level8(v)) << v;
}

TEST(Screen, SamplesShowPixelForPixel)
{
    const struct {
        const char* file;
        const char* closing;
    } rows[] = {
        {"ball4.tim",  " :  4bit picture\n"},
        {"rings8.tim", " :  8bit picture\n"},
        {"sky15.tim",  " : 16bit picture\n"},
        {"card24.tim", " : 24bit picture\n"}
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        temp_dir dir;
        std::string tim = std::string(QIVO_SRC) + "/samples/" + row.file, shot = dir.file("s.png");
        run_result r =
            run_program({bin("qivo"), tim}, {"QIVO_DISPLAY=none", "QIVO_SCREENSHOT=" + shot});
        EXPECT_EQ(r.status, 0);
        std::string tail = crlf(row.closing);
        ASSERT_GE(r.out.size(), tail.size());
        EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
        uint32_t w = 0, h = 0;
        std::vector<uint8_t> got;
        ASSERT_TRUE(pngfile_load_rgb(shot, &w, &h, &got));
        ASSERT_EQ(w, 320u);
        ASSERT_EQ(h, 200u);
        std::vector<uint8_t> want = expected_screen(read_file(tim));
        int wrong = 0;
        for (size_t i = 0; i < want.size(); i += 3)
            if (!std::equal(&want[i], &want[i] + 3, &got[i]) && wrong++ < 3)
                ADD_FAILURE() << "pixel (" << i / 3 % 320 << ", " << i / 3 / 320 << ") is "
                              << int(got[i]) << "," << int(got[i + 1]) << "," << int(got[i + 2])
                              << ", want " << int(want[i]) << "," << int(want[i + 1]) << ","
                              << int(want[i + 2]);
        EXPECT_EQ(wrong, 0);
    }
}

TEST(Screen, ClutBlockLengthSaysWhichEntriesAndWhereThePixelsStart)
{
    // 4-bit, 8 x 2 pixels using indexes 0-15; each palette entry a different colour.
    auto entries = [](unsigned n, unsigned salt) {
        std::vector<uint16_t> e;
        for (unsigned i = 0; i < n; i++)
            e.push_back(tim_entry(i * 2 + salt, 31 - i, i * 5 + salt)); // tim_entry keeps 5 bits
        return e;
    };
    std::vector<uint8_t> idx;
    for (unsigned i = 0; i < 16; i++)
        idx.push_back(static_cast<uint8_t>(15 - i));
    const struct {
        const char* name;
        std::vector<uint16_t> clut;
        std::optional<uint32_t> len_bytes;
    } rows[] = {
        {"two palettes: the second is skipped", entries(32, 1), std::nullopt},
        {"8 entries: 8-15 stay black",          entries(8,  2), std::nullopt},
        {"padding after the entries",           entries(16, 3), 12 + 32 + 6 },
        {"length under 12: the fixed 16",       entries(16, 4), 4           },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        temp_dir dir;
        tim_image t;
        t.flags = 8 | 0;
        t.clut = row.clut;
        t.clut_w = static_cast<uint16_t>(row.clut.size()), t.clut_h = 1;
        t.clut_len_bytes = row.len_bytes;
        t.w_units = 2, t.h = 2;
        t.data = tim_pack4(idx);
        std::vector<uint8_t> file = tim_encode(t);
        if (row.len_bytes && *row.len_bytes > 12 + 2 * row.clut.size())
            file.insert(file.begin() + 8 + 12 + 2 * static_cast<long>(row.clut.size()),
                        *row.len_bytes - 12 - 2 * row.clut.size(), 0x5a);
        std::string tim = dir.file("p.tim"), shot = dir.file("s.png");
        write_file(tim, file);
        run_result r =
            run_program({bin("qivo"), tim}, {"QIVO_DISPLAY=none", "QIVO_SCREENSHOT=" + shot});
        EXPECT_EQ(r.status, 0);
        uint32_t w = 0, h = 0;
        std::vector<uint8_t> got;
        ASSERT_TRUE(pngfile_load_rgb(shot, &w, &h, &got));
        EXPECT_EQ(got, expected_screen(file));
    }
}

TEST(Screen, RunsThatShowNothingEndWithStatus3AndNoScreenshot)
{
    temp_dir dir;
    // 15-bit, W = H = 65535: the pixel buffer is over the bound; the header is all there is.
    tim_image big;
    big.flags = 2;
    big.w_units = 65535, big.h = 65535;
    std::string huge = dir.file("huge.tim");
    write_file(huge, tim_encode(big));
    const struct {
        const char* name;
        std::string file;
        std::vector<std::string> env;
        const char* last_line;
    } rows[] = {
  // No display server for the window: the card cannot set the mode.
        {"window that cannot open",
         std::string(QIVO_SRC) + "/samples/sky15.tim",
         {"QIVO_DISPLAY=window", "DISPLAY=", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER=x11"},
         " : couldn't set the 10Dh vesaMode\n"   },
        {"no memory for the pixels",
         huge,                                         {"QIVO_DISPLAY=none"},
         " : not enough memory for the picture\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::string shot = dir.file("s.png");
        std::vector<std::string> env = row.env;
        env.push_back("QIVO_SCREENSHOT=" + shot);
        run_result r = run_program({bin("qivo"), row.file}, env);
        EXPECT_EQ(r.status, 3);
        std::string tail = crlf(row.last_line);
        ASSERT_GE(r.out.size(), tail.size());
        EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
        EXPECT_EQ(r.out.find("bit picture"), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(shot));
    }
}

TEST(Screen, HeadlessKeyIsOneByteOfInput)
{
    // The key comes from standard input; the report is not disturbed by what is left there.
    temp_dir dir;
    std::string keys = dir.file("keys");
    write_file(keys, {'x', 'y'});
    run_result r = run_program({bin("qivo"), std::string(QIVO_SRC) + "/samples/ball4.tim"},
                               {"QIVO_DISPLAY=none"}, keys);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(crlf(" :  4bit picture\n")), std::string::npos);
}

} // namespace
