// Whole runs of qivo to the screen: the headless monitor's PNG screenshot of each bundled
// sample against the screen worked out here from the TIM file itself, and the runs that end
// without showing anything.
#include "helpers.h"
#include "pc/pngfile.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

uint32_t le16(const std::vector<uint8_t>& f, size_t o)
{
    return o + 1 < f.size() ? static_cast<uint32_t>(f[o] | f[o + 1] << 8) : 0;
}
uint32_t le32(const std::vector<uint8_t>& f, size_t o)
{
    return le16(f, o) | le16(f, o + 2) << 16;
}
uint8_t level8(uint32_t v5)
{
    return static_cast<uint8_t>(v5 << 3 | v5 >> 2);
}

// The 320 x 200 screen as 8-bit RGB: the picture from the file's own fields, top-left, cut,
// black around it. Written from the file format, not from the reader.
std::vector<uint8_t> expected_screen(const std::vector<uint8_t>& f)
{
    uint32_t flags = le32(f, 4), mode = flags & 7;
    size_t pix = 8;
    std::vector<uint32_t> clut; // r, g, b packed as colour words 0RRRRRGGGGGBBBBB
    if (flags & 8) {
        uint32_t n = mode == 0 ? 16 : mode == 1 ? 256 : 0;
        for (uint32_t i = 0; i < n; i++) {
            uint32_t e = le16(f, 20 + 2 * i);
            clut.push_back((e & 31) << 10 | (e & 0x3E0) | (e >> 10 & 31));
        }
        pix = 8 + le32(f, 8);
    }
    uint32_t w_units = le16(f, pix + 8), rows = le16(f, pix + 10);
    size_t data = pix + 12, row_bytes = size_t{w_units} * 2;
    uint32_t width_px = mode == 0   ? 4 * w_units
                        : mode == 1 ? 2 * w_units
                        : mode == 2 ? w_units
                                    : 2 * w_units / 3;
    std::vector<uint8_t> rgb(320 * 200 * 3, 0);
    for (uint32_t y = 0; y < 200 && y < rows; y++)
        for (uint32_t x = 0; x < 320 && x < width_px; x++) {
            const uint8_t* r = f.data() + data + y * row_bytes;
            uint32_t word = 0;
            if (mode == 0)
                word = clut[(x & 1) ? r[x / 2] >> 4 : r[x / 2] & 15];
            else if (mode == 1)
                word = clut[r[x]];
            else if (mode == 2) {
                uint32_t e = static_cast<uint32_t>(r[2 * x] | r[2 * x + 1] << 8);
                word = (e & 31) << 10 | (e & 0x3E0) | (e >> 10 & 31);
            } else
                word = uint32_t{r[3 * x]} >> 3 << 10 | uint32_t{r[3 * x + 1]} >> 3 << 5 |
                       r[3 * x + 2] >> 3;
            uint8_t* o = &rgb[(y * 320 + x) * 3];
            o[0] = level8(word >> 10 & 31), o[1] = level8(word >> 5 & 31), o[2] = level8(word & 31);
        }
    return rgb;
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
