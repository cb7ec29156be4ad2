// The scanner: what its header check accepts (the quirks of real tools, and no false finds in
// random bytes or shared libraries), disc images as they come (a pregap, a zeroed sector, a
// damaged sync, 2448- and 2336-byte sectors, cue sheets), and timscan run as a user runs it:
// lines, JSON Lines, extraction, folders, pipes, threads and failures.
#include "cdbuild.h"
#include "helpers.h"
#include "lib/state.h"
#include "statemake.h"
#include "tim/cuesheet.h"
#include "tim/json.h"
#include "tim/record.h"
#include "tim/scanner.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <png.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <glob.h>
#include <pty.h>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using nlohmann::json;

// Random bytes from a fixed seed: the junk between TIMs.
std::vector<uint8_t> junk(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> out(n);
    for (uint8_t& b : out)
        b = static_cast<uint8_t>(rng());
    return out;
}

void append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes)
{
    to.insert(to.end(), bytes.begin(), bytes.end());
}

// An 8-bit picture with one 256-entry CLUT, w_units x h.
tim_image eight_bit(uint16_t w_units, uint16_t h, uint32_t seed = 1)
{
    tim_image t;
    t.flags = 8 | 1;
    t.clut_dy = 480, t.clut_w = 256, t.clut_h = 1;
    for (unsigned i = 0; i < 256; i++)
        t.clut.push_back(tim_entry(i, i * 3, i * 7));
    t.pic_dx = 640, t.w_units = w_units, t.h = h;
    t.data = junk(2u * w_units * h, seed);
    return t;
}

tim_image four_bit(uint16_t w_units, uint16_t h)
{
    tim_image t;
    t.flags = 8 | 0;
    t.clut_dx = 960, t.clut_dy = 272, t.clut_w = 16, t.clut_h = 1;
    for (unsigned i = 0; i < 16; i++)
        t.clut.push_back(tim_entry(i, 31 - i, i * 2));
    t.pic_dx = 960, t.pic_dy = 256, t.w_units = w_units, t.h = h;
    t.data = junk(2u * w_units * h, 7);
    return t;
}

tim_image fifteen_bit(uint16_t w_units, uint16_t h)
{
    tim_image t;
    t.flags = 2;
    t.pic_dx = 320, t.w_units = w_units, t.h = h;
    t.data = junk(2u * w_units * h, 9);
    return t;
}

std::vector<scan_hit> scan(const std::vector<uint8_t>& bytes, bool lenient = false,
                           CdStats* stats = nullptr)
{
    return scan_bytes(bytes.data(), bytes.size(), lenient, stats);
}

// Raw sectors as a CD holds them: sync, the address in BCD (minute, second, frame, counted
// from 00:02:00), the mode; Mode 2 with its subheader (file, channel, submode, coding, twice).
enum sector_kind { MODE1, FORM1, FORM2 };

uint8_t bcd(unsigned v)
{
    return static_cast<uint8_t>((v / 10) << 4 | v % 10);
}

std::vector<uint8_t> raw_sector(unsigned lba, sector_kind kind, const uint8_t* user)
{
    std::vector<uint8_t> s(CD_RAW_BYTES, 0);
    std::memset(s.data() + 1, 0xFF, 10);
    unsigned frames = lba + 150;
    s[12] = bcd(frames / 75 / 60), s[13] = bcd(frames / 75 % 60), s[14] = bcd(frames % 75);
    s[15] = kind == MODE1 ? 1 : 2;
    if (kind == MODE1) {
        std::memcpy(s.data() + 16, user, CD_USER_BYTES);
        return s;
    }
    // Submode: 08h data (Form 1); 20h Form 2 with 04h audio.
    uint8_t sub[4] = {1, 0, static_cast<uint8_t>(kind == FORM1 ? 0x08 : 0x24), 0};
    std::memcpy(s.data() + 16, sub, 4);
    std::memcpy(s.data() + 20, sub, 4);
    std::memcpy(s.data() + 24, user, kind == FORM1 ? CD_USER_BYTES : 2324);
    return s;
}

// A raw image of the 2048-byte stream `iso`: its sectors in order, Form 1 but for every third,
// which is Mode 1, with a Form 2 sector (holding a whole TIM that must not be found) after every
// second. file_of[i] is the file offset of stream byte i.
struct raw_image {
    std::vector<uint8_t> bytes;
    std::vector<uint64_t> file_of;
};

raw_image make_raw(const std::vector<uint8_t>& iso)
{
    raw_image img;
    std::vector<uint8_t> audio = junk(2324, 3);
    std::vector<uint8_t> hidden = tim_encode(fifteen_bit(8, 8));
    std::copy(hidden.begin(), hidden.end(), audio.begin() + 100);
    unsigned lba = 0;
    for (size_t s = 0; s * CD_USER_BYTES < iso.size(); s++) {
        sector_kind kind = s % 3 == 2 ? MODE1 : FORM1;
        uint64_t at = img.bytes.size() + (kind == MODE1 ? 16 : 24);
        append(img.bytes, raw_sector(lba++, kind, iso.data() + s * CD_USER_BYTES));
        for (size_t i = 0; i < CD_USER_BYTES; i++)
            img.file_of.push_back(at + i);
        if (s % 2 == 1)
            append(img.bytes, raw_sector(lba++, FORM2, audio.data()));
    }
    return img;
}

// A 2048-byte stream with TIMs at `at` (in order, not overlapping), junk elsewhere.
std::vector<uint8_t> pack(size_t len,
                          const std::vector<std::pair<size_t, std::vector<uint8_t>>>& tims)
{
    std::vector<uint8_t> out = junk(len, 11);
    for (const auto& [at, t] : tims)
        std::copy(t.begin(), t.end(), out.begin() + static_cast<long>(at));
    return out;
}

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct run_out {
    run_result r;
    std::string err;
};

run_out timscan(const std::vector<std::string>& args, const temp_dir& dir)
{
    std::vector<std::string> argv{bin("tools/timscan")};
    argv.insert(argv.end(), args.begin(), args.end());
    run_out o{run_program(argv, {}, "/dev/null", 120, dir.path, dir.file("stderr")), ""};
    o.err = slurp(dir.file("stderr"));
    return o;
}

// Standard output as the tests compare it: its lines end in LF alone (a CR is a failure).
std::string lf(const std::string& out)
{
    EXPECT_EQ(out.find('\r'), std::string::npos) << "a line ends in CR LF:\n" << out;
    return out;
}

std::vector<json> lines(const std::string& out)
{
    std::vector<json> objs;
    std::string t = lf(out);
    size_t at = 0;
    for (size_t nl; (nl = t.find('\n', at)) != std::string::npos; at = nl + 1)
        objs.push_back(json::parse(t.substr(at, nl - at)));
    EXPECT_EQ(t.find('\r'), std::string::npos) << "a line ends in CR LF";
    EXPECT_EQ(at, t.size());
    return objs;
}

// The records of one kind.
std::vector<json> records(const std::vector<json>& all, const char* kind)
{
    std::vector<json> out;
    for (const json& j : all)
        if (j.value("record", "") == kind)
            out.push_back(j);
    return out;
}

TEST(ScanAccept, RealQuirksAndTheLenientOddities)
{
    auto encode = [](tim_image t) { return tim_encode(t); };
    struct row {
        const char* name;
        std::vector<uint8_t> tim;
        int strict, lenient; // finds: 1 by that check, 0 not
    };
    std::vector<row> rows;
    {
        tim_image t = eight_bit(16, 4);
        t.flags = 0x0028F609; // junk in bits 4-31 from one real tool
        rows.push_back({"flag junk beside a CLUT", encode(t), 1, 1});
    }
    {
        tim_image t = eight_bit(64, 128);
        t.pic_len_bytes = 268; // of a 16,396-byte block
        rows.push_back({"pixel length 268", encode(t), 1, 1});
        tim_image f = four_bit(16, 64);
        f.pic_len_bytes = 28; // of a 2,060-byte block
        rows.push_back({"pixel length 28", encode(f), 1, 1});
    }
    {
        tim_image t = fifteen_bit(480, 4);
        t.flags = 3, t.pic_dx = 640; // 24-bit, past the right edge
        rows.push_back({"24-bit at x 640, 480 wide", encode(t), 1, 1});
        t.pic_dx = 1024;
        rows.push_back({"24-bit at x 1024", encode(t), 0, 0});
        t.flags = 2, t.pic_dx = 640;
        rows.push_back({"15-bit past the edge", encode(t), 0, 0});
    }
    {
        tim_image t = four_bit(4, 4);
        t.clut.push_back(0);
        t.clut_len_bytes = 12 + 2 * 16 + 2;
        rows.push_back({"CLUT length +2", encode(t), 0, 1});
        t = four_bit(4, 4);
        t.clut.resize(8);
        t.clut_len_bytes = 12 + 16;
        rows.push_back({"CLUT length 12 + w * h", encode(t), 0, 1});
        t = four_bit(4, 4);
        t.clut.resize(16 + 7);
        t.clut_len_bytes = 12 + 2 * 16 + 0x0E;
        rows.push_back({"CLUT length +0Eh", encode(t), 0, 1});
        t = four_bit(4, 4);
        t.w_units = 0, t.h = 0, t.data.clear();
        rows.push_back({"palette-only: a CLUT, 0 x 0 pixels of length 12", encode(t), 1, 1});
        t.flags = 9, t.clut.resize(256), t.clut_w = 256, t.clut_dx = 0;
        rows.push_back({"palette-only, 8-bit", encode(t), 1, 1});
        t.flags = 10;
        rows.push_back({"a CLUT beside 0 x 0 15-bit pixels", encode(t), 0, 1});
        t = four_bit(4, 4);
        t.w_units = 0, t.h = 0, t.data.clear(), t.pic_len_bytes = 14;
        rows.push_back({"0 x 0 of length 14 with a CLUT", encode(t), 0, 1});
        t.pic_len_bytes = 12, t.clut.resize(17), t.clut_len_bytes = 12 + 2 * 16 + 2;
        rows.push_back({"palette-only with a quirky CLUT length", encode(t), 0, 1});
        t.flags = 2;
        rows.push_back({"0 x 0 without a CLUT", encode(t), 0, 0});
    }
    {
        tim_image t = fifteen_bit(4, 4);
        for (uint32_t len : {12u + 32 + 2, 12u + 16, 12u + 32 + 0x0E}) {
            t.pic_len_bytes = len;
            rows.push_back({"15-bit, a quirky pixel length", encode(t), 0, 1});
        }
        t.pic_len_bytes = 30;
        rows.push_back({"15-bit, a wrong pixel length", encode(t), 0, 0});
    }
    {
        tim_image t = eight_bit(4, 4);
        t.flags = 1;
        t.clut.clear();
        rows.push_back({"8-bit without a CLUT", encode(t), 0, 0});
        t = fifteen_bit(4, 4);
        t.flags = 0x102;
        rows.push_back({"15-bit, flag junk", encode(t), 0, 0});
        t.flags = 4;
        rows.push_back({"mode 4", encode(t), 0, 0});
        t.flags = 2, t.version = 1;
        rows.push_back({"version 1", encode(t), 0, 0});
        t = four_bit(4, 4);
        t.clut_dx = 1024 - 15;
        rows.push_back({"CLUT past the edge", encode(t), 0, 0});
        t = four_bit(4, 4);
        t.pic_dy = 510, t.h = 3, t.data.resize(24);
        rows.push_back({"pixels past the bottom", encode(t), 0, 0});
        t = four_bit(4, 4);
        t.clut_w = 0, t.clut_len_bytes = 12 + 32;
        rows.push_back({"CLUT 0 wide", encode(t), 0, 0});
    }
    for (const row& c : rows) {
        std::vector<uint8_t> file = junk(333, 5);
        append(file, c.tim);
        append(file, junk(77, 6));
        for (bool lenient : {false, true}) {
            std::vector<scan_hit> hits = scan(file, lenient);
            int want = lenient ? c.lenient : c.strict;
            ASSERT_EQ(hits.size(), size_t(want)) << c.name << (lenient ? " (lenient)" : "");
            if (!want)
                continue;
            EXPECT_EQ(hits[0].offset, 333u) << c.name;
            EXPECT_EQ(hits[0].bytes, c.tim) << c.name << ": not the TIM's exact bytes";
            bool only_lenient = c.strict == 0;
            EXPECT_EQ((hits[0].rec.problems & TIM_LENIENT) != 0, only_lenient) << c.name;
        }
    }
}

TEST(ScanAccept, NoFalseFindInRandomBytes)
{
    // 256 MiB through the scanner in pieces, never held whole.
    std::mt19937_64 rng(20261222);
    std::vector<uint8_t> piece(1 << 20);
    uint64_t finds = 0;
    for (bool lenient : {false, true}) {
        tim_scanner s(lenient, [&](const scan_find&) { finds++; });
        for (uint64_t at = 0; at < (uint64_t{256} << 20) / (lenient ? 4 : 1); at += piece.size()) {
            for (size_t i = 0; i < piece.size(); i += 8) {
                uint64_t v = rng();
                std::memcpy(piece.data() + i, &v, 8);
            }
            s.feed(piece.data(), piece.size());
        }
        // One real TIM at the end: it alone is found.
        std::vector<uint8_t> t = tim_encode(four_bit(2, 2));
        s.feed(t.data(), t.size());
        s.finish();
        EXPECT_EQ(finds, 1u) << (lenient ? "lenient" : "strict");
        finds = 0;
    }
}

TEST(ScanAccept, NoFalseFindInTheSharedLibraries)
{
    glob_t g;
    ASSERT_EQ(glob("/usr/lib/x86_64-linux-gnu/*.so*", 0, nullptr, &g), 0);
    std::vector<std::string> args{"--json"};
    for (size_t i = 0; i < g.gl_pathc; i++)
        args.push_back(g.gl_pathv[i]);
    globfree(&g);
    ASSERT_GT(args.size(), 20u);
    temp_dir dir;
    run_out o = timscan(args, dir);
    std::vector<json> finds = records(lines(o.r.out), "tim");
    EXPECT_TRUE(finds.empty()) << "false finds: " << finds.size() << ", the first "
                               << (finds.empty() ? json() : finds[0]).dump();
    EXPECT_EQ(o.err, "") << "progress on standard error that is no terminal";
}

// A stream fed for more than half a second, standard error a terminal: the progress line shows
// bytes and rate (no percentage: a stream has no size), and is cleared at the end.
TEST(Timscan, ProgressOnATerminalIsClearedAtTheEnd)
{
    temp_dir dir;
    write_file(dir.file("junk.bin"), junk(4u << 20, 77));
    std::vector<std::string> args{
        "/bin/sh", "-c",
        "{ cat junk.bin; sleep 0.4; cat junk.bin; sleep 0.4; cat junk.bin; } | exec \"$0\" -q -",
        bin("tools/timscan")};
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir(dir.path.c_str()) != 0)
            _exit(126);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0), dup2(null, 1), dup2(slave, 2);
        std::vector<char*> av;
        for (auto& a : args)
            av.push_back(a.data());
        av.push_back(nullptr);
        execv(av[0], av.data());
        _exit(127);
    }
    close(slave);
    std::string tty;
    char buf[4096];
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;)
        tty.append(buf, static_cast<size_t>(n));
    close(master);
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    EXPECT_NE(tty.find("\r\033[Ktimscan: -: "), std::string::npos) << tty;
    EXPECT_NE(tty.find(" MiB/s, 0 TIMs"), std::string::npos) << tty;
    EXPECT_EQ(tty.find('%'), std::string::npos) << "a percentage of a stream: " << tty;
    const std::string clear = "\r\033[K";
    ASSERT_GE(tty.size(), clear.size());
    EXPECT_EQ(tty.substr(tty.size() - clear.size()), clear) << "the last line was not cleared";
}

TEST(Scan, PackAtOddOffsetsFromFirstToLastByte)
{
    std::vector<uint8_t> a = tim_encode(four_bit(3, 5)), b = tim_encode(eight_bit(7, 3)),
                         c = tim_encode(fifteen_bit(5, 2)), d = tim_encode(eight_bit(2, 2, 4));
    size_t len = 9001;
    std::vector<uint8_t> file =
        pack(len, {
                      {0,              a},
                      {a.size() + 1,   b},
                      {5003,           c},
                      {len - d.size(), d}
    });
    std::vector<scan_hit> hits = scan(file);
    const std::pair<size_t, const std::vector<uint8_t>*> want[] = {
        {0,              &a},
        {a.size() + 1,   &b},
        {5003,           &c},
        {len - d.size(), &d}
    };
    ASSERT_EQ(hits.size(), 4u);
    for (size_t i = 0; i < 4; i++) {
        EXPECT_EQ(hits[i].offset, want[i].first) << i;
        EXPECT_EQ(hits[i].bytes, *want[i].second) << i;
        // The record of a find is the record of the TIM alone: no trailing bytes.
        EXPECT_EQ(tim_json("f", hits[i].rec),
                  tim_json("f", tim_describe(want[i].second->data(), want[i].second->size())))
            << i;
    }
}

// The candidate search looks at 128 places a step (16 with SSE2, then byte by byte at the end):
// every width the processor has gives every place an ID with a 0 after it begins, in bytes full
// of IDs, zeros and pairs at every place of a step; and a TIM is found at every place of a step
// behind IDs without their 0, up to the last places of the stream.
TEST(Scan, FoundAtEveryPlaceOfTheWideSearch)
{
    // Dense at first (a pair every few places), then sparse (one in about 90: each part of a
    // step gets to be the first that holds one), IDs without their 0 all through.
    std::vector<uint8_t> bytes(20000, 0x33);
    uint32_t seed = 5;
    for (size_t i = 0; i < bytes.size(); i++) {
        seed = seed * 1103515245 + 12345;
        if (i < 2000)
            bytes[i] = "\x10\x10\x00\x33"[seed >> 30];
        else if (seed >> 24 < 3 && i + 1 < bytes.size())
            bytes[i] = 0x10, bytes[i + 1] = 0;
        else if (seed >> 24 < 40)
            bytes[i] = 0x10;
    }
    const size_t to = bytes.size() - 1; // p[to] is read
    std::vector<size_t> want;
    for (size_t i = 0; i < to; i++)
        if (bytes[i] == 0x10 && bytes[i + 1] == 0)
            want.push_back(i);
    ASSERT_GT(want.size(), 300u);
    ASSERT_GT(want.end() - std::lower_bound(want.begin(), want.end(), 2000), 100);
    for (scan_width w : {SCAN_SSE2, SCAN_AVX2, SCAN_AVX512, SCAN_WIDEST}) {
        if (!scan_width_supported(w))
            continue;
        for (size_t from : {size_t{0}, size_t{1}, size_t{63}, size_t{127}}) {
            std::vector<size_t> got;
            for (size_t i = from; (i = scan_next_candidate(bytes.data(), i, to, w)) < to; i++)
                got.push_back(i);
            std::vector<size_t> expect(std::lower_bound(want.begin(), want.end(), from),
                                       want.end());
            EXPECT_EQ(got, expect) << "width " << int(w) << " from " << from;
        }
    }
    std::vector<uint8_t> t = tim_encode(four_bit(1, 1));
    for (size_t at = 0; at < 300; at++) {
        size_t len = at + t.size() + at % 3; // the TIM ends the stream, or 1 or 2 bytes before it
        std::vector<uint8_t> file(len, 0x33);
        for (size_t k = 0; k < at; k += 2)
            file[k] = 0x10; // the ID followed by 33h: not a TIM
        std::copy(t.begin(), t.end(), file.begin() + static_cast<long>(at));
        std::vector<scan_hit> hits = scan(file);
        ASSERT_EQ(hits.size(), 1u) << "at " << at;
        EXPECT_EQ(hits[0].offset, at);
    }
}

// The scanner looks at each piece where it lies and keeps only a tail that may run on: the finds
// are the same whatever the pieces, down to one byte at a time, with headers, CLUTs and pixels
// split anywhere and near-TIMs (a header that turns out wrong) across the cuts.
TEST(Scan, TheSameFindsInPiecesOfAnySize)
{
    std::vector<uint8_t> a = tim_encode(four_bit(3, 5)), b = tim_encode(eight_bit(7, 3)),
                         c = tim_encode(fifteen_bit(5, 2));
    std::vector<uint8_t> near = b;
    near[8 + 4] = 0xFF, near[8 + 5] = 0x7F; // the CLUT's x: outside the VRAM
    std::vector<uint8_t> file = pack(
        6000,
        {
            {0,    a                    },
            {101,  near                 },
            {1500, b                    },
            {2087, c                    },
            {2200, a                    },
            {5994, {0x10, 0, 0, 0, 8, 0}}
    });
    std::vector<scan_hit> whole = scan(file);
    ASSERT_EQ(whole.size(), 4u);
    for (size_t piece : {size_t{1}, size_t{2}, size_t{7}, size_t{8}, size_t{19}, size_t{64},
                         size_t{2048}, size_t{4095}}) {
        std::vector<std::pair<uint64_t, std::vector<uint8_t>>> got;
        tim_scanner s(false, [&](const scan_find& f) {
            got.emplace_back(f.stream_off, std::vector<uint8_t>(f.bytes, f.bytes + f.len));
        });
        for (size_t at = 0; at < file.size(); at += piece)
            s.feed(file.data() + at, std::min(piece, file.size() - at));
        s.finish();
        ASSERT_EQ(got.size(), whole.size()) << "pieces of " << piece;
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i].first, whole[i].offset) << "pieces of " << piece << ", find " << i;
            EXPECT_EQ(got[i].second, whole[i].bytes) << "pieces of " << piece << ", find " << i;
        }
        EXPECT_EQ(s.held_from(), file.size());
    }
}

TEST(Scan, LargerThanTheWindowAndTheLongestTim)
{
    // The longest TIM the check passes, 1024 x 512 units with a 1024 x 512 CLUT, placed where
    // it crosses a refill of the window; then more TIMs after 40 MiB.
    tim_image big = fifteen_bit(1024, 512);
    big.flags = 8 | 2, big.pic_dx = 0;
    big.clut_w = 1024, big.clut_h = 512;
    big.clut.assign(1024 * 512, 0x7FFF);
    std::vector<uint8_t> b = tim_encode(big), s = tim_encode(four_bit(2, 2));
    std::vector<uint8_t> file = pack(
        size_t{
            42
    }
            << 20,
        {{(size_t{12} << 20) - 1000, b}, {(size_t{40} << 20) + 3, s}});
    append(file, s); // ending at the last byte
    std::vector<scan_hit> hits = scan(file);
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_EQ(hits[0].offset, (uint64_t{12} << 20) - 1000);
    EXPECT_EQ(hits[0].bytes, b);
    EXPECT_EQ(hits[1].offset, (uint64_t{40} << 20) + 3);
    EXPECT_EQ(hits[2].offset, file.size() - s.size());
    EXPECT_EQ(hits[2].bytes, s);
}

TEST(Scan, TruncatedAtTheEnd)
{
    std::vector<uint8_t> t = tim_encode(eight_bit(8, 8));
    std::vector<uint8_t> file = junk(50, 1);
    append(file, std::vector<uint8_t>(t.begin(), t.end() - 5));
    std::vector<scan_hit> hits = scan(file);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].rec.problems, uint32_t{TIM_TRUNCATED});
    EXPECT_EQ(hits[0].rec.size, t.size() - 5);
    EXPECT_EQ(hits[0].rec.end, t.size());
    // A header cut short is no find: the check needs every header word.
    file.resize(50 + 8 + 12 + 512 + 6);
    EXPECT_TRUE(scan(file).empty());
}

TEST(Scan, RawSectorsFormOneAndModeOneAcrossBoundariesFormTwoSkipped)
{
    std::vector<uint8_t> a = tim_encode(four_bit(2, 3));
    std::vector<uint8_t> b = tim_encode(eight_bit(40, 30)); // 2,944 bytes: over three sectors
    std::vector<uint8_t> c = tim_encode(fifteen_bit(3, 3));
    std::vector<uint8_t> iso = pack(
        8 * CD_USER_BYTES, {
                               {0,                       a},
                               {2 * CD_USER_BYTES - 700, b},
                               {6 * CD_USER_BYTES - 5,   c}
    });
    raw_image img = make_raw(iso);
    CdStats st;
    std::vector<scan_hit> hits = scan(img.bytes, false, &st);
    EXPECT_EQ(st.format, CdFormat::raw2352);
    EXPECT_EQ(st.damaged, 0u);
    EXPECT_EQ(st.form2, 4u) << "Form 2 sectors";
    const std::pair<size_t, const std::vector<uint8_t>*> want[] = {
        {0,                       &a},
        {2 * CD_USER_BYTES - 700, &b},
        {6 * CD_USER_BYTES - 5,   &c}
    };
    ASSERT_EQ(hits.size(), 3u);
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(hits[i].offset, img.file_of[want[i].first]) << i;
        EXPECT_EQ(hits[i].bytes, *want[i].second) << i << ": not reassembled from its sectors";
    }
    // The same bytes read as plain ones: the TIM in the Form 2 sectors is there to be found.
    std::vector<uint8_t> hidden = tim_encode(fifteen_bit(8, 8));
    CdReaderOptions plain;
    plain.format = CdFormat::plain;
    hits = scan_bytes(img.bytes.data(), img.bytes.size(), false, nullptr, plain);
    EXPECT_TRUE(std::any_of(hits.begin(), hits.end(),
                            [&](const scan_hit& h) { return h.bytes == hidden; }));
}

TEST(Scan, BytesPutInBetweenSectorsAreDamagedAndTheFramingIsFoundAgain)
{
    std::vector<uint8_t> a = tim_encode(four_bit(2, 3));
    raw_image img = make_raw(pack(3 * CD_USER_BYTES, {
                                                         {100, a}
    }));
    size_t sectors = img.bytes.size();
    // A sector's worth of other bytes with a TIM in it, then the framing again.
    std::vector<uint8_t> plain = pack(CD_RAW_BYTES + 50, {
                                                             {30, a}
    });
    append(img.bytes, plain);
    raw_image more = make_raw(pack(CD_USER_BYTES, {
                                                      {200, a}
    }));
    append(img.bytes, more.bytes);
    CdStats st;
    std::vector<scan_hit> hits = scan(img.bytes, false, &st);
    EXPECT_EQ(st.format, CdFormat::raw2352);
    EXPECT_GE(st.damaged, 1u);
    ASSERT_GE(hits.size(), 2u);
    EXPECT_EQ(hits.front().offset, img.file_of[100]);
    EXPECT_FALSE(hits.front().damaged);
    EXPECT_EQ(hits.back().offset, sectors + plain.size() + more.file_of[200]);
    EXPECT_FALSE(hits.back().damaged) << "the framing was not found again";
    EXPECT_EQ(hits.back().bytes, a);
    for (size_t i = 1; i + 1 < hits.size(); i++)
        EXPECT_TRUE(hits[i].damaged && (hits[i].rec.problems & TIM_DAMAGED_SECTOR)) << i;
}

// What a disc image of each kind is made of: the framing, zero bytes in front (a pregap), a
// sector zeroed whole and a sector whose sync is damaged (-1: none).
struct disc_case {
    const char* name;
    CdFormat format;
    size_t lead_zeros;
    int zeroed;
    int bad_sync;
};

// A disc of 12 Form 1 sectors with a Form 2 sector (an XA audio one holding a whole TIM that
// must not be found) after the fourth, and three TIMs in the data: one across sectors 1-2, one
// across 5-7, one in sector 10. dc.zeroed / dc.bad_sync name sectors of the image.
struct disc {
    std::vector<uint8_t> image;
    std::vector<uint8_t> tims[3];
    uint64_t stream_at[3];
    uint64_t file_at[3]; // file offset of each TIM's first byte
    uint64_t sector[3];
    uint64_t last[3]; // the sector holding its last byte
};

disc make_disc(const disc_case& dc)
{
    disc d;
    d.tims[0] = tim_encode(eight_bit(40, 30, 2)); // 2,944 bytes
    d.tims[1] = tim_encode(eight_bit(64, 40, 3)); // 5,676 bytes
    d.tims[2] = tim_encode(four_bit(3, 5));
    d.stream_at[0] = 2048 - 900, d.stream_at[1] = 4 * 2048 + 1500, d.stream_at[2] = 9 * 2048 + 7;
    std::vector<uint8_t> data = pack(
        11 * 2048,
        {
            {d.stream_at[0], d.tims[0]},
            {d.stream_at[1], d.tims[1]},
            {d.stream_at[2], d.tims[2]}
    });
    CdBuilder b;
    b.add(CdKind::mode2_form1, std::span<const uint8_t>(data).first(4 * 2048));
    std::vector<uint8_t> audio = junk(2324, 5);
    std::vector<uint8_t> hidden = tim_encode(fifteen_bit(8, 8));
    std::copy(hidden.begin(), hidden.end(), audio.begin() + 100);
    b.add(CdKind::mode2_form2, audio);
    b.add(CdKind::mode2_form1, std::span<const uint8_t>(data).subspan(4 * 2048));
    const size_t stride = cd_format_stride(dc.format);
    const size_t user = dc.format == CdFormat::mode2_2336 ? 8 : 24;
    // A raw sector is numbered by its header (the builder's LBA, whatever is in front of it);
    // a 2336-byte one, without a header, counted from the image's start.
    const uint64_t lead_sectors =
        dc.format == CdFormat::mode2_2336 ? (dc.lead_zeros + stride - 1) / stride : 0;
    for (int i = 0; i < 3; i++) {
        uint64_t s = d.stream_at[i] / 2048;
        s += s >= 4; // the Form 2 sector
        uint64_t e = (d.stream_at[i] + d.tims[i].size() - 1) / 2048;
        e += e >= 4;
        d.sector[i] = s + lead_sectors;
        d.last[i] = e + lead_sectors;
        d.file_at[i] = dc.lead_zeros + s * stride + user + d.stream_at[i] % 2048;
    }
    if (dc.bad_sync >= 0)
        b.sectors()[size_t(dc.bad_sync)].raw[5] = 0x7F;
    d.image.assign(dc.lead_zeros, 0);
    append(d.image, b.image(dc.format));
    if (dc.zeroed >= 0)
        std::fill_n(d.image.begin() + long(dc.lead_zeros + size_t(dc.zeroed) * stride), stride, 0);
    return d;
}

const disc_case DISC_CASES[] = {
    {"2352",                                       CdFormat::raw2352,    0,                    -1, -1},
    {"2352 after a pregap sector",                 CdFormat::raw2352,    CD_RAW_BYTES,         -1, -1},
    {"2352 after a few zeros",                     CdFormat::raw2352,    1000,                 -1, -1},
    {"2352 with sector 6 zeroed",                  CdFormat::raw2352,    0,                    6,  -1},
    {"2352, sector 1 damaged sync",                CdFormat::raw2352,    0,                    -1, 1 },
    {"2448",                                       CdFormat::raw2448,    0,                    -1, -1},
    {"2448 after a pregap, sector 7 damaged sync", CdFormat::raw2448,    2 * CD_RAW_SUB_BYTES, -1, 7 },
    {"2336",                                       CdFormat::mode2_2336, 0,                    -1, -1},
};

// Found by the fuzzer: a sync 11 bytes into the image, after other bytes, so the sector cut by
// the image's start ends before its user bytes would begin; the image ends inside the sector.
TEST(Scan, AFirstSectorCutBeforeItsUserBytes)
{
    std::vector<uint8_t> img(11, 0xAB);
    std::vector<uint8_t> t = tim_encode(four_bit(2, 2));
    std::vector<uint8_t> user = junk(2048, 4);
    std::copy(t.begin(), t.end(), user.begin() + 100);
    std::vector<uint8_t> s = cd_build_sector(CdKind::mode2_form1, 0, user);
    append(img, std::vector<uint8_t>(s.begin(), s.begin() + 1500));
    CdReader r(img.data(), img.size());
    const uint8_t* p;
    CdSpan span;
    uint64_t total = 0;
    while (r.next(p, span)) {
        EXPECT_LE(span.len, CD_USER_BYTES);
        total += span.len;
    }
    EXPECT_LE(total, img.size());
    std::vector<scan_hit> hits = scan(img);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].offset, 11 + 24 + 100u);
    EXPECT_TRUE(hits[0].damaged) << "its sector is cut by the end of the image";

    // Also found by the fuzzer: an image that ends inside its only sector's header.
    const uint8_t cut[] = {0x01, 0x01, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF,
                           0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x0C, // a sync at 3
                           0xFF, 0x6C, 0x02, 0x86, 0x00, 0x01, 0x01};      // mode 2 at 18
    CdStats st;
    EXPECT_TRUE(scan_bytes(cut, sizeof cut, false, &st).empty());
    EXPECT_EQ(st.file_bytes, sizeof cut);
}

TEST(Scan, DiscImagesAsTheyCome)
{
    for (const disc_case& dc : DISC_CASES) {
        disc d = make_disc(dc);
        // Once from memory, once through a pipe that trickles a few bytes a call.
        for (bool trickle : {false, true}) {
            std::vector<scan_hit> hits;
            CdStats st;
            if (trickle) {
                CdReader r(cd_trickle(d.image));
                scan_image(r, false, [&](const scan_find& f) {
                    hits.push_back({f.offset, f.sector, f.stream_off, f.damaged, f.rec,
                                    std::vector<uint8_t>(f.bytes, f.bytes + f.len)});
                });
                st = r.stats();
            } else {
                hits = scan(d.image, false, &st);
            }
            std::string row = std::string(dc.name) + (trickle ? ", trickled" : "");
            EXPECT_EQ(st.format, dc.format) << row;
            EXPECT_EQ(st.form2, 1u) << row;
            EXPECT_EQ(st.damaged, (dc.zeroed >= 0) + (dc.bad_sync >= 0)) << row;
            // A zeroed sector holds no TIM header here, so all three are found; the one through
            // the zeroed or damaged sector says so.
            ASSERT_EQ(hits.size(), 3u) << row;
            for (int i = 0; i < 3; i++) {
                // Sectors of the builder, before the zeros in front.
                uint64_t lead =
                    d.sector[i] - (d.file_at[i] - dc.lead_zeros) / cd_format_stride(dc.format);
                auto in = [&](int k) {
                    return k >= 0 && uint64_t(k) + lead >= d.sector[i] &&
                           uint64_t(k) + lead <= d.last[i];
                };
                bool through = in(dc.zeroed) || in(dc.bad_sync);
                EXPECT_EQ(hits[i].offset, d.file_at[i]) << row << ", TIM " << i;
                EXPECT_EQ(hits[i].sector, d.sector[i]) << row << ", TIM " << i;
                EXPECT_EQ(hits[i].damaged, through) << row << ", TIM " << i;
                EXPECT_EQ((hits[i].rec.problems & TIM_DAMAGED_SECTOR) != 0, through) << row;
                // A damaged sync leaves the bytes where the header says: they are whole.
                if (dc.zeroed < 0) {
                    EXPECT_EQ(hits[i].bytes, d.tims[i]) << row << ", TIM " << i;
                }
            }
        }
    }
}

TEST(Timscan, LinesJsonAndExtractedFiles)
{
    temp_dir dir;
    std::vector<uint8_t> a = tim_encode(four_bit(3, 5)), b = tim_encode(fifteen_bit(7, 3));
    std::vector<uint8_t> file = pack(4000, {
                                               {0,     a},
                                               {0x3a5, b}
    });
    write_file(dir.file("game.bin"), file);

    run_out o = timscan({"game.bin"}, dir);
    EXPECT_EQ(o.r.status, 0);
    EXPECT_EQ(lf(o.r.out), "game.bin: 0x00000000: 4-bit 12 x 5, pixels at 960,256, CLUT at "
                           "960,272, 94 bytes\n"
                           "game.bin: 0x000003a5: 15-bit 7 x 3, pixels at 320,0, 62 bytes\n"
                           "game.bin: 2 TIMs in 4000 bytes, read as plain bytes\n");
    EXPECT_EQ(o.err, "");
    o = timscan({"-q", "game.bin"}, dir);
    EXPECT_EQ(lf(o.r.out), "game.bin: 2 TIMs in 4000 bytes, read as plain bytes\n");

    o = timscan({"--json", "-x", "out/sub", "game.bin", "missing.bin"}, dir);
    EXPECT_EQ(o.r.status, 1) << o.err;
    std::vector<json> objs = lines(o.r.out);
    ASSERT_EQ(objs.size(), 4u);
    const std::pair<uint64_t, const std::vector<uint8_t>*> want[] = {
        {0,     &a},
        {0x3a5, &b}
    };
    const char* names[] = {"out/sub/game_00000000.tim", "out/sub/game_000003a5.tim"};
    for (size_t i = 0; i < 2; i++) {
        json expect = {
            {"record", "tim"}
        };
        json rec = json::parse(
            tim_json("game.bin", tim_describe(want[i].second->data(), want[i].second->size())));
        for (auto& [k, v] : rec.items())
            expect[k] = v;
        expect["offset"] = want[i].first;
        expect["sector"] = nullptr;
        expect["damaged"] = false;
        expect["extracted"] = names[i];
        expect["disc_file"] = nullptr;
        EXPECT_EQ(objs[i], expect) << i;
        EXPECT_EQ(read_file(dir.file(names[i])), *want[i].second) << names[i];
    }
    EXPECT_EQ(objs[2], json::parse(R"({"record":"summary","file":"game.bin","format":"plain",)"
                                   R"("sectors":0,"form2":0,"damaged":0,"tims":2,"bytes":4000,)"
                                   R"("volume":null,"serial":null,"boot":null,"files":[]})"));
    EXPECT_EQ(objs[3], json::parse(R"({"record":"error","file":"missing.bin",)"
                                   R"("error":"cannot open: No such file or directory"})"));
    EXPECT_EQ(o.err, "timscan: missing.bin: cannot open: No such file or directory\n");
    // Every record names its kind first.
    std::string out = lf(o.r.out);
    for (size_t at = 0; at < out.size(); at = out.find('\n', at) + 1)
        EXPECT_EQ(out.compare(at, 11, "{\"record\":\""), 0) << out.substr(at, 40);
}

// The sector a find is in is the address its header holds, as the disc's file system counts:
// bytes in front of the first sector (a cut sector, a file's own header) and a track that starts
// mid-disc shift nothing.
TEST(Timscan, SectorNumbersAreTheHeadersAddresses)
{
    const struct {
        const char* name;
        size_t lead;       // bytes in front of the first sector
        int32_t first_lba; // its header's address
    } rows[] = {
        {"a cut sector in front, LBA 0", 100,  0   },
        {"a whole junk sector in front", 3000, 0   },
        {"a track from LBA 5000",        0,    5000},
        {"cut in front of LBA 5000",     700,  5000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        temp_dir dir;
        std::vector<uint8_t> t = tim_encode(eight_bit(40, 30));
        std::vector<uint8_t> user = junk(4 * 2048, 9);
        std::copy(t.begin(), t.end(), user.begin() + 2 * 2048 + 100);
        CdBuilder b(row.first_lba);
        b.add(CdKind::mode1, user);
        std::vector<uint8_t> img = junk(row.lead, 3);
        append(img, b.image(CdFormat::raw2352));
        write_file(dir.file("d.bin"), img);
        run_out o = timscan({"--json", "d.bin"}, dir);
        std::vector<json> objs = records(lines(o.r.out), "tim");
        ASSERT_EQ(objs.size(), 1u) << o.r.out;
        EXPECT_EQ(objs[0]["offset"], row.lead + 2 * CD_RAW_BYTES + 16 + 100);
        EXPECT_EQ(objs[0]["sector"], row.first_lba + 2);
        o = timscan({"d.bin"}, dir);
        EXPECT_NE(o.r.out.find(", sector " + std::to_string(row.first_lba + 2) + "\n"),
                  std::string::npos)
            << o.r.out;
    }
}

TEST(Timscan, RawImageJsonHasTheSector)
{
    temp_dir dir;
    std::vector<uint8_t> b = tim_encode(eight_bit(40, 30));
    size_t at = 3 * CD_USER_BYTES - 10;
    raw_image img = make_raw(pack(6 * CD_USER_BYTES, {
                                                         {at, b}
    }));
    write_file(dir.file("disc.img"), img.bytes);
    run_out o = timscan({"--json", "-x", ".", "disc.img"}, dir);
    EXPECT_EQ(o.r.status, 0) << o.err;
    std::vector<json> objs = records(lines(o.r.out), "tim");
    ASSERT_EQ(objs.size(), 1u);
    EXPECT_EQ(objs[0]["offset"], img.file_of[at]);
    EXPECT_EQ(objs[0]["sector"], img.file_of[at] / CD_RAW_BYTES);
    EXPECT_EQ(objs[0]["size"], b.size());
    char name[64];
    std::snprintf(name, sizeof name, "disc_%08llx.tim",
                  static_cast<unsigned long long>(img.file_of[at]));
    EXPECT_EQ(read_file(dir.file(name)), b);
    o = timscan({"disc.img"}, dir);
    EXPECT_NE(o.r.out.find(", sector " + std::to_string(img.file_of[at] / CD_RAW_BYTES)),
              std::string::npos)
        << o.r.out;
    EXPECT_NE(lf(o.r.out).find(": 1 TIM in " + std::to_string(img.bytes.size()) +
                               " bytes, read as 2352-byte sectors (9 sectors, 3 Form 2 skipped, "
                               "0 damaged), no ISO 9660 volume\n"),
              std::string::npos)
        << o.r.out;
}

// The issue as a user met it: a pregap, a zeroed sector, a damaged sync and 2448-byte sectors
// on disk, each TIM extracted whole, or listed as damaged and extracted only when asked.
TEST(Timscan, DiscImagesOnDiskDamagedTimsOnlyWithKeepDamaged)
{
    temp_dir dir;
    for (const disc_case& dc : DISC_CASES) {
        disc d = make_disc(dc);
        write_file(dir.file("d.bin"), d.image);
        std::filesystem::remove_all(dir.file("out"));
        run_out o = timscan({"--json", "-x", "out", "d.bin"}, dir);
        EXPECT_EQ(o.r.status, 0) << dc.name << ": " << o.err;
        std::vector<json> all = lines(o.r.out), tims = records(all, "tim");
        std::vector<json> sums = records(all, "summary");
        ASSERT_EQ(tims.size(), 3u) << dc.name;
        ASSERT_EQ(sums.size(), 1u) << dc.name;
        EXPECT_EQ(sums[0]["format"], cd_format_name(dc.format)) << dc.name;
        EXPECT_EQ(sums[0]["form2"], 1) << dc.name;
        EXPECT_EQ(sums[0]["damaged"], (dc.zeroed >= 0) + (dc.bad_sync >= 0)) << dc.name;
        EXPECT_EQ(sums[0]["bytes"], d.image.size()) << dc.name;
        for (int i = 0; i < 3; i++) {
            char name[64];
            std::snprintf(name, sizeof name, "out/d_%08llx.tim",
                          static_cast<unsigned long long>(d.file_at[i]));
            EXPECT_EQ(tims[size_t(i)]["offset"], d.file_at[i]) << dc.name;
            bool damaged = tims[size_t(i)]["damaged"];
            EXPECT_EQ(std::find(tims[size_t(i)]["problems"].begin(),
                                tims[size_t(i)]["problems"].end(),
                                "damaged-sector") != tims[size_t(i)]["problems"].end(),
                      damaged);
            if (damaged) {
                EXPECT_EQ(tims[size_t(i)]["extracted"], nullptr) << dc.name << " " << i;
                EXPECT_FALSE(std::filesystem::exists(dir.file(name))) << dc.name << " " << i;
            } else {
                EXPECT_EQ(tims[size_t(i)]["extracted"], name) << dc.name << " " << i;
                EXPECT_EQ(read_file(dir.file(name)), d.tims[i]) << dc.name << " " << i;
            }
        }
        if (dc.bad_sync < 0)
            continue;
        // A damaged sync: the text says so, and --keep-damaged writes the TIM, whole here.
        o = timscan({"-x", "out", "--keep-damaged", "d.bin"}, dir);
        EXPECT_EQ(o.r.status, 0) << dc.name << ": " << o.err;
        EXPECT_NE(o.r.out.find(" [damaged-sector]"), std::string::npos) << o.r.out;
        EXPECT_NE(lf(o.r.out).find(" 1 damaged), no ISO 9660 volume\n"), std::string::npos)
            << o.r.out;
        for (int i = 0; i < 3; i++) {
            char name[64];
            std::snprintf(name, sizeof name, "out/d_%08llx.tim",
                          static_cast<unsigned long long>(d.file_at[i]));
            EXPECT_EQ(read_file(dir.file(name)), d.tims[i]) << dc.name << " " << i;
        }
        o = timscan({"-x", "out", "-q", "d.bin"}, dir);
        EXPECT_NE(lf(o.r.out).find(
                      ", 1 damaged TIM not extracted (--keep-damaged), no ISO 9660 volume\n"),
                  std::string::npos)
            << o.r.out;
    }
}

// A cue sheet: the data track read with its framing, offsets and sectors in its .bin; the
// audio track, whose samples hold a valid TIM, never scanned.
TEST(Timscan, CueSheetDataTrackScannedAudioTrackNot)
{
    temp_dir dir;
    disc d = make_disc(DISC_CASES[0]);
    std::vector<uint8_t> bin = d.image;
    const size_t data_sectors = bin.size() / CD_RAW_BYTES;
    // Two seconds of pregap (150 sectors of silence), then "samples" with a TIM in them.
    std::vector<uint8_t> audio(152 * CD_RAW_BYTES, 0);
    std::vector<uint8_t> noise = tim_encode(four_bit(4, 4));
    std::copy(noise.begin(), noise.end(), audio.begin() + 150 * CD_RAW_BYTES + 333);
    append(bin, audio);
    ASSERT_EQ(mkdir(dir.file("game").c_str(), 0755), 0);
    write_file(dir.file("game/GAME.bin"), bin);
    auto msf = [](size_t frames) {
        char b[64];
        std::snprintf(b, sizeof b, "%02zu:%02zu:%02zu", frames / 75 / 60, frames / 75 % 60,
                      frames % 75);
        return std::string(b);
    };
    std::string cue = "FILE \"GAME.bin\" BINARY\r\n"
                      "  TRACK 01 MODE2/2352\r\n"
                      "    INDEX 01 00:00:00\r\n"
                      "  TRACK 02 AUDIO\r\n"
                      "    INDEX 00 " +
                      msf(data_sectors) + "\r\n    INDEX 01 " + msf(data_sectors + 150) + "\r\n";
    write_file(dir.file("game/GAME.cue"), std::vector<uint8_t>(cue.begin(), cue.end()));

    run_out o = timscan({"--json", "-x", "out", "game/GAME.cue"}, dir);
    EXPECT_EQ(o.r.status, 0) << o.err;
    std::vector<json> all = lines(o.r.out), tims = records(all, "tim");
    ASSERT_EQ(tims.size(), 3u) << o.r.out;
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(tims[size_t(i)]["file"], "game/GAME.bin");
        EXPECT_EQ(tims[size_t(i)]["track"], 1);
        EXPECT_EQ(tims[size_t(i)]["offset"], d.file_at[i]);
        EXPECT_EQ(tims[size_t(i)]["sector"], d.sector[i]);
    }
    std::vector<json> sums = records(all, "summary");
    ASSERT_EQ(sums.size(), 1u) << "the audio track has no summary";
    EXPECT_EQ(sums[0]["bytes"], d.image.size()) << "the data track ends where the audio begins";
    o = timscan({"-q", "game/GAME.cue"}, dir);
    EXPECT_EQ(lf(o.r.out),
              "game/GAME.bin: track 1 MODE2/2352: 3 TIMs in " + std::to_string(d.image.size()) +
                  " bytes, read as 2352-byte sectors (" + std::to_string(data_sectors) +
                  " sectors, 1 Form 2 skipped, 0 damaged), no ISO 9660 volume\n"
                  "game/GAME.bin: track 2 AUDIO: not scanned\n");
    // The whole .bin read as one file does find the noise in the samples.
    o = timscan({"--json", "game/GAME.bin"}, dir);
    EXPECT_EQ(records(lines(o.r.out), "tim").size(), 4u);

    // A file that is missing and a line that does not parse: a line each, status 1, and the
    // track after them still read.
    std::string bad =
        std::string("FILE \"NONE.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
                    "FROB 12\n"
                    "FILE \"GAME.bin\" BINARY\n  TRACK 02 MODE2/2352\n    INDEX 01 00:00:00\n") +
        "  TRACK 03 AUDIO\n    INDEX 01 " + msf(data_sectors) + "\n";
    write_file(dir.file("game/BAD.cue"), std::vector<uint8_t>(bad.begin(), bad.end()));
    o = timscan({"-q", "game/BAD.cue"}, dir);
    EXPECT_EQ(o.r.status, 1);
    EXPECT_NE(o.err.find("timscan: game/BAD.cue: line 4: "), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("timscan: game/BAD.cue: line 1: game/NONE.bin: cannot open: No such "
                         "file or directory\n"),
              std::string::npos)
        << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 2) << o.err;
    EXPECT_NE(lf(o.r.out).find("game/GAME.bin: track 2 MODE2/2352: 3 TIMs in "), std::string::npos)
        << o.r.out;
}

// Standard input, a FIFO and a pipe fed slowly are read to their end as streams; /dev/null is
// an empty one.
TEST(Timscan, PipesAndStandardInput)
{
    temp_dir dir;
    disc d = make_disc(DISC_CASES[4]); // a damaged sync: the reading has to resync
    write_file(dir.file("d.bin"), d.image);
    run_out file = timscan({"--json", "d.bin"}, dir);
    std::vector<json> want = lines(file.r.out);
    ASSERT_EQ(want.size(), 4u);
    for (json& j : want)
        j["file"] = "-";
    const std::string ts = bin("tools/timscan");
    // The image in three parts with pauses between: reads return short.
    std::string slow = "{ head -c 3000 d.bin; sleep 0.3; head -c 20000 d.bin | tail -c 17000; "
                       "sleep 0.3; tail -c +20001 d.bin; } | \"$0\" --json -";
    run_out o{
        run_program({"/bin/sh", "-c", slow, ts}, {}, "/dev/null", 20, dir.path, dir.file("stderr")),
        ""};
    EXPECT_EQ(o.r.status, 0);
    EXPECT_EQ(lines(o.r.out), want);

    o.r = run_program({ts, "--json", "-"}, {}, dir.file("d.bin"), 20, dir.path);
    EXPECT_EQ(lines(o.r.out), want) << "standard input";

    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
    o.r = run_program({"/bin/sh", "-c", "cat d.bin > fifo & exec \"$0\" --json fifo", ts}, {},
                      "/dev/null", 20, dir.path);
    std::vector<json> got = lines(o.r.out);
    for (json& j : got)
        j["file"] = "-";
    EXPECT_EQ(got, want) << "a FIFO";

    o = timscan({"-q", "/dev/null"}, dir);
    EXPECT_EQ(o.r.status, 0);
    EXPECT_EQ(lf(o.r.out), "/dev/null: 0 TIMs in 0 bytes, read as plain bytes\n");

    // After "--", "-" is a file of that name.
    write_file(dir.file("-"), d.tims[2]);
    o = timscan({"-q", "--", "-"}, dir);
    EXPECT_EQ(lf(o.r.out), "./-: 1 TIM in 94 bytes, read as plain bytes\n") << o.err;
}

TEST(Timscan, TruncatedIsListedNotExtracted)
{
    temp_dir dir;
    std::vector<uint8_t> t = tim_encode(eight_bit(8, 8));
    std::vector<uint8_t> file = junk(20, 2);
    append(file, std::vector<uint8_t>(t.begin(), t.end() - 1));
    write_file(dir.file("cut.bin"), file);
    run_out o = timscan({"--json", "-x", "out", "cut.bin"}, dir);
    EXPECT_EQ(o.r.status, 0);
    std::vector<json> objs = records(lines(o.r.out), "tim");
    ASSERT_EQ(objs.size(), 1u);
    EXPECT_EQ(objs[0]["problems"], json::array({"truncated"}));
    struct stat st;
    EXPECT_NE(stat(dir.file("out/cut_00000014.tim").c_str(), &st), 0);
}

TEST(Timscan, FilesThatCannotBeReadAndTheOthersStillRun)
{
    temp_dir dir;
    std::vector<uint8_t> a = tim_encode(four_bit(2, 2));
    write_file(dir.file("good.bin"), pack(500, {
                                                   {7, a}
    }));
    ASSERT_EQ(mkdir(dir.file("tree").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("tree/deep").c_str(), 0755), 0);
    write_file(dir.file("tree/one.bin"), pack(300, {
                                                       {1, a}
    }));
    write_file(dir.file("tree/deep/two.bin"), pack(300, {
                                                            {2, a}
    }));

    run_out o = timscan({"-q", "missing.bin", "tree", "good.bin"}, dir);
    EXPECT_EQ(o.r.status, 1);
    EXPECT_FALSE(o.r.timed_out);
    EXPECT_EQ(o.err, "timscan: tree: is a folder (-r scans folders)\n"
                     "timscan: missing.bin: cannot open: No such file or directory\n");
    EXPECT_EQ(lf(o.r.out), "good.bin: 1 TIM in 500 bytes, read as plain bytes\n");

    // Folders in name order, and the same order whatever the number of threads.
    for (const char* jobs : {"1", "3", "16"}) {
        o = timscan({"-j", jobs, "-r", "-q", "tree", "good.bin"}, dir);
        EXPECT_EQ(o.r.status, 0) << o.err;
        EXPECT_EQ(lf(o.r.out), "tree/deep/two.bin: 1 TIM in 300 bytes, read as plain bytes\n"
                               "tree/one.bin: 1 TIM in 300 bytes, read as plain bytes\n"
                               "good.bin: 1 TIM in 500 bytes, read as plain bytes\n")
            << "-j " << jobs;
    }
}

TEST(Timscan, AFileThatEndsBeforeItsSizeCountsAsShrunk)
{
    // A sysfs file says 4096 bytes and holds a few: it reads as a file that shrank.
    const char* name = "/sys/devices/system/cpu/online";
    struct stat st {};
    if (stat(name, &st) != 0 || st.st_size != 4096)
        GTEST_SKIP() << name << " is not a 4096-byte sysfs file here";
    temp_dir dir;
    std::vector<uint8_t> a = tim_encode(four_bit(2, 2));
    write_file(dir.file("good.bin"), a);
    run_out o = timscan({"-q", name, "good.bin"}, dir);
    EXPECT_EQ(o.r.status, 1);
    EXPECT_EQ(
        o.err.rfind(std::string("timscan: ") + name + ": the file shrank while it was read (", 0),
        0u)
        << o.err;
    EXPECT_NE(lf(o.r.out).find("good.bin: 1 TIM in 72 bytes, read as plain bytes\n"),
              std::string::npos)
        << o.r.out;
}

TEST(Timscan, ExtractionNeverWritesOverAnotherKindOfFile)
{
    temp_dir dir;
    std::vector<uint8_t> a = tim_encode(four_bit(2, 2)), b = tim_encode(fifteen_bit(2, 2));
    write_file(dir.file("x.bin"), pack(400, {
                                                {0,   a},
                                                {200, b}
    }));
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
    write_file(dir.file("out/x_00000000.tim"), {'n', 'o', 't', 'e'});
    write_file(dir.file("out/x_000000c8.tim"), tim_encode(four_bit(1, 1))); // an older TIM
    run_out o = timscan({"-q", "-x", "out", "x.bin"}, dir);
    EXPECT_EQ(o.r.status, 1);
    EXPECT_EQ(o.err, "timscan: out/x_00000000.tim: exists and is a file of another kind; left "
                     "as it is\n");
    EXPECT_EQ(read_file(dir.file("out/x_00000000.tim")),
              (std::vector<uint8_t>{'n', 'o', 't', 'e'}));
    EXPECT_EQ(read_file(dir.file("out/x_000000c8.tim")), b);
}

// Two scanned files of the same stem: the names keep their paths, so nothing collides; with -r
// too. The same file named twice is extracted once.
TEST(Timscan, SameStemInputsKeepTheirPaths)
{
    temp_dir dir;
    std::vector<uint8_t> a = tim_encode(four_bit(2, 2)), b = tim_encode(fifteen_bit(2, 2));
    ASSERT_EQ(mkdir(dir.file("disc1").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("disc2").c_str(), 0755), 0);
    write_file(dir.file("disc1/DATA.BIN"), a);
    write_file(dir.file("disc2/DATA.BIN"), b);
    run_out o = timscan({"-q", "-x", "out", "disc1/DATA.BIN", "disc2/DATA.BIN"}, dir);
    EXPECT_EQ(o.r.status, 0) << o.err;
    EXPECT_EQ(read_file(dir.file("out/disc1/DATA_00000000.tim")), a);
    EXPECT_EQ(read_file(dir.file("out/disc2/DATA_00000000.tim")), b);

    o = timscan({"-q", "-r", "-x", "walked", "."}, dir);
    EXPECT_EQ(o.r.status, 0) << o.err;
    EXPECT_EQ(read_file(dir.file("walked/disc1/DATA_00000000.tim")), a);
    EXPECT_EQ(read_file(dir.file("walked/disc2/DATA_00000000.tim")), b);

    // One stem alone keeps the short name.
    o = timscan({"-q", "-x", "short", "disc1/DATA.BIN"}, dir);
    EXPECT_EQ(read_file(dir.file("short/DATA_00000000.tim")), a);

    o = timscan({"-q", "-x", "twice", "disc1/DATA.BIN", "./disc1/DATA.BIN"}, dir);
    EXPECT_EQ(o.r.status, 1);
    EXPECT_EQ(o.err, "timscan: twice/disc1/DATA_*: the names of an earlier input of this run; "
                     "not extracted\n");
    EXPECT_EQ(read_file(dir.file("twice/disc1/DATA_00000000.tim")), a);
}

// Threads write side by side: every file whole, with the mode the umask gives, and the same
// lines as one thread.
TEST(Timscan, ThreadsExtractAsOneDoes)
{
    temp_dir dir;
    std::vector<uint8_t> t = tim_encode(four_bit(2, 2));
    std::vector<std::string> names;
    for (int f = 0; f < 12; f++) {
        std::vector<uint8_t> bytes;
        for (int i = 0; i < 60; i++) {
            append(bytes, junk(5 + size_t(i), uint32_t(f * 100 + i)));
            append(bytes, t);
        }
        names.push_back(std::string("f") += std::to_string(f));
        write_file(dir.file(names.back()), bytes);
    }
    std::string list;
    for (const std::string& n : names)
        (list += ' ') += n;
    const std::string ts = bin("tools/timscan");
    run_result one = run_program({"/bin/sh", "-c", "umask 022; exec \"$0\" -j 1 -x one" + list, ts},
                                 {}, "/dev/null", 60, dir.path);
    run_result many =
        run_program({"/bin/sh", "-c", "umask 022; exec \"$0\" -j 12 -x many" + list, ts}, {},
                    "/dev/null", 60, dir.path);
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(many.status, 0);
    EXPECT_EQ(many.out, one.out);
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.file("many"))) {
        files++;
        struct stat st {};
        ASSERT_EQ(stat(e.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u) << e.path();
        EXPECT_EQ(read_file(e.path().string()), t) << e.path();
    }
    EXPECT_EQ(files, 12u * 60u);
}

// -x into a file, or into a folder that cannot be made: one line, nothing scanned.
TEST(Timscan, ExtractionFolderSettledBeforeTheScan)
{
    temp_dir dir;
    write_file(dir.file("x.bin"), tim_encode(four_bit(2, 2)));
    write_file(dir.file("afile"), {1, 2, 3});
    for (const char* to : {"afile", "afile/sub"}) {
        run_out o = timscan({"-x", to, "x.bin"}, dir);
        EXPECT_EQ(o.r.status, 1) << to;
        EXPECT_EQ(o.r.out, "") << to;
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
        EXPECT_EQ(o.err.rfind(std::string("timscan: ") + to + ": ", 0), 0u) << o.err;
    }
}

// Memory does not grow with the number of TIMs extracted: no name is kept per find.
TEST(Timscan, ExtractingManyTimsKeepsMemoryFlat)
{
    temp_dir dir;
    std::vector<uint8_t> t = tim_encode(four_bit(1, 1)), few, many;
    for (int i = 0; i < 40000; i++)
        append(i < 400 ? few : many, t);
    append(few, std::vector<uint8_t>(many.size() - few.size(), 0xEE));
    write_file(dir.file("few.bin"), few);
    write_file(dir.file("many.bin"), many);
    // Under the address sanitizer freed blocks wait in a quarantine: none, so memory is counted
    // as the program keeps it.
    std::vector<std::string> argv{
        "/bin/sh", "-c",
        "ASAN_OPTIONS=\"${ASAN_OPTIONS:-}:quarantine_size_mb=0:thread_local_quarantine_size_kb=0\" "
        "exec \"$0\" -q -x out \"$1\"",
        bin("tools/timscan"), ""};
    argv[4] = "few.bin";
    run_result r1 = run_program(argv, {}, "/dev/null", 120, dir.path);
    argv[4] = "many.bin";
    run_result r2 = run_program(argv, {}, "/dev/null", 120, dir.path);
    ASSERT_EQ(r1.status, 0);
    ASSERT_EQ(r2.status, 0);
    EXPECT_LT(r2.max_rss_kb, r1.max_rss_kb + 2048) << "39,600 more finds cost memory";
}

TEST(Timscan, AFailedWriteLeavesNoPartialFile)
{
    temp_dir dir;
    std::vector<uint8_t> small = tim_encode(four_bit(2, 2)), big = tim_encode(eight_bit(40, 30));
    write_file(dir.file("x.bin"), pack(4000, {
                                                 {0,    big  },
                                                 {3500, small}
    }));
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
    // Writes past 1 KiB fail: the big TIM cannot be written, the small one can.
    std::vector<std::string> argv = {
        "/bin/sh", "-c",   "ulimit -f 1 && exec \"$0\" \"$@\"", bin("tools/timscan"), "-q", "-x",
        "out",     "x.bin"};
    run_result r = run_program(argv, {}, "/dev/null", 20, dir.path, dir.file("stderr"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(slurp(dir.file("stderr")).rfind("timscan: out/x_00000000.tim: cannot write", 0), 0u)
        << slurp(dir.file("stderr"));
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.file("out")))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"x_00000dac.tim"});
    EXPECT_EQ(read_file(dir.file("out/x_00000dac.tim")), small);
}

// The width and height of a PNG file, read with libpng.
bool png_size(const std::string& path, uint32_t* w, uint32_t* h)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    bool ok = false;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f);
        png_read_info(png, info);
        *w = png_get_image_width(png, info);
        *h = png_get_image_height(png, info);
        ok = true;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return ok;
}

TEST(Timscan, PngBesideEachExtractedTim)
{
    temp_dir dir;
    write_file(dir.file("p.bin"), pack(3000, {
                                                 {5,    tim_encode(eight_bit(7,   3))},
                                                 {1001, tim_encode(fifteen_bit(5, 4))}
    }));
    run_out o = timscan({"-q", "--png", "-x", "out", "p.bin"}, dir);
    EXPECT_EQ(o.r.status, 0) << o.err;
    EXPECT_EQ(lf(o.r.out), "p.bin: 2 TIMs in 3000 bytes, read as plain bytes\n")
        << "the reader's report leaked";
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(png_size(dir.file("out/p_00000005.png"), &w, &h));
    EXPECT_EQ(w, 14u);
    EXPECT_EQ(h, 3u);
    ASSERT_TRUE(png_size(dir.file("out/p_000003e9.png"), &w, &h));
    EXPECT_EQ(w, 5u);
    EXPECT_EQ(h, 4u);

    o = timscan({"--png", "p.bin"}, dir);
    EXPECT_EQ(o.r.status, 2) << "--png needs -x";

    // --all-cluts and --alpha as tim2png takes them: a 4-bit picture with two palettes.
    tim_image two = four_bit(2, 2);
    two.clut_h = 2;
    for (unsigned i = 0; i < 16; i++)
        two.clut.push_back(tim_entry(i, i, i));
    write_file(dir.file("c.bin"),
               pack(500, {
                             {9,                         tim_encode(two)},
                             { 300, tim_encode(fifteen_bit(2,             2))}
    }));
    o = timscan({"-q", "--png", "--all-cluts", "--alpha", "opaque", "-x", "cl", "c.bin"}, dir);
    EXPECT_EQ(o.r.status, 0) << o.err;
    for (const char* png : {"cl/c_00000009_clut0.png", "cl/c_00000009_clut1.png"})
        EXPECT_TRUE(png_size(dir.file(png), &w, &h)) << png;
    EXPECT_FALSE(std::filesystem::exists(dir.file("cl/c_00000009.png")));
    // A 15-bit picture has no palettes: its one PNG, RGB with --alpha opaque (colour type 2).
    std::vector<uint8_t> rgb = read_file(dir.file("cl/c_0000012c.png"));
    ASSERT_GT(rgb.size(), 26u);
    EXPECT_EQ(rgb[25], 2);
}

TEST(Timscan, Options)
{
    temp_dir dir;
    run_out o = timscan({"--help"}, dir);
    EXPECT_EQ(o.r.status, 0);
    for (const char* opt :
         {"--json", "-x,--extract", "--png", "-r,--recursive", "-q,--quiet", "--lenient",
          "-h,--help", "-V,--version", "--keep-damaged", "--all-cluts", "--alpha", "-j,--jobs"})
        EXPECT_NE(o.r.out.find(opt), std::string::npos) << opt;
    o = timscan({"--version"}, dir);
    EXPECT_EQ(lf(o.r.out), "timscan 1.0\n");
    o = timscan({"--bogus", "x"}, dir);
    EXPECT_EQ(o.r.status, 2);
    EXPECT_EQ(o.err, "timscan: unknown option --bogus (see --help)\n");
}

// A save state's main RAM is what is scanned: the finds are named by their address in the
// lines, in JSON beside the offset and in the -x names; the rest of the state is not scanned.
TEST(Timscan, StatesScanTheirRam)
{
    temp_dir dir;
    bytes_t ram(STATE_RAM_BYTES, 0);
    std::vector<uint8_t> a = tim_encode(eight_bit(16, 8)), b = tim_encode(fifteen_bit(8, 4));
    std::copy(a.begin(), a.end(), ram.begin() + 0x1234);
    std::copy(b.begin(), b.end(), ram.begin() + 0x1F0000);
    // A TIM in the VRAM is not in the RAM: never found.
    bytes_t vram(STATE_VRAM_BYTES, 0);
    std::copy(b.begin(), b.end(), vram.begin() + 64);
    write_file(dir.file("duck.sav"), state_duckstation(vram, ram, 2));
    write_file(dir.file("beetle.state"), rzip_of(rastate_of(state_mednafen_raw(vram, ram))));
    run_out o = timscan({"duck.sav"}, dir);
    EXPECT_EQ(o.r.status, 0) << o.err;
    EXPECT_EQ(lf(o.r.out), "duck.sav: 0x80001234: 8-bit 32 x 8, pixels at 640,0, CLUT at 0,480, " +
                               std::to_string(a.size()) +
                               " bytes\n"
                               "duck.sav: 0x801f0000: 15-bit 8 x 4, pixels at 320,0, " +
                               std::to_string(b.size()) +
                               " bytes\n"
                               "duck.sav: 2 TIMs in 2097152 bytes of RAM, from a DuckStation save "
                               "state\n");

    o = timscan({"--json", "beetle.state"}, dir);
    EXPECT_EQ(o.r.status, 0) << o.err;
    std::vector<json> all = lines(o.r.out);
    std::vector<json> tims = records(all, "tim");
    ASSERT_EQ(tims.size(), 2u);
    EXPECT_EQ(tims[0]["offset"], 0x1234);
    EXPECT_EQ(tims[0]["address"], 0x80001234u);
    EXPECT_EQ(tims[1]["address"], 0x801F0000u);
    std::vector<json> sums = records(all, "summary");
    ASSERT_EQ(sums.size(), 1u);
    EXPECT_EQ(sums[0]["format"], "ram");
    EXPECT_EQ(sums[0]["state"], "Mednafen");
    EXPECT_EQ(sums[0]["bytes"], STATE_RAM_BYTES);

    o = timscan({"-q", "-x", "out", "--png", "duck.sav"}, dir);
    EXPECT_EQ(o.r.status, 0) << o.err;
    EXPECT_EQ(read_file(dir.file("out/duck_80001234.tim")), a);
    EXPECT_EQ(read_file(dir.file("out/duck_801f0000.tim")), b);
    EXPECT_TRUE(std::filesystem::exists(dir.file("out/duck_80001234.png")));

    // A texture pack of a state's RAM: no disc, so the state's stem names its folder.
    o = timscan({"-q", "--texture-pack", "tp", "duck.sav"}, dir);
    EXPECT_EQ(o.r.status, 0) << o.err;
    EXPECT_EQ(lines(slurp(dir.file("tp/duck/index.jsonl"))).size(), 4u) << "two names each";
}

// A state that fails its checks is one line and status 1, the other files still scanned; a
// compressed file holding no state is scanned as the bytes it is.
TEST(Timscan, BadStatesAreOneLine)
{
    temp_dir dir;
    bytes_t ram(STATE_RAM_BYTES, 0), vram(STATE_VRAM_BYTES, 0);
    bytes_t duck = state_duckstation(vram, ram, 1);
    duck.resize(duck.size() / 2);
    write_file(dir.file("cut.sav"), duck);
    std::vector<uint8_t> t = tim_encode(fifteen_bit(8, 4));
    write_file(dir.file("t.gz"), gzip_of(bytes_t(100, 'x')));
    std::vector<uint8_t> plain = junk(100, 3);
    append(plain, t);
    write_file(dir.file("plain.bin"), plain);
    run_out o = timscan({"cut.sav", "t.gz", "plain.bin"}, dir);
    EXPECT_EQ(o.r.status, 1);
    EXPECT_EQ(o.err.rfind("timscan: cut.sav: DuckStation: data of ", 0), 0u) << o.err;
    EXPECT_NE(o.err.find("claims more than the file"), std::string::npos) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    std::string out = lf(o.r.out);
    EXPECT_EQ(out.find("cut.sav"), std::string::npos) << out;
    EXPECT_NE(out.find("t.gz: 0 TIMs in " + std::to_string(read_file(dir.file("t.gz")).size()) +
                       " bytes, read as plain bytes\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("plain.bin: 0x00000064: 15-bit 8 x 4"), std::string::npos) << out;
}

} // namespace
