// The companion programs tim2h and tim2png, run as a user runs them: what they print, their exit
// statuses, pic.h through the C compiler, PNG files read back, and failed writes.
#include "helpers.h"

#include "pc/pngfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;

// 5-bit channels of one pixel, as the picture means them.
struct rgb5 {
    unsigned r, g, b;
};

// A fixture and, worked out here from the bytes written, the picture it holds.
struct picture {
    const char* name;
    tim_image tim;
    uint32_t width, height;
    std::vector<rgb5> px;
    std::vector<uint8_t> rgb8; // 24-bit: the 8-bit channels a PNG keeps
};

// Palette entries with three different channels each, some with bit 15 set, which means nothing.
rgb5 pal_rgb(unsigned i)
{
    return {i * 7 % 32, (i * 3 + 11) % 32, 31 - i % 32};
}

picture pic4()
{
    picture p{"4-bit", {}, 8, 3, {}, {}};
    p.tim.flags = 8 | 0;
    p.tim.clut_w = 16, p.tim.clut_h = 1;
    for (unsigned i = 0; i < 16; i++) {
        rgb5 c = pal_rgb(i);
        p.tim.clut.push_back(tim_entry(c.r, c.g, c.b, i % 3 == 0));
    }
    p.tim.w_units = 2, p.tim.h = 3;
    // Each byte holds two pixels, the left one in the low nibble.
    p.tim.data = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE, 0x0F, 0xE1, 0xD2, 0xC3};
    for (uint8_t b : p.tim.data) {
        p.px.push_back(pal_rgb(b & 15u));
        p.px.push_back(pal_rgb(b >> 4));
    }
    return p;
}

// Larger than the 320 x 200 screen: the export is not cut to it.
picture pic8()
{
    picture p{"8-bit", {}, 332, 202, {}, {}};
    p.tim.flags = 8 | 1;
    p.tim.clut_w = 256, p.tim.clut_h = 1;
    for (unsigned i = 0; i < 256; i++) {
        rgb5 c = pal_rgb(i);
        p.tim.clut.push_back(tim_entry(c.r, c.g, c.b, i % 5 == 0));
    }
    p.tim.w_units = 166, p.tim.h = 202;
    for (unsigned y = 0; y < 202; y++)
        for (unsigned x = 0; x < 332; x++) {
            uint8_t b = static_cast<uint8_t>(x * 7 + y * 13);
            p.tim.data.push_back(b);
            p.px.push_back(pal_rgb(b));
        }
    return p;
}

picture pic15()
{
    picture p{"15-bit", {}, 5, 4, {}, {}};
    p.tim.flags = 2;
    p.tim.w_units = 5, p.tim.h = 4;
    std::vector<uint16_t> words;
    for (unsigned y = 0; y < 4; y++)
        for (unsigned x = 0; x < 5; x++) {
            rgb5 c{x * 6 + y, 31 - x * 3, y * 8 + 1};
            words.push_back(tim_entry(c.r, c.g, c.b, (x + y) % 2 == 1));
            p.px.push_back(c);
        }
    p.tim.data = tim_pack15(words);
    return p;
}

// W = 4: a row is 8 bytes, two pixels of R, G, B and two bytes that are dropped.
picture pic24()
{
    picture p{"24-bit", {}, 2, 3, {}, {}};
    p.tim.flags = 3;
    p.tim.w_units = 4, p.tim.h = 3;
    for (unsigned y = 0; y < 3; y++) {
        for (unsigned x = 0; x < 2; x++) {
            uint8_t r = static_cast<uint8_t>(255 - 40 * x - y),
                    g = static_cast<uint8_t>(64 + 70 * y + x),
                    b = static_cast<uint8_t>(8 * x + 16 * y + 7);
            p.tim.data.insert(p.tim.data.end(), {r, g, b});
            p.px.push_back({unsigned{r} >> 3, unsigned{g} >> 3, unsigned{b} >> 3});
            p.rgb8.insert(p.rgb8.end(), {r, g, b});
        }
        p.tim.data.insert(p.tim.data.end(), {0xFF, 0x00});
    }
    return p;
}

std::vector<picture> pictures()
{
    return {pic4(), pic8(), pic15(), pic24()};
}

unsigned colour_word(rgb5 c)
{
    return c.r << 10 | c.g << 5 | c.b;
}

uint8_t level8(unsigned v5)
{
    return static_cast<uint8_t>(v5 * 8 + v5 / 4);
}

std::string text_of(const std::string& path)
{
    auto b = read_file(path);
    return std::string(b.begin(), b.end());
}

void write_text(const std::string& path, const std::string& s)
{
    write_file(path, std::vector<uint8_t>(s.begin(), s.end()));
}

std::vector<std::string> names(const std::string& dir)
{
    std::vector<std::string> n;
    for (auto& e : fs::directory_iterator(dir))
        n.push_back(e.path().filename().string());
    std::sort(n.begin(), n.end());
    return n;
}

std::string last_line(const std::string& out)
{
    size_t end = out.size() >= 2 ? out.size() - 2 : 0;
    size_t start = out.rfind("\r\n", end == 0 ? 0 : end - 1);
    return out.substr(start == std::string::npos ? 0 : start + 2);
}

// Runs a tool under a file size limit; SIGXFSZ is left at its default, so a tool that does not
// handle the limit dies of it instead of failing cleanly.
run_result run_limited(const std::string& tool, const std::vector<std::string>& args,
                       const std::string& cwd)
{
    std::vector<std::string> argv = {"/bin/sh", "-c", "ulimit -f 1 && exec \"$0\" \"$@\"",
                                     bin(tool)};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, {}, "/dev/null", 20, cwd);
}

const std::string OLD = "old\r\n";

} // namespace

// --- What the programs print --------------------------------------------------------------------

TEST(Tools, WholeOutputOfASuccessfulRun)
{
    temp_dir dir;
    write_file(dir.file("PIC.TIM"), tim_encode(pic15().tim));
    const std::string report =
        "       ID      = 0x10 [16]\n"
        "       Version = 0x00 [0]\n"
        " : FLAG informations\n"
        "       4bit = -         8bit = -   \n"
        "      15bit = TRUE     24bit = -          CTS = direct TRUECOLOR used\n"
        " : PIXEL information [52bytes]\n"
        "         DX =    0        DY =    0\n"
        "      WIDTH =    5    HEIGHT =    4\n";
    run_result h = run_program({bin("tools/tim2h"), "PIC.TIM"}, {}, "/dev/null", 20, dir.path);
    EXPECT_EQ(h.status, 0);
    EXPECT_EQ(h.out,
              crlf("\n TIM2H V1.0\n\n : open TIMfile [PIC.TIM]\n" + report + " : pic.h written\n"));
    run_result p = run_program({bin("tools/tim2png"), "PIC.TIM"}, {}, "/dev/null", 20, dir.path);
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(p.out, crlf("\n TIM2PNG V1.0\n\n : open TIMfile [PIC.TIM]\n" + report +
                          " : PIC.png written\n"));
    EXPECT_EQ(names(dir.path), (std::vector<std::string>{"PIC.TIM", "PIC.png", "pic.h"}));
}

TEST(Tools, UsageText)
{
    run_result h = run_program({bin("tools/tim2h")});
    EXPECT_EQ(h.status, 2);
    EXPECT_EQ(h.out, crlf("\n TIM2H V1.0\n\n Syntax: TIM2H.EXE file.TIM\n"));
    run_result p = run_program({bin("tools/tim2png")});
    EXPECT_EQ(p.status, 2);
    EXPECT_EQ(p.out, crlf("\n TIM2PNG V1.0\n\n Syntax: TIM2PNG.EXE file.TIM [file.PNG]\n"));
}

// The PNG's default name: FILE with its extension replaced, or .png added.
TEST(Tools, PngNames)
{
    const struct {
        std::vector<std::string> args;
        const char* written;
    } rows[] = {
        {{"a.tim"},               "a.png"        },
        {{"noext"},               "noext.png"    },
        {{"sub.d/pic"},           "sub.d/pic.png"},
        {{"two.dots.TIM"},        "two.dots.png" },
        {{".tim"},                ".tim.png"     },
        {{"a.tim", "chosen.PNG"}, "chosen.PNG"   },
    };
    for (const auto& row : rows) {
        temp_dir dir;
        fs::create_directory(dir.file("sub.d"));
        write_file(dir.file(row.args[0]), tim_encode(pic4().tim));
        std::vector<std::string> argv = {bin("tools/tim2png")};
        argv.insert(argv.end(), row.args.begin(), row.args.end());
        run_result r = run_program(argv, {}, "/dev/null", 20, dir.path);
        EXPECT_EQ(r.status, 0) << row.args[0];
        EXPECT_EQ(last_line(r.out), std::string(" : ") + row.written + " written\r\n")
            << row.args[0];
        EXPECT_TRUE(fs::is_regular_file(dir.file(row.written))) << row.written;
    }
}

// Each way of writing nothing: status 1, one line that says why, and no file made or changed.
TEST(Tools, NothingWritten)
{
    tim_image mode4;
    mode4.flags = 4, mode4.w_units = 2, mode4.h = 2, mode4.data.assign(8, 1);
    tim_image no_rows = pic8().tim;
    no_rows.h = 0, no_rows.data.clear();
    tim_image no_columns = pic15().tim;
    no_columns.w_units = 0, no_columns.data.clear();
    // 65535 x 65535 colour words: far past the pixel buffer bound.
    tim_image huge;
    huge.flags = 2, huge.w_units = 65535, huge.h = 65535;
    const struct {
        const char* name;
        std::optional<tim_image> tim; // none: no such file
        std::vector<std::string> png_args;
        const char* why_h;
        const char* why_png;
    } rows[] = {
        {"no such file",                std::nullopt, {}, " : couldn't open TIMfile [T.TIM]",     nullptr                        },
        {"pixel mode 4",                mode4,        {}, " : nothing to export",                 nullptr                        },
        {"no rows",                     no_rows,      {}, " : nothing to export",                 nullptr                        },
        {"no columns",                  no_columns,   {}, " : nothing to export",                 nullptr                        },
        {"no pixel buffer",             huge,         {}, " : not enough memory for the picture", nullptr                        },
        {"target is a folder",
         pic4().tim,
         {"F.png"},
         " : couldn't write pic.h",                                                               " : couldn't write F.png"      },
        {"folder of the PNG is a file",
         pic4().tim,
         {"T.TIM/x.png"},
         nullptr,                                                                                 " : couldn't write T.TIM/x.png"},
    };
    for (const auto& row : rows)
        for (const char* tool : {"tools/tim2h", "tools/tim2png"}) {
            bool png = std::string(tool) == "tools/tim2png";
            const char* why = png ? (row.why_png ? row.why_png : row.why_h) : row.why_h;
            if (!why)
                continue;
            temp_dir dir;
            if (row.tim)
                write_file(dir.file("T.TIM"), tim_encode(*row.tim));
            fs::create_directory(dir.file("pic.h"));
            fs::create_directory(dir.file("F.png"));
            auto before = names(dir.path);
            std::vector<std::string> argv = {bin(tool), "T.TIM"};
            if (png)
                argv.insert(argv.end(), row.png_args.begin(), row.png_args.end());
            run_result r = run_program(argv, {}, "/dev/null", 20, dir.path);
            std::string where = std::string(row.name) + ", " + tool;
            EXPECT_EQ(r.status, 1) << where;
            EXPECT_EQ(last_line(r.out), std::string(why) + "\r\n") << where << "\n" << r.out;
            EXPECT_EQ(names(dir.path), before) << where;
            EXPECT_TRUE(fs::is_empty(dir.file("pic.h"))) << where;
            EXPECT_TRUE(fs::is_empty(dir.file("F.png"))) << where;
        }
}

// A file size limit stops the write half way: the old file stays whole, no temporary file is
// left, and the tool says so and exits 1 rather than being killed by the limit.
TEST(Tools, FailedWriteLeavesTheOldFileIntact)
{
    // Noise, so that pic.h and the PNG are both far over the limit.
    picture p = pic8();
    uint32_t seed = 99;
    for (uint8_t& b : p.tim.data) {
        seed = seed * 1103515245 + 12345;
        b = static_cast<uint8_t>(seed >> 24);
    }
    for (const char* tool : {"tim2h", "tim2png"}) {
        temp_dir dir;
        bool png = std::string(tool) == "tim2png";
        const char* target = png ? "T.png" : "pic.h";
        write_file(dir.file("T.TIM"), tim_encode(p.tim));
        // The fixture must be written before the limit, and be larger than it.
        ASSERT_GT(fs::file_size(dir.file("T.TIM")), 1024u);
        // tim2png writes over a PNG only.
        std::string old = OLD;
        if (png) {
            ASSERT_TRUE(pngfile_save_rgb(
                dir.file(target), 1, 1,
                [](void*, uint32_t, uint8_t* rgb) { rgb[0] = rgb[1] = rgb[2] = 9; }, nullptr));
            old = text_of(dir.file(target));
        } else {
            write_text(dir.file(target), OLD);
        }
        run_result r = run_limited("tools/" + std::string(tool), {"T.TIM"}, dir.path);
        EXPECT_EQ(r.status, 1) << tool << "\n" << r.out;
        EXPECT_EQ(last_line(r.out), " : couldn't write " + std::string(target) + "\r\n") << tool;
        EXPECT_EQ(text_of(dir.file(target)), old) << tool;
        EXPECT_EQ(names(dir.path), (std::vector<std::string>{"T.TIM", target})) << tool;
    }
}

// --- What they write ----------------------------------------------------------------------------

// pic.h compiles as C, declares as many values as width x height, and holds each pixel's
// colour word, for every pixel mode.
TEST(Tools, PicHCompilesAndHoldsThePicture)
{
    temp_dir dir;
    write_text(dir.file("check.c"), "#include <stdio.h>\n"
                                    "#include \"pic.h\"\n"
                                    "int main(void)\n"
                                    "{\n"
                                    "    unsigned long i, n = sizeof pic / sizeof pic[0];\n"
                                    "    printf(\"%d %d %lu\\n\", width, height, n);\n"
                                    "    for (i = 0; i < n; i++)\n"
                                    "        printf(\"%u\\n\", (unsigned)pic[i]);\n"
                                    "    return 0;\n"
                                    "}\n");
    for (const picture& p : pictures()) {
        fs::remove(dir.file("pic.h"));
        fs::remove(dir.file("check"));
        write_file(dir.file("T.TIM"), tim_encode(p.tim));
        run_result r = run_program({bin("tools/tim2h"), "T.TIM"}, {}, "/dev/null", 20, dir.path);
        ASSERT_EQ(r.status, 0) << p.name << "\n" << r.out;
        run_result cc = run_program(
            {"/bin/sh", "-c", "cc -std=c99 -pedantic -Wall -Wextra -Werror -o check check.c 2>&1"},
            {}, "/dev/null", 60, dir.path);
        ASSERT_EQ(cc.status, 0) << p.name << "\n" << cc.out;
        std::string want = std::to_string(p.width) + " " + std::to_string(p.height) + " " +
                           std::to_string(p.px.size()) + "\n";
        for (rgb5 c : p.px)
            want += std::to_string(colour_word(c)) + "\n";
        run_result out = run_program({dir.file("check")});
        EXPECT_EQ(out.status, 0) << p.name;
        EXPECT_TRUE(out.out == want) << p.name << ": pic.h does not hold the picture";
    }
}

// The PNG is the whole picture, each 5-bit channel v as v << 3 | v >> 2, a 24-bit picture's
// channels as stored.
TEST(Tools, PngHoldsThePicture)
{
    for (const picture& p : pictures()) {
        temp_dir dir;
        write_file(dir.file("T.TIM"), tim_encode(p.tim));
        run_result r =
            run_program({bin("tools/tim2png"), "T.TIM", "out.png"}, {}, "/dev/null", 20, dir.path);
        ASSERT_EQ(r.status, 0) << p.name << "\n" << r.out;
        uint32_t w = 0, h = 0;
        std::vector<uint8_t> rgb;
        ASSERT_TRUE(pngfile_load_rgb(dir.file("out.png"), &w, &h, &rgb)) << p.name;
        ASSERT_EQ(w, p.width) << p.name;
        ASSERT_EQ(h, p.height) << p.name;
        for (size_t i = 0; i < p.px.size(); i++) {
            uint8_t want[3] = {level8(p.px[i].r), level8(p.px[i].g), level8(p.px[i].b)};
            if (!p.rgb8.empty())
                std::copy_n(p.rgb8.begin() + static_cast<std::ptrdiff_t>(3 * i), 3, want);
            ASSERT_TRUE(
                std::equal(want, want + 3, rgb.begin() + static_cast<std::ptrdiff_t>(3 * i)))
                << p.name << ": pixel " << i % w << "," << i / w << " is " << int(rgb[3 * i]) << " "
                << int(rgb[3 * i + 1]) << " " << int(rgb[3 * i + 2]) << ", not " << int(want[0])
                << " " << int(want[1]) << " " << int(want[2]);
        }
    }
}
