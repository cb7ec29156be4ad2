// The scanner: what its header check accepts (the quirks of real tools, and no false finds in
// random bytes or shared libraries), raw CD images with sector framing written here, and
// timscan run as a user runs it: lines, JSON Lines, extraction, folders and failures.
#include "helpers.h"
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
                           scan_stats* stats = nullptr)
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
    std::vector<uint8_t> s(CD_SECTOR_BYTES, 0);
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

std::vector<json> lines(const std::string& out)
{
    std::vector<json> objs;
    size_t at = 0;
    for (size_t nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1)
        objs.push_back(json::parse(out.substr(at, nl - at)));
    EXPECT_EQ(out.find('\r'), std::string::npos) << "a line ends in CR LF";
    EXPECT_EQ(at, out.size());
    return objs;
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
        rows.push_back({"0 x 0 with a CLUT", encode(t), 0, 1});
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
            s.feed(piece.data(), piece.size(), at);
        }
        // One real TIM at the end: it alone is found.
        std::vector<uint8_t> t = tim_encode(four_bit(2, 2));
        s.feed(t.data(), t.size(), 0);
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
    EXPECT_EQ(o.r.out, "") << "false finds";
    EXPECT_EQ(o.err, "") << "progress on standard error that is no terminal";
}

TEST(Timscan, ProgressOnATerminalIsClearedAtTheEnd)
{
    // The shared libraries twice over: a run of a second or more, long enough to show progress.
    glob_t g;
    ASSERT_EQ(glob("/usr/lib/x86_64-linux-gnu/*.so*", 0, nullptr, &g), 0);
    std::vector<std::string> args{bin("tools/timscan"), "-q"};
    for (int twice = 0; twice < 2; twice++)
        for (size_t i = 0; i < g.gl_pathc; i++)
            args.push_back(g.gl_pathv[i]);
    globfree(&g);
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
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
    EXPECT_NE(tty.find("\r\033[Ktimscan: /usr/lib/x86_64-linux-gnu/"), std::string::npos) << tty;
    EXPECT_NE(tty.find(" MiB/s, 0 TIMs"), std::string::npos) << tty;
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
    scan_stats st;
    std::vector<scan_hit> hits = scan(img.bytes, false, &st);
    EXPECT_TRUE(st.raw);
    EXPECT_FALSE(st.sync_lost);
    EXPECT_EQ(st.skipped, 4u) << "Form 2 sectors";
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
    // The same bytes as a plain file: the TIM in the Form 2 sectors is there to be found.
    img.bytes[0] = 1;
    std::vector<uint8_t> hidden = tim_encode(fifteen_bit(8, 8));
    hits = scan(img.bytes);
    EXPECT_TRUE(std::any_of(hits.begin(), hits.end(),
                            [&](const scan_hit& h) { return h.bytes == hidden; }));
}

TEST(Scan, SyncLostTheRestIsPlainBytes)
{
    std::vector<uint8_t> a = tim_encode(four_bit(2, 3));
    raw_image img = make_raw(pack(3 * CD_USER_BYTES, {
                                                         {100, a}
    }));
    size_t sectors = img.bytes.size();
    // A sector's worth of plain bytes with a TIM in it, and the framing back again after it:
    // once lost, the sync is not looked for again.
    std::vector<uint8_t> plain = pack(CD_SECTOR_BYTES + 50, {
                                                                {30, a}
    });
    append(img.bytes, plain);
    raw_image more = make_raw(pack(CD_USER_BYTES, {
                                                      {200, a}
    }));
    append(img.bytes, more.bytes);
    scan_stats st;
    std::vector<scan_hit> hits = scan(img.bytes, false, &st);
    EXPECT_TRUE(st.raw && st.sync_lost);
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_EQ(hits[0].offset, img.file_of[100]);
    EXPECT_EQ(hits[1].offset, sectors + 30);
    EXPECT_EQ(hits[2].offset, sectors + plain.size() + more.file_of[200]);
}

TEST(Timscan, LinesJsonAndExtractedFiles)
{
    temp_dir dir;
    std::vector<uint8_t> a = tim_encode(four_bit(3, 5)), b = tim_encode(eight_bit(7, 3));
    std::vector<uint8_t> file = pack(4000, {
                                               {0,     a},
                                               {0x3a5, b}
    });
    write_file(dir.file("game.bin"), file);

    run_out o = timscan({"game.bin"}, dir);
    EXPECT_EQ(o.r.status, 0);
    EXPECT_EQ(o.r.out,
              std::string("game.bin: 0x00000000: 4-bit 12 x 5, pixels at 960,256, CLUT at "
                          "960,272, 94 bytes\n"
                          "game.bin: 0x000003a5: 8-bit 14 x 3, pixels at 640,0, CLUT at 0,480, "
                          "586 bytes\n"
                          "game.bin: 2 TIMs in 4000 bytes\n"));
    EXPECT_EQ(o.err, "");
    o = timscan({"-q", "game.bin"}, dir);
    EXPECT_EQ(o.r.out, std::string("game.bin: 2 TIMs in 4000 bytes\n"));

    o = timscan({"--json", "-x", "out/sub", "game.bin"}, dir);
    EXPECT_EQ(o.r.status, 0) << o.err;
    std::vector<json> objs = lines(o.r.out);
    ASSERT_EQ(objs.size(), 2u);
    const std::pair<uint64_t, const std::vector<uint8_t>*> want[] = {
        {0,     &a},
        {0x3a5, &b}
    };
    const char* names[] = {"out/sub/game_00000000.tim", "out/sub/game_000003a5.tim"};
    for (size_t i = 0; i < 2; i++) {
        json expect = json::parse(
            tim_json("game.bin", tim_describe(want[i].second->data(), want[i].second->size())));
        expect["offset"] = want[i].first;
        expect["sector"] = nullptr;
        EXPECT_EQ(objs[i], json::parse(expect.dump())) << i;
        EXPECT_EQ(read_file(dir.file(names[i])), *want[i].second) << names[i];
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
    std::vector<json> objs = lines(o.r.out);
    ASSERT_EQ(objs.size(), 1u);
    EXPECT_EQ(objs[0]["offset"], img.file_of[at]);
    EXPECT_EQ(objs[0]["sector"], img.file_of[at] / CD_SECTOR_BYTES);
    EXPECT_EQ(objs[0]["size"], b.size());
    char name[64];
    std::snprintf(name, sizeof name, "disc_%08llx.tim",
                  static_cast<unsigned long long>(img.file_of[at]));
    EXPECT_EQ(read_file(dir.file(name)), b);
    o = timscan({"disc.img"}, dir);
    EXPECT_NE(o.r.out.find(", sector " + std::to_string(img.file_of[at] / CD_SECTOR_BYTES)),
              std::string::npos)
        << o.r.out;
    EXPECT_NE(o.r.out.find("(raw 2352-byte sectors, 3 skipped)"), std::string::npos) << o.r.out;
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
    std::vector<json> objs = lines(o.r.out);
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

    ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0644), 0);
    run_out o = timscan({"-q", "missing.bin", "tree", "/dev/null", "pipe", "good.bin"}, dir);
    EXPECT_EQ(o.r.status, 1);
    EXPECT_FALSE(o.r.timed_out);
    EXPECT_EQ(o.err, "timscan: tree: is a folder (-r scans folders)\n"
                     "timscan: missing.bin: cannot open: No such file or directory\n"
                     "timscan: /dev/null: not a regular file\n"
                     "timscan: pipe: not a regular file\n");
    EXPECT_EQ(o.r.out, std::string("good.bin: 1 TIM in 500 bytes\n"));

    o = timscan({"-r", "-q", "tree", "good.bin"}, dir);
    EXPECT_EQ(o.r.status, 0) << o.err;
    EXPECT_EQ(o.r.out, std::string("tree/deep/two.bin: 1 TIM in 300 bytes\n"
                                   "tree/one.bin: 1 TIM in 300 bytes\n"
                                   "good.bin: 1 TIM in 500 bytes\n"));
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
    EXPECT_NE(o.r.out.find(std::string("good.bin: 1 TIM in 72 bytes\n")), std::string::npos)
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

// Two scanned files of the same stem and a find at the same offset would name the same
// extracted file: the second is refused rather than replacing the first.
TEST(Timscan, ExtractionNeverReplacesWhatThisRunWrote)
{
    temp_dir dir;
    std::vector<uint8_t> a = tim_encode(four_bit(2, 2)), b = tim_encode(fifteen_bit(2, 2));
    ASSERT_EQ(mkdir(dir.file("one").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("two").c_str(), 0755), 0);
    write_file(dir.file("one/x.bin"), a);
    write_file(dir.file("two/x.bin"), b);
    run_out o = timscan({"-q", "-x", "out", "one/x.bin", "two/x.bin"}, dir);
    EXPECT_EQ(o.r.status, 1);
    EXPECT_EQ(o.err, "timscan: out/x_00000000.tim: was written from another file of this run; "
                     "left as it is\n");
    EXPECT_EQ(read_file(dir.file("out/x_00000000.tim")), a);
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
    EXPECT_EQ(o.r.out, std::string("p.bin: 2 TIMs in 3000 bytes\n"))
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
}

TEST(Timscan, Options)
{
    temp_dir dir;
    run_out o = timscan({"--help"}, dir);
    EXPECT_EQ(o.r.status, 0);
    for (const char* opt : {"--json", "-x,--extract", "--png", "-r,--recursive", "-q,--quiet",
                            "--lenient", "-h,--help", "-V,--version"})
        EXPECT_NE(o.r.out.find(opt), std::string::npos) << opt;
    o = timscan({"--version"}, dir);
    EXPECT_EQ(o.r.out, std::string("timscan 1.0\n"));
    o = timscan({"--bogus", "x"}, dir);
    EXPECT_EQ(o.r.status, 2);
    EXPECT_EQ(o.err, "timscan: unknown option --bogus (see --help)\n");
}

} // namespace
