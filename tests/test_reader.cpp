// The TIM reader: the driver's output, the header report, palettes, the four pixel decoders,
// files that end early and the pixel buffer bound.
#include "helpers.h"
#include "qivo.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <tuple>
#include <utility>

namespace {

// Reads a file through the whole reader as the driver does; returns the console text.
struct Reader : ::testing::Test {
    temp_dir dir;

    void SetUp() override
    {
        resetALL();
    }
    void TearDown() override
    {
        resetALL();
    }

    // The bytes through loadTIMf from memory, named as the file t.tim in dir would be.
    int load_memory(const std::vector<uint8_t>& bytes, unsigned how)
    {
        // fmemopen wants a buffer even for no bytes.
        static uint8_t none;
        uint8_t* p = bytes.empty() ? &none : const_cast<uint8_t*>(bytes.data());
        FILE* f = fmemopen(p, bytes.size(), "rb");
        EXPECT_NE(f, nullptr);
        if (!f)
            return -1;
        int got = loadTIMf(f, dir.file("t.tim").c_str(), how);
        std::fclose(f);
        return got;
    }
    std::string read_bytes(const std::vector<uint8_t>& bytes)
    {
        return capture_console([&] { EXPECT_EQ(load_memory(bytes, 0), LOAD_OK); });
    }
    std::string read_tim(const tim_image& t)
    {
        return read_bytes(tim_encode(t));
    }
    // Reads bytes through loadTIM with the bits how; the status and the console text.
    std::pair<int, std::string> load_bytes(const std::vector<uint8_t>& bytes, unsigned how)
    {
        int got = -1;
        std::string out = capture_console([&] { got = load_memory(bytes, how); });
        return {got, out};
    }

    const uint8_t* px8() const
    {
        return static_cast<const uint8_t*>(TIMinfo.pixels);
    }
    const uint16_t* px16() const
    {
        return static_cast<const uint16_t*>(TIMinfo.pixels);
    }
};

bool contains(const std::string& s, const std::string& part)
{
    return s.find(part) != std::string::npos;
}

std::vector<uint16_t> words16(const void* p, size_t n)
{
    const uint16_t* w = static_cast<const uint16_t*>(p);
    return std::vector<uint16_t>(w, w + n);
}

// The header of the worked example: 320 x 200, 8-bit, one CLUT of 256 entries.
tim_image sample_320x200()
{
    tim_image t;
    t.flags = 9;
    t.clut_dy = 480, t.clut_w = 256, t.clut_h = 1;
    t.clut.assign(256, 0);
    t.pic_dx = 320, t.w_units = 160, t.h = 200;
    t.data.assign(64000, 7);
    return t;
}

} // namespace

// --- The driver -------------------------------------------------------------------------------

TEST(Driver, UsageText)
{
    run_result r = run_program({bin("qivo")});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, crlf("\n QIVO V1.0\n\n Syntax: QIVO.EXE file.TIM\n\n"
                          " WARNING! actually I'm using the 10Dh vesaMode. So, be sure to\n"
                          " have installed UNIVBE first!\n"));
}

// -h/--help and -V/--version only as the one argument and exactly that word; everything
// else is a file name as before (an option after the file, or a near miss, is not an option).
TEST(Driver, HelpAndVersionOnlyAsTheOneArgument)
{
    run_result help = run_program({bin("qivo"), "--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* word : {"QIVO_DISPLAY=", "QIVO_TERMINAL=", "QIVO_SCREENSHOT=", "--version",
                             " 4 shown but the screenshot not written"})
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
    EXPECT_EQ(help.out.find("\n"), help.out.find("\r\n") + 1) << "console line ends";
    const std::string opened = crlf("\n QIVO V1.0\n\n : couldn't open TIMfile [");
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out; // the whole output, or the start of it for a file name
    } rows[] = {
        {{"-h"},                   0, help.out              },
        {{"--help"},               0, help.out              },
        {{"-V"},                   0, crlf("qivo 1.0\n")    },
        {{"--version"},            0, crlf("qivo 1.0\n")    },
        {{"--Help"},               1, opened + "--Help]"    },
        {{"-help"},                1, opened + "-help]"     },
        {{"--version="},           1, opened + "--version=]"},
        {{"-hV"},                  1, opened + "-hV]"       },
        {{"-V", "x.tim"},          1, opened + "-V]"        },
        {{"NOFILE.TIM", "--help"}, 1, opened + "NOFILE.TIM]"},
    };
    for (const auto& row : rows) {
        std::vector<std::string> argv = {bin("qivo")};
        argv.insert(argv.end(), row.args.begin(), row.args.end());
        run_result r = run_program(argv, {"QIVO_DISPLAY=none"});
        EXPECT_EQ(r.status, row.status) << row.args[0];
        if (row.status == 0)
            EXPECT_EQ(r.out, row.out) << row.args[0];
        else
            EXPECT_EQ(r.out.substr(0, row.out.size()), row.out) << row.args[0];
    }
}

// The report shows a name's control bytes escaped, so a name cannot drive the terminal; every
// printable byte and valid UTF-8 stays as it is.
TEST(Driver, NamesShownWithControlsEscaped)
{
    const struct {
        const char* what;
        std::string name, shown;
    } rows[] = {
        {"plain",                   "SAMPLE.TIM",                   "SAMPLE.TIM"                  },
        {"backslash, brackets",     "a\\x1b[b].tim",                "a\\x1b[b].tim"               },
        {"escape sequence",         "\x1b]0;pwned\x07.tim",         "\\x1b]0;pwned\\x07.tim"      },
        {"tab, CR, LF",             "a\tb\rc\nd",                   "a\\x09b\\x0dc\\x0ad"         },
        {"first and last C0",       "\x01-\x1f",                    "\\x01-\\x1f"                 },
        {"DEL",                     "x\x7fy",                       "x\\x7fy"                     },
        {"raw C1 (CSI)",
         "x\x9b"
         "2Jy",                                                     "x\\x9b2Jy"                   },
        {"C1 in UTF-8",
         "x\xc2\x9b"
         "2J",                                                      "x\\xc2\\x9b2J"               },
        {"last C1 in UTF-8",        "\xc2\x9f",                     "\\xc2\\x9f"                  },
        {"first after C1, UTF-8",   "\xc2\xa0\xc3\xa9",             "\xc2\xa0\xc3\xa9"            },
        {"3 and 4 byte UTF-8",      "\xe2\x82\xac\xf0\x9f\x98\x80", "\xe2\x82\xac\xf0\x9f\x98\x80"},
        {"Latin-1 byte kept",       "caf\xe9.tim",                  "caf\xe9.tim"                 },
        {"cut sequence, then CSI",  "\xe2\x9b",                     "\xe2\\x9b"                   },
        {"overlong C1 form",        "\xe0\x82\x9b",                 "\xe0\\x82\\x9b"              },
        {"lone continuation bytes", "\x80\xbf",                     "\\x80\xbf"                   },
    };
    for (const auto& row : rows)
        EXPECT_EQ(shownNAME(row.name.c_str()), row.shown) << row.what;
    // The three report lines of the reader that carry a name, from whole runs of qivo and of
    // tim2png with several files (its TIM-only read).
    temp_dir dir;
    const std::string evil = "\x1b]2;t\x07", shown = "\\x1b]2;t\\x07";
    write_file(dir.file(evil + ".tim"), tim_encode(sample_320x200()));
    write_file(dir.file(evil + ".txt"), {'n', 'o'});
    run_result open =
        run_program({bin("qivo"), evil + ".tim"}, {"QIVO_DISPLAY=none"}, "/dev/null", 20, dir.path);
    EXPECT_NE(open.out.find(" : open TIMfile [" + shown + ".tim]\r\n"), std::string::npos);
    run_result missing = run_program({bin("qivo"), evil + ".none"}, {"QIVO_DISPLAY=none"},
                                     "/dev/null", 20, dir.path);
    EXPECT_NE(missing.out.find(" : couldn't open TIMfile [" + shown + ".none]\r\n"),
              std::string::npos);
    run_result not_tim = run_program({bin("tools/tim2png"), evil + ".txt", evil + ".tim"}, {},
                                     "/dev/null", 20, dir.path);
    EXPECT_NE(not_tim.out.find(" : not a TIM file [" + shown + ".txt]\r\n"), std::string::npos)
        << not_tim.out;
    for (const run_result& r : {open, missing})
        EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
}

TEST(Driver, FilesThatCannotBeOpened)
{
    temp_dir dir;
    const std::string banner = crlf("\n QIVO V1.0\n\n");
    for (std::string name : {std::string("NOFILE.TIM"), dir.path}) {
        run_result r =
            run_program({bin("qivo"), name}, {"QIVO_DISPLAY=none"}, "/dev/null", 20, dir.path);
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_EQ(r.out, banner + crlf(" : couldn't open TIMfile [" + name + "]\n")) << name;
    }
}

// The whole console text of a full run, byte for byte, written to a file as a redirected run
// would: every line is there, each ended by CR LF.
TEST(Driver, WorkedExampleByteForByte)
{
    temp_dir dir;
    write_file(dir.file("SAMPLE.TIM"), tim_encode(sample_320x200()));
    run_result r = run_program({bin("qivo"), "SAMPLE.TIM", "EXTRA.TIM"}, {"QIVO_DISPLAY=none"},
                               "/dev/null", 20, dir.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, crlf("\n"
                          " QIVO V1.0\n"
                          "\n"
                          " : open TIMfile [SAMPLE.TIM]\n"
                          "       ID      = 0x10 [16]\n"
                          "       Version = 0x00 [0]\n"
                          " : FLAG informations\n"
                          "       4bit = -         8bit = TRUE\n"
                          "      15bit = -        24bit = -          CTS = CLUT used\n"
                          " : CLUT informations [524bytes]\n"
                          "         DX =    0        DY =  480\n"
                          "      WIDTH =  256    HEIGHT =    1\n"
                          " : PAL informations..\n"
                          " : PIXEL information [64012bytes]\n"
                          "         DX =  320        DY =    0\n"
                          "      WIDTH =  160    HEIGHT =  200\n"
                          " :  8bit picture\n"));
}

// Pipes and devices are read front to back like files.
TEST(Driver, ReadsFromAPipe)
{
    temp_dir dir;
    write_file(dir.file("s.tim"), tim_encode(sample_320x200()));
    run_result r =
        run_program({bin("qivo"), "/dev/stdin"}, {"QIVO_DISPLAY=none"}, dir.file("s.tim"));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(contains(r.out, crlf(" : open TIMfile [/dev/stdin]\n")));
    EXPECT_TRUE(contains(r.out, crlf("      WIDTH =  160    HEIGHT =  200\n")));
    EXPECT_FALSE(contains(r.out, "ends early"));
}

// --- The header report ------------------------------------------------------------------------

TEST_F(Reader, FlagReportForEveryPixelMode)
{
    const struct {
        uint32_t flags;
        const char* lines;
    } rows[] = {
        {0,   "       4bit = TRUE      8bit = -   \n"
            "      15bit = -        24bit = -          CTS = direct TRUECOLOR used\n"},
        {9,   "       4bit = -         8bit = TRUE\n"
            "      15bit = -        24bit = -          CTS = CLUT used\n"            },
        {2,   "       4bit = -         8bit = -   \n"
            "      15bit = TRUE     24bit = -          CTS = direct TRUECOLOR used\n"},
        {3,   "       4bit = -         8bit = -   \n"
            "      15bit = -        24bit = TRUE       CTS = direct TRUECOLOR used\n"},
        {0xC, "       4bit = -         8bit = -   \n"
              "      15bit = -        24bit = -          CTS = CLUT used\n"        },
        {7,   "       4bit = -         8bit = -   \n"
            "      15bit = -        24bit = -          CTS = direct TRUECOLOR used\n"},
    };
    for (const auto& row : rows) {
        resetALL();
        tim_image t;
        t.flags = row.flags;
        t.clut_w = 16, t.clut_h = 1;
        std::string out = read_tim(t);
        EXPECT_TRUE(contains(out, crlf(std::string(" : FLAG informations\n") + row.lines)))
            << "flags " << row.flags << "\n"
            << out;
        EXPECT_EQ(TIMinfo.pmode, static_cast<int32_t>(row.flags & 7));
        EXPECT_EQ(TIMinfo.cf, static_cast<int32_t>(row.flags >> 3 & 1));
    }
}

// Bits 4-31 of the flag word change nothing: junk there gives the report and picture of 9.
TEST_F(Reader, FlagBitsAboveTheClutFlagAreIgnored)
{
    tim_image t = sample_320x200();
    t.h = 2, t.data.assign(640, 3);
    std::string plain = read_tim(t);
    auto pixels = std::vector<uint8_t>(px8(), px8() + 640);
    for (uint32_t flags : {0x19u, 0x0028F609u, 0xFFFFFFF9u}) {
        resetALL();
        t.flags = flags;
        EXPECT_EQ(read_tim(t), plain) << flags;
        ASSERT_NE(px8(), nullptr);
        EXPECT_EQ(std::vector<uint8_t>(px8(), px8() + 640), pixels) << flags;
    }
}

TEST_F(Reader, IdVersionWideNumbersAndNegativeLengths)
{
    tim_image t;
    t.id = 0x41, t.version = 0xFF, t.flags = 8 | 2;
    t.clut_dx = 10000, t.clut_dy = 65535, t.clut_w = 0, t.clut_h = 99999 & 0xFFFF;
    t.clut_len_bytes = 12;
    t.pic_len_bytes = 0x80000000u;
    t.pic_dx = 0, t.pic_dy = 12345;
    std::string out = read_tim(t);
    EXPECT_TRUE(contains(out, crlf("       ID      = 0x41 [65]\n       Version = 0xff [255]\n")));
    EXPECT_TRUE(contains(out, crlf("         DX = 10000        DY = 65535\n")));
    EXPECT_TRUE(contains(out, crlf("      WIDTH =    0    HEIGHT = 34463\n")));
    EXPECT_TRUE(contains(out, crlf(" : PIXEL information [-2147483648bytes]\n")));
    EXPECT_TRUE(contains(out, crlf("         DX =    0        DY = 12345\n")));
    EXPECT_EQ(TIMinfo.id, 0x41);
    EXPECT_EQ(TIMinfo.version, 0xFF);
    EXPECT_EQ(TIMinfo.clutDX, 10000u);
    EXPECT_EQ(TIMinfo.clutDY, 65535u);
    EXPECT_EQ(TIMinfo.clutH, 34463u);
}

// --- Palettes and the CLUT block --------------------------------------------------------------

TEST_F(Reader, PaletteEntryBitLayout)
{
    tim_image t;
    t.flags = 8 | 0;
    t.clut_w = 16, t.clut_h = 1;
    // 0x801F: red 31 with bit 15 set; 0x03E0 green 31; 0x7C00 blue 31; 0x0C61 r1 g3 b3.
    t.clut = {0x801F, 0x03E0, 0x7C00, tim_entry(1, 3, 3)};
    t.clut.resize(16, 0);
    read_tim(t);
    const TIMPAL want[4] = {
        {31, 0,  0 },
        {0,  31, 0 },
        {0,  0,  31},
        {1,  3,  3 }
    };
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(TIMinfo.pal4[i].r, want[i].r) << i;
        EXPECT_EQ(TIMinfo.pal4[i].g, want[i].g) << i;
        EXPECT_EQ(TIMinfo.pal4[i].b, want[i].b) << i;
    }
}

// Where the pixel block begins: after the whole CLUT block, whatever it holds; a length under
// 12 falls back to the fixed 16 or 256 entries.
TEST_F(Reader, PixelBlockFollowsTheClutBlock)
{
    const struct {
        const char* what;
        uint32_t flags;
        size_t entries;
        std::optional<uint32_t> len_bytes;
        size_t pal_read; // entries of palette 0 that are read
        bool pal_line;
    } rows[] = {
        {"4-bit, one palette",  8 | 0, 16,  {}, 16,  true },
        {"4-bit, two palettes", 8 | 0, 32,  {}, 16,  true },
        {"8-bit, 16 entries",   8 | 1, 16,  {}, 16,  true },
        {"8-bit, two palettes", 8 | 1, 512, {}, 256, true },
        {"15-bit with a CLUT",  8 | 2, 16,  {}, 0,   false},
        {"24-bit with a CLUT",  8 | 3, 256, {}, 0,   false},
        {"mode 5 with a CLUT",  8 | 5, 16,  {}, 0,   false},
        {"4-bit, length 0",     8 | 0, 16,  0,  16,  true },
        {"8-bit, length 11",    8 | 1, 256, 11, 256, true },
    };
    for (const auto& row : rows) {
        resetALL();
        tim_image t;
        t.flags = row.flags;
        t.clut_w = 16, t.clut_h = static_cast<uint16_t>(row.entries / 16);
        for (size_t i = 0; i < row.entries; i++)
            t.clut.push_back(static_cast<uint16_t>(i % 31 + 1));
        t.clut_len_bytes = row.len_bytes;
        t.pic_dx = 321, t.pic_dy = 123, t.w_units = 2, t.h = 1;
        t.data = {1, 2, 3, 4, 5, 6, 7, 8};
        std::string out = read_tim(t);
        EXPECT_TRUE(contains(out, crlf(" : PIXEL information [20bytes]\n"
                                       "         DX =  321        DY =  123\n"
                                       "      WIDTH =    2    HEIGHT =    1\n")))
            << row.what << "\n"
            << out;
        EXPECT_EQ(contains(out, "PAL informations"), row.pal_line) << row.what;
        EXPECT_FALSE(contains(out, "ends early")) << row.what;
        const TIMPAL* pal = (row.flags & 7) == 0 ? TIMinfo.pal4 : TIMinfo.pal8;
        size_t size = (row.flags & 7) == 0 ? 16 : 256;
        for (size_t i = 0; i < ((row.flags & 7) < 2 ? size : 0); i++)
            EXPECT_EQ(pal[i].r, i < row.pal_read ? i % 31 + 1 : 0) << row.what << " entry " << i;
    }
}

// Without the CLUT flag no palette is read, even for a palette mode: the palette stays zero and
// the pixel block is read from offset 8.
TEST_F(Reader, PaletteModesWithoutClut)
{
    for (uint32_t mode : {0u, 1u}) {
        resetALL();
        tim_image t;
        t.flags = mode;
        t.w_units = 1, t.h = 1, t.data = {0x21, 0x43};
        std::string out = read_tim(t);
        EXPECT_FALSE(contains(out, "CLUT informations"));
        EXPECT_FALSE(contains(out, "PAL informations"));
        EXPECT_TRUE(
            contains(out, crlf("CTS = direct TRUECOLOR used\n : PIXEL information [14bytes]\n")));
        for (const TIMPAL& e : TIMinfo.pal8)
            EXPECT_EQ(e.r | e.g | e.b, 0);
        ASSERT_NE(px8(), nullptr);
        EXPECT_EQ(px8()[0], mode == 0 ? 1 : 0x21);
    }
}

// The whole block is kept as stored, so that an export can show any palette: every entry the
// length says the block holds, bit 15 included, whatever the pixel mode.
TEST_F(Reader, WholeClutBlockIsKept)
{
    const struct {
        const char* what;
        uint32_t flags;
        size_t written;
        std::optional<uint32_t> len_bytes;
        uint32_t entries;
    } rows[] = {
        {"4-bit, three palettes", 8 | 0, 48,  {}, 48 },
        {"8-bit, a short second", 8 | 1, 300, {}, 300},
        {"15-bit with a CLUT",    8 | 2, 5,   {}, 5  },
        {"24-bit with a CLUT",    8 | 3, 3,   {}, 3  },
        {"4-bit, length 0",       8 | 0, 16,  0,  16 },
        {"8-bit, length 11",      8 | 1, 256, 11, 256},
        {"15-bit, length 0",      8 | 2, 0,   0,  0  },
        {"4-bit, fewer than 16",  8 | 0, 9,   {}, 9  },
    };
    for (const auto& row : rows) {
        resetALL();
        tim_image t;
        t.flags = row.flags;
        t.clut_w = 16, t.clut_h = 3;
        for (size_t i = 0; i < row.written; i++)
            t.clut.push_back(static_cast<uint16_t>((i + 1) * 40503u ^ (i % 2 ? 0x8000 : 0)));
        t.clut_len_bytes = row.len_bytes;
        // The first pixel shows where the pixel block began.
        t.w_units = 3, t.h = 1, t.data = {0x21, 0x43, 0x65, 0x87, 0xA9, 0xCB};
        std::string out = read_tim(t);
        EXPECT_FALSE(contains(out, "ends early")) << row.what << "\n" << out;
        ASSERT_EQ(TIMinfo.clutEntries, row.entries) << row.what;
        for (uint32_t i = 0; i < row.entries; i++)
            ASSERT_EQ(clutENTRY(i), t.clut[i]) << row.what << " entry " << i;
        ASSERT_NE(TIMinfo.pixels, nullptr) << row.what;
        static const unsigned first[4] = {0x01, 0x21, 0x0730, 0x110C};
        unsigned mode = row.flags & 7;
        EXPECT_EQ(mode < 2 ? px8()[0] : px16()[0], first[mode]) << row.what;
    }
}

// A file that ends inside the CLUT block: every entry it did not hold repeats the unit the
// short-file rule carries (the half-read entry takes its missing byte from the one before),
// and none of them takes memory, so a block that claims 4 GiB in a few bytes keeps a few.
TEST_F(Reader, ClutBlockCutShort)
{
    tim_image t;
    t.flags = 8 | 1;
    t.clut_w = 256, t.clut_h = 65535;
    t.clut_len_bytes = 0xFFFFFFFFu;
    t.clut = {0x1234, 0xABCD, 0x00EF};
    std::vector<uint8_t> bytes = tim_encode(t);
    bytes.resize(8 + 12 + 5); // the header, entries 0 and 1, the low byte of entry 2
    std::string out = read_bytes(bytes);
    EXPECT_TRUE(contains(out, "ends early"));
    EXPECT_EQ(TIMinfo.clutEntries, (0xFFFFFFFFu - 12) / 2);
    EXPECT_LE(TIMinfo.clutKept, 65536u);
    EXPECT_EQ(clutENTRY(0), 0x1234);
    EXPECT_EQ(clutENTRY(1), 0xABCD);
    for (uint32_t i : {2u, 255u, 256u, 1u << 20, TIMinfo.clutEntries - 1})
        EXPECT_EQ(clutENTRY(i), 0xABEF) << "entry " << i;
    // Palette 0 is the same entries as always.
    EXPECT_EQ(TIMinfo.pal8[255].r, 0xABEF & 31);
    EXPECT_EQ(TIMinfo.pal8[255].b, 0xABEF >> 10 & 31);
}

// --- Reading for the exports ------------------------------------------------------------------

// An exact read keeps what the viewer drops: the STP bit of 15-bit words as bit 15 of the
// colour word, and the 8-bit channels of 24-bit rows (spare bytes dropped). The colour words
// are otherwise a plain read's.
TEST_F(Reader, ExactReadKeepsStpAndEightBitChannels)
{
    tim_image t15;
    t15.flags = 2, t15.w_units = 4, t15.h = 1;
    // red 31 with STP; STP alone (0x8000); 0x0000; every bit set.
    t15.data = {0x1F, 0x80, 0x00, 0x80, 0x00, 0x00, 0xFF, 0xFF};
    tim_image t24;
    t24.flags = 3, t24.w_units = 4, t24.h = 2; // two pixels and two spare bytes a row
    t24.data = {0xFF, 0x07, 0x81, 0x09, 0x12, 0x1B, 0xEE, 0xEE,
                0x01, 0xFE, 0x7F, 0x80, 0x00, 0xC3, 0xDD, 0xDD};
    const struct {
        const char* what;
        const tim_image* tim;
        unsigned how;
        std::vector<uint16_t> words;
    } rows[] = {
        {"15-bit, plain", &t15, 0,          {0x7C00, 0x0000, 0x0000, 0x7FFF}},
        {"15-bit, exact", &t15, LOAD_EXACT, {0xFC00, 0x8000, 0x0000, 0xFFFF}},
        {"24-bit, plain", &t24, 0,          {0x7C10, 0x0443, 0x03EF, 0x4018}},
        {"24-bit, exact", &t24, LOAD_EXACT, {0x7C10, 0x0443, 0x03EF, 0x4018}},
    };
    for (const auto& row : rows) {
        resetALL();
        auto [got, out] = load_bytes(tim_encode(*row.tim), row.how);
        ASSERT_EQ(got, LOAD_OK) << row.what;
        ASSERT_NE(TIMinfo.pixels, nullptr) << row.what;
        EXPECT_EQ(words16(TIMinfo.pixels, 4), row.words) << row.what;
        bool rgb = row.tim == &t24 && row.how == LOAD_EXACT;
        ASSERT_EQ(TIMinfo.rgb24 != nullptr, rgb) << row.what;
        if (rgb) {
            const std::vector<uint8_t> want = {0xFF, 0x07, 0x81, 0x09, 0x12, 0x1B,
                                               0x01, 0xFE, 0x7F, 0x80, 0x00, 0xC3};
            EXPECT_EQ(std::vector<uint8_t>(TIMinfo.rgb24, TIMinfo.rgb24 + 12), want);
        }
    }
}

// With its 8-bit rows kept a 24-bit picture takes 5 bytes a pixel, all under the one bound:
// 43690 x 1228 pixels fit, one row more does not; a plain read of that still fits.
TEST_F(Reader, ExactTwentyFourBitBound)
{
    const struct {
        uint16_t h;
        unsigned how;
        bool fits;
    } rows[] = {
        {1228, LOAD_EXACT, true },
        {1229, LOAD_EXACT, false},
        {1229, 0,          true },
    };
    for (const auto& row : rows) {
        resetALL();
        tim_image t;
        t.flags = 3, t.w_units = 65535, t.h = row.h;
        t.data = {1, 2, 3};
        ASSERT_EQ(load_bytes(tim_encode(t), row.how).first, LOAD_OK);
        EXPECT_EQ(TIMinfo.width, 43690u);
        EXPECT_EQ(TIMinfo.pixels != nullptr, row.fits) << row.h << " " << row.how;
        EXPECT_EQ(TIMinfo.rgb24 != nullptr, row.fits && row.how == LOAD_EXACT) << row.h;
    }
}

// A quiet read prints nothing at all, the open error and a short file included. A TIM-only
// read refuses, in one line and before any report, a file whose first byte is not 10h; a
// TIM it reads as any other read does, the byte it looked at included.
TEST_F(Reader, QuietAndTimOnlyReads)
{
    std::vector<uint8_t> tim = tim_encode(sample_320x200());
    std::vector<uint8_t> cut(tim.begin(), tim.begin() + 600);
    const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0};
    std::vector<uint8_t> id11 = tim;
    id11[0] = 0x11;
    std::string plain = read_bytes(tim);
    std::string not_tim = crlf(" : not a TIM file [" + dir.file("t.tim") + "]\n");
    const struct {
        const char* what;
        const std::vector<uint8_t>* bytes; // null: no such file
        unsigned how;
        int status;
        std::string out;
    } rows[] = {
        {"quiet, short file",    &cut,    LOAD_QUIET,                 LOAD_OK,      ""     },
        {"quiet, no file",       nullptr, LOAD_QUIET,                 LOAD_NO_FILE, ""     },
        {"TIM-only, empty file", nullptr, LOAD_TIM_ONLY,              LOAD_NOT_TIM, not_tim},
        {"TIM-only, a PNG",      &png,    LOAD_TIM_ONLY,              LOAD_NOT_TIM, not_tim},
        {"TIM-only, ID 11h",     &id11,   LOAD_TIM_ONLY | LOAD_QUIET, LOAD_NOT_TIM, ""     },
        {"TIM-only, a TIM",      &tim,    LOAD_TIM_ONLY,              LOAD_OK,      plain  },
    };
    for (const auto& row : rows) {
        resetALL();
        std::string path = dir.file("t.tim");
        std::remove(path.c_str());
        std::vector<uint8_t> empty;
        bool missing = row.bytes == nullptr && row.status == LOAD_NO_FILE;
        int got = -1;
        std::string out;
        if (missing)
            out = capture_console([&] { got = loadTIM(path.c_str(), row.how); });
        else
            std::tie(got, out) = load_bytes(row.bytes ? *row.bytes : empty, row.how);
        EXPECT_EQ(got, row.status) << row.what;
        EXPECT_EQ(out, row.out) << row.what;
    }
    // Without the check an empty file is read as any other: 20 bytes missing.
    resetALL();
    auto [got, out] = load_bytes({}, 0);
    EXPECT_EQ(got, LOAD_OK);
    EXPECT_TRUE(contains(out, "ends early [20 bytes missing]")) << out;
}

// One reset clears what a whole run leaves behind, so that one fuzz input cannot leak into
// the next.
TEST_F(Reader, ResetClearsEveryGlobal)
{
    tim_image t;
    t.flags = 8 | 3, t.clut = {1, 2, 3}, t.w_units = 3, t.h = 1, t.data = {1, 2, 3, 4, 5, 6};
    std::vector<uint8_t> bytes = tim_encode(t);
    bytes.pop_back();
    load_bytes(bytes, LOAD_EXACT | LOAD_QUIET);
    ASSERT_NE(TIMinfo.rgb24, nullptr);
    Hmax = Wmax = additiv = TVmode = 7;
    viewFailed = convertFailed = 1;
    // resetTIM is the reader's alone: the viewer and the export keep theirs.
    resetTIM();
    EXPECT_EQ(TIMinfo.pixels, nullptr);
    EXPECT_EQ(TIMinfo.rgb24, nullptr);
    EXPECT_EQ(TIMload, 0u);
    EXPECT_EQ(Hmax & Wmax & additiv & TVmode, 7u);
    EXPECT_EQ(viewFailed & convertFailed, 1);
    load_bytes(bytes, LOAD_EXACT | LOAD_QUIET);
    ASSERT_NE(TIMinfo.rgb24, nullptr);
    resetALL();
    EXPECT_EQ(TIMinfo.pixels, nullptr);
    EXPECT_EQ(TIMinfo.rgb24, nullptr);
    EXPECT_EQ(TIMinfo.clut, nullptr);
    EXPECT_EQ(TIMinfo.clutEntries | TIMinfo.clutKept | TIMinfo.clutFill | TIMinfo.flag, 0u);
    EXPECT_EQ(TIMmissing, 0u);
    EXPECT_EQ(TIMload, 0u);
    EXPECT_EQ(Hmax | Wmax | additiv | TVmode, 0u);
    EXPECT_EQ(viewFailed | convertFailed, 0);
    // The next read starts afresh: a whole file is not reported short.
    EXPECT_FALSE(contains(read_tim(sample_320x200()), "ends early"));
}

// loadTIMf reads from where the stream stands to the end of the pixel block, no further, and
// leaves the stream open: the same picture as loadTIM of the file.
TEST_F(Reader, StreamReadFromItsPositionGivesTheFilesPicture)
{
    std::vector<uint8_t> tim = tim_encode(sample_320x200());
    std::string path = dir.file("s.tim");
    write_file(path, tim);
    capture_console([&] { EXPECT_EQ(loadTIM(path.c_str(), LOAD_EXACT), LOAD_OK); });
    std::vector<uint8_t> want(static_cast<const uint8_t*>(TIMinfo.pixels),
                              static_cast<const uint8_t*>(TIMinfo.pixels) +
                                  size_t{TIMinfo.width} * TIMinfo.height);
    resetTIM();

    std::vector<uint8_t> bytes = {'a', 'b', 'c'};
    bytes.insert(bytes.end(), tim.begin(), tim.end());
    bytes.push_back('X');
    FILE* f = fmemopen(bytes.data(), bytes.size(), "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fseek(f, 3, SEEK_SET), 0);
    std::string out = capture_console([&] { EXPECT_EQ(loadTIMf(f, "mem", LOAD_EXACT), LOAD_OK); });
    EXPECT_TRUE(contains(out, " : open TIMfile [mem]")) << out;
    EXPECT_EQ(TIMmissing, 0u);
    EXPECT_EQ(std::ftell(f), static_cast<long>(3 + tim.size()));
    EXPECT_EQ(std::getc(f), 'X');
    std::fclose(f);
    ASSERT_EQ(want.size(), size_t{TIMinfo.width} * TIMinfo.height);
    EXPECT_EQ(std::memcmp(TIMinfo.pixels, want.data(), want.size()), 0);
}

// --- The pixel decoders -----------------------------------------------------------------------

TEST_F(Reader, FourBitLowNibbleIsTheLeftPixel)
{
    tim_image t;
    t.flags = 0;
    t.w_units = 8, t.h = 1; // 16 bytes: every nibble in both places
    for (unsigned i = 0; i < 16; i++)
        t.data.push_back(static_cast<uint8_t>(i | (15 - i) << 4));
    read_tim(t);
    ASSERT_EQ(TIMinfo.width, 32u);
    for (unsigned i = 0; i < 16; i++) {
        EXPECT_EQ(px8()[2 * i], i) << i;
        EXPECT_EQ(px8()[2 * i + 1], 15 - i) << i;
    }
}

TEST_F(Reader, SizesInPixelsFromUnits)
{
    const struct {
        uint32_t mode;
        uint16_t w_units, h;
        uint32_t width, height;
    } rows[] = {
        {0, 3, 2, 12, 2},
        {1, 3, 2, 6,  2},
        {2, 3, 2, 3,  2},
        {3, 3, 2, 2,  2},
        {3, 4, 1, 2,  1},
        {3, 1, 5, 0,  5},
        {1, 0, 9, 0,  9},
        {2, 9, 0, 9,  0},
        {6, 9, 9, 0,  0},
    };
    for (const auto& row : rows) {
        resetALL();
        tim_image t;
        t.flags = row.mode;
        t.w_units = row.w_units, t.h = row.h;
        t.data.assign(size_t{row.w_units} * 2 * row.h, 0x55);
        std::string out = read_tim(t);
        EXPECT_EQ(TIMinfo.width, row.width) << "mode " << row.mode << " W " << row.w_units;
        EXPECT_EQ(TIMinfo.height, row.height) << "mode " << row.mode << " W " << row.w_units;
        EXPECT_EQ(TIMinfo.pixels != nullptr, row.width * row.height > 0) << row.mode;
        EXPECT_FALSE(contains(out, "ends early")) << "mode " << row.mode << " W " << row.w_units;
    }
}

TEST_F(Reader, FifteenBitSwapsRedAndBlue)
{
    tim_image t;
    t.flags = 2;
    t.w_units = 4, t.h = 1;
    // red 31; blue 31 with bit 15 set; green 31; r1 g2 b3.
    t.data = {0x1F, 0x00, 0x00, 0xFC, 0xE0, 0x03, 0x41, 0x0C};
    read_tim(t);
    EXPECT_EQ(words16(TIMinfo.pixels, 4),
              (std::vector<uint16_t>{0x7C00, 0x001F, 0x03E0, 1 << 10 | 2 << 5 | 3}));
}

// Every 5-bit level of each file field lands in the right colour word field.
TEST_F(Reader, FifteenBitAllLevels)
{
    tim_image t;
    t.flags = 2;
    t.w_units = 96, t.h = 1;
    std::vector<uint16_t> in;
    for (unsigned v = 0; v < 32; v++)
        in.insert(in.end(), {tim_entry(v, 0, 0), tim_entry(0, v, 0), tim_entry(0, 0, v)});
    t.data = tim_pack15(in);
    read_tim(t);
    for (unsigned v = 0; v < 32; v++) {
        EXPECT_EQ(px16()[3 * v], v << 10) << v;
        EXPECT_EQ(px16()[3 * v + 1], v << 5) << v;
        EXPECT_EQ(px16()[3 * v + 2], v) << v;
    }
}

// A 24-bit row is 2 x W bytes of R, G, B triples; the bytes left over at the end of a row are
// dropped, so the next row starts on its own bytes.
TEST_F(Reader, TwentyFourBitLayout)
{
    tim_image t;
    t.flags = 3;
    t.w_units = 4, t.h = 2; // 8 bytes a row: two pixels and two spare bytes
    t.data = {0xFF, 0x00, 0x00, 0x08, 0x10, 0x18, 0xEE, 0xEE,  // row 0
              0x00, 0x00, 0xFF, 0x07, 0xFF, 0x07, 0xEE, 0xEE}; // row 1
    read_tim(t);
    ASSERT_EQ(TIMinfo.width, 2u);
    EXPECT_EQ(words16(TIMinfo.pixels, 4),
              (std::vector<uint16_t>{0x7C00, 1 << 10 | 2 << 5 | 3, 0x001F, 0x03E0}));
}

// Rows of every width from 1 to 19 pixels (whole groups of eight and every remainder), bytes
// of a pattern that differs from byte to byte: each pixel is its own R, G, B.
TEST_F(Reader, TwentyFourBitEveryWidthAndLevel)
{
    for (uint16_t width = 1; width <= 19; width++) {
        SCOPED_TRACE("width " + std::to_string(width));
        tim_image t;
        t.flags = 3;
        t.w_units = static_cast<uint16_t>((3 * width + 1) / 2);
        t.h = static_cast<uint16_t>(256 * 3 / (3 * width) + 1);
        size_t row_bytes = size_t{t.w_units} * 2;
        for (size_t i = 0; i < row_bytes * t.h; i++)
            t.data.push_back(static_cast<uint8_t>(i * 101 + i / 256));
        read_tim(t);
        ASSERT_EQ(TIMinfo.width, width);
        for (size_t y = 0; y < t.h; y++)
            for (size_t x = 0; x < width; x++) {
                const uint8_t* p = &t.data[y * row_bytes + 3 * x];
                uint16_t want =
                    static_cast<uint16_t>((p[0] >> 3) << 10 | (p[1] >> 3) << 5 | p[2] >> 3);
                ASSERT_EQ(px16()[y * width + x], want) << "x " << x << " y " << y;
            }
        resetALL();
    }
}

// --- Files that end early ---------------------------------------------------------------------

TEST_F(Reader, EndInsideTheHeader)
{
    std::vector<uint8_t> bytes = tim_encode(sample_320x200());
    bytes.resize(18); // ID, flag, CLUT length, DX/DY and half of W/H
    std::string out = read_bytes(bytes);
    EXPECT_TRUE(contains(out, crlf("      WIDTH =  256    HEIGHT =    0\n")));
    EXPECT_TRUE(contains(out, crlf(" : PIXEL information [0bytes]\n")));
    EXPECT_EQ(TIMinfo.clutW, 256u);
    EXPECT_EQ(TIMinfo.clutH, 0u);
    // 2 of the W/H word, 512 of the palette, 12 of the pixel header.
    EXPECT_TRUE(contains(out, crlf("      WIDTH =    0    HEIGHT =    0\n"
                                   " : TIMfile ends early [526 bytes missing]\n")))
        << out;
}

// An entry that could not be read whole keeps the bytes of the entry before it; before any
// read delivered, the entry buffer is zero.
TEST_F(Reader, EndInsideThePalette)
{
    tim_image t;
    t.flags = 8 | 0;
    t.clut_w = 16, t.clut_h = 1;
    t.clut = {tim_entry(1, 2, 3), tim_entry(4, 5, 6)};
    t.clut_len_bytes = 12 + 32;
    std::vector<uint8_t> bytes = tim_encode(t);
    bytes.resize(8 + 12 + 4); // the header, then entries 0 and 1
    bytes.push_back(0x1F);    // one byte of entry 2: red 31, its high byte from entry 1
    std::string out = read_bytes(bytes);
    unsigned hi = tim_entry(4, 5, 6) >> 8;
    unsigned e2 = 0x1F | hi << 8;
    for (int i = 2; i < 16; i++) {
        EXPECT_EQ(TIMinfo.pal4[i].r, e2 & 31) << i;
        EXPECT_EQ(TIMinfo.pal4[i].g, e2 >> 5 & 31) << i;
        EXPECT_EQ(TIMinfo.pal4[i].b, e2 >> 10 & 31) << i;
    }
    EXPECT_EQ(TIMinfo.pal4[1].b, 6);
    EXPECT_TRUE(contains(out, crlf(" : TIMfile ends early [39 bytes missing]\n"))) << out;

    resetALL();
    bytes.resize(8 + 12);
    read_bytes(bytes);
    for (const TIMPAL& e : TIMinfo.pal4)
        EXPECT_EQ(e.r | e.g | e.b, 0);
}

// Every later unit repeats the last one read, as far as that read delivered it: a byte in
// modes 0 and 1, a word in mode 2, a three-byte pixel in mode 3. Before any read, zero.
TEST_F(Reader, EndInsideThePixels)
{
    const struct {
        const char* what;
        uint32_t mode;
        uint16_t w_units, h;
        std::vector<uint8_t> data;  // what the file holds of the pixel data
        std::vector<uint16_t> want; // the first pixels decoded (bytes or colour words)
        uint64_t missing;
    } rows[] = {
        {"4-bit",                  0, 2, 2, {0x21, 0x43, 0x65},       {1, 2, 3, 4, 5, 6, 5, 6, 5, 6, 5, 6, 5, 6, 5, 6}, 5},
        {"8-bit",                  1, 2, 2, {9, 8},                   {9, 8, 8, 8, 8, 8, 8, 8},                         6},
        {"8-bit, nothing",         1, 1, 2, {},                       {0, 0, 0, 0},                                     4},
 // Word 1 gets its low byte 0x1F and keeps the high byte 0x7C of word 0.
        {"15-bit, half a word",    2, 2, 2, {0x00, 0x7C, 0x1F},       {0x001F, 0x7C1F, 0x7C1F, 0x7C1F},                 5},
        {"15-bit, high byte kept", 2, 3, 1, {0xE0, 0x03, 0x1F},       {0x03E0, 0x7F00, 0x7F00},                         3},
 // Pixel 1 gets one new byte (R = 0x08) and keeps G, B of pixel 0.
        {"24-bit, a byte",
         3,                           6,
         1,                                 {0x00, 0xF8, 0x80, 0x08},
         {0x03F0, 1 << 10 | 31 << 5 | 16, 1 << 10 | 31 << 5 | 16, 1 << 10 | 31 << 5 | 16},
         8                                                                                                               },
 // Spare bytes at the end of row 0 do not touch the pixel carried into row 1.
        {"24-bit, spare bytes",    3, 2, 2, {0xF8, 0x00, 0x00, 0x55}, {0x7C00, 0x7C00},                                 4},
        {"24-bit, nothing",        3, 3, 1, {},                       {0, 0},                                           6},
    };
    for (const auto& row : rows) {
        resetALL();
        tim_image t;
        t.flags = row.mode;
        t.w_units = row.w_units, t.h = row.h;
        t.data = row.data;
        std::string out = read_tim(t);
        ASSERT_NE(TIMinfo.pixels, nullptr) << row.what;
        for (size_t i = 0; i < row.want.size(); i++) {
            unsigned got = row.mode < 2 ? px8()[i] : px16()[i];
            EXPECT_EQ(got, row.want[i]) << row.what << " pixel " << i;
        }
        EXPECT_TRUE(contains(out, crlf(" : TIMfile ends early [" + std::to_string(row.missing) +
                                       " bytes missing]\n")))
            << row.what << "\n"
            << out;
    }
}

// A whole file is never reported as truncated, and the report line comes right after the
// PIXEL report only when bytes are missing.
TEST_F(Reader, CompleteFilesAreNotReportedShort)
{
    tim_image t = sample_320x200();
    std::vector<uint8_t> bytes = tim_encode(t);
    EXPECT_FALSE(contains(read_bytes(bytes), "ends early"));
    resetALL();
    bytes.pop_back();
    EXPECT_TRUE(contains(read_bytes(bytes), crlf("      WIDTH =  160    HEIGHT =  200\n"
                                                 " : TIMfile ends early [1 bytes missing]\n")));
    EXPECT_EQ(px8()[63999], 7);
}

// --- The pixel buffer bound -------------------------------------------------------------------

TEST_F(Reader, PixelBufferBound)
{
    const struct {
        uint32_t mode;
        uint16_t w_units, h;
        bool fits;
    } rows[] = {
        {2, 16384, 8192,  true }, // exactly 256 MiB of colour words
        {2, 16384, 8193,  false}, // one row more
        {0, 65535, 65535, false}, // 16 GiB of 4-bit pixels: the size must not wrap
        {1, 65535, 65535, false},
        {3, 65535, 65535, false},
    };
    for (const auto& row : rows) {
        resetALL();
        tim_image t;
        t.flags = row.mode;
        t.w_units = row.w_units, t.h = row.h;
        t.data = {0x1F, 0x00}; // a few bytes where gigabytes are promised
        std::string out = read_tim(t);
        EXPECT_EQ(TIMinfo.height, row.h);
        EXPECT_GT(TIMinfo.width, 0u);
        EXPECT_EQ(TIMinfo.pixels != nullptr, row.fits) << row.mode << " " << row.h;
        // Without a buffer nothing of the pixel data is read, so nothing is missing.
        EXPECT_EQ(contains(out, "ends early"), row.fits) << row.mode << " " << row.h;
        if (row.fits) {
            EXPECT_EQ(px16()[size_t{16384} * 8192 - 1], 0x7C00);
        }
    }
}

// --- The bundled samples ----------------------------------------------------------------------

// The committed samples are what the TIM writer makes: a change to either shows here.
TEST(Samples, MadeByTheWriter)
{
    temp_dir dir;
    run_result r = run_program({bin("samples/mksamples"), dir.path});
    ASSERT_EQ(r.status, 0);
    for (const char* name : {"ball4.tim", "rings8.tim", "sky15.tim", "card24.tim"}) {
        std::vector<uint8_t> made = read_file(dir.file(name));
        EXPECT_FALSE(made.empty()) << name;
        EXPECT_EQ(made, read_file(std::string(QIVO_SRC) + "/samples/" + name)) << name;
    }
}
