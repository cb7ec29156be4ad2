// The TIM record (how palettes, widths, block offsets and problems are counted) and timinfo run
// as a user runs it: the summary, JSON Lines, the error objects and exit statuses.
#include "helpers.h"
#include "tim/json.h"
#include "tim/record.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using nlohmann::json;

// A 4-bit picture with three palettes in a 16 x 3 CLUT, 8 x 2 pixels.
tim_image four_bit_three_palettes()
{
    // The flag is the CLUT bit 8 with mode 0. The CLUT is 16 x 3 = 48 entries, three palettes of
    // 16. At 4 bits a 16-bit unit holds 4 pixels, so 2 units are 8 pixels, and two rows take 2 x 2
    // x 2 = 8 data bytes. Tests below count on these sizes, up to the total of 136 bytes.
    tim_image t;
    t.flags = 8 | 0;
    t.clut_dx = 960, t.clut_dy = 272, t.clut_w = 16, t.clut_h = 3;
    for (unsigned i = 0; i < 48; i++)
        t.clut.push_back(tim_entry(i, i + 1, i + 2));
    t.pic_dx = 640, t.pic_dy = 8, t.w_units = 2, t.h = 2;
    t.data = tim_pack4({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
    return t;
}

// A 15-bit picture without a CLUT, 3 x 1, with the words 0x0000, 0x8000 and another.
tim_image fifteen_bit()
{
    // With no CLUT bit, the pixel block follows the 8-byte header directly. One unit is one pixel
    // here: 12 + 3 x 2 = 18 bytes of block, 26 bytes of file.
    tim_image t;
    t.flags = 2;
    t.pic_dx = 10, t.pic_dy = 20, t.w_units = 3, t.h = 1;
    t.data = tim_pack15({0x0000, 0x8000, 0x1234});
    return t;
}

// Works on bytes in memory without starting timinfo, so a record test can feed a bent layout and
// read the fields and problem bits directly.
tim_record describe(const std::vector<uint8_t>& bytes)
{
    return tim_describe(bytes.data(), bytes.size());
}

// Runs the built program with dir as its working directory, which is why tests pass bare file
// names and expect the same names back. Standard error goes to a file in dir and is read back only
// when err is given.
run_result timinfo(const std::vector<std::string>& args, const temp_dir& dir,
                   std::string* err = nullptr)
{
    std::vector<std::string> argv{bin("tools/timinfo")};
    argv.insert(argv.end(), args.begin(), args.end());
    run_result r = run_program(argv, {}, "/dev/null", 20, dir.path, dir.file("stderr"));
    if (err) {
        // Tests that run the program twice in one dir compare err exactly after the second run, so
        // this file must hold the last run's text alone.
        std::ifstream in(dir.file("stderr"));
        std::stringstream s;
        s << in.rdbuf();
        *err = s.str();
    }
    return r;
}

// The JSON Lines of a run: one object per LF line.
std::vector<json> lines(const std::string& out)
{
    // Parsing throws on a line that is not JSON, which fails the test. After the loop the position
    // stands just past the last LF, so equality with the size means no unfinished tail. Empty
    // output passes both checks and gives an empty vector, so callers check the count or use
    // at(0), which throws.
    std::vector<json> objs;
    size_t at = 0;
    for (size_t nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1)
        objs.push_back(json::parse(out.substr(at, nl - at)));
    EXPECT_EQ(out.find('\r'), std::string::npos) << "a line ends in CR LF";
    EXPECT_EQ(at, out.size()) << "output does not end in LF";
    return objs;
}

TEST(TimRecord, EveryKeyOfAFourBitPictureWithThreePalettes)
{
    temp_dir dir;
    std::vector<uint8_t> bytes = tim_encode(four_bit_three_palettes());
    write_file(dir.file("a.tim"), bytes);
    run_result r = timinfo({"--json", "a.tim"}, dir);
    // The raw text is compared below, because nlohmann's json sorts object keys by default and
    // parsing would hide a change in their order.
    ASSERT_EQ(r.status, 0);
    // The keys in this order, every value worked out from the fixture's layout by hand:
    // 8-byte header, CLUT block at 8 (12 + 96 bytes), pixel block at 116 (12 + 8 bytes).
    EXPECT_EQ(r.out,
              std::string(R"({"file":"a.tim","size":136,"id":16,"version":0,"flag":8,"mode":0,)"
                          R"("bpp":4,"clut":{"offset":8,"length":108,"x":960,"y":272,"w":16,)"
                          R"("h":3,"entries":48,"palettes":3},"pixels":{"offset":116,)"
                          R"("length":20,"x":640,"y":8,"w":2,"h":2},"width":8,"height":2,)"
                          R"("end":136,"problems":[],"palette_only":false})"
                          "\n"));
}

TEST(TimRecord, PalettesAndThePixelBlockFollowTheStoredClutLength)
{
    // Entries follow the stored length: 52 gives (52 - 12) / 2 = 20, rounded up to 2 palettes of
    // 16. A length under 12 cannot even cover the block's own header, so the mode's fixed palette
    // is assumed, 16 or 256 entries. Beside a 15-bit picture no entries are counted, yet the block
    // is still stepped over.
    struct row {
        const char* name;
        uint32_t mode;
        uint16_t clut_w, clut_h;
        unsigned stored_entries;
        std::optional<uint32_t> clut_len;
        uint32_t entries, palettes;
        uint64_t pixel_offset;
    } rows[] = {
        {"8-bit, two palettes",         1, 256, 2, 512, {},              512, 2, 8 + 12 + 1024},
        {"4-bit, a short last palette", 0, 20,  1, 20,  {},              20,  2, 8 + 12 + 40  },
        {"4-bit, fewer than one",       0, 5,   1, 5,   {},              5,   1, 8 + 12 + 10  },
        {"4-bit, length under 12",      0, 16,  1, 16,  4,               16,  1, 8 + 12 + 32  },
        {"8-bit, length under 12",      1, 256, 1, 256, 0,               256, 1, 8 + 12 + 512 },
        {"odd length: the odd byte",    0, 16,  1, 16,  12 + 2 * 16 + 1, 16,  1, 8 + 12 + 33  },
        {"beside a 15-bit picture",     2, 16,  1, 16,  {},              0,   0, 8 + 12 + 32  },
        {"beside 15-bit, under 12",     2, 16,  1, 0,   8,               0,   0, 8 + 12       },
    };
    for (const row& c : rows) {
        tim_image t;
        t.flags = 8 | c.mode;
        t.clut_w = c.clut_w, t.clut_h = c.clut_h;
        t.clut.assign(c.stored_entries, 0x1234);
        t.clut_len_bytes = c.clut_len;
        // One unit by one row makes the pixel block 12 + 2 = 14 bytes, the amount added to its
        // offset for the expected end.
        t.w_units = 1, t.h = 1;
        t.data = {0xAB, 0xCD};
        std::vector<uint8_t> bytes = tim_encode(t);
        // This is for the row with length 45. The CLUT holds 16 whole entries, so the byte that
        // makes the length odd goes in by hand at 8 + 12 + 32 = 52. Without it the pixel block
        // would start at 52 while the length points to 53.
        if (c.clut_len && *c.clut_len == 12 + 2 * 16 + 1)
            bytes.insert(bytes.begin() + 8 + 12 + 32, 0xEE); // the odd byte of the block
        tim_record r = describe(bytes);
        ASSERT_TRUE(r.clut) << c.name;
        EXPECT_EQ(r.entries, c.entries) << c.name;
        EXPECT_EQ(r.palettes, c.palettes) << c.name;
        EXPECT_EQ(r.pixels.offset, c.pixel_offset) << c.name;
        EXPECT_EQ(r.pixels.w, 1) << c.name << ": the pixel block was not found where it is";
        EXPECT_EQ(r.end, c.pixel_offset + 14) << c.name;
    }
}

TEST(TimRecord, WidthAsTheViewerDecodesIt)
{
    // W = 6 units, H = 5 rows: 4-bit 24 pixels, 8-bit 12, 15-bit 6, 24-bit 12 / 3 = 4;
    // W = 7 for 24-bit: 14 bytes hold 4 whole pixels. Modes 4-7 show nothing.
    struct row {
        uint32_t mode;
        uint16_t w_units;
        uint32_t width, height;
        // Empty means the JSON must show null for bpp, not 0.
        std::optional<unsigned> bpp;
    } rows[] = {
        {0, 6, 24, 5, 4 },
        {1, 6, 12, 5, 8 },
        {2, 6, 6,  5, 16},
        {3, 6, 4,  5, 24},
        {3, 7, 4,  5, 24},
        {4, 6, 0,  0, {}},
        {5, 6, 0,  0, {}},
        {7, 6, 0,  0, {}},
    };
    for (const row& c : rows) {
        tim_image t;
        t.flags = c.mode;
        t.w_units = c.w_units, t.h = 5;
        // Two bytes a unit for 5 rows: 7 units make 70 bytes. At 24 bits the last 2 bytes of each
        // 14-byte row belong to no whole pixel.
        t.data.assign(2u * c.w_units * 5, 0x55);
        std::vector<uint8_t> bytes = tim_encode(t);
        tim_record r = describe(bytes);
        EXPECT_EQ(r.width, c.width) << "mode " << c.mode << " W " << c.w_units;
        EXPECT_EQ(r.height, c.height) << "mode " << c.mode;
        json j = json::parse(tim_json("f", r));
        EXPECT_EQ(j["bpp"], c.bpp ? json(*c.bpp) : json(nullptr)) << "mode " << c.mode;
        EXPECT_EQ(j["mode"], c.mode);
    }
}

TEST(TimRecord, EachProblemAlone)
{
    // A change gets the base picture and its encoded bytes. The first two edit the bytes alone;
    // the others alter the picture and encode it again over the old bytes. The lambdas capture
    // nothing, which lets them convert to a plain function pointer.
    struct row {
        const char* problem;
        void (*change)(tim_image&, std::vector<uint8_t>&);
    } rows[] = {
        {"truncated",    [](tim_image&, std::vector<uint8_t>& b) { b.pop_back(); }  },
        {"trailing",     [](tim_image&, std::vector<uint8_t>& b) { b.push_back(0); }},
        {"clut-length",
         [](tim_image& t,               std::vector<uint8_t>& b) {
             // Two more bytes stored, and there: the pixel block is still whole.
             t.clut_len_bytes = static_cast<uint32_t>(12 + 2 * t.clut.size() + 2);
             // The length is worked out before this entry is added: 12 + 96 + 2 = 110, which fits
             // the 49 entries then stored. Taken after the push it would be 112 and point two
             // bytes into the pixel block.
             t.clut.push_back(0);
             b = tim_encode(t);
         }                                                 },
        {"pixel-length",
         [](tim_image& t,               std::vector<uint8_t>& b) {
             // The block really takes 12 + 8 = 20 bytes. By the stored 28 it would end at 116 + 28
             // = 144, past the file's 136, yet truncated is not expected: the end has to come from
             // w and h.
             t.pic_len_bytes = 28;
             b = tim_encode(t);
         }                                                 },
        {"flag-bits",
         [](tim_image& t,               std::vector<uint8_t>& b) {
             // The low four bits stay 8, so mode and CLUT are as before and just the surplus bits
             // can be reported.
             t.flags |= 0x0028F600;
             b = tim_encode(t);
         }                                                 },
        {"flag-bits",
         [](tim_image& t,               std::vector<uint8_t>& b) {
             // The highest of the 32 bits on its own, so a check that covers part of the upper
             // bits fails here.
             t.flags |= 0x80000000u;
             b = tim_encode(t);
         }                                                 },
        {"version",
         [](tim_image& t,               std::vector<uint8_t>& b) {
             t.version = 1;
             b = tim_encode(t);
         }                                                 },
        {"vram",
         [](tim_image& t,               std::vector<uint8_t>& b) {
             t.clut_dx = 1024 - 15; // 16 entries wide: one past the right edge
             b = tim_encode(t);
         }                                                 },
        {"vram",
         [](tim_image& t,               std::vector<uint8_t>& b) {
             t.pic_dy = 511; // 2 rows: one past the bottom
             b = tim_encode(t);
         }                                                 },
        {"mode",
         [](tim_image& t,               std::vector<uint8_t>& b) {
             // The CLUT bit stays set, so the blocks keep their places and the mode is the one
             // thing wrong.
             t.flags = 8 | 4;
             b = tim_encode(t);
         }                                                 },
    };
    tim_image base = four_bit_three_palettes();
    // The base must have no problem of its own, or the one-element arrays expected below could not
    // match.
    EXPECT_EQ(describe(tim_encode(base)).problems, 0u);
    for (const row& c : rows) {
        tim_image t = base;
        std::vector<uint8_t> bytes = tim_encode(t);
        c.change(t, bytes);
        json j = json::parse(tim_json("f", describe(bytes)));
        EXPECT_EQ(j["problems"], json::array({c.problem})) << c.problem;
    }
    // At the edge is still inside.
    tim_image edge = base;
    // 1008 + 16 and 1022 + 2 both reach 1024, and 510 + 2 reaches 512: a block may end exactly on
    // the limit.
    edge.clut_dx = 1024 - 16, edge.pic_dx = 1024 - 2, edge.pic_dy = 510;
    EXPECT_EQ(describe(tim_encode(edge)).problems, 0u);
}

TEST(TimRecord, HeaderCutShortReadsAsZero)
{
    // 10 00 00 00, then the flag says a CLUT follows, and the file ends.
    const std::vector<uint8_t> bytes = {0x10, 0x00, 0x00, 0x00, 0x08, 0x00};
    // The two missing flag bytes count as zero, so the flag is 8. The fields after it read as zero
    // too, and the walk still goes on: 8 + 12 + 32 = 52 for the pixel block, then its 12 header
    // bytes to 64, far beyond the 6 bytes present.
    tim_record r = describe(bytes);
    ASSERT_TRUE(r.clut);
    EXPECT_EQ(r.clut->length, 0u);
    EXPECT_EQ(r.entries, 16u); // a length under 12: the fixed palette
    EXPECT_EQ(r.pixels.offset, 8u + 12 + 32);
    EXPECT_EQ(r.end, 8u + 12 + 32 + 12);
    EXPECT_TRUE(r.problems & TIM_TRUNCATED);
    EXPECT_FALSE(r.problems & TIM_TRAILING);
}

TEST(Timinfo, SummaryOfEachFileInOrder)
{
    temp_dir dir;
    write_file(dir.file("four.tim"), tim_encode(four_bit_three_palettes()));
    std::vector<uint8_t> fifteen = tim_encode(fifteen_bit());
    fifteen.push_back(0);
    write_file(dir.file("fifteen.tim"), fifteen);
    run_result r = timinfo({"four.tim", "fifteen.tim"}, dir);
    // The extra byte in fifteen.tim is reported in the text but leaves the status 0; status 1 is
    // for files that give no record.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("four.tim: 4-bit TIM, 8 x 2 pixels, 136 bytes\n"
                                 "  CLUT   at 960,272, 16 x 3 units, 108 bytes stored at offset 8\n"
                                 "         48 entries, 3 palettes\n"
                                 "  pixels at 640,8, 2 x 2 units, 20 bytes stored at offset 116\n"
                                 "  problems: none\n"
                                 "fifteen.tim: 15-bit TIM, 3 x 1 pixels, 27 bytes\n"
                                 "  pixels at 10,20, 3 x 1 units, 18 bytes stored at offset 8\n"
                                 "  problems: trailing\n"));
}

TEST(Timinfo, FilesThatAreNoTimGetAnErrorAndTheOthersStillRun)
{
    temp_dir dir;
    write_file(dir.file("good.tim"), tim_encode(fifteen_bit()));
    write_file(dir.file("empty.tim"), {});
    std::vector<uint8_t> png_like = tim_encode(fifteen_bit());
    png_like[0] = 0x11; // one off from the ID
    write_file(dir.file("other.tim"), png_like);
    ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);

    std::string err;
    // A bad argument must not stop the run: five names in, five objects out in argument order, and
    // status 1 because some failed.
    run_result r = timinfo(
        {"--json", "empty.tim", "good.tim", "missing.tim", "other.tim", "folder"}, dir, &err);
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(r.timed_out);
    std::vector<json> objs = lines(r.out);
    ASSERT_EQ(objs.size(), 5u);
    // A null second column marks the file that must give a normal record.
    const char* expect[][2] = {
        {"empty.tim",   "not a TIM file"                        },
        {"good.tim",    nullptr                                 },
        {"missing.tim", "cannot open: No such file or directory"},
        {"other.tim",   "not a TIM file"                        },
        {"folder",      "is a folder"                           },
    };
    for (size_t i = 0; i < objs.size(); i++) {
        EXPECT_EQ(objs[i]["file"], expect[i][0]);
        if (expect[i][1]) {
            // The whole object is compared, so no record key such as size may stand beside an
            // error.
            EXPECT_EQ(objs[i], json({
                                   {"file",  expect[i][0]},
                                   {"error", expect[i][1]}
            }));
            EXPECT_NE(
                err.find(std::string("timinfo: ") + expect[i][0] + ": " + expect[i][1] + "\n"),
                std::string::npos)
                << err;
        } else {
            EXPECT_EQ(objs[i]["size"], 18 + 8);
            EXPECT_EQ(objs[i]["problems"], json::array());
        }
    }

    // Without --json the errors are lines on standard error only.
    r = timinfo({"other.tim", "good.tim"}, dir, &err);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(err, "timinfo: other.tim: not a TIM file\n");
    // Searching backwards from position 0 can match there alone, so this is a prefix test: nothing
    // about other.tim comes before the good file's summary, though it was named first.
    EXPECT_EQ(r.out.rfind("good.tim: 15-bit TIM", 0), 0u) << r.out;
}

// A stream is read once, front to back: standard input ("-") and a FIFO give the record the
// file gives, the length, trailing bytes and a cut included; an empty stream is no TIM.
TEST(Timinfo, StandardInputAndPipesGiveTheFilesRecord)
{
    std::vector<uint8_t> four = tim_encode(four_bit_three_palettes());
    // No field uses the extra bytes, but the size counts them, so the reader has to drain the
    // stream to its end for the records to agree.
    std::vector<uint8_t> trailing = four;
    trailing.resize(trailing.size() + 70000, 0xAB); // longer than a pipe's buffer
    // The cut falls inside the CLUT: after 8 + 12 header bytes, 40 bytes or 20 of the 48 entries
    // are left, and the pixel block at 116 is not reached.
    std::vector<uint8_t> cut(four.begin(), four.begin() + 60);
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"whole",    four                       },
        {"trailing", trailing                   },
        {"cut",      cut                        },
        {"fifteen",  tim_encode(fifteen_bit())  },
        {"header",   {0x10, 0, 0, 0, 8, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        write_file(dir.file("x.tim"), c.bytes);
        run_result file = timinfo({"--json", "x.tim"}, dir);
        ASSERT_EQ(file.status, 0);
        json want = lines(file.out).at(0);
        for (const char* arg : {"-", "pipe"}) {
            SCOPED_TRACE(arg);
            ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0644), 0);
            // The writer blocks until the reader opens the FIFO.
            std::thread writer([&] { write_file(dir.file("pipe"), c.bytes); });
            std::vector<std::string> argv{bin("tools/timinfo"), "--json", arg};
            // For "-" the FIFO becomes the program's standard input; for "pipe" the program opens
            // it by name and standard input is empty.
            std::string in = std::string(arg) == "-" ? dir.file("pipe") : "/dev/null";
            run_result r = run_program(argv, {}, in, 20, dir.path, dir.file("stderr"));
            // Joined before the next ASSERT: an early return would destroy a joinable std::thread,
            // which ends the whole test program through std::terminate.
            writer.join();
            EXPECT_EQ(r.status, 0);
            std::vector<json> objs = lines(r.out);
            ASSERT_EQ(objs.size(), 1u) << r.out;
            json got = objs[0];
            EXPECT_EQ(got["file"], arg);
            // The name is the one field meant to differ, so it is evened out before the records
            // are compared whole.
            got["file"] = "x.tim";
            EXPECT_EQ(got, want);
            // mkfifo fails on an existing name, so the FIFO must go before the next argument's
            // turn.
            ASSERT_EQ(unlink(dir.file("pipe").c_str()), 0);
        }
    }

    temp_dir dir;
    std::string err;
    ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0644), 0);
    // The writer opens the FIFO and closes it without a byte, so the reader meets the end at once.
    std::thread writer([&] { write_file(dir.file("pipe"), {}); });
    run_result r = timinfo({"pipe"}, dir, &err);
    writer.join();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(err, "timinfo: pipe: not a TIM file\n");
}

TEST(Timinfo, NamesThatAreNotUtf8StayReadable)
{
    temp_dir dir;
    // The byte FF never occurs in UTF-8. The file is opened by its raw name, while the JSON
    // carries U+FFFD, the bytes EF BF BD, in its place.
    std::string name = "bad\xff.tim";
    write_file(dir.file(name), tim_encode(fifteen_bit()));
    run_result r = timinfo({"--json", name}, dir);
    EXPECT_EQ(r.status, 0);
    std::vector<json> objs = lines(r.out);
    ASSERT_EQ(objs.size(), 1u);
    EXPECT_EQ(objs[0]["file"], "bad\xef\xbf\xbd.tim");
}

// Text output shows a name's control bytes escaped (an Escape in a name must not reach the
// terminal); JSON keeps the name. After "--", "-" is a file of that name.
TEST(Timinfo, NamesInTextAreEscapedAndDashAfterDashesIsAFile)
{
    temp_dir dir;
    // ESC ] 0 ; text BEL is the sequence that sets a terminal's title, so printed raw it would act
    // on the terminal.
    std::string name = "t\x1b]0;x\x07.tim";
    write_file(dir.file(name), tim_encode(fifteen_bit()));
    std::string err;
    // One name exists and one does not, so escaping is checked in the summary and in the error
    // message.
    run_result r = timinfo({name, "gone\x1b.tim"}, dir, &err);
    EXPECT_EQ(r.out.rfind("t\\x1b]0;x\\x07.tim: 15-bit TIM", 0), 0u) << r.out;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
    EXPECT_EQ(err, "timinfo: gone\\x1b.tim: cannot open: No such file or directory\n");
    r = timinfo({"--json", name}, dir);
    EXPECT_EQ(lines(r.out).at(0)["file"], name);

    write_file(dir.file("-"), tim_encode(four_bit_three_palettes()));
    // Standard input is /dev/null here, so taking "-" as the stream would find no TIM and give
    // status 1.
    r = timinfo({"--", "-"}, dir, &err);
    EXPECT_EQ(r.status, 0) << err;
    EXPECT_EQ(r.out.rfind("./-: 4-bit TIM, 8 x 2 pixels, 136 bytes", 0), 0u) << r.out;
}

TEST(Timinfo, Options)
{
    temp_dir dir;
    run_result r = timinfo({"--help"}, dir);
    EXPECT_EQ(r.status, 0);
    for (const char* opt : {"--json", "-h,--help", "-V,--version"})
        EXPECT_NE(r.out.find(opt), std::string::npos) << opt;
    r = timinfo({"-V"}, dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("timinfo 1.0\n"));
    for (std::vector<std::string> bad : {
             // The type is spelled out so that the list's type can be deduced from it; the empty
             // braces then stand for a run with no arguments.
             std::vector<std::string>{"--bogus",      "x.tim"},
             {              }
    }) {
        std::string err;
        r = timinfo(bad, dir, &err);
        // Status 2 means a wrong command line, apart from the 1 of a file that failed.
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(err.find("(see --help)\n"), std::string::npos) << err;
    }
}

} // namespace
