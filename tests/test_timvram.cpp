// timvram run as a user runs it: layouts through the tool (exit statuses, lines, JSON), every
// picture read back with libpng, the dump round trip, --load and its refusals, --extract read
// back, what it refuses to write over, usage errors.
#include "cdbuild.h"
#include "helpers.h"
#include "io/pngfile.h"
#include "io/pngwrite.h"
#include "lib/state.h"
#include "statemake.h"
#include "tim/colour.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <sys/stat.h>

namespace {

using nlohmann::json;

// What one run of the tool leaves behind. The status starts at -1, so a result that was never
// filled in matches none of the exit statuses the tests expect (0, 1 and 2).
struct result {
    int status = -1;
    std::string out, err;
};

// Runs the built tool inside the temporary directory, so the bare names in args, such as t0.tim,
// are files of dir. Standard error goes to the file "stderr" in that same directory and is read
// back after the run, which keeps it apart from standard output even when that carries a picture
// or a dump.
result timvram(const std::vector<std::string>& args, const temp_dir& dir,
               const std::string& stdin_path = "/dev/null")
{
    std::vector<std::string> argv{bin("tools/timvram")};
    argv.insert(argv.end(), args.begin(), args.end());
    run_result r = run_program(argv, {}, stdin_path, 20, dir.path, dir.file("stderr"));
    std::ifstream in(dir.file("stderr"));
    std::stringstream s;
    s << in.rdbuf();
    return {r.status, r.out, s.str()};
}

// The JSON Lines of a run, each ending in LF.
std::vector<json> records(const std::string& out)
{
    // Cuts the output at each LF and parses what lies between. For "{}\n{}\n" the LFs are at 2 and
    // 5, so at ends at 6, the size of the string. A last line without an LF is not parsed but
    // leaves at short of the size, which fails the check after the loop. Empty output gives an
    // empty vector and passes, so callers that index the result depend on their own size checks.
    std::vector<json> objs;
    size_t at = 0;
    for (size_t nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1) {
        // The test nl > at keeps an empty line from looking at the byte before it, which would
        // belong to the previous line or lie before the start of the string.
        EXPECT_FALSE(nl > at && out[nl - 1] == '\r') << "a CR before the LF";
        objs.push_back(json::parse(out.substr(at, nl - at)));
    }
    EXPECT_EQ(at, out.size()) << "output does not end in LF";
    return objs;
}

// A TIM with n words of pixels, each different (seed * 977 + k).
tim_image words15(uint16_t x, uint16_t y, uint16_t w, uint16_t h, uint32_t seed = 1)
{
    // The size w is in VRAM words, not pixels; only in this 15-bit mode are the two the same. Many
    // tests rely on the values: with the default seed the first word is 977, and with seed 9 it is
    // 8793.
    tim_image t;
    t.flags = 2;
    t.pic_dx = x, t.pic_dy = y, t.w_units = w, t.h = h;
    std::vector<uint16_t> ws;
    // The product w * h is taken in 32 bits and each word is then cut to 16, so the words of one
    // picture stay distinct up to 65536 of them. Pictures with nearby seeds can share values: seed
    // 1 reaches seed 2's first word at k = 977.
    for (uint32_t k = 0; k < uint32_t{w} * h; k++)
        ws.push_back(static_cast<uint16_t>(seed * 977 + k));
    t.data = tim_pack15(ws);
    return t;
}

// A palette picture (mode 0 or 1) with a CLUT of `entries` words at cx,cy, entries from seed.
tim_image paletted(uint32_t mode, uint16_t cx, uint16_t cy, uint16_t x, uint16_t y, uint16_t w,
                   uint16_t h, uint32_t seed = 1)
{
    // The pixel words are those of words15, only read as indices once the flags change: bit 3 says
    // that a CLUT is present and the low bits hold the mode. The width stays in words, so w = 4 is
    // 16 pixels across in mode 0 and 8 in mode 1.
    tim_image t = words15(x, y, w, h, seed);
    t.flags = 8 | mode;
    // One row of entries, which is one palette. A test that wants a second palette must raise
    // clut_h and append the entries itself, so that clut keeps clut_w * clut_h words.
    t.clut_dx = cx, t.clut_dy = cy, t.clut_w = mode == 0 ? 16 : 256, t.clut_h = 1;
    for (uint32_t i = 0; i < t.clut_w; i++)
        t.clut.push_back(static_cast<uint16_t>(seed * 31 + i * 3));
    return t;
}

// Names follow the position in the list: t0.tim, t1.tim and so on. Tests that ignore the returned
// names depend on this, and a second call in the same directory replaces the files of the first.
std::vector<std::string> write_tims(const temp_dir& dir, const std::vector<tim_image>& tims)
{
    std::vector<std::string> names;
    for (size_t i = 0; i < tims.size(); i++) {
        std::string name = "t";
        name += std::to_string(i);
        names.push_back(name + ".tim");
        write_file(dir.file(names.back()), tim_encode(tims[i]));
    }
    return names;
}

// Each row runs twice in its own directory, once with --json for the exact problems of each file
// and once as text, so both forms of output are held to one expected status and total.
TEST(Timvram, LayoutsOneRowPerProblem)
{
    struct row {
        const char* name;
        std::vector<tim_image> tims;
        // Options that go before --json and the names. With 320x240,stack the second buffer covers
        // rows 240 to 479, so a block at 0,300 hits it; with 320x240,side it covers columns 320 to
        // 639 of rows 0 to 239 and the same block is clear. In the --reserve row the first area
        // misses the block at 640,0 and 644,4 lies inside it, so the option has to accumulate.
        std::vector<std::string> args;
        int status;
        // One list for each entry of tims, in the same order. An overlap is listed on both files
        // of the pair, as each has its own record.
        std::vector<std::vector<std::string>> problems; // per file
    };
    tim_image shared_a = paletted(0, 0, 480, 640, 0, 4, 16, 1);
    tim_image shared_b = paletted(0, 0, 480, 704, 0, 4, 16, 2);
    // The two were built from different seeds, so their CLUT words differ until this copy. With
    // equal words in one rectangle the second upload changes nothing, and the layout counts that
    // as sharing instead of an overlap.
    shared_b.clut = shared_a.clut;
    tim_image other_words = shared_b;
    // One differing word out of 16 is enough to turn the shared rectangle into an overlap for both
    // files.
    other_words.clut[3] ^= 1;
    // The limits behind the rows: a CLUT must start at a multiple of 16, and 8 is not. A 4-bit
    // block at 60 of 8 words ends at 68, past the page edge at 64. An 8-bit block at 64 may use
    // 128 words and end at 192, while 129 is one too many. Rows 250 to 257 cross the page edge at
    // 256, and 1020 + 8 = 1028 runs past the 1024 columns.
    const row rows[] = {
        {"clean",                                  {paletted(0, 0, 480, 640, 0, 16, 64), words15(0, 0, 64, 64, 2)}, {}, 0, {{}, {}}                  },
        {"a shared CLUT",                          {shared_a, shared_b},                                            {}, 0, {{}, {}}                  },
        {"one CLUT rectangle, other words",
         {shared_a, other_words},
         {},
         1,                                                                                                                {{"overlap"}, {"overlap"}}},
        {"pixels over pixels",
         {words15(0, 0, 32, 32), words15(16, 16, 32, 32, 2)},
         {},
         1,                                                                                                                {{"overlap"}, {"overlap"}}},
        {"a CLUT over its own pixels",             {paletted(0, 640, 0, 640, 0, 8, 8)},                             {}, 1, {{"overlap"}}             },
        {"clut-x",                                 {paletted(0, 8, 480, 640, 0, 16, 16)},                           {}, 1, {{"clut-x"}}              },
        {"tpage-x, 4-bit",                         {paletted(0, 0, 480, 60, 0, 8, 8)},                              {}, 1, {{"tpage-x"}}             },
        {"tpage-x, 8-bit at 128 words",            {paletted(1, 0, 480, 64, 0, 129, 1)},                            {}, 1, {{"tpage-x"}}             },
        {"8-bit of 128 words fits",                {paletted(1, 0, 480, 64, 0, 128, 1)},                            {}, 0, {{}}                      },
        {"tpage-y",                                {words15(512, 250, 8, 8)},                                       {}, 1, {{"tpage-y"}}             },
        {"24-bit is no texture",
         {[] {
             // Placed to break both page rules if it were a texture: columns 60 to 89 cross 64 and
             // rows 250 to 259 cross 256. Mode 3 cannot be used as a texture, so no problem is
             // expected.
             tim_image t = words15(60, 250, 30, 10);
             t.flags = 3;
             return t;
         }()},
         {},
         0,                                                                                                                {{}}                      },
        {"outside",                                {words15(1020, 0, 8, 2)},                                        {}, 1, {{"outside"}}             },
        {"framebuffer, the second of two stacked",
         {words15(640, 0, 8, 8), words15(0, 300, 8, 8, 2)},
         {"--fb", "320x240,stack"},
         1,                                                                                                                {{}, {"framebuffer"}}     },
        {"side by side misses what stacked hits",
         {words15(0, 300, 8, 8)},
         {"--fb", "320x240,side"},
         0,                                                                                                                {{}}                      },
        {"reserved, the second area",
         {words15(640, 0, 8, 8)},
         {"--reserve", "0,0,8,8", "--reserve", "644,4,1,1"},
         1,                                                                                                                {{"reserved"}}            },
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        std::vector<std::string> names = write_tims(dir, c.tims);
        std::vector<std::string> args = c.args;
        args.push_back("--json");
        args.insert(args.end(), names.begin(), names.end());
        result r = timvram(args, dir);
        EXPECT_EQ(r.status, c.status) << r.err;
        std::vector<json> recs = records(r.out);
        // One record for each file plus the summary. This has to stop the test when it fails,
        // because the loop below indexes recs by file number.
        ASSERT_EQ(recs.size(), names.size() + 1);
        for (size_t i = 0; i < names.size(); i++) {
            EXPECT_EQ(recs[i]["record"], "file");
            EXPECT_EQ(recs[i]["file"], names[i]);
            // An empty list becomes the JSON array [], so a clean file must carry an empty array
            // here, not null.
            EXPECT_EQ(recs[i]["problems"], json(c.problems[i])) << names[i];
        }
        EXPECT_EQ(recs.back()["record"], "summary");
        // The summary counts problems per file, so one overlapping pair adds 2 to the total, not
        // 1.
        size_t problems = 0;
        for (const auto& p : c.problems)
            problems += p.size();
        EXPECT_EQ(recs.back()["problems"], problems);
        // The text run agrees: the same status, a line per file and the summary.
        args.erase(std::find(args.begin(), args.end(), "--json"));
        result text = timvram(args, dir);
        EXPECT_EQ(text.status, c.status);
        // Searching for "problem" without its ending lets one check take both "1 problem" and "2
        // problems".
        EXPECT_NE(text.out.find(std::to_string(problems) + " problem"), std::string::npos)
            << text.out;
    }
}

// Pins the exact text and JSON for a layout that has an overlap, a shared CLUT and a block past
// the right edge at once. A change to wording, number format or key order is meant to fail here.
TEST(Timvram, LinesAndRecordsOfOverlapsAndSharedCluts)
{
    temp_dir dir;
    tim_image a = paletted(0, 0, 480, 640, 0, 16, 64, 1);
    tim_image b = paletted(0, 0, 480, 648, 32, 16, 64, 2);
    // Equal CLUT words at the same place make the rectangle shared, so it appears under "shared"
    // and adds nothing to the problem count.
    b.clut = a.clut;
    tim_image c = words15(1020, 100, 8, 16, 3);
    std::vector<std::string> names = write_tims(dir, {a, b, c});
    result r = timvram(names, dir);
    EXPECT_EQ(r.status, 1);
    // The numbers can be worked out by hand. The pixels meet in columns 648 to 655 and rows 32 to
    // 63, 8 x 32 = 256 words, so the two blocks cover 2 * 1024 - 256 = 1792. The CLUT adds 16
    // once, and t2 adds all 8 x 16 = 128 although four of its columns lie past 1023: 1936 in
    // total, leaving 522352 of 524288. The tpage is 640 / 64 = 10, the clutid is 480 << 6 =
    // 0x7800, and for t2 the page is 15 with the 15-bit mode in 0x100.
    EXPECT_EQ(r.out, "t0.tim: 4-bit, pixels at 640,0, 16 x 64 words, CLUT at 0,480, 16 x 1 words, "
                     "tpage 0x000a, clutid 0x7800: overlap\n"
                     "  overlap: pixels with t1.tim pixels, 8 x 32 at 648,32\n"
                     "  shared: clut with t1.tim, 16 x 1 at 0,480\n"
                     "t1.tim: 4-bit, pixels at 648,32, 16 x 64 words, CLUT at 0,480, 16 x 1 words, "
                     "tpage 0x000a, clutid 0x7800: overlap\n"
                     "  overlap: pixels with t0.tim pixels, 8 x 32 at 648,32\n"
                     "  shared: clut with t0.tim, 16 x 1 at 0,480\n"
                     "t2.tim: 15-bit, pixels at 1020,100, 8 x 16 words, tpage 0x010f: outside\n"
                     "3 TIMs: 1936 words used, 522352 free, 3 problems\n");
    // -q keeps the lines of files with problems only; here all three have one.
    std::vector<std::string> q{"-q"};
    q.insert(q.end(), names.begin(), names.end());
    EXPECT_EQ(timvram(q, dir).out, r.out);
    // Without t1 in the run t0 has nothing to overlap, so it is clean and -q leaves its line out.
    // Problems belong to the set of files given, not to a file alone.
    result one = timvram({"-q", "t2.tim", "t0.tim"}, dir);
    EXPECT_EQ(one.out.find("t0.tim:"), std::string::npos) << one.out;

    std::vector<std::string> j{"--json"};
    j.insert(j.end(), names.begin(), names.end());
    std::string out = timvram(j, dir).out;
    std::vector<json> recs = records(out);
    ASSERT_EQ(recs.size(), 4u);
    // The lines as written, keys in their order.
    EXPECT_EQ(out.substr(0, out.find('\n')),
              R"({"record":"file","file":"t0.tim","bpp":4,"pixels":{"x":640,"y":0,"w":16,"h":64},)"
              R"("clut":{"x":0,"y":480,"w":16,"h":1},"tpage":10,"clutid":30720,)"
              R"("problems":["overlap"],"overlaps":[{"block":"pixels","with":"t1.tim",)"
              R"("with_block":"pixels","x":648,"y":32,"w":8,"h":32}],"shared":[{"with":"t1.tim",)"
              R"("x":0,"y":480,"w":16,"h":1}],"words_missing":0})");
    EXPECT_EQ(recs[2]["clut"], nullptr);
    EXPECT_EQ(recs[2]["clutid"], nullptr);
    // The search starts two bytes from the end to step over the final LF, so it finds the one
    // before the summary and the substring is the whole last line.
    EXPECT_EQ(out.substr(out.rfind('\n', out.size() - 2) + 1),
              R"({"record":"summary","files":3,"words_used":1936,"words_free":522352,)"
              R"("problems":3})"
              "\n");
}

// Puts four kinds of unreadable input around one good TIM. Each bad one must give a record at its
// own place in the argument order and a line on standard error, while the good one still reaches
// the layout and the dump.
TEST(Timvram, FilesThatCannotBeReadAreOneLineAndTheOthersStillComposed)
{
    temp_dir dir;
    write_tims(dir, {words15(0, 0, 4, 4)});
    write_file(dir.file("text.txt"), {'h', 'i'});
    write_file(dir.file("empty.tim"), {});
    mkdir(dir.file("folder").c_str(), 0755);
    result r = timvram(
        {"--json", "missing.tim", "text.txt", "t0.tim", "empty.tim", "folder", "--bin", "v.bin"},
        dir);
    EXPECT_EQ(r.status, 1);
    std::vector<json> recs = records(r.out);
    ASSERT_EQ(recs.size(), 6u);
    const char* errors[] = {"missing.tim", "text.txt"};
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(recs[i]["record"], "error");
        EXPECT_EQ(recs[i]["file"], errors[i]);
    }
    EXPECT_EQ(recs[1]["error"], "not a TIM file");
    EXPECT_EQ(recs[2]["file"], "t0.tim");
    EXPECT_EQ(recs[3]["error"], "not a TIM file");
    EXPECT_EQ(recs[4]["error"], "is a folder");
    // The summary counts the files that could be read, so four failures leave 1 file, with 4 x 4 =
    // 16 words.
    EXPECT_EQ(recs[5]["files"], 1);
    EXPECT_EQ(recs[5]["words_used"], 16);
    EXPECT_EQ(r.err, "timvram: missing.tim: cannot open: No such file or directory\n"
                     "timvram: text.txt: not a TIM file\n"
                     "timvram: empty.tim: not a TIM file\n"
                     "timvram: folder: is a folder\n");
    // The readable one is still in the dump.
    std::vector<uint8_t> dump = read_file(dir.file("v.bin"));
    ASSERT_EQ(dump.size(), 1048576u);
    // VRAM words are stored low byte first. The shift binds tighter than the |, so this joins the
    // two bytes into the word at 0,0, which words15 set to 977.
    EXPECT_EQ(dump[0] | dump[1] << 8, 977);
}

TEST(Timvram, ShortFileWritesTheWordsItHolds)
{
    temp_dir dir;
    std::vector<uint8_t> bytes = tim_encode(words15(0, 0, 4, 2));
    // The pixel block is 4 x 2 words, 16 bytes. Taking 5 away leaves 11, which is five whole words
    // and half of the sixth, so 8 - 5 = 3 words are reported missing and the lone byte must not be
    // written.
    bytes.resize(bytes.size() - 5); // 2 words and an odd byte short
    write_file(dir.file("short.tim"), bytes);
    result r = timvram({"short.tim", "--json", "--bin", "v.bin"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(records(r.out)[0]["words_missing"], 3);
    EXPECT_EQ(records(r.out)[0]["problems"], json({"truncated"}));
    std::vector<uint8_t> dump = read_file(dir.file("v.bin"));
    // Word 4 (the first of row 1) is the last whole one; words 5-7 keep the zeros.
    EXPECT_EQ(dump[2 * 1024] | dump[2 * 1024 + 1] << 8, 977 + 4);
    EXPECT_EQ(dump[2 * 1024 + 2] | dump[2 * 1024 + 3] << 8, 0);
}

// A file that ends before its pixel block does is a problem, whatever the words it holds: a
// header cut short, a CLUT length that puts the pixel block past the end, pixels cut short.
TEST(Timvram, TruncatedFilesAreAProblem)
{
    temp_dir dir;
    // The file is 96 bytes: an 8-byte header, then a CLUT block and a pixel block, each with a
    // 12-byte head and 32 bytes of words. The three damaged copies below are cut from it at
    // positions that follow from this layout.
    std::vector<uint8_t> whole = tim_encode(paletted(0, 0, 480, 640, 0, 4, 4));
    std::vector<uint8_t> ten(whole.begin(), whole.begin() + 10);
    std::vector<uint8_t> huge_clut = whole;
    // The CLUT block starts right after the 8-byte header with its own length, so bytes 8 to 11
    // are that length. The next block is found by adding it, and this value tests that such a sum
    // is not taken for a place inside the file.
    for (int i = 8; i < 12; i++)
        huge_clut[i] = 0xFF; // CLUT length 0xFFFFFFFF
    // The last 8 bytes are 4 words, exactly one row of the 4 x 4 block, so the loss is a whole
    // number of rows and only the length of the file gives it away.
    std::vector<uint8_t> early(whole.begin(), whole.end() - 8);
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } rows[] = {
        {"ten.tim",   ten      },
        {"clut.tim",  huge_clut},
        {"early.tim", early    },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        write_file(dir.file(row.name), row.bytes);
        result r = timvram({row.name}, dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find(": truncated\n"), std::string::npos) << r.out;
        // The LF directly after "problem" rules out the plural, so this also checks that exactly
        // one problem is counted however much of the file is missing.
        EXPECT_NE(r.out.find(", 1 problem\n"), std::string::npos) << r.out;
        r = timvram({"--json", row.name}, dir);
        EXPECT_EQ(records(r.out)[0]["problems"], json({"truncated"})) << r.out;
    }
}

// Inputs without an end are refused at once: a TIM must start with 10h, a dump is read no
// further than one byte past its length.
TEST(Timvram, EndlessInputsAreRefusedAtOnce)
{
    temp_dir dir;
    write_tims(dir, {words15(0, 0, 2, 2)});
    const struct {
        std::vector<std::string> args;
        const char* in; // standard input
        const char* err;
    } rows[] = {
        {{"/dev/zero"},                     "/dev/null", "timvram: /dev/zero: not a TIM file\n"                          },
        {{"-"},                             "/dev/zero", "timvram: -: not a TIM file\n"                                  },
        {{"--load", "/dev/zero", "t0.tim"},
         "/dev/null",                                    "timvram: /dev/zero: not a VRAM dump: more than 1048576 bytes\n"},
        {{"--load", "-", "t0.tim"},
         "/dev/zero",                                    "timvram: -: not a VRAM dump: more than 1048576 bytes\n"        },
    };
    for (const auto& row : rows) {
        // The first argument alone does not name a row, since both --load rows begin with the same
        // word; the standard input tells them apart.
        SCOPED_TRACE(row.args[0] + " " + row.in);
        result r = timvram(row.args, dir, row.in);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, row.err);
    }
}

// --view tims --clut N of a TIM with fewer palettes is refused as tim2png refuses it, and the
// picture is not written; a palette it has is drawn.
TEST(Timvram, ViewTimsOfAPaletteTheTimDoesNotHave)
{
    temp_dir dir;
    write_tims(dir, {paletted(0, 0, 480, 640, 0, 4, 4), words15(0, 0, 2, 2)});
    // Neither file has a palette 99: t0 has one CLUT row, so only number 0 exists, and t1 has no
    // CLUT at all. The message names t0 and the picture that was held back.
    result r = timvram({"t0.tim", "t1.tim", "--view", "tims", "--clut", "99", "-o", "v.png"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "timvram: t0.tim: no palette 99 [1 palettes]; v.png not written\n");
    struct stat st;
    EXPECT_NE(stat(dir.file("v.png").c_str(), &st), 0);
    r = timvram({"t0.tim", "t1.tim", "--view", "tims", "--clut", "0", "-o", "v.png"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(stat(dir.file("v.png").c_str(), &st), 0);
}

// The words view's colour of a word.
void word_rgb(uint16_t w, uint8_t* px)
{
    // The channels are five bits each with red lowest; bit 15 is left out, so words that differ
    // only there give the same colour. The shift by 3 with the top bits repeated below stretches
    // 0..31 over 0..255: 31 gives 248 | 7 = 255 and 16 gives 128 | 4 = 132. The caller must supply
    // room for three bytes.
    for (int c = 0; c < 3; c++) {
        unsigned v = (w >> (5 * c)) & 31;
        px[c] = static_cast<uint8_t>(v << 3 | v >> 2);
    }
}

// A decoded PNG as three bytes a pixel, rows following each other without padding. Pointers from
// at() point into rgb, so they hold only while the picture exists and is not changed.
struct picture {
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> rgb;
    const uint8_t* at(uint32_t x, uint32_t y) const
    {
        // Widening y first keeps the sum in size_t. There is no range check, so x and y must lie
        // inside w and h.
        return &rgb[3 * (size_t{y} * w + x)];
    }
};

picture load_png(const std::string& path)
{
    picture p;
    // A failed load is recorded but does not stop the test, as an ASSERT cannot be used in a
    // function that returns a value. The size checks in the tests are what then prevents reading
    // from an empty picture.
    EXPECT_TRUE(pngfile_load_rgb(path, &p.w, &p.h, &p.rgb)) << path;
    return p;
}

// A fixture of every mode whose words all differ: 4-bit with two palettes, 15-bit, 8-bit with its
// 256-entry CLUT, 24-bit.
struct view_fixture {
    tim_image four, fifteen, eight, rgb24;
    // The model the tests compare the tool with: coordinates to word, holding only what some block
    // writes. A missing key therefore means a word that stays 0, and the keys also tell the grid
    // check which pixels belong to a block.
    std::map<std::pair<uint32_t, uint32_t>, uint16_t> words; // what the uploads leave
    view_fixture()
    {
        four.flags = 8 | 0;
        four.clut_dx = 0, four.clut_dy = 480, four.clut_w = 16, four.clut_h = 2;
        // 32 entries in two rows of 16. Palette 0 lies at row 480 and palette 1 at row 481, and
        // entry i of palette 1 is clut[16 + i].
        for (unsigned i = 0; i < 32; i++)
            four.clut.push_back(tim_entry(i, 31 - i, (i * 7) & 31));
        four.pic_dx = 640, four.pic_dy = 0, four.w_units = 2, four.h = 2;
        std::vector<uint8_t> idx;
        // Because 5 is odd, multiplying by it modulo 16 reaches each value once: 3, 8, 13, 2 and
        // so on. Sixteen indices fill the block of 2 x 2 words, so a swapped nibble or a wrong row
        // shows up as a different colour.
        for (unsigned k = 0; k < 16; k++)
            idx.push_back(static_cast<uint8_t>((k * 5 + 3) & 15)); // all 16, shuffled
        four.data = tim_pack4(idx);
        // With seed 40 the words start at 39080, which is above 32767, so bit 15 is set in all
        // six. That gives the reload of a words picture a bit it must lose.
        fifteen = words15(100, 10, 3, 2, 40);
        eight.flags = 8 | 1;
        eight.clut_dx = 0, eight.clut_dy = 482, eight.clut_w = 256, eight.clut_h = 1;
        for (unsigned i = 0; i < 256; i++)
            eight.clut.push_back(static_cast<uint16_t>(0x4000 + i * 37));
        eight.pic_dx = 700, eight.pic_dy = 20, eight.w_units = 4, eight.h = 1;
        eight.data = {200, 1, 77, 9, 255, 0, 128, 64};
        rgb24.flags = 3;
        // Three words are six bytes, which is exactly two 24-bit pixels; the middle word holds the
        // blue of the first and the red of the second.
        rgb24.pic_dx = 200, rgb24.pic_dy = 300, rgb24.w_units = 3, rgb24.h = 1;
        rgb24.data = {10, 20, 30, 40, 50, 60};
        // Replays the uploads in file order, the CLUT of each before its pixels. None of the
        // blocks touch, so the order does not show, but a block moved onto another would make the
        // model depend on it.
        for (const tim_image* t : {&four, &fifteen, &eight, &rgb24}) {
            if (t->flags & 8)
                for (size_t k = 0; k < t->clut.size(); k++)
                    words[{t->clut_dx + k % t->clut_w, t->clut_dy + k / t->clut_w}] = t->clut[k];
            for (size_t k = 0; k < t->data.size() / 2; k++)
                words[{t->pic_dx + k % t->w_units, t->pic_dy + k / t->w_units}] =
                    static_cast<uint16_t>(t->data[2 * k] | t->data[2 * k + 1] << 8);
        }
    }
    std::vector<std::string> write(const temp_dir& dir) const
    {
        return write_tims(dir, {four, fifteen, eight, rgb24});
    }
    uint16_t word(uint32_t x, uint32_t y) const
    {
        // Uses find because the map is const here; it also keeps the lookup from adding zero
        // entries, which would make words.count() true for pixels outside the blocks.
        auto it = words.find({x, y});
        return it == words.end() ? 0 : it->second;
    }
};

// Reads whole pictures back and compares them pixel by pixel with the fixture's model, so stray
// drawing anywhere in the 1024 x 512 area fails as surely as a wrong block.
TEST(Timvram, WordsAndTimsViews)
{
    temp_dir dir;
    view_fixture f;
    std::vector<std::string> names = f.write(dir);
    // Adds the four file names after the options and reads v.png, so the arguments of each call
    // must contain -o v.png. The same file is written again each time, which the tool allows for a
    // PNG.
    auto run = [&](std::vector<std::string> args) {
        args.insert(args.end(), names.begin(), names.end());
        result r = timvram(args, dir);
        EXPECT_EQ(r.status, 0) << r.err;
        return load_png(dir.file("v.png"));
    };
    picture words = run({"-o", "v.png"});
    ASSERT_EQ(words.w, 1024u);
    ASSERT_EQ(words.h, 512u);
    for (uint32_t y = 0; y < 512; y++)
        for (uint32_t x = 0; x < 1024; x++) {
            uint8_t px[3];
            word_rgb(f.word(x, y), px);
            ASSERT_EQ(std::memcmp(words.at(x, y), px, 3), 0) << x << "," << y;
        }

    // tims: each picture at its block, column u showing pixel 4u, u, 2u, floor(2u / 3).
    for (uint32_t pal : {0u, 1u}) {
        SCOPED_TRACE(pal);
        picture t = run({"-o", "v.png", "--view", "tims", "--clut", std::to_string(pal)});
        ASSERT_EQ(t.w, 1024u);
        std::map<std::pair<uint32_t, uint32_t>, std::array<uint8_t, 3>> expect;
        // Indexing the map creates the pixel if it is not there yet, and word_rgb then fills it in
        // place. Coordinates that are never put count as black in the comparison further down.
        auto put = [&](uint32_t x, uint32_t y, uint16_t w) { word_rgb(w, expect[{x, y}].data()); };
        for (uint32_t k = 0; k < 32; k++)
            put(k % 16, 480 + k / 16, f.four.clut[k]);
        for (uint32_t k = 0; k < 256; k++)
            put(k, 482, f.eight.clut[k]);
        for (uint32_t r = 0; r < 2; r++)
            for (uint32_t u = 0; u < 2; u++) {
                // A row of the 4-bit picture is 2 words, 4 bytes, and each VRAM column stands for
                // 4 pixels. Column u shows the first of them, the low nibble of byte 2u: for r = 1
                // and u = 1 that is byte 6.
                uint8_t byte = f.four.data[r * 4 + u * 2];
                put(640 + u, r, f.four.clut[16 * pal + (byte & 15)]);
            }
        for (uint32_t k = 0; k < 6; k++)
            put(100 + k % 3, 10 + k / 3, f.word(100 + k % 3, 10 + k / 3));
        for (uint32_t u = 0; u < 4; u++) {
            // The 8-bit picture's CLUT holds one palette: palette 1 is black.
            if (pal == 0)
                put(700 + u, 20, f.eight.clut[f.eight.data[2 * u]]);
            else
                expect[{700 + u, 20}] = {0, 0, 0};
        }
        for (uint32_t u = 0; u < 3; u++) {
            // Integer division gives 0, 0, 1 for the three columns: the first two show pixel 0 and
            // the last shows pixel 1.
            uint32_t p = 2 * u / 3;
            expect[{200 + u, 300}] = {f.rgb24.data[3 * p], f.rgb24.data[3 * p + 1],
                                      f.rgb24.data[3 * p + 2]};
        }
        for (uint32_t y = 0; y < 512; y++)
            for (uint32_t x = 0; x < 1024; x++) {
                auto it = expect.find({x, y});
                std::array<uint8_t, 3> px =
                    it == expect.end() ? std::array<uint8_t, 3>{} : it->second;
                ASSERT_EQ(std::memcmp(t.at(x, y), px.data(), 3), 0) << x << "," << y;
            }
    }

    // A region of the words view is that part of it.
    picture part = run({"-o", "v.png", "--region", "99,9,5,3"});
    // The region begins one word left of and above the 15-bit block at 100,10 and ends one column
    // right of it, so it holds black edges as well as the block. A shift by one in either
    // direction would be seen.
    ASSERT_EQ(part.w, 5u);
    ASSERT_EQ(part.h, 3u);
    for (uint32_t y = 0; y < 3; y++)
        for (uint32_t x = 0; x < 5; x++)
            EXPECT_EQ(std::memcmp(part.at(x, y), words.at(99 + x, 9 + y), 3), 0) << x << "," << y;

    // The grid draws over the picture and leaves the rest exact.
    picture grid = run({"-o", "v.png", "--grid"});
    // Green outlines pixel blocks, magenta outlines CLUTs and grey marks the page edges at
    // multiples of 64 and at row 256. The probes at 640,0 and 0,482 lie on page edges too, so they
    // also check that outlines are drawn over the grey.
    const uint8_t green[3] = {0, 255, 0}, magenta[3] = {255, 0, 255}, grey[3] = {128, 128, 128};
    EXPECT_EQ(std::memcmp(grid.at(640, 0), green, 3), 0);
    EXPECT_EQ(std::memcmp(grid.at(0, 482), magenta, 3), 0);
    EXPECT_EQ(std::memcmp(grid.at(128, 100), grey, 3), 0);
    EXPECT_EQ(std::memcmp(grid.at(500, 256), grey, 3), 0);
    // Every block of the fixture is all outline; off the lines the picture is the words view.
    for (uint32_t y = 0; y < 512; y++)
        for (uint32_t x = 0; x < 1024; x++)
            if (x % 64 && y != 256 && !f.words.count({x, y})) {
                ASSERT_EQ(std::memcmp(grid.at(x, y), words.at(x, y), 3), 0) << x << "," << y;
            }
}

TEST(Timvram, DepthViews)
{
    temp_dir dir;
    view_fixture f;
    std::vector<std::string> names = f.write(dir);
    struct row {
        const char* name;
        std::vector<std::string> args;
        // The size of the picture in pixels of the chosen depth, while --region counts words. Two
        // words give 8 pixels in 4-bit, four words give 8 in 8-bit, and three words give 2 in
        // 24-bit.
        uint32_t w, h;
        // Gives the expected colour of a picture pixel. The functions stored here hold references
        // to the fixture and the helper lambdas of this test, so the rows must not outlive them.
        std::function<std::array<uint8_t, 3>(uint32_t x, uint32_t y)> px;
    };
    auto grey = [](unsigned v) {
        return std::array<uint8_t, 3>{uint8_t(v), uint8_t(v), uint8_t(v)};
    };
    auto entry = [](uint16_t w) {
        std::array<uint8_t, 3> px;
        word_rgb(w, px.data());
        return px;
    };
    auto nibble = [&](uint32_t x, uint32_t y) {
        // Four bytes make a row and the low nibble is the left pixel of a pair. For x = 5, y = 1
        // this reads byte 4 + 2 = 6 and takes its high half.
        return (f.four.data[y * 4 + x / 2] >> (x % 2 ? 4 : 0)) & 15;
    };
    // In these views --clut is a VRAM position, not a palette number as in the tims view: 0,481 is
    // the fixture's second palette, hence the 16 added to the index. Without it the index itself
    // becomes a grey, stretched by 255 / 15 = 17 in 4-bit and used as it is in 8-bit.
    const row rows[] = {
        {"4-bit through the CLUT",
         {"--view", "4bit", "--region", "640,0,2,2", "--clut", "0,481"},
         8,    2,
         [&](uint32_t x, uint32_t y) { return entry(f.four.clut[16 + nibble(x, y)]); }},
        {"4-bit, the grey ramp",
         {"--view", "4bit", "--region", "640,0,2,2"},
         8,    2,
         [&](uint32_t x, uint32_t y) { return grey(nibble(x, y) * 255 / 15); }        },
        {"8-bit through the CLUT",
         {"--view", "8bit", "--region", "700,20,4,1", "--clut", "0,482"},
         8,    1,
         [&](uint32_t x, uint32_t) { return entry(f.eight.clut[f.eight.data[x]]); }   },
        {"8-bit, the grey ramp",
         {"--view", "8bit", "--region", "700,20,4,1"},
         8,    1,
         [&](uint32_t x, uint32_t) { return grey(f.eight.data[x]); }                  },
        {"24-bit",
         {"--view", "24bit", "--region", "200,300,3,1"},
         2,    1,
         [&](uint32_t x, uint32_t) {
             return std::array<uint8_t, 3>{f.rgb24.data[3 * x], f.rgb24.data[3 * x + 1],
                                           f.rgb24.data[3 * x + 2]};
         }                                                    },
        {"4-bit of all of VRAM",
         {"--view", "4bit"},
         4096, 512,
         [&](uint32_t x, uint32_t y) {
             // Starts from the VRAM word and not the file bytes: pixel x lies in word x / 4, with
             // the leftmost pixel in the lowest four bits. For x = 2561 that is word 640, bits 4
             // to 7.
             uint16_t w = f.word(x / 4, y);
             return grey(((w >> (4 * (x % 4))) & 15) * 255 / 15);
         }                                                    },
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-o", "v.png"});
        args.insert(args.end(), names.begin(), names.end());
        result r = timvram(args, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        picture p = load_png(dir.file("v.png"));
        ASSERT_EQ(p.w, c.w);
        ASSERT_EQ(p.h, c.h);
        for (uint32_t y = 0; y < c.h; y++)
            for (uint32_t x = 0; x < c.w; x++)
                ASSERT_EQ(std::memcmp(p.at(x, y), c.px(x, y).data(), 3), 0) << x << "," << y;
    }
}

// Takes the fixture out to a dump and a picture, loads each back, and compares bytes. The steps
// build on each other: a.bin and a.png come from the first run, and a.bin is the standard input of
// the last.
TEST(Timvram, DumpRoundTripAndLoad)
{
    temp_dir dir;
    view_fixture f;
    std::vector<std::string> names = f.write(dir);
    std::vector<std::string> args{"--bin", "a.bin", "-o", "a.png"};
    args.insert(args.end(), names.begin(), names.end());
    ASSERT_EQ(timvram(args, dir).status, 0);
    std::vector<uint8_t> a = read_file(dir.file("a.bin"));
    ASSERT_EQ(a.size(), 1048576u);
    // A dump is 1024 words to a row, so word i is at column i % 1024 and row i / 1024, with its
    // low byte first.
    for (uint32_t i = 0; i < 524288; i++)
        ASSERT_EQ(a[2 * i] | a[2 * i + 1] << 8, f.word(i % 1024, i / 1024)) << i;

    result r = timvram({"--load", "a.bin", "--bin", "b.bin"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, ""); // no FILE: no layout to report
    EXPECT_EQ(read_file(dir.file("b.bin")), a);

    // The words view loaded back: every word, STP 0, said in one line.
    r = timvram({"--load", "a.png", "--bin", "c.bin"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "timvram: a.png: a picture: each word from its channels >> 3, STP 0\n");
    std::vector<uint8_t> c = read_file(dir.file("c.bin"));
    ASSERT_EQ(c.size(), a.size());
    // The odd bytes are the high halves of the words, whose top bit is STP; masking it with 0x7f
    // is the whole loss expected. The colour bits come back exactly, since word_rgb keeps the five
    // bits at the top of each channel and a shift by 3 recovers them.
    for (size_t i = 0; i < a.size(); i++)
        ASSERT_EQ(c[i], i % 2 ? a[i] & 0x7f : a[i]) << i;

    // Files go over the loaded dump; a dump also comes through standard input and goes out to
    // standard output, the lines then on standard error.
    write_tims(dir, {words15(0, 0, 2, 1, 9)});
    // The t0.tim of the fixture was just replaced by a picture of two words, so the output should
    // equal a.bin except for its first 4 bytes.
    r = timvram({"--load", "-", "--bin", "-", "t0.tim"}, dir, dir.file("a.bin"));
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.out.size(), a.size());
    // The casts matter where char is signed: a byte of 0x80 or more would become negative and its
    // sign bits would spoil the combined word.
    EXPECT_EQ(static_cast<uint8_t>(r.out[0]) | static_cast<uint8_t>(r.out[1]) << 8, 9 * 977);
    EXPECT_EQ(r.out.substr(4), std::string(a.begin() + 4, a.end()));
    // The count covers what the TIMs write, not the loaded dump, which already holds many words
    // that are not zero.
    EXPECT_NE(r.err.find("1 TIM: 2 words used"), std::string::npos) << r.err;
}

// Asks for both a dump and a picture in each row, so that a refused load is shown to stop each
// output and not just the first one handled.
TEST(Timvram, LoadRefusals)
{
    temp_dir dir;
    // These two sizes are one byte below and one byte above 1048576, which is 1024 * 512 words of
    // two bytes.
    write_file(dir.file("short.bin"), std::vector<uint8_t>(1048575));
    write_file(dir.file("long.bin"), std::vector<uint8_t>(1048577));
    write_file(dir.file("empty.bin"), {});
    std::vector<uint8_t> png;
    pngw_image img;
    img.width = 1023, img.height = 512;
    // The zeroed pixel vector is a temporary that lives until the end of this whole expression,
    // long enough for the encoder to read it. The last argument is the length of a row in bytes, 3
    // for each of the 1023 pixels.
    ASSERT_EQ(pngw_encode_buffer(&png, img, std::vector<uint8_t>(3 * 1023 * 512).data(), 3 * 1023),
              PNGW_OK);
    write_file(dir.file("narrow.png"), png);
    // The PNG signature and its header chunk take 8 + 25 = 33 bytes, so 40 bytes keep the header
    // whole and break off inside the next chunk. The file is recognised as a PNG and fails only
    // when it is decoded.
    std::vector<uint8_t> broken(png.begin(), png.begin() + 40);
    write_file(dir.file("broken.png"), broken);
    write_tims(dir, {words15(0, 0, 2, 2)});
    struct row {
        const char* load;
        // A null here means that the wording is not pinned; the row still has to begin with the
        // tool's and the file's name and to be a single line.
        const char* why;
    } rows[] = {
        {"short.bin",   "not a VRAM dump: 1048575 bytes, not 1048576"},
        {"long.bin",    "not a VRAM dump: more than 1048576 bytes"   },
        {"empty.bin",   "not a VRAM dump: 0 bytes, not 1048576"      },
        {"narrow.png",  "a PNG of 1023 x 512, not 1024 x 512"        },
        {"broken.png",  nullptr                                      },
        {"missing.bin", "cannot open: No such file or directory"     },
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.load);
        result r = timvram({"--load", c.load, "t0.tim", "--bin", "out.bin", "-o", "out.png"}, dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        std::string start = std::string("timvram: ") + c.load + ": ";
        EXPECT_EQ(r.err.rfind(start, 0), 0u) << r.err;
        if (c.why) {
            EXPECT_EQ(r.err, start + c.why + "\n");
        }
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        struct stat st;
        EXPECT_NE(stat(dir.file("out.bin").c_str(), &st), 0);
        EXPECT_NE(stat(dir.file("out.png").c_str(), &st), 0);
    }
}

TEST(Timvram, ExtractThenComposeGivesTheSameWords)
{
    temp_dir dir;
    view_fixture f;
    std::vector<std::string> names = f.write(dir);
    // The rectangle is given twice, as the option text and as numbers for the checks, and the two
    // must agree. All sizes are in words. The 4-bit one is a column wider than the picture it
    // covers, so its last column must come back as zeros.
    struct row {
        const char* bpp;
        const char* rect;
        const char* clut; // nullptr: none
        uint32_t x, y, w, h, cx, cy, entries;
    } rows[] = {
        {"4",  "640,0,3,2",   "0,481", 640, 0,   3, 2, 0, 481, 16 },
        {"8",  "700,20,4,1",  "0,482", 700, 20,  4, 1, 0, 482, 256},
        {"16", "99,9,5,3",    nullptr, 99,  9,   5, 3, 0, 0,   0  },
        {"24", "200,300,3,1", nullptr, 200, 300, 3, 1, 0, 0,   0  },
    };
    std::vector<std::string> args{"--bin", "all.bin"};
    args.insert(args.end(), names.begin(), names.end());
    ASSERT_EQ(timvram(args, dir).status, 0);
    for (const row& c : rows) {
        SCOPED_TRACE(c.bpp);
        std::vector<std::string> ex{"--load", "all.bin", "--extract", c.rect,
                                    "--bpp",  c.bpp,     "-o",        "cut.tim"};
        if (c.clut)
            ex.insert(ex.end(), {"--clut", c.clut});
        // From the second row on cut.tim already exists, so the run also depends on the tool being
        // willing to replace a TIM with a TIM.
        result r = timvram(ex, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<uint8_t> tim = read_file(dir.file("cut.tim"));
        ASSERT_GE(tim.size(), 8u);
        EXPECT_EQ(tim[0], 0x10);
        // Byte 4 is the low byte of the flags: the mode in the low bits and 8 for a CLUT. A 4-bit
        // cut with its CLUT gives 8, an 8-bit one 9, and the depth named 16 on the command line is
        // mode 2.
        EXPECT_EQ(tim[4], (std::stoi(c.bpp) == 4    ? 0
                           : std::stoi(c.bpp) == 8  ? 1
                           : std::stoi(c.bpp) == 16 ? 2
                                                    : 3) |
                              (c.clut ? 8 : 0));
        // No --load here, so back.bin holds nothing but what cut.tim writes. Adding the dump would
        // let the words pass even if the extracted file lacked them.
        r = timvram({"--json", "cut.tim", "--bin", "back.bin"}, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        json rec = records(r.out)[0];
        EXPECT_EQ(rec["pixels"], json({
                                     {"x", c.x},
                                     {"y", c.y},
                                     {"w", c.w},
                                     {"h", c.h}
        }));
        std::vector<uint8_t> back = read_file(dir.file("back.bin"));
        auto word = [&](const std::vector<uint8_t>& d, uint32_t x, uint32_t y) {
            size_t i = 2 * (size_t{y} * 1024 + x);
            return d[i] | d[i + 1] << 8;
        };
        for (uint32_t y = c.y; y < c.y + c.h; y++)
            for (uint32_t x = c.x; x < c.x + c.w; x++)
                ASSERT_EQ(word(back, x, y), f.word(x, y)) << x << "," << y;
        if (c.clut) {
            EXPECT_EQ(rec["clut"], json({
                                       {"x", c.cx     },
                                       {"y", c.cy     },
                                       {"w", c.entries},
                                       {"h", 1        }
            }));
            for (uint32_t e = 0; e < c.entries; e++)
                ASSERT_EQ(word(back, c.cx + e, c.cy), f.word(c.cx + e, c.cy)) << e;
        } else {
            EXPECT_EQ(rec["clut"], nullptr);
        }
    }
}

// Each refusal must name the target as it was typed and leave its bytes alone. The runs at the end
// show the other side, that a file of the kind being written is replaced.
TEST(Timvram, NeverWritesOverAnInputOrAnotherKind)
{
    temp_dir dir;
    write_tims(dir, {words15(0, 0, 2, 2)});
    const std::vector<uint8_t> text{'k', 'e', 'e', 'p'};
    write_file(dir.file("notes.txt"), text);
    // With exactly the size of VRAM this passes as a dump, so it can be loaded and later
    // overwritten. The fill of 0xAA differs from the low byte of 977, 0xD1, which makes the
    // overwrite visible.
    write_file(dir.file("dump.bin"), std::vector<uint8_t>(1048576, 0xAA));
    std::vector<uint8_t> tim = read_file(dir.file("t0.tim"));
    struct row {
        std::vector<std::string> args;
        const char* target;
        const char* why; // nullptr: written
    } rows[] = {
        {{"t0.tim", "-o", "t0.tim"},                                           "t0.tim",    "an input"              },
        {{"t0.tim", "-o", "./t0.tim"},                                         "./t0.tim",  "an input"              },
        {{"t0.tim", "-o", "notes.txt"},                                        "notes.txt", "a file of another kind"},
        {{"t0.tim", "--bin", "notes.txt"},                                     "notes.txt", "not a VRAM dump"       },
        {{"t0.tim", "--bin", "t0.tim"},                                        "t0.tim",    "an input"              },
        {{"--load", "dump.bin", "--bin", "dump.bin"},                          "dump.bin",  "an input"              },
        {{"t0.tim", "--extract", "0,0,2,2", "--bpp", "16", "-o", "notes.txt"},
         "notes.txt",                                                                       "a file of another kind"},
        {{"t0.tim", "--extract", "0,0,2,2", "--bpp", "16", "-o", "t0.tim"},    "t0.tim",    "an input"              },
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.args.back());
        // Read again for each row instead of once, as the targets differ; ./t0.tim and t0.tim are
        // one file under two spellings, and both must be recognised as the input.
        std::vector<uint8_t> before = read_file(dir.file(c.target));
        result r = timvram(c.args, dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("timvram: ") + c.target + ": not written: " + c.why + "\n");
        EXPECT_EQ(read_file(dir.file(c.target)), before);
    }
    // A dump and a TIM are written over files of their own kind.
    EXPECT_EQ(timvram({"t0.tim", "--bin", "dump.bin"}, dir).status, 0);
    EXPECT_EQ(read_file(dir.file("dump.bin"))[0], 977 & 0xff);
    write_file(dir.file("old.tim"), tim);
    EXPECT_EQ(
        timvram({"t0.tim", "--extract", "0,0,1,1", "--bpp", "16", "-o", "old.tim"}, dir).status, 0);
    // One word gives 8 + 12 + 2 = 22 bytes, while the file before held four words and was 28 long.
    // The exact size shows that no tail of the old file is left behind.
    EXPECT_EQ(read_file(dir.file("old.tim")).size(), 8u + 12 + 2);
}

TEST(Timvram, StandardInputAndOutputAndShownNames)
{
    temp_dir dir;
    write_tims(dir, {words15(0, 0, 2, 1)});
    // A TIM from standard input, the PNG to standard output, the lines to standard error.
    result r = timvram({"-", "-o", "-"}, dir, dir.file("t0.tim"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("\x89PNG\r\n\x1a\n", 0), 0u);
    // With the picture on standard output the layout lines have to go elsewhere, or they would end
    // up inside the PNG. The tpage 0x0100 is page 0 with the 15-bit mode.
    EXPECT_EQ(r.err, "-: 15-bit, pixels at 0,0, 2 x 1 words, tpage 0x0100: ok\n"
                     "1 TIM: 2 words used, 524286 free, 0 problems\n");
    write_file(dir.file("v.png"), std::vector<uint8_t>(r.out.begin(), r.out.end()));
    picture p = load_png(dir.file("v.png"));
    uint8_t px[3];
    // The second word of the picture is seed * 977 + 1 = 978, and the default words view puts it
    // at column 1 of row 0.
    word_rgb(977 + 1, px);
    EXPECT_EQ(std::memcmp(p.at(1, 0), px, 3), 0);

    // A name with an Escape in it is shown escaped in the lines, kept as it is in JSON.
    const std::string odd = "a\x1b]0;x.tim";
    // Escape followed by ] starts a command to many terminals, so printing such a name raw could
    // change the terminal's state. The JSON form can carry the byte because JSON has its own
    // escape for it.
    write_file(dir.file(odd), tim_encode(words15(0, 0, 2, 1)));
    r = timvram({odd}, dir);
    EXPECT_EQ(r.out.rfind("a\\x1b]0;x.tim: 15-bit", 0), 0u) << r.out;
    r = timvram({"--json", odd}, dir);
    EXPECT_EQ(records(r.out)[0]["file"], odd);
}

TEST(Timvram, UsageErrors)
{
    temp_dir dir;
    write_tims(dir, {words15(0, 0, 2, 2)});
    // The files named here are good or never reached, so each row fails on its arguments alone.
    // Some turn on arithmetic: an 8-bit CLUT at 800 ends at 1056 and a cut at 1020 of 8 words ends
    // at 1028, both past 1024. One word holds 2 bytes, less than a 24-bit pixel. Two outputs
    // cannot share standard output. A --clut must fit the view: a number for tims, a position for
    // 4bit.
    const std::vector<std::string> rows[] = {
        {           },
        {                    "--json"           },
        {            "t0.tim",         "--bpp", "4"},
        {                           "t0.tim", "--extract", "0,0,4,4", "-o", "x.tim"},
        {          "t0.tim",     "--extract", "0,0,4,4", "--bpp", "4", "-o", "x.tim"},
        {                       "t0.tim","--extract", "0,0,4,4", "--bpp", "8", "-o", "x.tim"},
        {      "t0.tim",         "--extract", "0,0,4,4", "--bpp", "4"},
        {                       "t0.tim",            "--extract", "0,0,4,4", "--bpp", "4", "-o", "x.tim", "--view", "tims"},
        {"t0.tim",   "--extract", "0,0,4,4", "--bpp", "16", "--clut", "0,480", "-o", "x.tim"},
        {              "t0.tim",        "--extract", "0,0,4,4", "--bpp", "8", "--clut", "800,480", "-o", "x.tim"},
        {                   "t0.tim",     "--extract", "1020,0,8,4", "--bpp", "16", "-o", "x.tim"},
        {"t0.tim",     "--extract", "0,0,4,4", "--bpp", "15", "-o", "x.tim"},
        {                    "t0.tim",     "--region", "0,0,0,4", "-o", "x.png"},
        {"t0.tim",     "--region", "0,0,4", "-o", "x.png"},
        {                    "t0.tim",     "--region", "1,2,3,4"},
        {               "t0.tim",            "--view", "words", "--clut", "0,480", "-o", "x.png"},
        {                       "t0.tim",   "--view", "tims", "--clut", "0,480", "-o", "x.png"},
        {              "t0.tim",    "--view", "4bit", "--clut", "1024,0", "-o", "x.png"},
        {               "t0.tim",     "--view", "24bit", "--region", "0,0,1,1", "-o", "x.png"},
        {                       "t0.tim","--view", "12bit", "-o", "x.png"},
        {   "t0.tim",         "--fb", "320x", "-o", "x.png"},
        {                   "t0.tim",        "--fb", "320x240,above"},
        {                   "t0.tim",     "--fb", "2048x240"},
        {"t0.tim",     "--reserve", "0,0,2000,1"},
        {                   "t0.tim",     "-o", "-", "--bin", "-"},
        {                       "t0.tim","--nope"},
    };
    for (const auto& args : rows) {
        std::string shown;
        for (const std::string& a : args)
            shown += a + " ";
        SCOPED_TRACE(shown);
        result r = timvram(args, dir);
        // Status 2 is kept for a wrong command line, apart from the 1 used for problems in files
        // or layouts, so scripts can tell the two apart.
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.rfind("timvram: ", 0), 0u) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(timvram({}, dir).err, "timvram: missing FILE (see --help)\n");
    EXPECT_EQ(timvram({"t0.tim", "--extract", "0,0,4,4", "--bpp", "8", "-o", "x.tim"}, dir).err,
              "timvram: --extract --bpp 8 needs --clut X,Y, the CLUT the TIM takes along (see "
              "--help)\n");
    // --reserve takes one value each time: the names after it stay files.
    result r = timvram({"--reserve", "0,0,1,1", "t0.tim", "--json"}, dir);
    // The reserved word at 0,0 is the first word of t0.tim, so this status comes from the layout.
    // Had the option swallowed the name after its value, the run would have had no file and ended
    // with 2.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(records(r.out)[0]["problems"], json({"reserved"}));
    // These four must succeed without a FILE, although an empty command line is an error.
    for (const char* opt : {"-h", "--help", "-V", "--version"})
        EXPECT_EQ(timvram({opt}, dir).status, 0) << opt;
    EXPECT_EQ(timvram({"-V"}, dir).out, "timvram 1.0\n");
}

// A VRAM of words different everywhere (so a block found elsewhere is found by its words), as a
// state's bytes.
bytes_t vram_pattern(uint32_t seed)
{
    // A linear congruential generator in 32-bit unsigned arithmetic, where overflow wraps and is
    // well defined. The byte is taken from bits 16 to 23, because the low bits of such a generator
    // repeat after a few steps. The same seed gives the same bytes on each run.
    bytes_t b(STATE_VRAM_BYTES);
    uint32_t x = seed;
    for (uint8_t& v : b) {
        x = x * 1103515245u + 12345u;
        v = static_cast<uint8_t>(x >> 16);
    }
    return b;
}

TEST(Timvram, LoadTakesEveryEmulatorsState)
{
    temp_dir dir;
    // RAM is filled with one constant, so a reader that picked the wrong part of a state would
    // return 0x42 bytes instead of the pattern.
    bytes_t vram = vram_pattern(5), ram(STATE_RAM_BYTES, 0x42);
    // Each entry wraps the same VRAM and RAM in another container, some plain and some compressed,
    // so one expected result serves for all. The format has to be found from the bytes or the
    // name, as the command line gives no other hint.
    const std::vector<std::pair<const char*, bytes_t>> rows = {
        {"duck.sav",     state_duckstation(vram,                              ram,                                                               3)},
        {"redux.sstate",              state_redux(vram,                                                    ram)                                                                                       },
        {"pcsxr.000",              gzip_of(state_pcsxr_raw(vram,                                                       ram))},
        {"epsxe.000",              gzip_of(state_epsxe_raw(vram,                                                       ram))                                                                                       },
        {"mednafen.mc0",              gzip_of(state_mednafen_raw(vram,                                                    ram,true, 8, 8))},
        {"beetle.state",          rzip_of(rastate_of(state_mednafen_raw(vram,                                                            ram)))                                                                                                                                        },
        {"nocash.sna", state_nocash(vram, ram)},
    };
    write_tims(dir, {words15(3, 4, 2, 1, 9)});
    for (const auto& [name, bytes] : rows) {
        SCOPED_TRACE(name);
        write_file(dir.file(name), bytes);
        result r = timvram({"--load", name, "--bin", "out.bin"}, dir);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(read_file(dir.file("out.bin")) == vram);
        // The TIMs go over the state's VRAM as over a dump.
        r = timvram({"--load", name, "t0.tim", "--bin", "-"}, dir);
        EXPECT_EQ(r.status, 0) << r.err;
        bytes_t want = vram;
        // The TIM's first word goes to column 3 of row 4, byte 2 * (4 * 1024 + 3) = 8198, low byte
        // first. Its value is 9 * 977 = 8793 = 0x2259, so 0x59 and then 0x22; the next word is one
        // higher.
        want[2 * (4 * 1024 + 3)] = (9 * 977) & 0xff, want[2 * (4 * 1024 + 3) + 1] = (9 * 977) >> 8;
        want[2 * (4 * 1024 + 4)] = (9 * 977 + 1) & 0xff;
        want[2 * (4 * 1024 + 4) + 1] = (9 * 977 + 1) >> 8;
        EXPECT_TRUE(bytes_t(r.out.begin(), r.out.end()) == want);
    }
}

// A state failing its checks is one line saying what was expected, status 1, nothing written;
// a 1 MiB dump whose first words look like a signature is still a dump.
TEST(Timvram, LoadRefusesBadStates)
{
    temp_dir dir;
    bytes_t vram = vram_pattern(6), ram(STATE_RAM_BYTES, 0);
    bytes_t redux = state_redux(vram, ram);
    write_file(dir.file("cut.sstate"), bytes_t(redux.begin(), redux.begin() + 3000));
    bytes_t old = state_pcsxr_raw(vram, ram);
    // Changes only the ten signature bytes, before compression, so the gzip layer stays valid and
    // the failure comes from the check of the state inside.
    std::memcpy(old.data(), "STv3 PCSXR", 10);
    write_file(dir.file("old.000"), gzip_of(old));
    // 40 MiB of zeros compress to a small file, so its size on disk gives no warning; the limit of
    // 32 MiB has to be applied while inflating.
    write_file(dir.file("bomb.gz"), gzip_of(bytes_t(40u << 20, 0)));
    write_file(dir.file("text.gz"), gzip_of(bytes_t(3000, 't')));
    const std::pair<const char*, const char*> rows[] = {
        {"cut.sstate", "gzip: the stream ends early"                                         },
        {"old.000",    "pcsxr: \"STv4 PCSXR\" and 0x8b410008 at 32 expected (version 1.9.94)"},
        {"bomb.gz",    "gzip: inflates past 32 MiB"                                          },
        {"text.gz",    "a compressed stream holding no save state known"                     },
    };
    for (const auto& [name, why] : rows) {
        SCOPED_TRACE(name);
        result r = timvram({"--load", name, "--bin", "out.bin"}, dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("timvram: ") + name + ": " + why + "\n");
        struct stat st;
        EXPECT_NE(stat(dir.file("out.bin").c_str(), &st), 0);
    }
    bytes_t dump = vram;
    // These are the first bytes of a gzip file: the signature, the deflate method and no flags.
    // The length of exactly 1048576 has to win over them.
    std::memcpy(dump.data(), "\x1f\x8b\x08\x00", 4);
    write_file(dir.file("dump.bin"), dump);
    result r = timvram({"--load", "dump.bin", "--bin", "out.bin"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(dir.file("out.bin")) == dump);
}

// The TIMs of a file looked for in a state's VRAM: one row per outcome, each TIM's words placed
// (or not) in the state by the test.
TEST(Timvram, MatchPlacesEachTim)
{
    temp_dir dir;
    bytes_t vram = vram_pattern(7);
    // Writes the words of t into the VRAM pattern at x,y, which need not be the position t itself
    // names; that is how a moved picture is made. With skip_every = 4 the words 0, 4, 8 and so on
    // keep the pattern's values and count as mismatches; 0 skips nothing and also avoids a
    // division by zero.
    auto put = [&](const tim_image& t, uint32_t x, uint32_t y, size_t skip_every) {
        for (uint32_t r = 0; r < t.h; r++)
            for (uint32_t c = 0; c < t.w_units; c++) {
                size_t i = size_t{r} * t.w_units + c;
                if (skip_every && i % skip_every == 0)
                    continue;
                size_t at = 2 * ((y + r) * size_t{1024} + x + c);
                vram[at] = t.data[2 * i], vram[at + 1] = t.data[2 * i + 1];
            }
    };
    tim_image in_place = words15(10, 10, 4, 3, 1);
    tim_image moved = words15(100, 100, 5, 2, 2);
    tim_image partial = words15(200, 200, 4, 4, 3);
    tim_image absent = words15(400, 400, 4, 4, 4);
    tim_image narrow = words15(600, 20, 1, 3, 6); // one word across: the shortest runs
    tim_image paletted2 = paletted(0, 0, 480, 500, 0, 2, 2, 5);
    // The helper made one palette, so the height is raised and 16 more entries are appended to
    // match it. They differ from the first row, which lets the test tell which palette is found.
    paletted2.clut_h = 2;
    for (uint32_t i = 0; i < 16; i++)
        paletted2.clut.push_back(static_cast<uint16_t>(0x7000 + i));
    tim_image cut = words15(700, 30, 8, 8, 8);
    put(in_place, 10, 10, 0);
    put(moved, 300, 40, 0);
    put(partial, 200, 200, 4); // 12 of 16 words in place
    put(absent, 400, 400, 2);  // 8 of 16: not over a half
    // Done after the put, so VRAM holds the old value and the file the new one. Byte 2 belongs to
    // word 1, one of those that had been written, which takes the matching words from 8 to 7.
    absent.data[2] ^= 1;       // ... and one more off: 7 of 16
    put(narrow, 900, 300, 0);
    put(paletted2, 500, 0, 0);
    for (uint32_t i = 0; i < 16; i++) { // palette 1 in VRAM, palette 0 not
        size_t at = 2 * (481 * size_t{1024} + i);
        vram[at] = static_cast<uint8_t>(0x7000 + i), vram[at + 1] = 0x70;
    }
    put(cut, 700, 30, 0);
    write_file(dir.file("state.sav"), state_duckstation(vram, bytes_t(STATE_RAM_BYTES, 0), 1));

    // The file opens with 100 bytes of noise, so the first TIM is at 0x64 and the search cannot
    // lean on a file that begins with a TIM.
    bytes_t file = vram_pattern(9);
    file.resize(100);
    std::vector<size_t> offsets;
    for (const tim_image* t : {&in_place, &moved, &partial, &absent, &narrow, &paletted2}) {
        offsets.push_back(file.size());
        state_append(file, tim_encode(*t));
        // Three bytes of filler leave the following TIMs unaligned: the first is 44 bytes long, so
        // the second starts at 100 + 44 + 3 = 147.
        file.resize(file.size() + 3, 0xEE);
    }
    offsets.push_back(file.size());
    bytes_t last = tim_encode(cut);
    // The picture has 128 bytes of pixels, so 78 are left, 39 whole words. It has to be the last
    // one in the file, as otherwise the bytes of the next would fill the gap.
    last.resize(last.size() - 50); // cut short: the words it holds are compared
    state_append(file, last);
    write_file(dir.file("game.bin"), file);

    auto hex = [](size_t v) {
        char b[16];
        std::snprintf(b, sizeof b, "0x%08zx", v);
        return std::string(b);
    };
    result r = timvram({"--load", "state.sav", "--match", "game.bin"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    // The absent TIM at offsets[3] has no line of its own in the text and shows only in the
    // totals, while --json gives it a record. The three in place are the first, the paletted and
    // the cut one. A TIM that is not found does not change the status.
    EXPECT_EQ(r.out,
              "game.bin: " + hex(offsets[0]) + ": 15-bit 4 x 3, pixels at 10,10: in-place\n" +
                  "game.bin: " + hex(offsets[1]) +
                  ": 15-bit 5 x 2, pixels at 100,100: moved to 300,40\n" +
                  "game.bin: " + hex(offsets[2]) +
                  ": 15-bit 4 x 4, pixels at 200,200: partial, 75% of the words\n" + "game.bin: " +
                  hex(offsets[4]) + ": 15-bit 1 x 3, pixels at 600,20: moved to 900,300\n" +
                  "game.bin: " + hex(offsets[5]) +
                  ": 4-bit 8 x 2, pixels at 500,0, CLUT at 0,480: in-place, palette 1 of 2 at the "
                  "CLUT\n" +
                  "game.bin: " + hex(offsets[6]) +
                  ": 15-bit 8 x 8, pixels at 700,30 [truncated]: in-place\n" +
                  "game.bin: 7 TIMs: 3 in-place, 2 moved, 1 partial, 1 absent\n");

    r = timvram({"--load", "state.sav", "--match", "--json", "game.bin", "missing.bin"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "timvram: missing.bin: cannot open: No such file or directory\n");
    std::vector<json> recs = records(r.out);
    // Seven matches and a summary for game.bin, then an error and a summary of zero TIMs for the
    // missing file.
    ASSERT_EQ(recs.size(), 10u);
    EXPECT_EQ(recs[3]["record"], "match");
    EXPECT_EQ(recs[3]["match"], "absent");
    EXPECT_EQ(recs[3]["offset"], offsets[3]);
    // 7 of 16 words is 0.4375, which is expected as 0.437, so the fourth decimal is dropped and
    // not rounded up.
    EXPECT_EQ(recs[3]["share"], 0.437);
    EXPECT_EQ(recs[1]["at"], json({
                                 {"x", 300},
                                 {"y", 40 }
    }));
    EXPECT_EQ(recs[5]["palettes"], json({1}));
    EXPECT_EQ(recs[5]["palette_count"], 2);
    EXPECT_EQ(recs[0]["palettes"], nullptr);
    // A file with no disc tree: no disc file, and the problems timscan gives each find.
    EXPECT_EQ(recs[0]["problems"], json::array());
    EXPECT_EQ(recs[6]["problems"], json::array({"truncated"}));
    for (size_t i = 0; i < 7; i++)
        EXPECT_EQ(recs[i]["disc_file"], nullptr) << i;
    EXPECT_EQ(recs[7], json({
                           {"record",   "summary" },
                           {"file",     "game.bin"},
                           {"tims",     7         },
                           {"in_place", 3         },
                           {"moved",    2         },
                           {"partial",  1         },
                           {"absent",   1         }
    }));
    EXPECT_EQ(recs[8]["record"], "error");
    EXPECT_EQ(recs[9]["tims"], 0);
}

// --match needs a VRAM and files, and neither writes nor checks a layout.
TEST(Timvram, MatchUsageErrors)
{
    temp_dir dir;
    std::vector<std::vector<std::string>> rows;
    // Neither t0.tim nor x.bin is ever created in this test. Getting status 2 and a message about
    // --match shows that the options are judged before a file is opened.
    rows.push_back({"--match", "t0.tim"});
    rows.push_back({"--load", "x.bin", "--match"});
    rows.push_back({"--load", "x.bin", "--match", "t0.tim", "-o", "x.png"});
    rows.push_back({"--load", "x.bin", "--match", "t0.tim", "--fb", "320x240"});
    for (const auto& args : rows) {
        SCOPED_TRACE(args.back());
        result r = timvram(args, dir);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.rfind("timvram: --match ", 0), 0u) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// A disc image and its cue sheet: the TIM named by its offset and sector in the image.
TEST(Timvram, MatchReadsDiscImagesAndCueSheets)
{
    temp_dir dir;
    tim_image t = words15(64, 64, 16, 8, 11);
    bytes_t vram(STATE_VRAM_BYTES, 0);
    // Writes the 16 x 8 picture into an empty VRAM at the position it names, so the expected
    // result is in-place wherever on the disc the file copy lies.
    for (uint32_t i = 0; i < 16 * 8; i++) {
        size_t at = 2 * ((64 + i / 16) * size_t{1024} + 64 + i % 16);
        vram[at] = t.data[2 * i], vram[at + 1] = t.data[2 * i + 1];
    }
    write_file(dir.file("s.sna"), state_nocash(vram, bytes_t(STATE_RAM_BYTES, 0)));
    bytes_t user = vram_pattern(3);
    user.resize(5000);
    bytes_t tim = tim_encode(t);
    // The TIM is 8 + 12 + 256 = 276 bytes and begins 96 bytes before the end of its sector, so
    // most of it lies in the next one. It can match only if the user data of both sectors is
    // joined without the raw bytes between them.
    std::copy(tim.begin(), tim.end(), user.begin() + 4000);
    CdBuilder cd;
    cd.add(CdKind::mode1, user);
    write_file(dir.file("disc.bin"), cd.image(CdFormat::raw2352));
    std::string cue = "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";
    write_file(dir.file("disc.cue"), bytes_t(cue.begin(), cue.end()));
    // Byte 4000 of the user data is in the second sector, 4000 - 2048 bytes into its user data
    // (at +16): 2352 + 16 + 1952 = 0x10e0.
    std::string want = "disc.bin: 0x000010e0: 15-bit 16 x 8, pixels at 64,64, sector 1: in-place\n";
    result r = timvram({"--load", "s.sna", "--match", "disc.bin"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, want + "disc.bin: 1 TIM: 1 in-place, 0 moved, 0 partial, 0 absent\n");
    r = timvram({"--load", "s.sna", "--match", "disc.cue"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    // Given the cue sheet, the match line still names the image that holds the TIM, while the
    // totals carry the name from the command line.
    EXPECT_EQ(r.out, want + "disc.cue: 1 TIM: 1 in-place, 0 moved, 0 partial, 0 absent\n");

    // A second track of Mode 2 mid-file: the offset, sector and track timscan gives that TIM.
    CdBuilder two;
    // Three full sectors make up the first track, so the second starts at sector 3. The cue
    // sheet's 00:00:03 must agree with this count, as the index is in frames of one sector each.
    two.add(CdKind::mode1, bytes_t(3 * 2048, 0x11));
    bytes_t user2(3000, 0x22);
    std::copy(tim.begin(), tim.end(), user2.begin() + 100);
    two.add(CdKind::mode2_form1, user2);
    write_file(dir.file("two.bin"), two.image(CdFormat::raw2352));
    cue = "FILE \"two.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
          "  TRACK 02 MODE2/2352\n    INDEX 01 00:00:03\n";
    write_file(dir.file("two.cue"), bytes_t(cue.begin(), cue.end()));
    // Runs the scanning tool on the same cue sheet and uses its record as the reference, so the
    // two tools are held to the same way of naming a place on a disc.
    std::vector<std::string> argv{bin("tools/timscan"), "--json", "two.cue"};
    run_result scan = run_program(argv, {}, "/dev/null", 20, dir.path);
    ASSERT_EQ(scan.status, 0);
    json found;
    for (const json& j : records(scan.out))
        if (j["record"] == "tim")
            found = j;
    // Without a TIM record the comparisons below would set timvram's values against nothing, so
    // the test stops here and prints the scan.
    ASSERT_FALSE(found.is_null()) << scan.out;
    r = timvram({"--load", "s.sna", "--match", "--json", "two.cue"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    json m = records(r.out).at(0);
    EXPECT_EQ(m["match"], "in-place");
    for (const char* key : {"file", "offset", "sector", "track"})
        EXPECT_EQ(m[key], found[key]) << key;
    // Checked against a fixed number as well, since the loop above would pass if both tools agreed
    // on a wrong track.
    EXPECT_EQ(m["track"], 2);
}

} // namespace
