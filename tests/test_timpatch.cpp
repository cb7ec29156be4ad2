// timpatch and the patching under it: TIMs put back into images built here with real framing
// (Mode 1, Mode 2 Form 1 with Form 2 between, 2448 and 2336 sectors, plain bytes), compared
// with the image built from the changed stream; layouts refused; a wrong EDC; a failing write;
// the read-back; DIR mode over what timscan extracts; and vcdimager's sectors as an independent
// check of the EDC and parity written.
#include "cdbuild.h"
#include "helpers.h"
#include "io/pngwrite.h"
#include "tim/patch.h"
#include "tim/record.h"
#include "tim/writer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

// A 4-bit picture with a 16-entry CLUT (1152 bytes) or a 15-bit one (w x h units).
tim_image four_bit(uint8_t seed)
{
    tim_image t;
    t.flags = 8 | 0;
    t.clut_dy = 480, t.clut_w = 16, t.clut_h = 1;
    for (unsigned i = 0; i < 16; i++)
        t.clut.push_back(tim_entry(i * 2, 31 - i, (i * 5 + seed) & 31));
    t.pic_dx = 640, t.w_units = 16, t.h = 34;
    t.data = cd_pattern(2u * t.w_units * t.h, seed);
    return t;
}

tim_image fifteen_bit(uint16_t w_units, uint16_t h, uint8_t seed)
{
    tim_image t;
    t.flags = 2;
    t.pic_dy = 256, t.w_units = w_units, t.h = h;
    t.data = cd_pattern(2u * w_units * h, seed);
    for (size_t i = 1; i < t.data.size(); i += 2)
        t.data[i] &= 0x7F; // no STP: every word survives the PNG loop as it is
    return t;
}

// The stream of a small game file: junk, a 4-bit TIM across the first sector boundary, junk,
// a 15-bit TIM across three more.
struct game {
    std::vector<uint8_t> stream;
    uint64_t a = 1500, b = 4000; // stream positions of the TIMs
    std::vector<uint8_t> ta, tb;
    game()
    {
        ta = tim_encode(four_bit(3));
        tb = tim_encode(fifteen_bit(100, 30, 9));
        stream = cd_pattern(b + tb.size() + 700, 77);
        std::copy(ta.begin(), ta.end(), stream.begin() + static_cast<long>(a));
        std::copy(tb.begin(), tb.end(), stream.begin() + static_cast<long>(b));
    }
};

// The file offset of a stream position, as the reader (and so timscan) maps it.
uint64_t file_offset(const std::vector<uint8_t>& img, uint64_t pos)
{
    CdReader r(img.data(), img.size());
    cd_read_all(r);
    CdRange rg;
    EXPECT_TRUE(r.range(pos, pos + 1, rg));
    return rg.file_off;
}

std::string hex(uint64_t v)
{
    char b[32];
    std::snprintf(b, sizeof b, "0x%08llx", static_cast<unsigned long long>(v));
    return b;
}

std::string slurp(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

run_result timpatch(const temp_dir& t, const std::vector<std::string>& args,
                    std::string* err = nullptr)
{
    std::vector<std::string> argv = {bin("tools/timpatch")};
    argv.insert(argv.end(), args.begin(), args.end());
    run_result r = run_program(argv, {}, "/dev/null", 60, "", t.file("stderr"));
    if (err)
        *err = slurp(t.file("stderr"));
    return r;
}

size_t entries(const std::string& dir)
{
    size_t n = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir))
        n++;
    return n;
}

struct format_case {
    const char* name;
    CdLayout l;
    CdFormat f;
};
const format_case FORMATS[] = {
    {"mode1-2352", CdLayout::mode1,       CdFormat::raw2352   },
    {"form1-2352", CdLayout::form1_form2, CdFormat::raw2352   },
    {"form1-2448", CdLayout::form1_form2, CdFormat::raw2448   },
    {"form1-2336", CdLayout::form1_form2, CdFormat::mode2_2336},
    {"plain",      CdLayout::mode1,       CdFormat::plain     },
};

uint64_t sector_unit_bytes(CdFormat f)
{
    return f == CdFormat::mode2_2336 ? CD_MODE2_BYTES : CD_RAW_BYTES;
}

// Where the EDC and parity of a sector begin, from the sector's first byte.
uint64_t check_bytes_from(const format_case& c)
{
    if (c.f == CdFormat::mode2_2336)
        return CD_FORM1_EDC_OFF - CD_SUBHEADER_OFF;
    return c.l == CdLayout::mode1 ? CD_MODE1_EDC_OFF : CD_FORM1_EDC_OFF;
}

} // namespace

// The same bytes put back leave the image byte for byte as it was; one changed pixel (and a
// pair of bytes either side of a sector boundary) changes exactly what the image built from the
// changed stream holds: those user bytes and the touched sectors' EDC and parity, nothing else.
TEST(Timpatch, PatchesEachFramingExactly)
{
    for (const format_case& c : FORMATS) {
        SCOPED_TRACE(c.name);
        temp_dir t;
        game g;
        auto img = cd_build_image(g.stream, c.l, c.f);
        write_file(t.file("game.bin"), img);
        uint64_t fa = file_offset(img, g.a), fb = file_offset(img, g.b);
        write_file(t.file("a.tim"), g.ta);
        write_file(t.file("b.tim"), g.tb);

        run_result same =
            timpatch(t, {t.file("game.bin"), "--at", hex(fa), t.file("a.tim"), "--at",
                         std::to_string(fb), t.file("b.tim"), "-o", t.file("same.bin")});
        EXPECT_EQ(same.status, 0) << same.out;
        EXPECT_NE(same.out.find("0 patched, 2 unchanged, 0 refused"), std::string::npos)
            << same.out;
        EXPECT_TRUE(read_file(t.file("same.bin")) == img);

        // One pixel byte of B, and the two bytes around the 8192 boundary B crosses.
        auto tb = g.tb;
        size_t px = 20 + 500, edge = 8192 - g.b;
        tb[px] ^= 0x01;
        tb[edge - 1] ^= 0x10;
        tb[edge] ^= 0x10;
        write_file(t.file("b2.tim"), tb);
        auto changed = g.stream;
        std::copy(tb.begin(), tb.end(), changed.begin() + static_cast<long>(g.b));
        auto want = cd_build_image(changed, c.l, c.f);

        run_result r = timpatch(t, {"--json", t.file("game.bin"), "--at", hex(fb), t.file("b2.tim"),
                                    "-o", t.file("out.bin")});
        ASSERT_EQ(r.status, 0) << r.out;
        auto out = read_file(t.file("out.bin"));
        EXPECT_TRUE(out == want);
        EXPECT_TRUE(read_file(t.file("game.bin")) == img); // IMAGE as it was

        std::istringstream lines(r.out);
        std::string rec, sum;
        std::getline(lines, rec);
        std::getline(lines, sum);
        auto j = nlohmann::json::parse(rec);
        EXPECT_EQ(j["status"], "patched");
        EXPECT_EQ(j["offset"], fb);
        EXPECT_EQ(j["bytes_changed"], 3);
        std::vector<uint64_t> sectors = j["sectors"];
        if (c.f == CdFormat::plain) {
            EXPECT_TRUE(sectors.empty());
        } else {
            // The pixel's sector, and the two either side of the boundary (sector indexes
            // count the Form 2 sectors between).
            EXPECT_EQ(sectors.size(), 3u);
            // Every byte that differs is one of the three changed ones or lies in the EDC and
            // parity of a touched sector.
            uint64_t stride = cd_format_stride(c.f);
            std::vector<uint64_t> user = {file_offset(img, g.b + px),
                                          file_offset(img, g.b + edge - 1),
                                          file_offset(img, g.b + edge)};
            for (size_t o = 0; o < img.size(); o++) {
                if (img[o] == out[o] || std::find(user.begin(), user.end(), o) != user.end())
                    continue;
                uint64_t sector = o / stride, in = o % stride;
                EXPECT_TRUE(std::find(sectors.begin(), sectors.end(), sector) != sectors.end() &&
                            in >= check_bytes_from(c) && in < sector_unit_bytes(c.f))
                    << "byte " << o << " (sector " << sector << " +" << in << ")";
            }
        }
        auto s = nlohmann::json::parse(sum);
        EXPECT_EQ(s["record"], "summary");
        EXPECT_EQ(s["patched"], 1);
        EXPECT_EQ(s["format"], cd_format_name(c.f));
    }
}

// What may differ between the TIM in the image and the new one: one line naming the first
// field that does, and what --allow-header lets through (positions, flag bits 4-31) and what it
// does not (the mode, sizes, lengths).
TEST(Timpatch, LayoutDiffNamesWhatDiffers)
{
    struct row {
        const char* name;
        void (*change)(tim_image&);
        const char* plain;  // the line without --allow-header ("" accepted)
        const char* header; // ... with it
    };
    const row rows[] = {
        {"same",                    [](tim_image&) {},                              "", ""                                                                  },
        {"flag bits",               [](tim_image& t) { t.flags |= 0x100; },
         "flag 0x00000008 here, 0x00000108 in the new TIM",                             ""                                                                  },
        {"CLUT position",           [](tim_image& t) { t.clut_dx = 16; },
         "CLUT position 0,480 here, 16,480 in the new TIM",                             ""                                                                  },
        {"pixel position",          [](tim_image& t) { t.pic_dy = 2; },
         "pixel block position 640,0 here, 640,2 in the new TIM",                       ""                                                                  },
        {"mode",                    [](tim_image& t) { t.flags = 9; },
         "pixel mode 4-bit with CLUT here, 8-bit with CLUT in the new TIM",             "pixel mode 4-bit with CLUT here, 8-bit with CLUT in the new TIM"   },
        {"CLUT dropped",            [](tim_image& t) { t.flags = 0; },
         "pixel mode 4-bit with CLUT here, 4-bit without CLUT in the new TIM",          "pixel mode 4-bit with CLUT here, 4-bit without CLUT in the new TIM"},
        {"pixel size, same length", [](tim_image& t) { t.w_units = 17, t.h = 32; },
         "pixel block size 16 x 34 units here, 17 x 32 units in the new TIM",           "pixel block size 16 x 34 units here, 17 x 32 units in the new TIM" },
        {"CLUT length",             [](tim_image& t) { t.clut_len_bytes = 46; },
         "CLUT length 44 here, 46 in the new TIM",                                      "CLUT length 44 here, 46 in the new TIM"                            },
        {"version",                 [](tim_image& t) { t.version = 1; },
         "ID word 0x00000010 here, 0x00000110 in the new TIM",                          "ID word 0x00000010 here, 0x00000110 in the new TIM"                },
    };
    auto old = tim_encode(four_bit(3));
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        tim_image t = four_bit(5);
        r.change(t);
        auto neu = tim_encode(t);
        std::string plain = tim_layout_diff(old.data(), old.size(), neu.data(), neu.size(), false);
        std::string header = tim_layout_diff(old.data(), old.size(), neu.data(), neu.size(), true);
        EXPECT_EQ(plain.substr(0, std::strlen(r.plain)), r.plain);
        EXPECT_EQ(plain.empty(), !*r.plain) << plain;
        EXPECT_EQ(header.substr(0, std::strlen(r.header)), r.header);
        EXPECT_EQ(header.empty(), !*r.header) << header;
    }
    // Bytes after the pixel block, or a TIM cut short: another length than its header says.
    auto longer = old;
    longer.push_back(0);
    EXPECT_EQ(tim_layout_diff(old.data(), old.size(), longer.data(), longer.size(), true),
              "the new TIM is 1153 bytes, its header says 1152");
    EXPECT_EQ(tim_layout_diff(old.data(), old.size(), old.data(), old.size() - 1, true),
              "the new TIM is 1151 bytes, its header says 1152");
    EXPECT_EQ(tim_layout_diff(old.data(), old.size(), old.data(), 7, true),
              "the new file is not a TIM");
}

// A refused patch through the tool: its line on standard error, exit 1, and no OUT when
// nothing else was asked for; with --allow-header a move of the CLUT goes in.
TEST(Timpatch, RefusedLayoutWritesNothing)
{
    temp_dir t;
    game g;
    auto img = cd_build_image(g.stream, CdLayout::form1_form2, CdFormat::raw2352);
    write_file(t.file("game.bin"), img);
    tim_image moved = four_bit(3);
    moved.clut_dx = 16;
    write_file(t.file("moved.tim"), tim_encode(moved));
    std::string at = hex(file_offset(img, g.a)), err;
    run_result r = timpatch(
        t, {t.file("game.bin"), "--at", at, t.file("moved.tim"), "-o", t.file("out.bin")}, &err);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(err.find("moved.tim: " + at +
                       ": CLUT position 0,480 here, 16,480 in the new TIM (--allow-header "
                       "accepts it); not patched"),
              std::string::npos)
        << err;
    EXPECT_FALSE(fs::exists(t.file("out.bin")));
    EXPECT_EQ(entries(t.path), 3u); // game.bin, moved.tim, stderr: no temporary left

    r = timpatch(t, {"--allow-header", t.file("game.bin"), "--at", at, t.file("moved.tim"), "-o",
                     t.file("out.bin")});
    EXPECT_EQ(r.status, 0) << r.out;
    auto changed = g.stream;
    auto tm = tim_encode(moved);
    std::copy(tm.begin(), tm.end(), changed.begin() + static_cast<long>(g.a));
    EXPECT_TRUE(read_file(t.file("out.bin")) ==
                cd_build_image(changed, CdLayout::form1_form2, CdFormat::raw2352));

    // Offsets where no TIM starts, or that are not user bytes.
    struct row {
        uint64_t off;
        const char* line;
    };
    const row rows[] = {
        {file_offset(img, g.a) + 1, "no TIM starts at"},
        {0,               "is not a byte of the image's data"                      },
        {img.size() + 5,               "is past the end of the image"},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.line);
        r = timpatch(
            t,
            {t.file("game.bin"), "--at", hex(w.off), t.file("moved.tim"), "-o", t.file("no.bin")},
            &err);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(err.find(w.line), std::string::npos) << err;
        EXPECT_FALSE(fs::exists(t.file("no.bin")));
    }
}

// A Form 1 sector whose EDC was already wrong: the patch through it is refused and the sector
// named; with --fix-edc it is patched and gets a right one. A wrong sector of the same TIM
// whose bytes do not change is not written, so it stays as it was.
TEST(Timpatch, WrongEdcBeforeThePatch)
{
    temp_dir t;
    game g;
    auto img = cd_build_image(g.stream, CdLayout::form1_form2, CdFormat::raw2352);
    auto tb = g.tb;
    size_t px = 20 + 500; // stream 4520: the third data sector
    tb[px] ^= 0x40;
    write_file(t.file("b2.tim"), tb);
    uint64_t pos = file_offset(img, g.b + px);
    uint64_t sector = pos / CD_RAW_BYTES, quiet = file_offset(img, g.b + 5000) / CD_RAW_BYTES;
    img[sector * CD_RAW_BYTES + CD_FORM1_EDC_OFF] ^= 1;
    img[quiet * CD_RAW_BYTES + CD_FORM1_EDC_OFF] ^= 1;
    write_file(t.file("game.bin"), img);
    std::string at = hex(file_offset(img, g.b)), err;

    run_result r = timpatch(
        t, {t.file("game.bin"), "--at", at, t.file("b2.tim"), "-o", t.file("out.bin")}, &err);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(err.find("the EDC of sector " + std::to_string(sector) +
                       " was wrong before the patch (--fix-edc"),
              std::string::npos)
        << err;
    EXPECT_FALSE(fs::exists(t.file("out.bin")));

    r = timpatch(t, {"--fix-edc", t.file("game.bin"), "--at", at, t.file("b2.tim"), "-o",
                     t.file("out.bin")});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("(1 with a wrong EDC before, mended)"), std::string::npos) << r.out;
    auto out = read_file(t.file("out.bin"));
    EXPECT_TRUE(patch_sector_sound(out.data(), out.size(), CdFormat::raw2352, sector * CD_RAW_BYTES,
                                   CdKind::mode2_form1));
    EXPECT_FALSE(patch_sector_sound(out.data(), out.size(), CdFormat::raw2352, quiet * CD_RAW_BYTES,
                                    CdKind::mode2_form1));
    EXPECT_EQ(0, std::memcmp(out.data() + quiet * CD_RAW_BYTES, img.data() + quiet * CD_RAW_BYTES,
                             CD_RAW_BYTES));
}

// A write that fails part way (the file size limit) leaves no OUT and no temporary file, an
// OUT that was there as it was, and IMAGE untouched, --in-place included.
TEST(Timpatch, FailingWriteLeavesEverythingAsItWas)
{
    temp_dir t;
    game g;
    g.stream.resize(200 * CD_USER_BYTES, 0x33); // 470 KB of image: past the limit below
    auto img = cd_build_image(g.stream, CdLayout::mode1, CdFormat::raw2352);
    write_file(t.file("game.bin"), img);
    auto tb = g.tb;
    tb[100] ^= 1;
    write_file(t.file("b2.tim"), tb);
    std::string at = hex(file_offset(img, g.b));
    std::vector<uint8_t> before(img.size(), 0xEE); // a previous OUT of the same size
    write_file(t.file("old.bin"), before);
    struct row {
        const char* name;
        std::string args;
    };
    const row rows[] = {
        {"new OUT",      "-o '" + t.file("new.bin") + "'"},
        {"existing OUT", "-o '" + t.file("old.bin") + "'"},
        {"in place",     "--in-place"                    },
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        std::string cmd = "ulimit -f 200; exec '" + bin("tools/timpatch") + "' '" +
                          t.file("game.bin") + "' --at " + at + " '" + t.file("b2.tim") + "' " +
                          w.args;
        run_result r =
            run_program({"/bin/sh", "-c", cmd}, {}, "/dev/null", 20, "", t.file("stderr"));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(slurp(t.file("stderr")).find("File too large"), std::string::npos)
            << slurp(t.file("stderr"));
        EXPECT_FALSE(fs::exists(t.file("new.bin")));
        EXPECT_TRUE(read_file(t.file("old.bin")) == before);
        EXPECT_TRUE(read_file(t.file("game.bin")) == img);
        EXPECT_EQ(entries(t.path), 4u); // game.bin, b2.tim, old.bin, stderr
    }
}

// The read-back catches what went wrong after the plan: a TIM byte that did not arrive, a
// touched sector whose parity does not check, and an image that reads another way.
TEST(Timpatch, VerifyCatchesWhatDidNotArrive)
{
    game g;
    auto img = cd_build_image(g.stream, CdLayout::form1_form2, CdFormat::raw2448);
    auto tb = g.tb;
    tb[520] ^= 1;
    std::vector<patch_request> reqs = {
        {file_offset(img, g.b), tb}
    };
    patch_plan plan = patch_prepare(img.data(), img.size(), reqs, {});
    ASSERT_EQ(plan.results[0].status, patch_status::patched) << plan.results[0].why;
    ASSERT_EQ(plan.writes.size(), 1u);
    EXPECT_EQ(plan.writes[0].bytes.size(), CD_RAW_BYTES); // the subchannel is never written
    auto apply = [&](std::vector<uint8_t> im) {
        for (const patch_write& w : plan.writes)
            std::copy(w.bytes.begin(), w.bytes.end(), im.begin() + static_cast<long>(w.file_off));
        return im;
    };
    auto good = apply(img);
    EXPECT_EQ(patch_verify(good.data(), good.size(), reqs, plan), "");
    uint64_t pos = file_offset(img, g.b + 520);
    uint64_t sector_off = pos / CD_RAW_SUB_BYTES * CD_RAW_SUB_BYTES;
    struct row {
        const char* name;
        uint64_t at;
        const char* line;
    };
    const row rows[] = {
        {"pixel",  pos,                           "reads back different bytes"         },
        {"parity", sector_off + CD_ECC_Q_OFF + 3, "the EDC or parity of sector"        },
        {"edc",    sector_off + CD_FORM1_EDC_OFF, "the EDC or parity of sector"        },
        {"sync",   sector_off + 5,                "no longer reads as the original did"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        auto bad = good;
        bad[r.at] ^= 0x80;
        std::string why = patch_verify(bad.data(), bad.size(), reqs, plan);
        EXPECT_NE(why.find(r.line), std::string::npos) << why;
    }
}

// OUT is never an input, a folder, a file of another size or standard output.
TEST(Timpatch, RefusesOutputs)
{
    temp_dir t;
    game g;
    auto img = cd_build_image(g.stream, CdLayout::mode1, CdFormat::raw2352);
    write_file(t.file("game.bin"), img);
    auto tb = g.tb;
    tb[100] ^= 1;
    write_file(t.file("b2.tim"), tb);
    write_file(t.file("small.bin"), {1, 2, 3});
    fs::create_directory(t.file("dir"));
    std::string at = hex(file_offset(img, g.b));
    struct row {
        std::string out;
        const char* line;
    };
    const row rows[] = {
        {t.file("game.bin"),   "is an input"                               },
        {t.path + "/./b2.tim", "is an input"                               },
        {t.file("dir"),        "is a folder"                               },
        {t.file("small.bin"),  "exists and is not an image of IMAGE's size"},
        {"-",                  "cannot be standard output"                 },
        {"/dev/null",          "is not a regular file"                     },
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.out);
        std::string err;
        run_result r =
            timpatch(t, {t.file("game.bin"), "--at", at, t.file("b2.tim"), "-o", w.out}, &err);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(err.find(w.line), std::string::npos) << err;
    }
    EXPECT_TRUE(read_file(t.file("game.bin")) == img);
    EXPECT_TRUE(read_file(t.file("b2.tim")) == tb);
    EXPECT_EQ(read_file(t.file("small.bin")).size(), 3u);

    // Usage: the tool's own line, status 2.
    std::string img_name = t.file("game.bin"), tim_name = t.file("b2.tim"), x = t.file("x");
    std::vector<std::vector<std::string>> usage;
    usage.push_back({});
    usage.push_back({img_name});
    usage.push_back({img_name, "--at", at});
    usage.push_back({img_name, "--at", "12z", tim_name, "-o", x});
    usage.push_back({img_name, "--at", at, tim_name});
    usage.push_back({img_name, "--at", at, tim_name, "-o", x, "--in-place"});
    for (const auto& args : usage) {
        std::string err;
        run_result r = timpatch(t, args, &err);
        EXPECT_EQ(r.status, 2) << err;
        EXPECT_EQ(err.rfind("timpatch: ", 0), 0u) << err;
        EXPECT_NE(err.find("(see --help)"), std::string::npos) << err;
    }
}

// The whole loop: timscan extracts TIMs and PNGs, one PNG is edited (tim2png of a changed
// TIM: a PNG with the chunk), and timpatch over the folder puts back just that one; the result
// is the image built from the changed stream. --dry-run writes nothing; a .tim and a .png of one
// offset both changed differently are refused; --in-place replaces IMAGE.
TEST(Timpatch, FolderFromTimscanRoundTrip)
{
    temp_dir t;
    game g;
    auto img = cd_build_image(g.stream, CdLayout::form1_form2, CdFormat::raw2352);
    write_file(t.file("game.bin"), img);
    std::string out = t.file("out");
    run_result sc =
        run_program({bin("tools/timscan"), "-q", "-x", out, "--png", t.file("game.bin")});
    ASSERT_EQ(sc.status, 0) << sc.out;
    uint64_t fa = file_offset(img, g.a), fb = file_offset(img, g.b);
    char na[64], nb[64];
    std::snprintf(na, sizeof na, "/game_%08llx", static_cast<unsigned long long>(fa));
    std::snprintf(nb, sizeof nb, "/game_%08llx", static_cast<unsigned long long>(fb));
    ASSERT_TRUE(fs::exists(out + nb + ".png"));
    ASSERT_EQ(entries(out), 4u);

    // Nothing edited: both unchanged, OUT a copy.
    run_result r = timpatch(t, {t.file("game.bin"), out, "-o", t.file("same.bin")});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("0 patched, 2 unchanged, 0 refused"), std::string::npos) << r.out;
    EXPECT_TRUE(read_file(t.file("same.bin")) == img);

    // B's PNG edited: a few pixels of another colour.
    tim_image eb = fifteen_bit(100, 30, 9);
    for (size_t i = 0; i < 10; i++)
        eb.data[600 + 2 * i] = static_cast<uint8_t>(eb.data[600 + 2 * i] ^ 0x1F);
    auto tb = tim_encode(eb);
    write_file(t.file("edited.tim"), tb);
    run_result png = run_program({bin("tools/tim2png"), t.file("edited.tim"), out + nb + ".png"});
    ASSERT_EQ(png.status, 0) << png.out;
    auto changed = g.stream;
    std::copy(tb.begin(), tb.end(), changed.begin() + static_cast<long>(g.b));
    auto want = cd_build_image(changed, CdLayout::form1_form2, CdFormat::raw2352);

    r = timpatch(t, {"-n", t.file("game.bin"), out});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(hex(fb) + ": would patch 10 bytes from " + out + nb + ".png in sector"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("1 patched, 1 unchanged, 0 refused"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(dry run: nothing written)"), std::string::npos) << r.out;

    r = timpatch(t, {t.file("game.bin"), out, "-o", t.file("patched.bin")});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("1 patched, 1 unchanged, 0 refused (2352-byte sectors, 1 sector written)"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(read_file(t.file("patched.bin")) == want);

    // A's .tim and .png edited in different ways: which one is meant cannot be told.
    tim_image ea = four_bit(3);
    ea.data[0] ^= 0x11;
    write_file(out + na + ".tim", tim_encode(ea));
    ea.data[1] ^= 0x22;
    write_file(t.file("a2.tim"), tim_encode(ea));
    ASSERT_EQ(run_program({bin("tools/tim2png"), t.file("a2.tim"), out + na + ".png"}).status, 0);
    std::string err;
    r = timpatch(t, {t.file("game.bin"), out, "-o", t.file("p2.bin")}, &err);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(err.find("were changed, differently"), std::string::npos) << err;
    EXPECT_NE(r.out.find("1 patched, 0 unchanged, 1 refused"), std::string::npos) << r.out;
    EXPECT_TRUE(read_file(t.file("p2.bin")) == want); // the other patch still went in

    // In place, with A's edits agreeing again.
    write_file(out + na + ".tim", tim_encode(ea));
    chmod(t.file("game.bin").c_str(), 0640);
    r = timpatch(t, {"--in-place", t.file("game.bin"), out});
    EXPECT_EQ(r.status, 0) << r.out;
    auto both = changed;
    auto ta = tim_encode(ea);
    std::copy(ta.begin(), ta.end(), both.begin() + static_cast<long>(g.a));
    EXPECT_TRUE(read_file(t.file("game.bin")) ==
                cd_build_image(both, CdLayout::form1_form2, CdFormat::raw2352));
    struct stat st;
    stat(t.file("game.bin").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

namespace {

bool have_vcdimager()
{
    return std::system("command -v vcdimager >/dev/null 2>&1") == 0;
}

std::vector<uint8_t> vcd_image(const temp_dir& t, const std::vector<uint8_t>& data)
{
    write_file(t.file("v.mpg"), cd_tiny_mpeg());
    write_file(t.file("data.dat"), data);
    std::string cmd = "cd '" + t.path +
                      "' && vcdimager -q -t vcd2 --add-file=data.dat,DATA.DAT -c v.cue -b v.bin "
                      "v.mpg >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0)
        return {};
    return read_file(t.file("v.bin"));
}

} // namespace

// Independent check of the sectors written: a TIM inside a file of a Video CD that vcdimager
// made, patched, gives the image vcdimager makes from the changed file (its Form 1 sectors'
// EDC and parity are vcdimager's own), Form 2 video between untouched.
TEST(Timpatch, MatchesVcdimagersImageOfTheChangedFile)
{
    if (!have_vcdimager())
        GTEST_SKIP() << "vcdimager is not installed";
    game g;
    auto tb = g.tb;
    for (size_t i = 0; i < tb.size(); i += 701)
        if (i >= 20)
            tb[i] ^= 0x0F; // a byte every 701: in each sector from the TIM's second on
    auto changed = g.stream;
    std::copy(tb.begin(), tb.end(), changed.begin() + static_cast<long>(g.b));
    temp_dir t1, t2;
    auto img = vcd_image(t1, g.stream), want = vcd_image(t2, changed);
    ASSERT_FALSE(img.empty() || want.empty()) << "vcdimager failed";
    ASSERT_EQ(img.size(), want.size());

    CdReader rd(img.data(), img.size());
    auto stream = cd_read_all(rd);
    auto it = std::search(stream.begin(), stream.end(), g.stream.begin(), g.stream.end());
    ASSERT_NE(it, stream.end());
    uint64_t at = file_offset(img, static_cast<uint64_t>(it - stream.begin()) + g.b);

    temp_dir t;
    write_file(t.file("v.bin"), img);
    write_file(t.file("b2.tim"), tb);
    run_result r =
        timpatch(t, {t.file("v.bin"), "--at", hex(at), t.file("b2.tim"), "-o", t.file("out.bin")});
    ASSERT_EQ(r.status, 0) << r.out;
    // Every sector the patch wrote is vcdimager's sector of the changed file, sync to parity;
    // every other sector is as it was. (The two vcdimager runs differ in their volume
    // descriptor's time, which the patch never touches.)
    auto out = read_file(t.file("out.bin"));
    ASSERT_EQ(out.size(), img.size());
    size_t written = 0;
    for (size_t s = 0; s < out.size() / CD_RAW_BYTES; s++) {
        const uint8_t* o = out.data() + s * CD_RAW_BYTES;
        if (std::memcmp(o, img.data() + s * CD_RAW_BYTES, CD_RAW_BYTES) == 0)
            continue;
        written++;
        EXPECT_EQ(0, std::memcmp(o, want.data() + s * CD_RAW_BYTES, CD_RAW_BYTES))
            << "sector " << s << " unlike vcdimager's of the changed file";
    }
    EXPECT_EQ(written, 3u); // changed bytes at 4701..10009 of the file: three Form 1 sectors
}

// What a PNG cannot say stays the image's: junk flag bits beside a sound CLUT, the spare byte
// that ends each 24-bit row. Unedited PNGs of such TIMs come back unchanged; an edited one
// changes its pixels only.
TEST(Timpatch, PngKeepsWhatItCannotSay)
{
    temp_dir t;
    tim_image eight;
    eight.flags = 0x00A00009; // 8-bit, CLUT, junk in bits 4-31
    eight.clut_dy = 480, eight.clut_w = 256, eight.clut_h = 1;
    for (unsigned i = 0; i < 256; i++)
        eight.clut.push_back(tim_entry(i & 31, (i >> 2) & 31, (i * 3) & 31));
    eight.pic_dx = 320, eight.w_units = 8, eight.h = 8;
    eight.data = cd_pattern(128, 4);
    tim_image rgb;
    rgb.flags = 3;
    rgb.w_units = 5, rgb.h = 4; // 10 bytes a row: 3 pixels and a spare byte
    rgb.data = cd_pattern(40, 8);
    auto te = tim_encode(eight), tr = tim_encode(rgb);
    std::vector<uint8_t> file = cd_pattern(300, 1);
    uint64_t oe = file.size();
    file.insert(file.end(), te.begin(), te.end());
    file.resize(file.size() + 77, 0xEE);
    uint64_t orgb = file.size();
    file.insert(file.end(), tr.begin(), tr.end());
    file.resize(file.size() + 50, 0xEE);
    write_file(t.file("arc.dat"), file);
    std::string out = t.file("x");
    ASSERT_EQ(
        run_program({bin("tools/timscan"), "-q", "-x", out, "--png", t.file("arc.dat")}).status, 0);
    ASSERT_EQ(entries(out), 4u);
    for (const char* ext : {".tim", ".png"})
        ASSERT_TRUE(fs::exists(out + "/arc_" + hex(oe).substr(2) + ext));

    run_result r = timpatch(t, {"-n", t.file("arc.dat"), out});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("0 patched, 2 unchanged, 0 refused"), std::string::npos) << r.out;

    // Only the PNG edited (the .tim beside it as timscan wrote it): one pixel of the 24-bit one.
    tim_image edited = rgb;
    edited.data[4] ^= 0xFF; // row 0, pixel 1, green
    edited.data[9] = 0;     // a spare byte: the PNG cannot carry it, so the image's stays
    write_file(t.file("e.tim"), tim_encode(edited));
    std::string png = out + "/arc_" + hex(orgb).substr(2) + ".png";
    ASSERT_EQ(run_program({bin("tools/tim2png"), t.file("e.tim"), png}).status, 0);
    r = timpatch(t, {t.file("arc.dat"), out, "-o", t.file("p.dat")});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("patched 1 bytes from " + png), std::string::npos) << r.out;
    auto want = file;
    want[orgb + 20 + 4] ^= 0xFF;
    EXPECT_TRUE(read_file(t.file("p.dat")) == want);

    // A PNG whose chunk places the CLUT elsewhere: a layout that differs, like a TIM's.
    tim_image moved = eight;
    moved.clut_dx = 32;
    write_file(t.file("m.tim"), tim_encode(moved));
    ASSERT_EQ(run_program({bin("tools/tim2png"), t.file("m.tim"),
                           out + "/arc_" + hex(oe).substr(2) + ".png"})
                  .status,
              0);
    std::string err;
    r = timpatch(t, {t.file("arc.dat"), out, "-o", t.file("q.dat")}, &err);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(err.find("CLUT position 0,480 here, 32,480 in the new TIM"), std::string::npos)
        << err;
    EXPECT_TRUE(read_file(t.file("q.dat")) == want); // the 24-bit edit still went in
}

// --in-place on a symbolic link patches the file the link names and keeps the link; the
// temporary file is made beside that file, and none is left.
TEST(Timpatch, InPlaceThroughASymbolicLink)
{
    temp_dir t;
    game g;
    auto img = cd_build_image(g.stream, CdLayout::mode1, CdFormat::raw2352);
    fs::create_directory(t.file("real"));
    write_file(t.file("real/game.bin"), img);
    fs::create_symlink("real/game.bin", t.file("link.bin"));
    auto tb = g.tb;
    tb[100] ^= 1;
    write_file(t.file("b2.tim"), tb);
    auto changed = g.stream;
    std::copy(tb.begin(), tb.end(), changed.begin() + static_cast<long>(g.b));
    std::string err;
    run_result r = timpatch(
        t, {"--in-place", t.file("link.bin"), "--at", hex(file_offset(img, g.b)), t.file("b2.tim")},
        &err);
    EXPECT_EQ(r.status, 0) << err;
    EXPECT_TRUE(fs::is_symlink(t.file("link.bin")));
    EXPECT_EQ(fs::read_symlink(t.file("link.bin")), "real/game.bin");
    EXPECT_TRUE(read_file(t.file("real/game.bin")) ==
                cd_build_image(changed, CdLayout::mode1, CdFormat::raw2352));
    EXPECT_EQ(entries(t.file("real")), 1u);
}

// What the lines say: a PNG of colours the TIM's palette lacks names the way there (png2tim),
// not options timpatch does not have; a refusal before anything is placed still names the
// image's framing; an OUT not written makes the patches "would patch", never "patched".
TEST(Timpatch, LinesSayWhatHappened)
{
    temp_dir t;
    game g;
    auto img = cd_build_image(g.stream, CdLayout::mode1, CdFormat::raw2352);
    write_file(t.file("game.bin"), img);
    std::string at = hex(file_offset(img, g.a)), atb = hex(file_offset(img, g.b));
    // A's picture (64 x 34 pixels) in colours of its own, without a chunk.
    std::vector<uint8_t> rgb(3 * 64 * 34);
    for (size_t i = 0; i < rgb.size(); i++)
        rgb[i] = static_cast<uint8_t>(i * 37 + 11);
    pngw_image pi;
    pi.width = 64, pi.height = 34;
    std::vector<uint8_t> png;
    ASSERT_EQ(pngw_encode_buffer(&png, pi, rgb.data(), 3 * 64), PNGW_OK);
    write_file(t.file("a.png"), png);
    std::string err;
    run_result r =
        timpatch(t, {t.file("game.bin"), "--at", at, t.file("a.png"), "-o", t.file("o.bin")}, &err);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(err.find("not in palette 0 of the TIM (the first at 0,0): make a TIM of it with "
                       "png2tim --quantize"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("--quantize takes"), std::string::npos) << err;
    EXPECT_NE(r.out.find("0 patched, 0 unchanged, 1 refused (2352-byte sectors, 0 sectors "
                         "written) (nothing written)"),
              std::string::npos)
        << r.out;

    // OUT that may not be written: what would have been patched says so.
    auto tb = g.tb;
    tb[100] ^= 1;
    write_file(t.file("b2.tim"), tb);
    write_file(t.file("small.bin"), {1, 2, 3});
    r = timpatch(t, {t.file("game.bin"), "--at", atb, t.file("b2.tim"), "-o", t.file("small.bin")},
                 &err);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(atb + ": would patch 1 bytes from"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(": patched"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("1 to patch, 0 unchanged, 0 refused (2352-byte sectors, 1 sector to "
                         "write) (nothing written)"),
              std::string::npos)
        << r.out;
    EXPECT_NE(err.find("small.bin: exists and is not an image of IMAGE's size"), std::string::npos)
        << err;
}

// "-" as NEW is standard input (once); a cue sheet as IMAGE is the file of its data track, or
// one line saying why not.
TEST(Timpatch, StandardInputAndCueSheets)
{
    temp_dir t;
    game g;
    auto img = cd_build_image(g.stream, CdLayout::form1_form2, CdFormat::raw2352);
    write_file(t.file("game.bin"), img);
    auto tb = g.tb;
    tb[100] ^= 1;
    write_file(t.file("b2.tim"), tb);
    auto changed = g.stream;
    std::copy(tb.begin(), tb.end(), changed.begin() + static_cast<long>(g.b));
    auto want = cd_build_image(changed, CdLayout::form1_form2, CdFormat::raw2352);
    std::string at = hex(file_offset(img, g.b));

    run_result r = run_program(
        {bin("tools/timpatch"), t.file("game.bin"), "--at", at, "-", "-o", t.file("in.bin")}, {},
        t.file("b2.tim"), 60, "", t.file("stderr"));
    EXPECT_EQ(r.status, 0) << slurp(t.file("stderr"));
    EXPECT_TRUE(read_file(t.file("in.bin")) == want);
    std::string err;
    r = timpatch(t, {t.file("game.bin"), "--at", at, "-", "--at", at, "-", "-o", t.file("x.bin")},
                 &err);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(err, "timpatch: standard input (-) can be NEW once (see --help)\n");

    const struct {
        const char* name;
        std::string sheet;
        const char* line; // nullptr: patched
    } rows[] = {
        {"one data track",
         "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n",                         nullptr                                                                   },
        {"and audio in another file",
         "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
         "FILE \"music.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n",                             nullptr                                                                   },
        {"two data tracks",
         "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
         "FILE \"more.bin\" BINARY\n  TRACK 02 MODE1/2352\n    INDEX 01 00:00:00\n",                         "a cue sheet of 2 data tracks: give the file of the one to patch as IMAGE"},
        {"data after audio",
         "FILE \"game.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
         "  TRACK 02 MODE2/2352\n    INDEX 01 00:00:02\n",                                                   "its data track starts 4704 bytes into"                                   },
        {"no data track",             "FILE \"game.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n",
         "a cue sheet without a data track"                                                                                                                                            },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        write_file(t.file("game.cue"), std::vector<uint8_t>(row.sheet.begin(), row.sheet.end()));
        fs::remove(t.file("cue.bin"));
        r = timpatch(t, {t.file("game.cue"), "--at", at, t.file("b2.tim"), "-o", t.file("cue.bin")},
                     &err);
        if (!row.line) {
            EXPECT_EQ(r.status, 0) << err;
            EXPECT_TRUE(read_file(t.file("cue.bin")) == want);
            EXPECT_NE(r.out.find("game.bin: 1 patched"), std::string::npos) << r.out;
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(err.rfind("timpatch: " + t.file("game.cue") + ": " + row.line, 0), 0u) << err;
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
            EXPECT_FALSE(fs::exists(t.file("cue.bin")));
        }
    }
    EXPECT_TRUE(read_file(t.file("game.bin")) == img);
}

// --json: every record names its kind first; a name that is not UTF-8 comes with its bytes in
// file_hex; a refusal and a run that cannot start are a record and a line on standard error.
TEST(Timpatch, JsonRecords)
{
    temp_dir t;
    game g;
    auto img = cd_build_image(g.stream, CdLayout::mode1, CdFormat::raw2352);
    write_file(t.file("game.bin"), img);
    auto tb = g.tb;
    tb[100] ^= 1;
    std::string odd = t.file("b\xff.tim");
    write_file(odd, tb);
    tim_image moved = four_bit(3);
    moved.clut_dx = 16;
    write_file(t.file("moved.tim"), tim_encode(moved));
    std::string err;
    run_result r =
        timpatch(t,
                 {"--json", t.file("game.bin"), "--at", hex(file_offset(img, g.b)), odd, "--at",
                  hex(file_offset(img, g.a)), t.file("moved.tim"), "-o", t.file("o.bin")},
                 &err);
    EXPECT_EQ(r.status, 1);
    std::vector<nlohmann::json> recs;
    std::istringstream lines(r.out);
    for (std::string l; std::getline(lines, l);) {
        EXPECT_EQ(l.rfind("{\"record\":", 0), 0u) << l;
        recs.push_back(nlohmann::json::parse(l));
    }
    ASSERT_EQ(recs.size(), 3u) << r.out;
    EXPECT_EQ(recs[0]["record"], "patch");
    EXPECT_EQ(recs[0]["status"], "patched");
    std::string hexname;
    for (unsigned char c : odd) {
        char h[3];
        std::snprintf(h, sizeof h, "%02x", c);
        hexname += h;
    }
    EXPECT_EQ(recs[0]["file_hex"], hexname);
    EXPECT_EQ(recs[1]["status"], "refused");
    EXPECT_NE(recs[1]["error"].get<std::string>().find("CLUT position"), std::string::npos);
    EXPECT_NE(err.find("moved.tim: " + hex(file_offset(img, g.a)) + ": CLUT position"),
              std::string::npos)
        << err;
    EXPECT_EQ(recs[2]["record"], "summary");
    EXPECT_EQ(recs[2]["output"], t.file("o.bin"));

    r = timpatch(t, {"--json", t.file("none.bin"), "--at", "0", odd, "-o", t.file("p.bin")}, &err);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "{\"record\":\"error\",\"file\":\"" + t.file("none.bin") +
                         "\",\"error\":\"cannot open: No such file or directory\"}\n");
    EXPECT_EQ(err,
              "timpatch: " + t.file("none.bin") + ": cannot open: No such file or directory\n");
}
