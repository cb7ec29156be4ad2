// timpal and its palette files: each format's round trip (a TIM exported and imported again is
// the same file), files as GIMP, Aseprite, Paint Shop Pro, Paint.NET and Lospec write them, bad
// files said with their line, the listing, --set, the sheet and preview read back, the
// animation checked by tools no one here wrote (ffprobe counts the frames, ImageMagick reads
// each one back), palette-only TIMs through every tool, and the scan / edit / patch loop with
// ImageMagick recolouring many PNGs in one run.
#include "helpers.h"
#include "lib/palfile.h"
#include "lib/pngimport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>

namespace {

namespace fs = std::filesystem;

std::string text_of(const std::string& path)
{
    std::vector<uint8_t> b = read_file(path);
    return std::string(b.begin(), b.end());
}

std::vector<uint8_t> bytes_of(const std::string& s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

struct ran {
    int status;
    std::string out, err;
};

ran run(const std::string& tool, const std::vector<std::string>& args, const temp_dir& dir)
{
    std::vector<std::string> argv = {bin("tools/" + tool)};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string err = dir.file(".err");
    run_result r = run_program(argv, {}, "/dev/null", 60, dir.path, err);
    ran o{r.status, r.out, fs::exists(err) ? text_of(err) : ""};
    fs::remove(err);
    return o;
}

// A program no one here wrote, run by the shell in dir; fails the test when it is missing.
bool have(const char* program)
{
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

int shell(const std::string& cmd, const temp_dir& dir)
{
    return std::system(("cd '" + dir.path + "' && " + cmd).c_str());
}

// Words of every class: 0x0000, 0x8000, STP on colours, plain colours, white.
std::vector<uint16_t> mixed(size_t n, unsigned seed)
{
    std::vector<uint16_t> w(n);
    for (size_t i = 0; i < n; i++)
        w[i] = static_cast<uint16_t>((i * 2654435761u + seed * 40503u) >> 9);
    w[0] = 0x0000;
    if (n > 3)
        w[1] = 0x8000, w[2] = 0x801F, w[3] = 0x7FFF;
    return w;
}

// What formats without alpha hold: no 0x0000 (but the .act's first), no STP but 0x8000.
std::vector<uint16_t> opaque(std::vector<uint16_t> w, bool first_clear)
{
    for (size_t i = 0; i < w.size(); i++) {
        w[i] &= 0x7FFF;
        if (w[i] == 0)
            w[i] = 0x8000;
    }
    if (first_clear)
        w[0] = 0;
    return w;
}

// A 4-bit TIM of 8 x 2 pixels with a 64 x 1 CLUT (four palettes side by side) at 320,480.
tim_image four_palettes(const std::vector<uint16_t>& clut)
{
    tim_image t;
    t.flags = 8;
    t.clut_dx = 320, t.clut_dy = 480, t.clut_w = 64, t.clut_h = 1, t.clut = clut;
    t.pic_dx = 640, t.pic_dy = 0, t.w_units = 2, t.h = 2;
    t.data = tim_pack4({0, 1, 2, 3, 4, 5, 6, 7, 15, 14, 13, 12, 11, 10, 9, 0});
    return t;
}

// An 8-bit TIM of 4 x 2 pixels, a 256 x 2 CLUT (two palettes, row after row) at 0,490.
tim_image two_palettes(const std::vector<uint16_t>& clut)
{
    tim_image t;
    t.flags = 9;
    t.clut_dx = 0, t.clut_dy = 490, t.clut_w = 256, t.clut_h = 2, t.clut = clut;
    t.pic_dx = 320, t.pic_dy = 0, t.w_units = 2, t.h = 2;
    t.data = {0, 1, 2, 3, 255, 254, 128, 0};
    return t;
}

pal_file parsed(pal_format f, const std::string& text)
{
    pal_file p;
    std::string error;
    EXPECT_TRUE(
        pal_parse(f, reinterpret_cast<const uint8_t*>(text.data()), text.size(), &p, &error))
        << PAL_FORMAT_EXTS[f] << ": " << error;
    return p;
}

} // namespace

// Every text format written and read back by the library: the words each format can hold come
// back exactly (all of them for .txt and both kinds of .gpl), a colour by the editor rule.
TEST(PalFile, EachFormatGivesItsWordsBack)
{
    // .gpl's names record the words; the .act's transparent index is entry 0.
    const std::vector<uint16_t> all = mixed(256, 7), act_all = opaque(all, true),
                                rgb_all = opaque(all, false), sixteen = mixed(16, 3),
                                act_five = opaque(mixed(5, 2), false);
    const struct {
        pal_format f;
        bool rgba;
        const std::vector<uint16_t>& words;
    } rows[] = {
        {PAL_GPL,  false, all     },
        {PAL_GPL,  true,  all     },
        {PAL_TXT,  false, all     },
        {PAL_ACT,  false, act_all },
        {PAL_JASC, false, rgb_all },
        {PAL_HEX,  false, rgb_all },
        {PAL_TXT,  false, sixteen },
        {PAL_ACT,  false, act_five},
    };
    for (const auto& row : rows) {
        std::string name = std::string(PAL_FORMAT_EXTS[row.f]) + (row.rgba ? " rgba" : "") +
                           " of " + std::to_string(row.words.size());
        std::string text = pal_write(row.f, "p", row.words.data(), row.words.size(), row.rgba);
        pal_file p = parsed(row.f, text);
        EXPECT_EQ(pal_words(p, {}), row.words) << name;
        EXPECT_EQ(p.alpha, row.rgba || row.f == PAL_TXT) << name;
    }
    // The .act holds 256 triples whatever the count, then the count and the transparent index.
    std::vector<uint16_t> five = {0x7FFF, 0x0000, 0x001F, 0x0000, 0x03E0};
    std::string act = pal_write(PAL_ACT, "", five.data(), five.size());
    ASSERT_EQ(act.size(), 772u);
    EXPECT_EQ(act.substr(768), std::string("\x00\x05\x00\x01", 4));
    EXPECT_EQ(act.substr(0, 6), std::string("\xFF\xFF\xFF\x00\x00\x00", 6));
}

// Files as their programs' documents describe them read right: GIMP's (Name, Columns, comments,
// names with spaces, no name), Aseprite's RGBA .gpl, Paint Shop Pro's JASC-PAL with CR LF,
// Paint.NET's with its comments and lower-case digits, Lospec's .hex with and without '#', and
// Photoshop's 768-byte .act.
TEST(PalFile, FilesAsTheirProgramsWriteThem)
{
    pal_file p = parsed(PAL_GPL, "GIMP Palette\nName: Bright colors\nColumns: 3\n#\n"
                                 "255   0   0\tRed\n  0 255   0\tLight green\n# a comment\n"
                                 "\n  8  16 248\n");
    ASSERT_EQ(p.colours.size(), 3u);
    EXPECT_FALSE(p.alpha);
    EXPECT_EQ(pal_words(p, {}), (std::vector<uint16_t>{0x001F, 0x03E0, tim_entry(1, 2, 31)}));

    p = parsed(PAL_GPL, "GIMP Palette\nChannels: RGBA\n#\n  0   0   0   0\tClear\n"
                        "255 255 255 128\tHalf\n 16  16  16 255\tDark\n  0   0   0 255\tBlack\n");
    ASSERT_TRUE(p.alpha);
    EXPECT_EQ(pal_words(p, {}),
              (std::vector<uint16_t>{0x0000, 0xFFFF, tim_entry(2, 2, 2), 0x8000}));

    p = parsed(PAL_JASC, "JASC-PAL\r\n0100\r\n2\r\n0 0 0\r\n255 128 8\r\n");
    EXPECT_EQ(pal_words(p, {}), (std::vector<uint16_t>{0x8000, tim_entry(31, 16, 1)}));
    import_options clear;
    clear.black_transparent = true;
    EXPECT_EQ(pal_words(p, clear)[0], 0x0000);

    p = parsed(PAL_TXT, "; paint.net Palette File\n; Colors are AARRGGBB\nFFFF0000\n"
                        "00000000\n80ff00ff\n");
    EXPECT_EQ(pal_words(p, {}), (std::vector<uint16_t>{0x001F, 0x0000, 0xFC1F}));
    import_options threshold;
    threshold.alpha_threshold = 129;
    EXPECT_EQ(pal_words(p, threshold)[2], 0x0000);

    p = parsed(PAL_HEX, "ff0000\n#00FF00\r\n\n0000ff\n");
    EXPECT_EQ(pal_words(p, {}), (std::vector<uint16_t>{0x001F, 0x03E0, 0x7C00}));

    std::string act(768, '\0');
    act[3 * 255] = '\xFF';
    p = parsed(PAL_ACT, act);
    ASSERT_EQ(p.colours.size(), 256u);
    EXPECT_EQ(p.transparent, -1);
    EXPECT_EQ(pal_words(p, {})[255], 0x001F);
    // A name that is a word no longer shown by its line's colour (the colour was edited) does
    // not count.
    p = parsed(PAL_GPL, "GIMP Palette\n255   0   0\t0x801f\n  0   0 255\t0x801f\n");
    EXPECT_EQ(pal_words(p, {}), (std::vector<uint16_t>{0x801F, 0x7C00}));
}

// Bad files: one line saying where (the line, or the bytes of an .act) and why.
TEST(PalFile, BadFilesSayTheirLine)
{
    std::string act772(772, '\0');
    act772[768] = 1, act772[769] = 1; // 257 colours
    std::string act_t(772, '\0');
    act_t[769] = 4, act_t[771] = 4; // transparent index 4 of 4 colours
    const struct {
        pal_format f;
        std::string text, error;
    } rows[] = {
        {PAL_GPL,                                                         "GIMP palette\n",                                    "line 1: not a GIMP palette (it begins with \"GIMP Palette\")"},
        {PAL_GPL,                                                         "GIMP Palette\n255 0\tRed\n",                        "line 2: a colour wants R G B (0-255 each)"                   },
        {PAL_GPL,                                                         "GIMP Palette\n#\n300 0 0\n",                        "line 3: 300 is over 255"                                     },
        {PAL_GPL,                                                         "GIMP Palette\n1 2 -3\n",                            "line 2: a colour wants R G B (0-255 each)"                   },
        {PAL_GPL,                                                         "GIMP Palette\nChannels: RGBA\n1 2 3\n",
         "line 3: a colour wants R G B A (0-255 each)"                                                                                                                                       },
        {PAL_GPL,                                                         "GIMP Palette\nChannels: CMYK\n",                    "line 2: Channels: CMYK (RGB or RGBA)"                        },
        {PAL_GPL,                                                         "GIMP Palette\nName: none\n",                        "line 2: no colours"                                          },
        {PAL_GPL,                                                         "GIMP Palette\n1 2 3\n" + std::string(2000,          'x') + "\n",
         "line 3: longer than 1024 bytes"},
        {PAL_GPL,                                                               std::string("GIMP Palette\n1 2 3\x00 4\n",                                                                                                            20),
         "line 2: byte 0x00: not a text file"},
        {PAL_GPL,                            "\x89PNG\r\n\x1a\n",                                                                               "line 2: byte 0x1a: not a text file"                                                                                                                                      },
        {PAL_JASC,                           "JASC-PAL\n0100\n3\n1 2 3\n4 5 6\n",
         "line 5: 2 colours, the count on line 3 says 3"},
        {PAL_JASC,                 "JASC-PAL\n0100\n1\n1 2 3\n4 5 6\n",
         "line 5: more colours than the count 1 says"                                                                                                                                                                                                          },
        {PAL_JASC,                    "JASC-PAL\n0200\n1\n1 2 3\n",                                                                       "line 2: version 0200, not 0100"},
        {PAL_JASC,                               "JASC-PAL\n0100\nmany\n",
         "line 3: the count of colours (1 to 65536), not \"many\""                                                                                                                                               },
        {PAL_JASC,       "JASC-PAL\n0100\n1\n1 2 256\n",                                                          "line 4: 256 is over 255"},
        {PAL_JASC,                                      "JASC-PAL\n0100\n1\n1 2 3 4\n",
         "line 4: a colour wants R G B (0-255 each) and nothing more"                                                                                                                     },
        {PAL_JASC,    "PAL\n",                                                       "line 1: not a JASC-PAL palette (it begins with \"JASC-PAL\")"},
        {PAL_TXT, "; ok\nFF00FF\n","line 2: a colour wants AARRGGBB in hex, not \"FF00FF\""                                                             },
        {PAL_TXT,       "FF00FF0G\n",                                                             "line 1: a colour wants AARRGGBB in hex, not \"FF00FF0G\""                                                       },
        {PAL_TXT,     "; only comments\n","line 1: no colours"},
        {PAL_HEX,                                           "ff0000\nred\n",                                                                                                   "line 2: a colour wants RRGGBB in hex, not \"red\""                                                                                                                                                              },
        {PAL_HEX,            "","line 0: no colours"},
        {PAL_ACT,                                           std::string(700,                                                                                                                                  '\0'),
         "700 bytes: an Adobe colour table has 768 (772 with its count)"},
        {PAL_ACT,                                                          act772,                                                      "bytes 768-769: a count of 257 colours (1 to 256)"                                                                                                                   },
        {PAL_ACT,act_t,"bytes 770-771: transparent index 4 past its 4 colours"},
    };
    for (const auto& row : rows) {
        pal_file p;
        std::string error;
        EXPECT_FALSE(pal_parse(row.f, reinterpret_cast<const uint8_t*>(row.text.data()),
                               row.text.size(), &p, &error))
            << row.error;
        EXPECT_EQ(error, row.error);
    }
}

// Through the program: every format of every palette exported, then imported into a copy of
// the TIM whose palette was cleared, gives the TIM back byte for byte; palettes side by side
// in a 64 x 1 CLUT and row after row in a 256 x 2 one.
TEST(Timpal, ExportThenImportGivesTheTimBack)
{
    temp_dir dir;
    const struct {
        const char* name;
        tim_image t;
        std::vector<const char*> exts; // the formats that hold these words
    } rows[] = {
        {"4-bit, every word",           four_palettes(mixed(64, 1)),                   {"gpl", "txt", "tim"}},
        {                     "4-bit, opaque words",
         four_palettes(opaque(mixed(64,                     2),               false)),
         {"gpl", "pal", "txt", "hex", "tim"}},
        {                                                                                     "8-bit, every word",       two_palettes(mixed(512,                    3)), {"gpl", "txt", "tim"}                     },
        { "8-bit, opaque words",                           two_palettes(opaque(mixed(512,                                          4), false)),                      {"pal", "act", "hex"}},
    };
    for (const auto& row : rows) {
        const std::vector<uint8_t> tim = tim_encode(row.t);
        write_file(dir.file("in.tim"), tim);
        const unsigned palettes = row.t.flags == 8 ? 4 : 2, size = row.t.flags == 8 ? 16 : 256;
        for (const char* ext : row.exts)
            for (unsigned n = 0; n < palettes; n++) {
                std::string where =
                    std::string(row.name) + ", ." + ext + ", palette " + std::to_string(n);
                std::string pal = std::string("p.") + ext;
                ran r = run("timpal", {"--export", std::to_string(n), "-o", pal, "in.tim"}, dir);
                ASSERT_EQ(r.status, 0) << where << r.err;
                // The palette cleared to one colour, so the import must bring every word.
                tim_image blank = row.t;
                std::fill(blank.clut.begin() + n * size, blank.clut.begin() + (n + 1) * size,
                          uint16_t{0x1234});
                write_file(dir.file("blank.tim"), tim_encode(blank));
                std::string from = pal;
                if (std::string(ext) == "tim")
                    from += ":0";
                r = run(
                    "timpal",
                    {"--import", from, "--clut", std::to_string(n), "blank.tim", "-o", "out.tim"},
                    dir);
                ASSERT_EQ(r.status, 0) << where << r.err;
                EXPECT_EQ(read_file(dir.file("out.tim")), tim) << where;
                EXPECT_EQ(r.out, "blank.tim -> out.tim: palette " + std::to_string(n) + ": " +
                                     std::to_string(size) + " entries from " + from + "\n")
                    << where;
            }
    }
}

// A palette exported with its alpha (.txt, .gpl RGBA) holds the colours tim2png --alpha semi
// gives the same palette's PNG: one export rule, entry for entry.
TEST(Timpal, ExportWithAlphaIsTim2pngSemi)
{
    temp_dir dir;
    const std::vector<uint16_t> clut = mixed(512, 5);
    write_file(dir.file("in.tim"), tim_encode(two_palettes(clut)));
    for (unsigned n = 0; n < 2; n++) {
        SCOPED_TRACE("palette " + std::to_string(n));
        ran r =
            run("tim2png",
                {"-q", "--alpha", "semi", "--clut", std::to_string(n), "in.tim", "semi.png"}, dir);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        std::vector<uint8_t> b = read_file(dir.file("semi.png"));
        imported_png png;
        std::string error;
        ASSERT_TRUE(pngfile_import(b.data(), b.size(), &png, &error)) << error;
        ASSERT_TRUE(png.indexed);
        ASSERT_EQ(png.palette.size(), 256u);
        std::string want_txt, want_gpl;
        char line[64];
        for (unsigned i = 0; i < 256; i++) {
            const auto& c = png.palette[i];
            std::snprintf(line, sizeof line, "%02X%02X%02X%02X\n", c[3], c[0], c[1], c[2]);
            want_txt += line;
            std::snprintf(line, sizeof line, "%3u %3u %3u %3u\t0x%04x\n", c[0], c[1], c[2], c[3],
                          clut[256 * n + i]);
            want_gpl += line;
        }
        r = run("timpal", {"--export", std::to_string(n), "-o", "p.txt", "in.tim"}, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        std::string txt = text_of(dir.file("p.txt"));
        EXPECT_EQ(txt.substr(txt.size() - want_txt.size()), want_txt);
        r = run("timpal",
                {"--export", std::to_string(n), "--channels", "rgba", "-o", "p.gpl", "in.tim"},
                dir);
        ASSERT_EQ(r.status, 0) << r.err;
        std::string gpl = text_of(dir.file("p.gpl"));
        ASSERT_GE(gpl.size(), want_gpl.size());
        EXPECT_EQ(gpl.substr(gpl.size() - want_gpl.size()), want_gpl);
    }
}

// --export all: one file a palette named OUT_N.ext, or one palette-only TIM of the whole CLUT;
// a single palette's TIM stands at its own CLUT position.
TEST(Timpal, ExportAllAndPaletteOnlyTims)
{
    temp_dir dir;
    const tim_image t = four_palettes(mixed(64, 5));
    write_file(dir.file("in.tim"), tim_encode(t));
    ran r = run("timpal", {"--export", "all", "-o", "p.hex", "in.tim"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    for (int n = 0; n < 4; n++)
        EXPECT_TRUE(fs::exists(dir.file("p_" + std::to_string(n) + ".hex"))) << n;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 4);

    r = run("timpal", {"--export", "all", "-o", "all.tim", "in.tim"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    tim_image whole;
    whole.flags = 8, whole.clut_dx = 320, whole.clut_dy = 480, whole.clut_w = 64, whole.clut_h = 1,
    whole.clut = t.clut;
    EXPECT_EQ(read_file(dir.file("all.tim")), tim_encode(whole));

    r = run("timpal", {"--export", "2", "-o", "two.tim", "in.tim"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    tim_image two = whole;
    two.clut_dx = 320 + 32, two.clut_w = 16;
    two.clut.assign(t.clut.begin() + 32, t.clut.begin() + 48);
    EXPECT_EQ(read_file(dir.file("two.tim")), tim_encode(two));
    EXPECT_EQ(r.out, "in.tim -> two.tim: palette 2, CLUT 16 x 1 at 352,480 (palette-only TIM)\n");
    // The palette-only TIM is a TIM every tool reads: it lists, and it exports again.
    unsigned clear = 0, stp = 0;
    for (uint16_t w : two.clut)
        clear += w == 0, stp += (w & 0x8000) != 0;
    r = run("timpal", {"two.tim"}, dir);
    EXPECT_EQ(r.out, "two.tim: palette 0 at 352,480: 16 entries, 0 used, " + std::to_string(clear) +
                         " transparent, " + std::to_string(stp) + " STP\n");
    r = run("timpal", {"--export", "0", "--format", "txt", "-o", "-", "two.tim"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(pal_words(parsed(PAL_TXT, r.out), {}), two.clut);
}

// Import: more colours than the palette holds refused in one line, fewer replace the first
// entries and the rest is said kept; an .act's count field says how many it holds.
TEST(Timpal, ImportCountsAndRefusals)
{
    temp_dir dir;
    const tim_image t = four_palettes(mixed(64, 6));
    write_file(dir.file("in.tim"), tim_encode(t));
    std::vector<uint16_t> three = {0x001F, 0x03E0, 0x7C00};
    std::string s = pal_write(PAL_HEX, "", three.data(), 3);
    write_file(dir.file("three.hex"), bytes_of(s));
    ran r = run("timpal", {"--import", "three.hex", "--clut", "3", "in.tim", "-o", "o.tim"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "in.tim -> o.tim: palette 3: 3 entries from three.hex, entries 3-15 kept\n");
    tim_image want = t;
    std::copy(three.begin(), three.end(), want.clut.begin() + 48);
    EXPECT_EQ(read_file(dir.file("o.tim")), tim_encode(want));

    std::string act(768, '\x10');
    write_file(dir.file("full.act"), bytes_of(act));
    r = run("timpal", {"--import", "full.act", "in.tim", "-o", "o2.tim"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "timpal: full.act: 256 colours, palette 0 of in.tim holds 16: not imported\n");
    EXPECT_FALSE(fs::exists(dir.file("o2.tim")));
    act += std::string("\x00\x10\xFF\xFF", 4);
    write_file(dir.file("counted.act"), bytes_of(act));
    r = run("timpal", {"--import", "counted.act", "in.tim", "-o", "o2.tim"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;

    // A bad palette file: one line naming the file and its line, status 1, nothing written.
    write_file(dir.file("bad.gpl"), bytes_of("GIMP Palette\n1 2 3\n4 5 999\n"));
    r = run("timpal", {"--import", "bad.gpl", "in.tim", "-o", "o3.tim"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "timpal: bad.gpl: line 3: 999 is over 255\n");
    EXPECT_FALSE(fs::exists(dir.file("o3.tim")));
    r = run("timpal", {"--import", "in.tim:4", "in.tim", "-o", "o3.tim"}, dir);
    EXPECT_EQ(r.err, "timpal: in.tim: no palette 4 [4 palettes]\n");
    // Never over the input, nor over a file of another kind.
    r = run("timpal", {"--import", "three.hex", "in.tim", "-o", "in.tim"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "timpal: in.tim: an input: not written\n");
    r = run("timpal", {"--import", "three.hex", "in.tim", "-o", "three.hex"}, dir);
    EXPECT_EQ(r.err, "timpal: three.hex: an input: not written\n");
    write_file(dir.file("notes.txt"), bytes_of("my notes\n"));
    r = run("timpal", {"--export", "0", "-o", "notes.txt", "in.tim"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "timpal: notes.txt: exists and is not a Paint.NET palette: not written\n");
    EXPECT_EQ(text_of(dir.file("notes.txt")), "my notes\n");
}

// The listing and --set, as lines and as JSON Lines.
TEST(Timpal, ListingAndSet)
{
    temp_dir dir;
    write_file(dir.file("in.tim"), tim_encode(four_palettes(mixed(64, 8))));
    ran r = run("timpal",
                {"--set", "1:0=ff0000", "--set", "1:1=000000", "--set", "2:5=#0000FF:stp", "--set",
                 "3:15=123456:transparent", "in.tim", "-o", "s.tim"},
                dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "in.tim -> s.tim: palette 1 entry 0 = 0x001f, palette 1 entry 1 = 0x8000, "
                     "palette 2 entry 5 = 0xfc00, palette 3 entry 15 = 0x0000\n");
    tim_image want = four_palettes(mixed(64, 8));
    want.clut[16] = 0x001F, want.clut[17] = 0x8000, want.clut[37] = 0xFC00, want.clut[63] = 0;
    EXPECT_EQ(read_file(dir.file("s.tim")), tim_encode(want));
    // Used: the picture's 15 distinct indices (8 is never drawn).
    std::string lines;
    for (unsigned n = 0; n < 4; n++) {
        unsigned clear = 0, stp = 0;
        for (unsigned i = 0; i < 16; i++)
            clear += want.clut[16 * n + i] == 0, stp += (want.clut[16 * n + i] & 0x8000) != 0;
        lines += "s.tim: palette " + std::to_string(n) + " at " + std::to_string(320 + 16 * n) +
                 ",480: 16 entries, 15 used, " + std::to_string(clear) + " transparent, " +
                 std::to_string(stp) + " STP\n";
    }
    r = run("timpal", {"s.tim"}, dir);
    EXPECT_EQ(r.out, lines);
    r = run("timpal", {"--json", "s.tim", "missing.tim"}, dir);
    EXPECT_EQ(r.status, 1);
    unsigned clear = 0, stp = 0;
    for (unsigned i = 0; i < 16; i++)
        clear += want.clut[i] == 0, stp += (want.clut[i] & 0x8000) != 0;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
              R"({"file":"s.tim","palette":0,"x":320,"y":480,"entries":16,"used":15,)"
              R"("transparent":)" +
                  std::to_string(clear) + R"(,"stp":)" + std::to_string(stp) + "}");
    EXPECT_NE(r.out.find(R"({"file":"missing.tim","error":"cannot open)"), std::string::npos);

    for (const auto& [args, error] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"--set", "4:0=ff0000", "in.tim", "-o", "x.tim"},  "no palette 4 [4 palettes]"},
             {{"--set", "0:16=ff0000", "in.tim", "-o", "x.tim"},
              "no entry 16 in palette 0 [16 entries]"                                       },
    }) {
        r = run("timpal", args, dir);
        EXPECT_EQ(r.status, 1) << error;
        EXPECT_EQ(r.err, "timpal: in.tim: " + error + "\n");
    }
    // A 15-bit TIM has no palettes.
    tim_image direct;
    direct.flags = 2, direct.w_units = 1, direct.h = 1, direct.data = {1, 2};
    write_file(dir.file("d.tim"), tim_encode(direct));
    r = run("timpal", {"d.tim"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "timpal: d.tim: a 15-bit TIM has no palettes\n");
}

// The sheet and the preview read back: each swatch's colour, a transparent swatch checkered,
// an STP swatch's corner marked; the preview's tiles are the picture through each palette.
TEST(Timpal, SheetAndPreviewReadBack)
{
    temp_dir dir;
    std::vector<uint16_t> clut = opaque(mixed(64, 9), false);
    clut[16 + 3] = 0x0000;
    clut[32 + 4] = 0x801F;
    write_file(dir.file("in.tim"), tim_encode(four_palettes(clut)));
    ran r = run("timpal", {"--sheet", "-o", "sheet.png", "in.tim"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<uint8_t> b = read_file(dir.file("sheet.png"));
    imported_png png;
    std::string error;
    ASSERT_TRUE(pngfile_import(b.data(), b.size(), &png, &error)) << error;
    ASSERT_EQ(png.width, 256u);
    ASSERT_EQ(png.height, 4u * 16 + 3 * 4);
    auto at = [&](uint32_t x, uint32_t y) {
        const uint8_t* p = &png.pixels[4 * (size_t{y} * png.width + x)];
        return std::array<uint8_t, 3>{p[0], p[1], p[2]};
    };
    for (unsigned n = 0; n < 4; n++)
        for (unsigned i = 0; i < 16; i++) {
            pal_colour c = pal_colour_of(clut[16 * n + i]);
            if (clut[16 * n + i] == 0 || (clut[16 * n + i] & 0x8000))
                continue;
            EXPECT_EQ(at(16 * i + 8, 20 * n + 8), (std::array<uint8_t, 3>{c.r, c.g, c.b}))
                << n << " " << i;
        }
    EXPECT_NE(at(16 * 3 + 1, 20 + 1), at(16 * 3 + 5, 20 + 1));                  // checks
    EXPECT_EQ(at(16 * 4 + 1, 40 + 1), (std::array<uint8_t, 3>{255, 255, 255})); // the mark
    EXPECT_EQ(at(16 * 4 + 12, 40 + 12), (std::array<uint8_t, 3>{255, 0, 0}));

    r = run("timpal", {"--preview", "-o", "prev.png", "in.tim"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    b = read_file(dir.file("prev.png"));
    ASSERT_TRUE(pngfile_import(b.data(), b.size(), &png, &error)) << error;
    ASSERT_EQ(png.width, 8u + 4 + 8);
    ASSERT_EQ(png.height, 2u + 4 + 2);
    const std::vector<uint8_t> idx = {0, 1, 2, 3, 4, 5, 6, 7, 15, 14, 13, 12, 11, 10, 9, 0};
    for (unsigned n = 0; n < 4; n++)
        for (unsigned k = 0; k < 16; k++) {
            uint16_t w = clut[16 * n + idx[k]];
            pal_colour c = pal_colour_of(w);
            uint32_t x = n % 2 * 12 + k % 8, y = n / 2 * 6 + k / 8;
            const uint8_t* p = &png.pixels[4 * (size_t{y} * png.width + x)];
            uint8_t alpha = w == 0 ? 0 : (w & 0x8000) && (w & 0x7FFF) ? 254 : 255;
            EXPECT_EQ(p[3], alpha) << n << " " << k;
            if (alpha) {
                EXPECT_EQ((std::array<uint8_t, 3>{p[0], p[1], p[2]}),
                          (std::array<uint8_t, 3>{c.r, c.g, c.b}))
                    << n << " " << k;
            }
        }
    EXPECT_EQ(png.pixels[4 * 9 + 3], 0); // the gap is clear
}

// The animation, checked by tools no one here wrote: ffprobe counts one frame per palette, and
// ImageMagick reads each frame back as exactly the picture through its palette.
TEST(Timpal, AnimationFramesReadBackByOtherTools)
{
    ASSERT_TRUE(have("ffprobe")) << "ffprobe (Debian package ffmpeg) is not installed";
    ASSERT_TRUE(have("convert")) << "ImageMagick's convert is not installed";
    ASSERT_TRUE(have("ffmpeg")) << "ffmpeg (ImageMagick reads APNG through it) is not installed";
    temp_dir dir;
    const std::vector<uint16_t> clut = mixed(64, 10);
    write_file(dir.file("in.tim"), tim_encode(four_palettes(clut)));
    ran r = run("timpal", {"--anim", "--delay", "250", "-o", "anim.png", "in.tim"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "in.tim -> anim.png: 4 frames of 250 ms, looping\n");
    ASSERT_EQ(shell("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                    "stream=nb_read_frames,codec_name -of csv=p=0 anim.png > probe.txt",
                    dir),
              0);
    EXPECT_EQ(text_of(dir.file("probe.txt")), "apng,4\n");
    ASSERT_EQ(shell("convert APNG:anim.png -depth 8 frame_%d.rgba", dir), 0);
    const std::vector<uint8_t> idx = {0, 1, 2, 3, 4, 5, 6, 7, 15, 14, 13, 12, 11, 10, 9, 0};
    for (unsigned n = 0; n < 4; n++) {
        std::vector<uint8_t> want;
        for (uint8_t i : idx) {
            uint16_t w = clut[16 * n + i];
            pal_colour c = pal_colour_of(w);
            uint8_t a = w == 0 ? 0 : (w & 0x8000) && (w & 0x7FFF) ? 254 : 255;
            want.insert(want.end(), {c.r, c.g, c.b, a});
        }
        std::vector<uint8_t> got = read_file(dir.file("frame_" + std::to_string(n) + ".rgba"));
        ASSERT_EQ(got.size(), want.size()) << n;
        // A clear pixel's colour is not the frame's to keep.
        for (size_t k = 0; k < want.size(); k += 4)
            if (want[k + 3] == 0)
                std::fill(got.begin() + k, got.begin() + k + 3, 0),
                    std::fill(want.begin() + k, want.begin() + k + 3, 0);
        EXPECT_EQ(got, want) << "frame " << n;
    }
    // Readers without APNG see frame 0 as the picture.
    std::vector<uint8_t> b = read_file(dir.file("anim.png"));
    imported_png png;
    std::string error;
    ASSERT_TRUE(pngfile_import(b.data(), b.size(), &png, &error)) << error;
    EXPECT_EQ(png.width, 8u);
}

// Palette-only TIMs through every tool: timinfo names them, timvram places their CLUT,
// tim2png has nothing to export (status 1), timscan finds them without --lenient.
TEST(Timpal, PaletteOnlyTimsThroughEveryTool)
{
    temp_dir dir;
    tim_image t;
    t.flags = 9, t.clut_dx = 0, t.clut_dy = 500, t.clut_w = 256, t.clut_h = 1;
    t.clut = mixed(256, 11);
    const std::vector<uint8_t> tim = tim_encode(t);
    ASSERT_EQ(tim.size(), 8u + 12 + 512 + 12);
    write_file(dir.file("p.tim"), tim);
    ran r = run("timinfo", {"p.tim"}, dir);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
              "p.tim: 8-bit palette-only TIM (a CLUT, no pixels), 544 bytes");
    r = run("timinfo", {"--json", "p.tim"}, dir);
    EXPECT_NE(r.out.find(R"("palette_only":true)"), std::string::npos) << r.out;
    r = run("timvram", {"p.tim"}, dir);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("CLUT at 0,500, 256 x 1"), std::string::npos) << r.out;
    r = run("tim2png", {"p.tim", "p.png"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(" : nothing to export"), std::string::npos) << r.out;
    std::vector<uint8_t> image;
    std::fill_n(std::back_inserter(image), 100, 0x55);
    std::copy(tim.begin(), tim.end(), std::back_inserter(image));
    std::fill_n(std::back_inserter(image), 60, 0xAA);
    write_file(dir.file("game.bin"), image);
    r = run("timscan", {"game.bin"}, dir);
    EXPECT_EQ(r.out, "game.bin: 0x00000064: 8-bit 0 x 0, pixels at 0,0, CLUT at 0,500, 544 bytes\n"
                     "game.bin: 1 TIM in 704 bytes, read as plain bytes\n");
    r = run("timpal", {"--preview", "-o", "x.png", "p.tim"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "timpal: p.tim: nothing to show: a palette-only TIM (no pixels)\n");
}

// The loop as a user runs it: timscan -x --png, ImageMagick recolouring every PNG in one run
// (mogrify -opaque), timpatch: each recoloured index becomes a CLUT-entry edit, the indices and
// every other byte stay, and the lines say which entries changed.
TEST(Timpal, RecolouredPngsPatchBackAsPaletteEdits)
{
    ASSERT_TRUE(have("mogrify")) << "ImageMagick's mogrify is not installed";
    temp_dir dir;
    // Three TIMs in one file; palette 0 of each shows #ff0000 at index 1 (four_palettes' index
    // 1 appears once, two_palettes' too).
    std::vector<uint16_t> a = opaque(mixed(64, 12), false), b = opaque(mixed(512, 13), false),
                          c = opaque(mixed(64, 14), false);
    a[1] = b[1] = c[1] = 0x001F;
    for (auto* w : {&a, &b, &c})
        for (size_t i = 2; i < w->size(); i++)
            if ((*w)[i] == 0x001F)
                (*w)[i] = 0x001E;
    std::vector<std::vector<uint8_t>> tims = {
        tim_encode(four_palettes(a)), tim_encode(two_palettes(b)), tim_encode(four_palettes(c))};
    std::vector<uint8_t> image(64, 0);
    std::vector<size_t> offsets;
    for (const auto& t : tims) {
        offsets.push_back(image.size());
        image.insert(image.end(), t.begin(), t.end());
        image.insert(image.end(), 32, 0);
    }
    write_file(dir.file("game.bin"), image);
    ran r = run("timscan", {"-q", "-x", "out", "--png", "game.bin"}, dir);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_EQ(shell("cd out && mogrify -fill '#0000ff' -opaque '#ff0000' *.png && "
                    "rm -f *.tim",
                    dir),
              0);
    r = run("timpatch", {"game.bin", "out", "-o", "patched.bin"}, dir);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::vector<uint8_t> want = image;
    for (size_t k = 0; k < 3; k++) {
        size_t at = offsets[k] + 8 + 12 + 2; // palette 0, entry 1
        want[at] = 0x00, want[at + 1] = 0x7C;
        char line[160];
        std::snprintf(line, sizeof line,
                      "game.bin: 0x%08zx: patched 2 bytes from out/game_%08zx.png (recoloured: "
                      "palette 0 entry 1 = 0x7c00 (#0000ff",
                      offsets[k], offsets[k]);
        EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
    }
    EXPECT_EQ(read_file(dir.file("patched.bin")), want);
}
