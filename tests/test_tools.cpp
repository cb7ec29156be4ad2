// The companion programs tim2h and tim2png, run as a user runs them: what they print, their exit
// statuses, pic.h through the C compiler, PNG files read back, and failed writes.
#include "helpers.h"

#include "io/pngfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <png.h>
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

// No file name: one LF line on standard error in the tool's words, nothing on standard output.
TEST(Tools, UsageText)
{
    temp_dir dir;
    for (const char* tool : {"tim2h", "tim2png"}) {
        run_result r = run_program({bin(std::string("tools/") + tool)}, {}, "/dev/null", 20,
                                   dir.path, dir.file("err"));
        EXPECT_EQ(r.status, 2) << tool;
        EXPECT_EQ(r.out, "") << tool;
        std::vector<uint8_t> err = read_file(dir.file("err"));
        EXPECT_EQ(std::string(err.begin(), err.end()),
                  std::string(tool) +
                      (std::string(tool) == "tim2h" ? ": missing FILE.TIM" : ": missing FILE") +
                      " (see --help)\n");
    }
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
         " : couldn't write pic.h [a folder]",                                                    " : couldn't write F.png"      },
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
        // tim2png writes over a PNG only, tim2h over a header it wrote.
        std::string old = "int width = 1;\r\n" + OLD;
        if (png) {
            ASSERT_TRUE(pngfile_save_rgb(
                dir.file(target), 1, 1,
                [](void*, uint32_t, uint8_t* rgb) { rgb[0] = rgb[1] = rgb[2] = 9; }, nullptr));
            old = text_of(dir.file(target));
        } else {
            write_text(dir.file(target), old);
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
// The default and --best hold the same picture; --best's file is never the larger.
TEST(Tools, PngHoldsThePicture)
{
    for (const picture& p : pictures()) {
        temp_dir dir;
        write_file(dir.file("T.TIM"), tim_encode(p.tim));
        std::vector<uint8_t> made[2];
        for (int best = 0; best < 2; best++) {
            std::string how = std::string(p.name) + (best ? " --best" : " by default");
            std::vector<std::string> argv = {bin("tools/tim2png"), "T.TIM", "out.png"};
            if (best)
                argv.insert(argv.begin() + 1, "--best");
            run_result r = run_program(argv, {}, "/dev/null", 20, dir.path);
            ASSERT_EQ(r.status, 0) << how << "\n" << r.out;
            made[best] = read_file(dir.file("out.png"));
            uint32_t w = 0, h = 0;
            std::vector<uint8_t> rgb;
            ASSERT_TRUE(pngfile_load_rgb(dir.file("out.png"), &w, &h, &rgb)) << how;
            ASSERT_EQ(w, p.width) << how;
            ASSERT_EQ(h, p.height) << how;
            for (size_t i = 0; i < p.px.size(); i++) {
                uint8_t want[3] = {level8(p.px[i].r), level8(p.px[i].g), level8(p.px[i].b)};
                if (!p.rgb8.empty())
                    std::copy_n(p.rgb8.begin() + static_cast<std::ptrdiff_t>(3 * i), 3, want);
                ASSERT_TRUE(
                    std::equal(want, want + 3, rgb.begin() + static_cast<std::ptrdiff_t>(3 * i)))
                    << how << ": pixel " << i % w << "," << i / w << " is " << int(rgb[3 * i])
                    << " " << int(rgb[3 * i + 1]) << " " << int(rgb[3 * i + 2]) << ", not "
                    << int(want[0]) << " " << int(want[1]) << " " << int(want[2]);
            }
        }
        EXPECT_LE(made[1].size(), made[0].size()) << p.name;
    }
}

// --- tim2png: what the PNG keeps ----------------------------------------------------------------

namespace {

// A PNG as libpng reads it without any transform: the header, raw rows, PLTE, tRNS and the text
// chunks before IDAT (and how many came after it).
struct png_raw {
    bool ok = false;
    uint32_t width = 0, height = 0;
    int color_type = -1, bit_depth = 0;
    std::vector<std::vector<uint8_t>> rows;
    std::vector<uint8_t> plte; // RGB triples
    bool has_trns = false;
    std::vector<uint8_t> trns;
    std::vector<std::string> keys, texts;
    std::vector<int> compression;
    int texts_after_idat = 0;
};

png_raw read_png(const std::string& path)
{
    png_raw r;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return r;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png), end = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, &end);
        std::fclose(f);
        r.ok = false;
        return r;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    r.width = png_get_image_width(png, info);
    r.height = png_get_image_height(png, info);
    r.color_type = png_get_color_type(png, info);
    r.bit_depth = png_get_bit_depth(png, info);
    png_colorp plte = nullptr;
    int n = 0;
    if (png_get_PLTE(png, info, &plte, &n))
        for (int i = 0; i < n; i++)
            r.plte.insert(r.plte.end(), {plte[i].red, plte[i].green, plte[i].blue});
    png_bytep trns = nullptr;
    if (png_get_tRNS(png, info, &trns, &n, nullptr)) {
        r.has_trns = true;
        r.trns.assign(trns, trns + n);
    }
    png_textp text = nullptr;
    n = png_get_text(png, info, &text, nullptr);
    for (int i = 0; i < n; i++) {
        r.keys.push_back(text[i].key);
        r.texts.emplace_back(text[i].text, text[i].text_length);
        r.compression.push_back(text[i].compression);
    }
    size_t row_bytes = png_get_rowbytes(png, info);
    for (uint32_t y = 0; y < r.height; y++) {
        r.rows.emplace_back(row_bytes);
        png_read_row(png, r.rows.back().data(), nullptr);
    }
    png_read_end(png, end);
    r.texts_after_idat = png_get_text(png, end, &text, nullptr);
    png_destroy_read_struct(&png, &info, &end);
    std::fclose(f);
    r.ok = true;
    return r;
}

// The index of pixel x in a raw indexed row: PNG packs the leftmost pixel into the high bits.
unsigned png_index(const png_raw& p, uint32_t x, uint32_t y)
{
    if (p.bit_depth == 8)
        return p.rows[y][x];
    return (p.rows[y][x / 2] >> (x % 2 ? 0 : 4)) & 15;
}

// The alpha of a stored 16-bit word in each mode.
uint8_t want_alpha(uint16_t w, const std::string& mode)
{
    if (w == 0)
        return 0;
    bool stp = w & 0x8000;
    if (mode == "semi")
        return stp ? 128 : 255;
    return stp && (w & 0x7FFF) ? 254 : 255;
}

// A stored word's 8-bit channels: red in bits 0-4.
std::vector<uint8_t> want_rgb(uint16_t w)
{
    return {level8(w & 31u), level8(w >> 5 & 31u), level8(w >> 10 & 31u)};
}

std::string hex_words(const std::vector<uint16_t>& words, size_t count)
{
    std::string s;
    char b[8];
    for (size_t i = 0; i < count; i++) {
        std::snprintf(b, sizeof b, "%04x", i < words.size() ? words[i] : 0);
        s += b;
    }
    return s;
}

// 4-bit, 8 x 2, three palettes of 16 in a 16 x 3 CLUT block. Palette 0 holds 0x0000, 0x8000,
// STP with a colour and plain colours; the pixels use all 16 indexes.
tim_image three_palettes()
{
    tim_image t;
    t.flags = 8 | 0;
    t.clut_dx = 0, t.clut_dy = 480, t.clut_w = 16, t.clut_h = 3;
    for (unsigned i = 0; i < 48; i++)
        t.clut.push_back(i == 0   ? 0x0000
                         : i == 1 ? 0x8000
                                  : tim_entry(i % 32, (i * 5 + 3) % 32, 31 - i % 29, i % 3 == 2));
    t.pic_dx = 640, t.pic_dy = 0, t.w_units = 2, t.h = 2;
    t.data = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
    return t;
}

std::vector<unsigned> indexes4(const tim_image& t)
{
    std::vector<unsigned> ix;
    for (uint8_t b : t.data)
        ix.insert(ix.end(), {b & 15u, unsigned{b} >> 4});
    return ix;
}

// 8-bit, 4 x 2, a 256 x 2 CLUT block holding 356 entries: palette 1 is 100 entries short.
tim_image two_palettes()
{
    tim_image t;
    t.flags = 8 | 1;
    t.clut_dx = 256, t.clut_dy = 481, t.clut_w = 256, t.clut_h = 2;
    for (unsigned i = 0; i < 356; i++)
        t.clut.push_back(tim_entry(i % 32, i / 8 % 32, (i * 7) % 32, i % 7 == 0));
    t.pic_dx = 320, t.pic_dy = 8, t.w_units = 2, t.h = 2;
    t.data = {0, 255, 99, 100, 1, 128, 200, 17};
    return t;
}

// 15-bit, 4 x 2, with a CLUT block of two entries beside it.
const std::vector<uint16_t> WORDS15 = {
    0x0000, 0x8000, 0x801F, 0x7FFF, 0x7C00, tim_entry(1, 2, 3), tim_entry(4, 5, 6, true), 0xFFFF};
tim_image direct15()
{
    tim_image t;
    t.flags = 8 | 2;
    t.clut_dx = 16, t.clut_dy = 500, t.clut_w = 2, t.clut_h = 1;
    t.clut = {0xBEEF, 0x0123};
    t.pic_dx = 512, t.pic_dy = 256, t.w_units = 4, t.h = 2;
    t.data = tim_pack15(WORDS15);
    return t;
}

run_result tim2png(const std::vector<std::string>& args, const std::string& cwd)
{
    std::vector<std::string> argv = {bin("tools/tim2png")};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, {}, "/dev/null", 20, cwd);
}

// Runs a tool with its standard error joined to its standard output.
run_result run_both(const std::string& tool, const std::vector<std::string>& args,
                    const std::string& cwd)
{
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", bin(tool)};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, {}, "/dev/null", 20, cwd);
}

// The text chunk: the one "TIM" chunk before IDAT, tEXt up to 1024 bytes and zTXt past them.
void expect_text(const png_raw& p, const std::string& want, const std::string& where)
{
    ASSERT_EQ(p.keys, std::vector<std::string>{"TIM"}) << where;
    EXPECT_EQ(p.texts[0], want) << where;
    EXPECT_EQ(p.compression[0],
              want.size() > 1024 ? PNG_TEXT_COMPRESSION_zTXt : PNG_TEXT_COMPRESSION_NONE)
        << where;
    EXPECT_EQ(p.texts_after_idat, 0) << where;
}

} // namespace

// Palette pictures: the indexes exactly as in the file, PLTE the chosen palette up to the
// highest index a pixel uses (a short palette's missing entries 0x0000), tRNS from the alpha
// mode, and the header record with every CLUT entry the file holds; a colour at several
// indices records which one each pixel uses (dups).
TEST(Tim2png, IndexedPngsKeepIndexesAndShowTheChosenPalette)
{
    const struct {
        const char* what;
        tim_image tim;
        std::vector<std::string> args;
        unsigned palette;
        std::string alpha;
        std::string head; // the text up to palette=
        std::string tail; // the text after clutdata
    } rows[] = {
        {"4-bit, default",
         three_palettes(),
         {},
         0, "black",
         "id=0x00000010\nflag=0x00000008\nclut=0,480,16,3\npixels=640,0,2,2\n",                 ""                                           },
        {"4-bit, palette 1",
         three_palettes(),
         {"--clut", "1"},
         1, "black",
         "id=0x00000010\nflag=0x00000008\nclut=0,480,16,3\npixels=640,0,2,2\n",                 ""                                           },
        {"4-bit, palette 2 semi",
         three_palettes(),
         {"--clut", "2", "--alpha", "semi"},
         2, "semi",
         "id=0x00000010\nflag=0x00000008\nclut=0,480,16,3\npixels=640,0,2,2\n",                 ""                                           },
        {"4-bit, opaque",
         three_palettes(),
         {"--alpha", "opaque"},
         0, "opaque",
         "id=0x00000010\nflag=0x00000008\nclut=0,480,16,3\npixels=640,0,2,2\n",                 "dups=0:1,1:1,0:14\n"                        },
        {"8-bit, default",
         two_palettes(),
         {},
         0, "black",
         "id=0x00000010\nflag=0x00000009\nclut=256,481,256,2\nclutlen=724\npixels=320,8,2,2\n", ""                                           },
        {"8-bit, short palette",
         two_palettes(),
         {"--clut", "1", "--alpha", "semi"},
         1, "semi",
         "id=0x00000010\nflag=0x00000009\nclut=256,481,256,2\nclutlen=724\npixels=320,8,2,2\n", "dups=0:1,156:1,0:1,1:1,0:1,29:1,101:1,0:1\n"},
    };
    for (const auto& row : rows) {
        temp_dir dir;
        write_file(dir.file("T.TIM"), tim_encode(row.tim));
        std::vector<std::string> args = row.args;
        args.insert(args.end(), {"T.TIM", "out.png"});
        run_result r = tim2png(args, dir.path);
        ASSERT_EQ(r.status, 0) << row.what << "\n" << r.out;
        png_raw p = read_png(dir.file("out.png"));
        ASSERT_TRUE(p.ok) << row.what;
        bool four = (row.tim.flags & 7) == 0;
        unsigned size = four ? 16 : 256;
        EXPECT_EQ(p.color_type, PNG_COLOR_TYPE_PALETTE) << row.what;
        EXPECT_EQ(p.bit_depth, four ? 4 : 8) << row.what;
        uint32_t w = four ? 4u * row.tim.w_units : 2u * row.tim.w_units;
        ASSERT_EQ(p.width, w) << row.what;
        ASSERT_EQ(p.height, row.tim.h) << row.what;
        std::vector<unsigned> ix =
            four ? indexes4(row.tim)
                 : std::vector<unsigned>(row.tim.data.begin(), row.tim.data.end());
        for (uint32_t y = 0; y < p.height; y++)
            for (uint32_t x = 0; x < p.width; x++)
                EXPECT_EQ(png_index(p, x, y), ix[y * w + x]) << row.what << " at " << x << "," << y;
        std::vector<uint8_t> plte, trns;
        for (unsigned i = 0; i < size; i++) {
            size_t at = row.palette * size + i;
            uint16_t word = at < row.tim.clut.size() ? row.tim.clut[at] : 0;
            auto c = want_rgb(word);
            plte.insert(plte.end(), c.begin(), c.end());
            trns.push_back(want_alpha(word, row.alpha));
        }
        unsigned top = *std::max_element(ix.begin(), ix.end());
        plte.resize(3 * (top + 1));
        trns.resize(top + 1);
        EXPECT_EQ(p.plte, plte) << row.what;
        EXPECT_EQ(p.has_trns, row.alpha != "opaque") << row.what;
        if (row.alpha != "opaque") {
            // Trailing 255s are left out.
            while (!trns.empty() && trns.back() == 255)
                trns.pop_back();
            EXPECT_EQ(p.trns, trns) << row.what;
        }
        std::string text =
            row.head + "palette=" + std::to_string(row.palette) + "\nalpha=" + row.alpha +
            "\nclutdata=" + hex_words(row.tim.clut, row.tim.clut.size()) + "\n" + row.tail;
        expect_text(p, text, row.what);
    }
}

// 15-bit pictures keep their STP bits as alpha (RGBA; RGB when opaque), 24-bit pictures their
// 8-bit channels (RGB whatever the alpha mode); a CLUT beside either is recorded whole.
TEST(Tim2png, DirectColourPngsAreExact)
{
    const std::string head15 = "id=0x00000010\nflag=0x0000000a\nclut=16,500,2,1\n"
                               "pixels=512,256,4,2\n";
    const std::string data15 = "clutdata=beef0123\n";
    for (std::string alpha : {"black", "semi", "opaque"}) {
        temp_dir dir;
        write_file(dir.file("T.TIM"), tim_encode(direct15()));
        run_result r = tim2png({"--alpha", alpha, "T.TIM", "out.png"}, dir.path);
        ASSERT_EQ(r.status, 0) << alpha << "\n" << r.out;
        png_raw p = read_png(dir.file("out.png"));
        ASSERT_TRUE(p.ok) << alpha;
        bool rgba = alpha != "opaque";
        EXPECT_EQ(p.color_type, rgba ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB) << alpha;
        EXPECT_EQ(p.bit_depth, 8) << alpha;
        ASSERT_EQ(p.width, 4u);
        ASSERT_EQ(p.height, 2u);
        for (size_t i = 0; i < WORDS15.size(); i++) {
            std::vector<uint8_t> want = want_rgb(WORDS15[i]);
            if (rgba)
                want.push_back(want_alpha(WORDS15[i], alpha));
            size_t n = want.size();
            auto at = p.rows[i / 4].begin() + static_cast<std::ptrdiff_t>(i % 4 * n);
            EXPECT_EQ(std::vector<uint8_t>(at, at + static_cast<std::ptrdiff_t>(n)), want)
                << alpha << " pixel " << i << " word " << WORDS15[i];
        }
        // As RGB the STP bits are a mask of runs: clear 1, set 2, clear 3, set 2.
        expect_text(p,
                    head15 + "alpha=" + alpha + "\n" + data15 +
                        (alpha == "opaque" ? "stp=1,2,3,2\n" : ""),
                    alpha);
    }

    picture p24 = pic24();
    for (std::string alpha : {"black", "semi"}) {
        temp_dir dir;
        write_file(dir.file("T.TIM"), tim_encode(p24.tim));
        run_result r = tim2png({"--alpha", alpha, "T.TIM", "out.png"}, dir.path);
        ASSERT_EQ(r.status, 0) << alpha << "\n" << r.out;
        png_raw p = read_png(dir.file("out.png"));
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(p.color_type, PNG_COLOR_TYPE_RGB) << alpha;
        std::vector<uint8_t> got;
        for (const auto& row : p.rows)
            got.insert(got.end(), row.begin(), row.end());
        EXPECT_EQ(got, p24.rgb8) << alpha;
        // Each row's two spare bytes, as stored.
        expect_text(p,
                    "id=0x00000010\nflag=0x00000003\npixels=0,0,4,3\nalpha=" + alpha +
                        "\nspare=ff00ff00ff00\n",
                    alpha);
    }
}

// The whole first word and the flag word as stored, junk bits included; clutdata even for a
// single palette that the PLTE shows whole (the PLTE cannot hold an STP bit without a colour).
TEST(Tim2png, HeaderWordsAsStored)
{
    tim_image t = pic4().tim;
    t.version = 0x7F, t.flags = 0xA5F00008;
    t.clut_dx = 48, t.clut_dy = 511;
    t.pic_dx = 1008, t.pic_dy = 500;
    std::vector<uint8_t> bytes = tim_encode(t);
    bytes[2] = 0xCD, bytes[3] = 0xAB; // the upper half of the first word
    temp_dir dir;
    write_file(dir.file("T.TIM"), bytes);
    run_result r = tim2png({"T.TIM", "out.png"}, dir.path);
    ASSERT_EQ(r.status, 0) << r.out;
    png_raw p = read_png(dir.file("out.png"));
    ASSERT_TRUE(p.ok);
    expect_text(p,
                "id=0xabcd7f10\nflag=0xa5f00008\nclut=48,511,16,1\npixels=1008,500,2,3\n"
                "palette=0\nalpha=black\nclutdata=" +
                    hex_words(t.clut, t.clut.size()) + "\n",
                "junk bits");
}

// --all-cluts: one PNG per palette, STEM_clutN.png, beside the input or in -o DIR (made when
// missing); a picture without palettes gets its one PNG.
TEST(Tim2png, AllCluts)
{
    temp_dir dir;
    fs::create_directory(dir.file("in"));
    write_file(dir.file("in/sprite.tim"), tim_encode(three_palettes()));
    write_file(dir.file("in/sky.tim"), tim_encode(direct15()));
    for (bool to_dir : {false, true}) {
        std::vector<std::string> args = {"--all-cluts", "in/sprite.tim", "in/sky.tim"};
        if (to_dir)
            args.insert(args.begin(), {"-o", "out/new"});
        run_result r = tim2png(args, dir.path);
        ASSERT_EQ(r.status, 0) << r.out;
        std::string where = to_dir ? "out/new" : "in";
        std::vector<std::string> want = {"sky.png", "sprite_clut0.png", "sprite_clut1.png",
                                         "sprite_clut2.png"};
        if (!to_dir)
            want.insert(want.end(), {"sky.tim", "sprite.tim"});
        std::sort(want.begin(), want.end());
        ASSERT_EQ(names(dir.file(where)), want) << where;
        for (unsigned n = 0; n < 3; n++) {
            png_raw p = read_png(dir.file(where + "/sprite_clut" + std::to_string(n) + ".png"));
            ASSERT_TRUE(p.ok);
            ASSERT_EQ(p.plte.size(), 48u);
            for (unsigned i = 0; i < 16; i++)
                EXPECT_EQ(std::vector<uint8_t>(p.plte.begin() + 3 * i, p.plte.begin() + 3 * i + 3),
                          want_rgb(three_palettes().clut[16 * n + i]))
                    << where << " palette " << n << " entry " << i;
            EXPECT_NE(p.texts[0].find("\npalette=" + std::to_string(n) + "\n"), std::string::npos);
        }
        EXPECT_NE(r.out.find(crlf(" : " + where + "/sprite_clut2.png written\n")),
                  std::string::npos)
            << r.out;
    }
}

// Several inputs: each PNG beside its input, the inputs as they were; a failed input fails the
// run, and the others are still written.
TEST(Tim2png, SeveralInputs)
{
    temp_dir dir;
    std::vector<uint8_t> a = tim_encode(three_palettes()), b = tim_encode(direct15());
    write_file(dir.file("a.tim"), a);
    write_file(dir.file("b.tim"), b);
    run_result r = tim2png({"a.tim", "b.tim"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(dir.file("a.tim")), a);
    EXPECT_EQ(read_file(dir.file("b.tim")), b);
    EXPECT_EQ(names(dir.path), (std::vector<std::string>{"a.png", "a.tim", "b.png", "b.tim"}));
    EXPECT_EQ(read_png(dir.file("a.png")).color_type, PNG_COLOR_TYPE_PALETTE);
    EXPECT_EQ(read_png(dir.file("b.png")).color_type, PNG_COLOR_TYPE_RGBA);

    // Missing, not a TIM, nothing to export: each says so; the good ones are written.
    tim_image empty = direct15();
    empty.h = 0, empty.data.clear();
    write_file(dir.file("e.tim"), tim_encode(empty));
    write_text(dir.file("t.txt"), "not a picture\n");
    fs::remove(dir.file("a.png"));
    fs::remove(dir.file("b.png"));
    r = tim2png({"a.tim", "none.tim", "t.txt", "e.tim", "b.tim"}, dir.path);
    EXPECT_EQ(r.status, 1);
    for (const char* line : {" : couldn't open TIMfile [none.tim]\n", " : not a TIM file [t.txt]\n",
                             " : nothing to export\n", " : a.png written\n", " : b.png written\n"})
        EXPECT_NE(r.out.find(crlf(line)), std::string::npos) << line << r.out;
    EXPECT_EQ(names(dir.path),
              (std::vector<std::string>{"a.png", "a.tim", "b.png", "b.tim", "e.tim", "t.txt"}));
}

// Never over an input, never over an existing file that is not a PNG, never twice in one run;
// an existing PNG is replaced.
TEST(Tim2png, WritesOverNothingButAPng)
{
    std::vector<uint8_t> tim = tim_encode(pic4().tim);
    const struct {
        const char* what;
        std::vector<std::string> tims;  // TIM files made first
        std::vector<std::string> texts; // text files made first
        std::vector<std::string> args;
        int status;
        const char* line;
        const char* changed; // the file written, or null
    } rows[] = {
        {"an input named .png",
         {"a.tim", "x.png"},
         {},
         {"a.tim", "x.png", "a.tim"},
         1, " : couldn't write x.png [an input]\n",
         nullptr  },
        {"OUT is the input",
         {"x.png"},
         {},
         {"x.png", "x.png"},
         1, " : couldn't write x.png [an input]\n",
         nullptr  },
        {"OUT is a text file",
         {"a.tim"},
         {"notes.png"},
         {"a.tim", "notes.png"},
         1, " : couldn't write notes.png [not a PNG file]\n",
         nullptr  },
        {"beside it a text file",
         {"a.tim"},
         {"a.png"},
         {"a.tim"},
         1, " : couldn't write a.png [not a PNG file]\n",
         nullptr  },
        {"two inputs, one name",
         {"a.tim", "a.TIM"},
         {},
         {"a.tim", "a.TIM"},
         1, " : couldn't write a.png [written for another input]\n",
         "a.png"  },
        {"one PNG, two spellings",
         {"a.tim", "a.TIM"},
         {},
         {"a.tim", "./a.TIM"},
         1, " : couldn't write ./a.png [written for another input]\n",
         "a.png"  },
        {"OUT is an old PNG",
         {"a.tim"},
         {},
         {"a.tim", "old.PNG"},
         0, " : old.PNG written\n",
         "old.PNG"},
    };
    for (const auto& row : rows) {
        temp_dir dir;
        for (const auto& n : row.tims)
            write_file(dir.file(n), tim);
        for (const auto& n : row.texts)
            write_text(dir.file(n), OLD);
        if (std::string(row.what) == "OUT is an old PNG") {
            ASSERT_TRUE(pngfile_save_rgb(
                dir.file("old.PNG"), 1, 1,
                [](void*, uint32_t, uint8_t* rgb) { rgb[0] = rgb[1] = rgb[2] = 1; }, nullptr));
        }
        std::map<std::string, std::vector<uint8_t>> before;
        for (const auto& n : names(dir.path))
            before[n] = read_file(dir.file(n));
        run_result r = tim2png(row.args, dir.path);
        EXPECT_EQ(r.status, row.status) << row.what << "\n" << r.out;
        EXPECT_NE(r.out.find(crlf(row.line)), std::string::npos) << row.what << "\n" << r.out;
        for (const auto& [n, bytes] : before)
            if (!row.changed || n != row.changed) {
                EXPECT_EQ(read_file(dir.file(n)), bytes) << row.what << ": " << n << " changed";
            }
        if (row.changed) {
            EXPECT_EQ(read_png(dir.file(row.changed)).color_type, PNG_COLOR_TYPE_PALETTE)
                << row.what;
        }
    }
}

// Each option's errors: a wrong option or value is one line in tim2png's words and exits 2, a
// palette that does not exist says so and exits 1; nothing is written either way.
TEST(Tim2png, OptionErrors)
{
    const struct {
        std::vector<std::string> args;
        int status;
        const char* says;
    } rows[] = {
        {{"--bogus", "p4.tim"},                    2, "(see --help)\n"                              },
        {{"--clut", "x", "p4.tim"},                2, "(see --help)\n"                              },
        {{"--clut", "-1", "p4.tim"},               2, "(see --help)\n"                              },
        {{"--alpha", "grey", "p4.tim"},            2, "(see --help)\n"                              },
        {{"--alpha"},                              2, "(see --help)\n"                              },
        {{"--clut", "1", "--all-cluts", "p4.tim"}, 2, "(see --help)\n"                              },
        {{"--all-cluts", "p4.tim", "x.png"},       2, "(see --help)\n"                              },
        {{"-o", "d", "p4.tim", "x.png"},           2, "(see --help)\n"                              },
        {{"--clut", "3", "p4.tim"},                1, " : no palette 3 [3 palettes]\r\n"            },
        {{"--clut", "2", "p8.tim", "x.png"},       1, " : no palette 2 [2 palettes]\r\n"            },
        {{"--clut", "0", "p15.tim"},               1, " : no palette 0 [0 palettes]\r\n"            },
        {{"-o", "p4.tim/sub", "p8.tim"},           1, " : couldn't make the folder [p4.tim/sub]\r\n"},
    };
    for (const auto& row : rows) {
        temp_dir dir;
        write_file(dir.file("p4.tim"), tim_encode(three_palettes()));
        write_file(dir.file("p8.tim"), tim_encode(two_palettes()));
        write_file(dir.file("p15.tim"), tim_encode(direct15()));
        auto before = names(dir.path);
        run_result r = run_both("tools/tim2png", row.args, dir.path);
        std::string what;
        for (const auto& a : row.args)
            what += a + " ";
        EXPECT_EQ(r.status, row.status) << what << "\n" << r.out;
        EXPECT_NE(r.out.find(row.says), std::string::npos) << what << "\n" << r.out;
        EXPECT_EQ(names(dir.path), before) << what;
    }
}

TEST(Tim2png, HelpAndVersion)
{
    for (const char* tool : {"tools/tim2png", "tools/tim2h"}) {
        bool png = std::string(tool) == "tools/tim2png";
        for (const char* opt : {"-h", "--help"}) {
            run_result r = run_program({bin(tool), opt});
            EXPECT_EQ(r.status, 0) << tool << " " << opt;
            std::vector<std::string> options = {"--help", "--version", "--clut"};
            if (png)
                options.insert(options.end(),
                               {"--output-dir", "--all-cluts", "--alpha", "--quiet", "-o", "-q"});
            for (const auto& o : options)
                EXPECT_NE(r.out.find(o), std::string::npos) << tool << " lacks " << o;
        }
        for (const char* opt : {"-V", "--version"}) {
            run_result r = run_program({bin(tool), opt});
            EXPECT_EQ(r.status, 0) << tool << " " << opt;
            EXPECT_EQ(r.out, std::string(png ? "tim2png" : "tim2h") + " 1.0\n") << tool;
        }
    }
}

// A file whose first byte is not 10h, or an empty one, is no TIM to the tools: one line, status
// 1, nothing written; the viewer still shows whatever it is given.
TEST(Tools, NotATimFile)
{
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } rows[] = {
        {"empty",  {}                                              },
        {"a PNG",  {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0}},
        {"text",   {'h', 'e', 'l', 'l', 'o', '\n'}                 },
        {"ID 11h", {0x11, 0, 0, 0, 2, 0, 0, 0, 14, 0, 0, 0}        },
    };
    for (const auto& row : rows)
        for (const char* tool : {"tools/tim2h", "tools/tim2png"}) {
            temp_dir dir;
            write_file(dir.file("X.TIM"), row.bytes);
            run_result r = run_program({bin(tool), "X.TIM"}, {}, "/dev/null", 20, dir.path);
            std::string banner = std::string(tool) == "tools/tim2h" ? "TIM2H" : "TIM2PNG";
            EXPECT_EQ(r.status, 1) << row.what << " " << tool;
            EXPECT_EQ(r.out, crlf("\n " + banner + " V1.0\n\n : not a TIM file [X.TIM]\n"))
                << row.what << " " << tool;
            EXPECT_EQ(names(dir.path), std::vector<std::string>{"X.TIM"})
                << row.what << " " << tool;
            run_result q = run_program({bin("qivo"), "X.TIM"}, {"QIVO_DISPLAY=none"}, "/dev/null",
                                       20, dir.path);
            EXPECT_EQ(q.status, 0) << row.what;
            EXPECT_NE(q.out.find(crlf(" : open TIMfile [X.TIM]\n")), std::string::npos) << row.what;
        }
}

// -q: nothing at all when every PNG is written; otherwise only the failures, each naming its
// file.
TEST(Tim2png, Quiet)
{
    temp_dir dir;
    write_file(dir.file("a.tim"), tim_encode(three_palettes()));
    run_result r = tim2png({"-q", "a.tim", "--all-cluts"}, dir.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(fs::exists(dir.file("a_clut2.png")));

    tim_image mode4;
    mode4.flags = 4, mode4.w_units = 1, mode4.h = 1, mode4.data = {1, 2};
    write_file(dir.file("m.tim"), tim_encode(mode4));
    write_text(dir.file("t.tim"), "text\n");
    r = tim2png({"--quiet", "m.tim", "a.tim", "none.tim", "t.tim", "--clut", "1"}, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, crlf(" : nothing to export [m.tim]\n : couldn't open TIMfile [none.tim]\n"
                          " : not a TIM file [t.tim]\n"));
    EXPECT_EQ(read_png(dir.file("a.png")).texts[0].find("palette=1\n") != std::string::npos, true);
}

// tim2h --clut N: pic.h holds palette N's colour words; without the option, or with 0, it is
// the same file byte for byte.
TEST(Tools, Tim2hChoosesThePalette)
{
    temp_dir dir;
    tim_image t = three_palettes();
    write_file(dir.file("T.TIM"), tim_encode(t));
    std::vector<std::string> pics;
    for (std::vector<std::string> args : {
             std::vector<std::string>{   },
             {  "--clut", "0"},
             { "--clut", "2"}
    }) {
        fs::remove(dir.file("pic.h"));
        args.push_back("T.TIM");
        args.insert(args.begin(), bin("tools/tim2h"));
        run_result r = run_program(args, {}, "/dev/null", 20, dir.path);
        ASSERT_EQ(r.status, 0) << r.out;
        pics.push_back(text_of(dir.file("pic.h")));
    }
    EXPECT_EQ(pics[0], pics[1]);
    std::string want = "int width = 8;\r\nint height = 2;\r\nunsigned short pic[16] = {\r\n";
    std::vector<unsigned> ix = indexes4(t);
    for (size_t i = 0; i < ix.size(); i++) {
        uint16_t w = t.clut[32 + ix[i]];
        unsigned word = (w & 31u) << 10 | (w & 0x3E0u) | (w >> 10 & 31u);
        if (i > 0) // rows 0 and 1 share a line
            want += ',';
        want += std::to_string(word);
    }
    want += "\r\n};\r\n";
    EXPECT_EQ(pics[2], want);

    fs::remove(dir.file("pic.h"));
    run_result r =
        run_program({bin("tools/tim2h"), "--clut", "3", "T.TIM"}, {}, "/dev/null", 20, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(last_line(r.out), " : no palette 3 [3 palettes]\r\n");
    EXPECT_FALSE(fs::exists(dir.file("pic.h")));
}

// --- tim2h for real builds ----------------------------------------------------------------------

namespace {

// The console's word of each pixel: palette pictures the CLUT entry as stored (STP kept),
// 15-bit pictures the file's word, 24-bit ones their 5-bit channels without STP.
std::vector<unsigned> console_words(const picture& p)
{
    std::vector<unsigned> w;
    const std::vector<uint8_t>& d = p.tim.data;
    if ((p.tim.flags & 7) == 0) {
        for (uint8_t b : d)
            w.insert(w.end(), {p.tim.clut[b & 15u], p.tim.clut[b >> 4]});
    } else if ((p.tim.flags & 7) == 1) {
        for (uint8_t b : d)
            w.push_back(p.tim.clut[b]);
    } else if ((p.tim.flags & 7) == 2) {
        for (size_t i = 0; i + 1 < d.size(); i += 2)
            w.push_back(unsigned{d[i]} | unsigned{d[i + 1]} << 8);
    } else {
        for (rgb5 c : p.px)
            w.push_back(tim_entry(c.r, c.g, c.b));
    }
    return w;
}

run_result tim2h(const std::vector<std::string>& args, const std::string& cwd,
                 const std::string& stdin_path = "/dev/null", const std::string& err = "")
{
    std::vector<std::string> argv = {bin("tools/tim2h")};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, {}, stdin_path, 20, cwd, err);
}

} // namespace

// Headers made with --name and --static go into one C program side by side, every pixel mode
// in the screen's words, in the console's words and as the file's own bytes, and hold what the
// TIM holds.
TEST(Tim2h, NamedStaticHeadersGoIntoOneProgram)
{
    temp_dir dir;
    std::string includes, prints, want;
    int n = 0;
    for (const picture& p : pictures()) {
        // Appended rather than "T" + to_string(n): g++ 12 warns falsely (-Wrestrict) on that.
        std::string tim = "T";
        tim += std::to_string(n);
        tim += ".tim";
        write_file(dir.file(tim), tim_encode(p.tim));
        for (const char* kind : {"screen", "console", "raw"}) {
            std::string sym = std::string(kind) + "_" + std::to_string(n);
            std::vector<std::string> args = {"--name", sym, "--static", "-o", sym + ".h"};
            if (kind[0] != 's')
                args.push_back(kind[0] == 'c' ? "--console" : "--raw");
            args.push_back(tim);
            run_result r = tim2h(args, dir.path);
            ASSERT_EQ(r.status, 0) << sym << "\n" << r.out;
            EXPECT_EQ(last_line(r.out), " : " + sym + ".h written\r\n");
            // Each header included twice: the guard keeps the second out.
            includes += "#include \"" + sym + ".h\"\n#include \"" + sym + ".h\"\n";
            std::string count = "sizeof " + sym + " / sizeof " + sym + "[0]";
            if (kind[0] == 'r') {
                prints += "    printf(\"%d %lu\\n\", " + sym + "_length, (unsigned long)(" + count +
                          "));\n";
                std::vector<uint8_t> bytes = tim_encode(p.tim);
                want += std::to_string(bytes.size()) + " " + std::to_string(bytes.size()) + "\n";
                for (uint8_t b : bytes)
                    want += std::to_string(b) + "\n";
            } else {
                prints += "    printf(\"%d %d %lu\\n\", " + sym + "_width, " + sym +
                          "_height, (unsigned long)(" + count + "));\n";
                want += std::to_string(p.width) + " " + std::to_string(p.height) + " " +
                        std::to_string(p.px.size()) + "\n";
                if (kind[0] == 's')
                    for (rgb5 c : p.px)
                        want += std::to_string(colour_word(c)) + "\n";
                else
                    for (unsigned w : console_words(p))
                        want += std::to_string(w) + "\n";
            }
            prints += "    for (i = 0; i < " + count + "; i++)\n        printf(\"%u\\n\", " +
                      "(unsigned)" + sym + "[i]);\n";
        }
        n++;
    }
    write_text(dir.file("check.c"), "#include <stdio.h>\n" + includes +
                                        "int main(void)\n{\n    unsigned long i;\n" + prints +
                                        "    return 0;\n}\n");
    run_result cc = run_program(
        {"/bin/sh", "-c", "cc -std=c99 -pedantic -Wall -Wextra -Werror -o check check.c 2>&1"}, {},
        "/dev/null", 60, dir.path);
    ASSERT_EQ(cc.status, 0) << cc.out;
    run_result out = run_program({dir.file("check")});
    EXPECT_EQ(out.status, 0);
    EXPECT_TRUE(out.out == want) << "the headers do not hold the pictures";
}

// The first lines of each kind of header, and the last: CR LF throughout, the guard only with
// --name, static const only with --static.
TEST(Tim2h, HeaderShapes)
{
    temp_dir dir;
    tim_image t = pic15().tim;
    write_file(dir.file("T.tim"), tim_encode(t));
    const struct {
        std::vector<std::string> args;
        const char* head;
        const char* tail;
    } rows[] = {
        {{},                  "int width = 5;\r\nint height = 4;\r\nunsigned short pic[20] = {\r\n", "\r\n};\r\n"          },
        {{"--static"},
         "static const int width = 5;\r\nstatic const int height = 4;\r\n"
         "static const unsigned short pic[20] = {\r\n",                                              "\r\n};\r\n"          },
        {{"--name", "Sky_2"},
         "#ifndef TIM2H_Sky_2_H\r\n#define TIM2H_Sky_2_H\r\nint Sky_2_width = 5;\r\n"
         "int Sky_2_height = 4;\r\nunsigned short Sky_2[20] = {\r\n",                                "\r\n};\r\n#endif\r\n"},
        {{"--raw"},
         "int length = 60;\r\nunsigned char pic[60] = {\r\n0x10,0x00,0x00,0x00,0x02,0x00,",          "\r\n};\r\n"          },
    };
    for (const auto& row : rows) {
        std::vector<std::string> args = row.args;
        args.push_back("T.tim");
        std::string where = args[0];
        fs::remove(dir.file("pic.h"));
        run_result r = tim2h(args, dir.path);
        ASSERT_EQ(r.status, 0) << where << "\n" << r.out;
        std::string h = text_of(dir.file("pic.h"));
        EXPECT_EQ(h.substr(0, std::string(row.head).size()), row.head) << where;
        EXPECT_GE(h.size(), std::string(row.tail).size()) << where;
        EXPECT_EQ(h.substr(h.size() - std::string(row.tail).size()), row.tail) << where;
        for (size_t i = 0; i < h.size(); i++) {
            if (h[i] == '\n') {
                ASSERT_TRUE(i > 0 && h[i - 1] == '\r') << where << ": a bare LF at " << i;
            }
        }
    }
}

// tim2h writes over a header it wrote, never over its own input, a folder or another file
// (unless --force, which still keeps the input).
TEST(Tim2h, WhatItWritesOver)
{
    std::vector<uint8_t> tim = tim_encode(pic4().tim);
    const std::string TIM_BYTES(tim.begin(), tim.end());
    const struct {
        const char* what;
        const char* existing; // OUT before the run; null: none; "/": a folder; "TIM": the input
        const char* out;
        std::vector<std::string> args;
        int status;
        const char* says;
    } rows[] = {
        {"missing",               nullptr,     "out.h", {"-o", "out.h", "T.tim"}, 0, " : out.h written"                                  },
        {"a header it wrote",
         "int width = 3;\r\nx",                "out.h",
         {"-o", "out.h", "T.tim"},
         0,                                                                          " : out.h written"                                  },
        {"a static named one",
         "static const int a_length = 9;\r\n", "out.h",
         {"-o", "out.h", "T.tim"},
         0,                                                                          " : out.h written"                                  },
        {"a guarded one",
         "#ifndef TIM2H_a_b_H\n",              "out.h",
         {"-o", "out.h", "T.tim"},
         0,                                                                          " : out.h written"                                  },
        {"a hand-written header",
         "/* mine */\nint width;\n",           "out.h",
         {"-o", "out.h", "T.tim"},
         1,                                                                          " : couldn't write out.h [not a header tim2h wrote]"},
        {"a lookalike",
         "int widths = 3;\n",                  "out.h",
         {"-o", "out.h", "T.tim"},
         1,                                                                          " : couldn't write out.h [not a header tim2h wrote]"},
        {"an empty file",
         "",                                   "out.h",
         {"-o", "out.h", "T.tim"},
         1,                                                                          " : couldn't write out.h [not a header tim2h wrote]"},
        {"--force",
         "/* mine */\n",                       "out.h",
         {"--force", "-o", "out.h", "T.tim"},
         0,                                                                          " : out.h written"                                  },
        {"a folder",
         "/",                                  "out.h",
         {"-o", "out.h", "T.tim"},
         1,                                                                          " : couldn't write out.h [a folder]"                },
        {"its input as pic.h",    "TIM",       "pic.h", {"pic.h"},                1, " : couldn't write pic.h [an input]"                },
        {"its input by -o",
         "TIM",                                "out.h",
         {"-o", "./out.h", "out.h"},
         1,                                                                          " : couldn't write ./out.h [an input]"              },
        {"its input, --force",
         "TIM",                                "out.h",
         {"--force", "-o", "out.h", "out.h"},
         1,                                                                          " : couldn't write out.h [an input]"                },
    };
    for (const auto& row : rows) {
        temp_dir dir;
        write_file(dir.file("T.tim"), tim);
        std::string target = dir.file(row.out), before;
        if (row.existing && std::string(row.existing) == "/")
            fs::create_directory(target);
        else if (row.existing)
            write_text(target,
                       before = std::string(row.existing) == "TIM" ? TIM_BYTES : row.existing);
        run_result r = tim2h(row.args, dir.path);
        EXPECT_EQ(r.status, row.status) << row.what << "\n" << r.out;
        EXPECT_EQ(last_line(r.out), std::string(row.says) + "\r\n") << row.what;
        if (row.status == 0) {
            EXPECT_EQ(text_of(target).substr(0, 16), "int width = 8;\r\n") << row.what;
        } else if (fs::is_regular_file(target)) {
            EXPECT_TRUE(text_of(target) == before) << row.what << ": changed";
        }
        for (const std::string& name : names(dir.path))
            EXPECT_NE(name[0], '.') << row.what << ": a temporary left: " << name;
    }
}

// "-" is standard input as FILE and standard output as OUT; then the header alone is on
// standard output and the report on standard error. After "--", "-" is the file of that name.
TEST(Tim2h, StandardInputAndOutput)
{
    temp_dir dir;
    write_file(dir.file("T.tim"), tim_encode(pic4().tim));
    ASSERT_EQ(tim2h({"T.tim"}, dir.path).status, 0);
    std::string pic = text_of(dir.file("pic.h"));
    fs::remove(dir.file("pic.h"));

    run_result r = tim2h({"-o", "-", "-"}, dir.path, dir.file("T.tim"), dir.file("err"));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == pic) << "standard output is not the header";
    std::string err = text_of(dir.file("err"));
    EXPECT_EQ(err.substr(0, 15), "\r\n TIM2H V1.0\r\n");
    EXPECT_EQ(last_line(err), " : - written\r\n");
    EXPECT_EQ(err.find(" : open TIMfile [-]\r\n") != std::string::npos, true) << err;
    EXPECT_EQ(names(dir.path), (std::vector<std::string>{"T.tim", "err"}));

    // A pipe as the input, --raw: the bytes arrive whole.
    r = run_program({"/bin/sh", "-c", "cat T.tim | \"$0\" --raw -", bin("tools/tim2h")}, {},
                    "/dev/null", 20, dir.path);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(text_of(dir.file("pic.h")).substr(0, 18),
              "int length = " + std::to_string(fs::file_size(dir.file("T.tim"))) + ";\r\n");

    fs::remove(dir.file("pic.h"));
    fs::copy_file(dir.file("T.tim"), dir.file("-"));
    r = tim2h({"--", "-"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(" : open TIMfile [./-]\r\n"), std::string::npos) << r.out;
    EXPECT_TRUE(text_of(dir.file("pic.h")) == pic);
}
