// CD sectors (EDC, parity, kinds, addresses), the image reader's framing and map, cue sheets.
#include "cdbuild.h"
#include "helpers.h"
#include "tim/cdimage.h"
#include "tim/cdsector.h"
#include "tim/cuesheet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>

namespace {

// The EDC by its definition: one bit at a time, least significant first.
uint32_t edc_bitwise(const uint8_t* p, size_t n)
{
    // The sum starts at zero and is returned without a final inversion, so an empty range gives 0
    // and leading zero bytes leave it at 0. The comparison with cd_edc at length 0 relies on this.
    uint32_t crc = 0;
    for (size_t i = 0; i < n; i++) {
        crc ^= p[i];
        // Eight shifts push the byte out through bit 0. When a 1 falls out, the polynomial is
        // folded in, bit-reversed because the register moves right.
        for (int b = 0; b < 8; b++)
            crc = (crc >> 1) ^ ((crc & 1) ? 0xD8018001u : 0);
    }
    return crc;
}

// GF(2^8) by log and antilog tables of alpha = 2 under x^8+x^4+x^3+x^2+1, independent of the
// shift tables the library uses.
struct Gf {
    // Filled as two copies of the 255-step cycle of powers, since alpha to the 255th is 1 again.
    uint8_t exp[512];
    // Indexed by field element. Zero is no power of alpha, so log[0] gets no value and mul must
    // test for zero before it looks.
    int log[256];
    Gf()
    {
        // x walks through the powers of alpha. After 128 the shift gives 256, which leaves the
        // byte range, and XOR with 0x11D brings it back to 29, so exp[8] is 29 and log[29] is 8.
        unsigned x = 1;
        for (int i = 0; i < 255; i++) {
            exp[i] = exp[i + 255] = uint8_t(x);
            log[x] = i;
            x <<= 1;
            if (x & 0x100)
                x ^= 0x11D;
        }
    }
    // Multiplies a by alpha raised to alpha_pow by adding logarithms modulo 255. For example
    // mul(128, 1) takes log 7, adds 1 and returns exp[8], which is 29. The power must not be
    // negative, or the remainder could index before the table.
    uint8_t mul(uint8_t a, int alpha_pow) const
    {
        return a ? exp[(log[a] + alpha_pow) % 255] : 0;
    }
};

// Both check sums of every P and Q code of a sector (bytes from 12 as 16-bit words, each byte
// of a word its own code): zero for a sector whose parity is right.
bool parity_checks_hold(const uint8_t* raw, std::string& why)
{
    // Built on the first call and shared by later ones, as the tables never change.
    static const Gf gf;
    // Skips the 12 sync bytes, which no code covers. The remaining 2340 bytes are 1170 words: 1118
    // of header, data and P parity, then 52 of Q parity.
    const uint8_t* w = raw + 12;
    // The two bytes of a word belong to separate codes, so plane 0 takes the even bytes from
    // offset 12 on and plane 1 the odd ones.
    for (int plane = 0; plane < 2; plane++) {
        // The 1118 words form a grid of 26 rows by 43 columns and a P code is one column, its last
        // two rows being the parity. Column 0 takes words 0, 43, 86 and so on up to 1075.
        for (int np = 0; np < 43; np++) {
            uint8_t s0 = 0, s1 = 0;
            for (int mp = 0; mp < 26; mp++) {
                uint8_t v = w[2 * (43 * mp + np) + plane];
                s0 ^= v;
                // Weights each byte by a falling power of alpha, so the last parity byte has
                // weight 1. The plain XOR in s0 shows that something changed, while s1 also
                // depends on where, which catches two equal changes in one column that cancel in
                // s0.
                s1 ^= gf.mul(v, 25 - mp);
            }
            if (s0 || s1) {
                why = "P code " + std::to_string(np) + " plane " + std::to_string(plane);
                return false;
            }
        }
        // A Q code runs diagonally through the same grid, P parity included, so the Q parity is
        // right only if the P parity was computed before it.
        for (int nq = 0; nq < 26; nq++) {
            uint8_t s0 = 0, s1 = 0;
            for (int mq = 0; mq < 45; mq++) {
                // The first 43 words step by 44, one row down and one column right, wrapping at
                // 1118: for nq 25 and mq 1 that is 1119, so word 1. The last two come from the Q
                // parity behind the grid, for nq 0 words 1118 and 1144.
                int word = mq < 43 ? (44 * mq + 43 * nq) % 1118 : 1118 + nq + 26 * (mq - 43);
                uint8_t v = w[2 * word + plane];
                s0 ^= v;
                s1 ^= gf.mul(v, 44 - mq);
            }
            if (s0 || s1) {
                why = "Q code " + std::to_string(nq) + " plane " + std::to_string(plane);
                return false;
            }
        }
    }
    return true;
}

} // namespace

// Holds cd_edc against the slow bitwise sum on random bytes, then checks that its third argument
// carries a sum on, so that a range may be split at a point that is no multiple of 16.
TEST(CdSector, EdcMatchesTheBitwiseDefinition)
{
    std::mt19937 rng(7);
    // Large enough for the longest case, which starts at offset 7 and runs 2332 bytes, to 2339.
    std::vector<uint8_t> buf(2400);
    for (auto& b : buf)
        b = uint8_t(rng());
    // Every length around the 16-byte steps, every start alignment, and the sector's ranges.
    for (size_t off = 0; off < 8; off++)
        for (size_t n : {0, 1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 2056, 2064, 2332})
            EXPECT_EQ(cd_edc(buf.data() + off, n), edc_bitwise(buf.data() + off, n))
                << "off " << off << " n " << n;
    // Continued in two calls equals one call.
    EXPECT_EQ(cd_edc(buf.data() + 100, 1000, cd_edc(buf.data(), 100)), cd_edc(buf.data(), 1100));
}

// Builds sectors with cd_build_sector and judges their parity twice, by the independent check
// above and by the library's cd_ecc_check, so a mistake shared by the library's generator and
// checker would still show.
TEST(CdSector, MendedSectorsPassEveryParityCheck)
{
    auto user = cd_pattern(CD_USER_BYTES, 3);
    for (CdKind k : {CdKind::mode1, CdKind::mode2_form1}) {
        auto raw = cd_build_sector(k, 4242, user);
        std::string why;
        if (k == CdKind::mode2_form1) {
            // Form 1 parity leaves the address out: it holds with the header zeroed, not as is.
            EXPECT_FALSE(parity_checks_hold(raw.data(), why));
            // Bytes 12 to 15 are the address and the mode. Form 1's EDC starts behind them, at the
            // subheader, so wiping them leaves the EDC check below valid too.
            std::memset(raw.data() + 12, 0, 4);
        }
        EXPECT_TRUE(parity_checks_hold(raw.data(), why)) << why;
        EXPECT_TRUE(cd_ecc_check(raw.data()));
        EXPECT_TRUE(cd_edc_check(raw.data(), k));
        // One user bit changed breaks the EDC and the parity.
        raw[1000] ^= 0x10;
        // Byte 1000 lies in the user data of both layouts, which starts at 16 in Mode 1 and at 24
        // in Form 1, so the same flip serves both kinds.
        EXPECT_FALSE(cd_edc_check(raw.data(), k));
        EXPECT_FALSE(cd_ecc_check(raw.data()));
    }
    // Mode 1: the 8 bytes after the EDC are set to zero.
    auto raw = cd_build_sector(CdKind::mode1, 0, user);
    // Dirties the reserved bytes first, because a freshly built sector could hold zeros there
    // already and the loop below would then prove nothing about the mend.
    std::memset(raw.data() + CD_MODE1_ZERO_OFF, 0xAA, 8);
    ASSERT_TRUE(cd_sector_mend(raw.data(), CdKind::mode1));
    for (size_t i = 0; i < 8; i++)
        EXPECT_EQ(raw[CD_MODE1_ZERO_OFF + i], 0);
    // Form 1's parity does not depend on the address; Mode 1's does.
    auto a = cd_build_sector(CdKind::mode2_form1, 10, user);
    auto b = cd_build_sector(CdKind::mode2_form1, 9999, user);
    // 276 bytes are the whole parity: 172 of P (43 columns, 2 rows, 2 bytes a word) and 104 of Q
    // (26 diagonals, 2 words, 2 bytes each).
    EXPECT_EQ(0, std::memcmp(a.data() + CD_ECC_P_OFF, b.data() + CD_ECC_P_OFF, 276));
    auto c = cd_build_sector(CdKind::mode1, 10, user);
    auto d = cd_build_sector(CdKind::mode1, 9999, user);
    EXPECT_NE(0, std::memcmp(c.data() + CD_ECC_P_OFF, d.data() + CD_ECC_P_OFF, 276));
    // A sector of unknown kind has no layout to mend by, so the call must report failure.
    EXPECT_FALSE(cd_sector_mend(raw.data(), CdKind::unknown));
}

// A 2336-byte sector is a raw Mode 2 sector without its 12 sync and 4 header bytes. Form 1 parity
// ignores the header, so it can be recomputed without knowing the address and must equal the raw
// sector's.
TEST(CdSector, Mend2336EqualsTheRawSector)
{
    auto raw = cd_build_sector(CdKind::mode2_form1, 77, cd_pattern(2048, 9));
    std::vector<uint8_t> s(raw.begin() + 16, raw.end());
    // Wipes what the mend has to restore. The subheader and user data end at 8 + 2048 = 2056, and
    // the 4 EDC bytes and 276 parity bytes fill the rest up to 2336.
    std::memset(s.data() + 2056, 0, 280);
    ASSERT_TRUE(cd_sector_mend_2336(s.data()));
    EXPECT_EQ(0, std::memcmp(s.data(), raw.data() + 16, CD_MODE2_BYTES));
    EXPECT_TRUE(cd_edc_check_2336(s.data()));
    // Byte 20 is past the 8 subheader bytes, so this changes user data that the EDC covers.
    s[20] ^= 1;
    EXPECT_FALSE(cd_edc_check_2336(s.data()));
}

// Each row builds a good sector, spoils at most one thing and states the verdict. Sync and header
// are judged apart: a broken sync must not cost the kind, while a header that makes no sense gives
// unknown even under a perfect sync.
TEST(CdSector, Classify)
{
    auto u = cd_pattern(2324);
    struct Row {
        const char* name;
        std::function<std::vector<uint8_t>()> make;
        CdKind kind;
        bool sync_ok, header_ok;
    };
    // Returns a maker that builds the sector and then lets f spoil it. The inner lambda captures
    // by value because k and f are parameters of this call and would be gone by the time the row
    // is run.
    auto with = [&](CdKind k, std::function<void(std::vector<uint8_t>&)> f) {
        return [=] {
            auto r = cd_build_sector(k, 5, u);
            f(r);
            return r;
        };
    };
    auto keep = [](std::vector<uint8_t>&) {};
    // Bytes 16 to 19 and 20 to 23 are two copies of the subheader. Bit 0x20 of the third byte in
    // each tells Form 2 from Form 1, so setting it at 22 alone leaves the form undecided, whereas
    // a difference at byte 16 does not touch the form.
    const Row rows[] = {
        {"mode 1",                  with(CdKind::mode1,                                   keep),                         CdKind::mode1,       true,  true},
        {"form 1",                  with(CdKind::mode2_form1,                             keep),                         CdKind::mode2_form1, true,  true},
        {"form 2",                  with(CdKind::mode2_form2,                             keep),                         CdKind::mode2_form2, true,  true},
        {"mode 0",                  with(CdKind::mode0,                                   keep),                         CdKind::mode0,       true,  true},
        {"sync byte 5 off",         with(CdKind::mode1,                                   [](auto& r) { r[5] = 0xFE; }), CdKind::mode1,       false,
         true                                                                                                                                            },
        {"sync last byte off",      with(CdKind::mode2_form2,                             [](auto& r) { r[11] = 1; }),
         CdKind::mode2_form2,                                                                                                                 false, true},
        {"zeroed",                  [] { return std::vector<uint8_t>(CD_RAW_BYTES, 0); }, CdKind::unknown,               false,
         false                                                                                                                                     },
        {"mode byte 3",       with(CdKind::mode1,                          [](auto& r) { r[15] = 3; }),               CdKind::unknown,                true,
         false    },
        {"subheaders disagree", with(CdKind::mode2_form1,                      [](auto& r) { r[22] |= 0x20; }),
         CdKind::unknown,                                                                                                               true, false                                                                                                                                     },
        {"subheaders differ elsewhere", with(CdKind::mode2_form1,                          [](auto& r) { r[16] = 9; }),
         CdKind::mode2_form1,                                                                                                           true,  true},
    };
    for (const auto& row : rows) {
        auto r = row.make();
        CdClass c = cd_classify(r.data());
        // Compared as int so that a failure prints numbers, with the row's name to tell which case
        // it was.
        EXPECT_EQ(int(c.kind), int(row.kind)) << row.name;
        EXPECT_EQ(c.sync_ok, row.sync_ok) << row.name;
        EXPECT_EQ(c.header_ok, row.header_ok) << row.name;
    }
}

// Walks each address a two-digit minute can express, there and back, then tests the first values
// outside on either side.
TEST(CdSector, MsfAndLba)
{
    // LBA -150 is 00:00:00 and the last value, 449849, is 99:59:74. Asserts stop at the first
    // mismatch instead of reporting up to 450000 of them.
    for (int32_t lba = -150; lba < 100 * 60 * 75 - 150; lba++) {
        auto m = cd_msf_from_lba(lba);
        ASSERT_TRUE(m) << lba;
        ASSERT_EQ(cd_lba_from_msf(*m), lba);
    }
    EXPECT_FALSE(cd_msf_from_lba(-151));
    EXPECT_FALSE(cd_msf_from_lba(100 * 60 * 75 - 150));
    // Seconds end at 59 and frames at 74, so 60 and 75 must be refused and not carried into the
    // next field.
    EXPECT_FALSE(cd_lba_from_msf({0, 60, 0}));
    EXPECT_FALSE(cd_lba_from_msf({0, 0, 75}));
    // The 150 frames before LBA 0 are two seconds, which makes LBA 0 read 00:02:00.
    auto m = cd_msf_from_lba(0);
    EXPECT_EQ(m->m, 0);
    EXPECT_EQ(m->s, 2);
    EXPECT_EQ(m->f, 0);
    for (unsigned v = 0; v < 100; v++)
        EXPECT_EQ(cd_from_bcd(cd_to_bcd(uint8_t(v))), v);
    // One value with a bad low digit and one with a bad high digit, so both halves of the byte are
    // checked.
    EXPECT_FALSE(cd_from_bcd(0x1A));
    EXPECT_FALSE(cd_from_bcd(0xA1));
    // LBA 1203 plus 150 is frame 1353, which is 18 seconds and 3 frames: the header must read 00
    // 18 03 in BCD.
    auto raw = cd_build_sector(CdKind::mode1, 16 * 75 + 3, cd_pattern(16));
    EXPECT_EQ(raw[12], 0x00);
    EXPECT_EQ(raw[13], 0x18); // 16 s + 2 s lead-in, BCD
    EXPECT_EQ(raw[14], 0x03);
    EXPECT_EQ(cd_header_lba(raw.data()), 16 * 75 + 3);
    // The low digit A is not decimal, so the header gives no address at all.
    raw[13] = 0x6A;
    EXPECT_FALSE(cd_header_lba(raw.data()));
}

namespace {

// Asks the shell whether the program is on the path, so the tests that need it can skip where it
// is missing and not fail.
bool have_vcdimager()
{
    return std::system("command -v vcdimager >/dev/null 2>&1") == 0;
}

// A Video CD image vcdimager writes: an ISO file system and a data file in Form 1 sectors,
// the video in Form 2. Empty when vcdimager fails.
std::vector<uint8_t> vcd_image(const temp_dir& t, const std::vector<uint8_t>& data, bool s2336)
{
    // Both inputs must be in the folder before the command runs, as it changes into that folder
    // and names them without a path.
    write_file(t.file("v.mpg"), cd_tiny_mpeg());
    write_file(t.file("data.dat"), data);
    // The two image layouts differ in a single option, so the same input files yield comparable
    // images. The tool's output is discarded and its exit status alone tells success.
    std::string cmd = "cd '" + t.path + "' && vcdimager -q -t vcd2 " +
                      (s2336 ? "--sector-2336 " : "") +
                      "--add-file=data.dat,DATA.DAT -c v.cue -b v.bin v.mpg >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0)
        return {};
    return read_file(t.file("v.bin"));
}

} // namespace

// Independent check: every Form 1 sector vcdimager wrote gets back exactly its EDC and parity
// from ours, with those bytes wiped first; its Form 2 sectors' EDC (where stored) matches.
TEST(CdSector, RecomputesVcdimagersSectorsExactly)
{
    if (!have_vcdimager())
        GTEST_SKIP() << "vcdimager is not installed";
    temp_dir t;
    auto img = vcd_image(t, cd_pattern(20000, 1), false);
    ASSERT_FALSE(img.empty()) << "vcdimager failed";
    // The loop below steps in whole raw sectors and reads a full one each time, so a ragged end
    // has to be ruled out first.
    ASSERT_EQ(img.size() % CD_RAW_BYTES, 0u);
    size_t form1 = 0, form2 = 0, form2_edc = 0;
    for (size_t o = 0; o < img.size(); o += CD_RAW_BYTES) {
        const uint8_t* s = img.data() + o;
        CdClass c = cd_classify(s);
        ASSERT_TRUE(c.sync_ok && c.header_ok) << "sector " << o / CD_RAW_BYTES;
        // Works on a copy, since the original sector is what the result is compared with.
        std::vector<uint8_t> mine(s, s + CD_RAW_BYTES);
        if (c.kind == CdKind::mode2_form1) {
            form1++;
            // Overwrites everything from the EDC to the end of the sector with a nonzero filler,
            // so a mend that leaves some byte alone makes the comparison fail.
            std::memset(mine.data() + CD_FORM1_EDC_OFF, 0x5A, CD_RAW_BYTES - CD_FORM1_EDC_OFF);
            cd_sector_mend(mine.data(), c.kind);
            ASSERT_EQ(0, std::memcmp(mine.data(), s, CD_RAW_BYTES))
                << "Form 1 sector " << o / CD_RAW_BYTES;
        } else if (c.kind == CdKind::mode2_form2) {
            form2++;
            // The EDC is optional in Form 2 and zero means none was stored. Mending such a sector
            // would put a sum where the original has zeros, so it is counted but not compared.
            if (s[CD_FORM2_EDC_OFF] | s[2349] | s[2350] | s[2351]) {
                form2_edc++;
                std::memset(mine.data() + CD_FORM2_EDC_OFF, 0x5A, 4);
                cd_sector_mend(mine.data(), c.kind);
                ASSERT_EQ(0, std::memcmp(mine.data(), s, CD_RAW_BYTES))
                    << "Form 2 sector " << o / CD_RAW_BYTES;
            }
        }
    }
    // Without these two lower bounds the test could pass on an image in which no sector was ever
    // compared. The data file alone gives 10 sectors, as 20000 bytes need 9.8 of 2048.
    EXPECT_GT(form1, 20u); // the file system, the VCD info files and our 10 sectors of data
    EXPECT_GT(form2, 0u);
    std::cout << "vcdimager image: " << img.size() / CD_RAW_BYTES << " sectors, " << form1
              << " Form 1 recomputed exactly, " << form2 << " Form 2 (" << form2_edc
              << " with an EDC)\n";
}

// The reader takes vcdimager's 2352 and 2336 images the same way: the data file whole in the
// stream, the video left out.
TEST(CdImage, ReadsVcdimagersImagesIn2352And2336)
{
    if (!have_vcdimager())
        GTEST_SKIP() << "vcdimager is not installed";
    auto data = cd_pattern(20000, 1);
    std::vector<uint8_t> streams[2];
    for (int s2336 = 0; s2336 < 2; s2336++) {
        // A fresh folder for each pass, so the second run cannot pick up files the first one left.
        temp_dir t;
        auto img = vcd_image(t, data, s2336);
        ASSERT_FALSE(img.empty());
        CdReader r(img.data(), img.size());
        streams[s2336] = cd_read_all(r);
        EXPECT_EQ(r.stats().format, s2336 ? CdFormat::mode2_2336 : CdFormat::raw2352);
        EXPECT_EQ(r.stats().damaged, 0u);
        // Shows that the video was met and recognised, so its absence from the stream is not
        // merely an image without video.
        EXPECT_GT(r.stats().form2, 0u);
        // Finding the 20000 bytes in one piece proves that no sync, header, EDC or parity byte was
        // left between the sectors' user data.
        auto it =
            std::search(streams[s2336].begin(), streams[s2336].end(), data.begin(), data.end());
        EXPECT_NE(it, streams[s2336].end()) << (s2336 ? "2336" : "2352");
    }
    // The volume descriptor (sector 16) carries the time of each run, to the second.
    for (auto& st : streams)
        if (st.size() >= 17 * CD_USER_BYTES)
            std::fill(st.begin() + 16 * CD_USER_BYTES, st.begin() + 17 * CD_USER_BYTES, 0);
    // With the timestamped sector blanked in both, the streams have to agree byte for byte
    // although one image has sync and headers and the other has not.
    EXPECT_EQ(streams[0], streams[1]);
}

namespace {

// One image of each framing case, and what reading it must give.
struct FramingCase {
    std::string name;
    std::vector<uint8_t> img;
    // The bytes reading must deliver: user data of the data sectors, with Form 2 left out and
    // damaged sectors kept in place.
    std::vector<uint8_t> stream;
    CdFormat format;
    // The sector count includes the Form 2 and damaged ones, so the three do not add up. An image
    // of 12 with 3 Form 2 sectors gives a stream of 9 times 2048 bytes.
    uint64_t sectors, form2, damaged;
    // Left at its default, the reader finds the format by itself. A case that forces one sets the
    // first field.
    CdReaderOptions opt = {};
};

// Takes a by value because it is extended and handed back, which leaves the caller's vector as it
// was.
std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The default length means up to the end. from must not exceed the size, or the subtraction would
// wrap round to a huge count.
std::vector<uint8_t> slice(const std::vector<uint8_t>& v, size_t from, size_t n = SIZE_MAX)
{
    n = std::min(n, v.size() - from);
    return {v.begin() + long(from), v.begin() + long(from + n)};
}

// Each case pairs an image with the stream and counts worked out by hand from the builder's own
// stream, not from the reader. Two images serve as the base: ten Mode 1 sectors, and a Mode 2 mix
// of twelve.
std::vector<FramingCase> framing_cases()
{
    std::vector<FramingCase> cs;
    CdBuilder m1;
    m1.add(CdKind::mode1, cd_pattern(10 * 2048, 1));
    const auto m1s = m1.stream();
    // File order of this mix, used by the damage cases below: sectors 0-2 Form 1, 3-4 Form 2, 5-6
    // Form 1, 7 Form 2, 8-11 Form 1. That makes nine data sectors, 18432 stream bytes.
    CdBuilder xa(150);
    xa.add(CdKind::mode2_form1, cd_pattern(3 * 2048, 2));
    xa.fill(CdKind::mode2_form2, 2, 0x00); // Form 2 of zeros: the sync must still lead
    xa.add(CdKind::mode2_form1, cd_pattern(2 * 2048, 3));
    xa.fill(CdKind::mode2_form2, 1, 0xFF);
    xa.add(CdKind::mode2_form1, cd_pattern(4 * 2048, 4));
    const auto xas = xa.stream();

    auto f2352 = CdFormat::raw2352, f2448 = CdFormat::raw2448, f2336 = CdFormat::mode2_2336;
    cs.push_back({"mode 1, 2352", m1.image(f2352), m1s, f2352, 10, 0, 0});
    cs.push_back({"mode 2 with form 2, 2352", xa.image(f2352), xas, f2352, 12, 3, 0});
    cs.push_back({"mode 1, 2448", m1.image(f2448), m1s, f2448, 10, 0, 0});
    cs.push_back({"mode 2 with form 2, 2448", xa.image(f2448), xas, f2448, 12, 3, 0});
    // This layout has no sync to find, so the reader has to recognise it from the sectors' other
    // content. The next case gives the format instead and must come out the same.
    cs.push_back({"mode 2 with form 2, 2336", xa.image(f2336), xas, f2336, 12, 3, 0});
    cs.push_back({"2336 forced", xa.image(f2336), xas, f2336, 12, 3, 0, {f2336}});
    // Leading zeros count as pregap: they reach neither the stream nor the sector count, which
    // stays at 10.
    cs.push_back({"one sector pregap", cat(std::vector<uint8_t>(2352), m1.image(f2352)), m1s, f2352,
                  10, 0, 0});
    cs.push_back({"150 sector pregap, 2448", cat(std::vector<uint8_t>(150 * 2448), m1.image(f2448)),
                  m1s, f2448, 10, 0, 0});
    // 777 is no multiple of a sector size, so the first sector has to be found by its sync and not
    // by stepping in whole sectors.
    cs.push_back(
        {"odd zero pregap", cat(std::vector<uint8_t>(777), xa.image(f2352)), xas, f2352, 12, 3, 0});
    // Cut 1000 bytes into sector 0: its tail's user bytes, as one damaged sector, then the rest.
    cs.push_back(
        {"cut mid-sector", slice(m1.image(f2352), 1000), slice(m1s, 1000 - 16), f2352, 10, 0, 1});
    // Not zero, a sector or more of it: plain bytes in front.
    auto junk = cd_pattern(5000, 99);
    // Unlike zeros, these 5000 bytes are kept in the stream, but they count neither as a sector
    // nor as damaged.
    cs.push_back({"leading junk", cat(junk, xa.image(f2352)), cat(junk, xas), f2352, 12, 3, 0});
    {
        auto img = m1.image(f2352);
        // The sector stays in the stream as 2048 zeros, so the data behind it keeps its offset,
        // and it is counted as damaged.
        std::memset(img.data() + 4 * 2352, 0, 2352);
        auto s = m1s;
        std::memset(s.data() + 4 * 2048, 0, 2048);
        cs.push_back({"zeroed sector", img, s, f2352, 10, 0, 1});
    }
    {
        auto img = xa.image(f2448);
        img[1 * 2448 + 4] = 0x7F; // sync damaged, header intact: its user data as it says
        // Sector 7 is Form 2. Its header still says so, hence it stays out of the stream and
        // counts both as Form 2 and as damaged.
        img[7 * 2448 + 0] = 0x01;
        cs.push_back({"damaged syncs, 2448", img, xas, f2448, 12, 3, 2});
    }
    {
        // 100 bytes lost inside sector 3: it ends where the next sync is found.
        auto img = m1.image(f2352);
        // Removes bytes 500 to 599 of the sector, so what follows them moves up by 100.
        img.erase(img.begin() + 3 * 2352 + 500, img.begin() + 3 * 2352 + 600);
        // Sector 3 is then 2252 bytes, its 2048 from 16 on the damaged ones.
        auto s = m1s;
        // Taken from the cut image because the shift matters: with 100 bytes missing, the last 100
        // of the 2048 are bytes that used to lie behind the user data.
        std::memcpy(s.data() + 3 * 2048, img.data() + 3 * 2352 + 16, 2048);
        cs.push_back({"bytes lost", img, s, f2352, 10, 0, 1});
    }
    {
        // 500 bytes put in after sector 3: one short damaged sector of them, its bytes from 16.
        auto img = m1.image(f2352);
        auto junk500 = cd_pattern(500, 77);
        img.insert(img.begin() + 4 * 2352, junk500.begin(), junk500.end());
        auto s = slice(m1s, 0, 4 * 2048);
        // The inserted piece is treated as a sector whose first 16 bytes are framing, so 500 - 16
        // = 484 of its bytes enter the stream. That makes 11 sectors, one of them damaged.
        s = cat(cat(s, slice(junk500, 16)), slice(m1s, 4 * 2048));
        cs.push_back({"bytes put in", img, s, f2352, 11, 0, 1});
    }
    {
        auto img = m1.image(f2352);
        // Leaves nine whole sectors and 1000 bytes of the tenth. The stub still gives 1000 - 16 =
        // 984 user bytes and counts as a damaged sector.
        img.resize(9 * 2352 + 1000);
        cs.push_back({"cut at the end", img, slice(m1s, 0, 9 * 2048 + 1000 - 16), f2352, 10, 0, 1});
    }
    {
        // A zeroed Form 1 sector takes the layout of the last good one (24, not 16).
        auto img = xa.image(f2352);
        std::memset(img.data() + 6 * 2352, 0, 2352);
        auto s = xas;
        std::memset(s.data() + 4 * 2048, 0, 2048); // sector 6 is the 5th data sector
        cs.push_back({"zeroed form 1 sector", img, s, f2352, 12, 3, 1});
    }
    auto plain = cd_pattern(300000, 5);
    cs.push_back({"plain", plain, plain, CdFormat::plain, 0, 0, 0});
    // A run of zeros is a pregap only when sectors follow it. Here none do, so the zeros are the
    // data and must come through whole.
    std::vector<uint8_t> zeros(10000);
    cs.push_back({"all zero", zeros, zeros, CdFormat::plain, 0, 0, 0});
    cs.push_back({"empty", {}, {}, CdFormat::plain, 0, 0, 0});
    {
        // A lone sync pattern in plain bytes frames nothing.
        auto p = plain;
        // Byte 15 behind the pattern is set to 1 as well, a valid mode, so the sync and the mode
        // byte both look right and what is lacking is a further sector to confirm them.
        std::memcpy(p.data() + 4000, CD_SYNC, 12);
        p[4015] = 1;
        cs.push_back({"lone sync", p, p, CdFormat::plain, 0, 0, 0});
    }
    {
        // 2048-byte user data forced plain, though it holds raw sectors.
        auto img = m1.image(f2352);
        cs.push_back({"forced plain", img, img, CdFormat::plain, 0, 0, 0, {CdFormat::plain}});
    }
    return cs;
}

// Reads r to its end and compares stream and counts with the case. The reader must be fresh, as it
// is used up here, and the counts are looked at after the read because they grow with it.
void expect_case(const FramingCase& c, CdReader& r, const char* how)
{
    auto got = cd_read_all(r, 3000);
    EXPECT_FALSE(r.failed()) << c.name << " " << how;
    EXPECT_EQ(got.size(), c.stream.size()) << c.name << " " << how;
    // A plain true or false on purpose: comparing with EXPECT_EQ would try to print whole streams.
    // The size check above already tells a length error from wrong content.
    EXPECT_TRUE(got == c.stream) << c.name << " " << how;
    const CdStats& s = r.stats();
    EXPECT_EQ(int(s.format), int(c.format)) << c.name << " " << how;
    EXPECT_EQ(s.sectors, c.sectors) << c.name << " " << how;
    EXPECT_EQ(s.form2, c.form2) << c.name << " " << how;
    EXPECT_EQ(s.damaged, c.damaged) << c.name << " " << how;
    EXPECT_EQ(s.stream_bytes, c.stream.size()) << c.name << " " << how;
    // Counts the whole image, including pregap, framing and Form 2 sectors that never reach the
    // stream.
    EXPECT_EQ(s.file_bytes, c.img.size()) << c.name << " " << how;
}

} // namespace

// Every case the same in memory, through a pipe giving 1-7 bytes a call, and in 64 KiB reads.
TEST(CdImage, FramingCases)
{
    for (const auto& c : framing_cases()) {
        {
            // Each way of reading needs its own reader, since the one before has been read to its
            // end.
            CdReader r(c.img.data(), c.img.size(), c.opt);
            expect_case(c, r, "in memory");
        }
        {
            CdReader r(cd_trickle(c.img), c.opt);
            expect_case(c, r, "trickled");
        }
        {
            CdReader r(cd_trickle(c.img, 65536), c.opt);
            expect_case(c, r, "64 KiB reads");
        }
    }
}

// Every read lands at the offset within a page that its first byte has in the file (a track
// read from file_start on), whatever the sizes the reads come back in: the kernel then copies
// whole pages to aligned addresses. The stream is the same.
TEST(CdImage, ReadsLandAsTheFilesPagesLie)
{
    // Start offsets on a page boundary, inside a page, one byte before its end and at a sector
    // multiple, each with tiny and with large reads.
    for (const auto& c : framing_cases())
        for (uint64_t start : {uint64_t{0}, uint64_t{1234}, uint64_t{4095}, uint64_t{2352} * 3})
            for (size_t step : {size_t{0}, size_t{65536}}) {
                std::string how = c.name + ", from " + std::to_string(start) + ", " +
                                  (step ? "64 KiB reads" : "trickled");
                CdReader::ReadFn inner = cd_trickle(c.img, step);
                // The file position of the next byte to be delivered. It follows what was returned
                // and not what was asked for, because short reads are the point here.
                uint64_t at = start;
                size_t misplaced = 0;
                CdReaderOptions opt = c.opt;
                // This tells the reader where its input lies in the file. It skips nothing: inner
                // still delivers the image from its first byte.
                opt.file_start = start;
                CdReader r(
                    [&](uint8_t* buf, size_t n) -> int64_t {
                        // Counts reads whose buffer address and file position differ modulo 4096.
                        // From 1234, the first read must go to an address that is 1234 past a page
                        // start, and after 5 bytes the next must go to 1239.
                        misplaced += reinterpret_cast<uintptr_t>(buf) % 4096 != at % 4096;
                        int64_t got = inner(buf, n);
                        // An error result is negative and must not move the position back.
                        at += uint64_t(std::max<int64_t>(got, 0));
                        return got;
                    },
                    opt);
                EXPECT_TRUE(cd_read_all(r) == c.stream) << how;
                EXPECT_EQ(misplaced, 0u) << how;
            }
}

// Where stream bytes lie in the file: a pregap sector in front, Form 2 sectors between, 2448
// bytes a sector; the reader's map (read in memory and trickled) and the one-pass places agree.
TEST(CdImage, StreamRangesMapToSectors)
{
    CdBuilder xa;
    xa.add(CdKind::mode2_form1, cd_pattern(3 * 2048, 2));
    xa.fill(CdKind::mode2_form2, 2, 0x11);
    xa.add(CdKind::mode2_form1, cd_pattern(2 * 2048, 3));
    // In file order: sector 0 is the pregap, 1-3 Form 1, 4-5 Form 2, 6-7 Form 1. The stream holds
    // sectors 1-3 at 0 to 6143 and 6-7 from 6144 on.
    auto img = cat(std::vector<uint8_t>(2448), xa.image(CdFormat::raw2448));
    auto sec = [](uint64_t i) { return i * 2448; }; // file sector i (the pregap is sector 0)
    // Sectors are numbered by their headers: file sector i holds LBA i - 1.

    for (int trickled = 0; trickled < 2; trickled++) {
        // The same image once from memory and once in small pieces. The ranges are asked for after
        // reading, so the map has to outlive the read itself.
        std::unique_ptr<CdReader> r = trickled ? std::make_unique<CdReader>(cd_trickle(img))
                                               : std::make_unique<CdReader>(img.data(), img.size());
        auto stream = cd_read_all(*r);
        ASSERT_EQ(stream.size(), 5u * 2048);
        std::vector<CdSpan> sp;
        // Asks for 20 bytes around stream offset 6144, where file sector 3 ends and sector 6
        // begins, so the answer has to come in two pieces.
        ASSERT_TRUE(r->spans(3 * 2048 - 10, 3 * 2048 + 10, sp));
        ASSERT_EQ(sp.size(), 2u);
        EXPECT_EQ(sp[0].stream_off, 3u * 2048 - 10);
        // 24 bytes of sync, header and subheader, then 2038 of the 2048 user bytes, leaving the
        // last 10 of the sector.
        EXPECT_EQ(sp[0].file_off, sec(3) + 24 + 2038);
        EXPECT_EQ(sp[0].len, 10u);
        EXPECT_EQ(sp[0].sector, 2u);
        EXPECT_EQ(sp[0].sector_off, int64_t(sec(3)));
        EXPECT_EQ(sp[1].file_off, sec(6) + 24); // sectors 4 and 5 are Form 2
        EXPECT_EQ(sp[1].sector, 5u);
        EXPECT_EQ(int(sp[1].kind), int(CdKind::mode2_form1));
        // Every span's bytes are the stream's.
        for (const auto& s : sp)
            EXPECT_EQ(0, std::memcmp(img.data() + s.file_off, stream.data() + s.stream_off, s.len));
        CdRange rg;
        // The same 20 bytes as one summary: file_off is where the first byte lies and file_end is
        // one past the last, so what lies between also holds framing and the Form 2 sectors.
        ASSERT_TRUE(r->range(3 * 2048 - 10, 3 * 2048 + 10, rg));
        EXPECT_EQ(rg.file_off, sec(3) + 24 + 2038);
        EXPECT_EQ(rg.file_end, sec(6) + 24 + 10);
        EXPECT_EQ(rg.first_sector, 2u);
        EXPECT_EQ(rg.last_sector, 5u);
        // Counts the sectors the range draws on. The numbers run from 2 to 5, but 3 and 4 are Form
        // 2 and give no stream bytes.
        EXPECT_EQ(rg.sectors, 2u);
        EXPECT_FALSE(rg.damaged);
        ASSERT_TRUE(r->range(0, 5 * 2048, rg));
        EXPECT_EQ(rg.sectors, 5u);
        EXPECT_FALSE(r->range(0, 5 * 2048 + 1, rg)); // past the end
        // The first three sectors are one run, released only when all of it is.
        r->release(2048);
        EXPECT_TRUE(r->range(0, 1, rg));
        r->release(3 * 2048);
        // One byte from the released run and one from the run still held: a range that is partly
        // gone must be refused as a whole.
        EXPECT_FALSE(r->range(3 * 2048 - 1, 3 * 2048 + 1, rg));
        EXPECT_TRUE(r->range(3 * 2048, 3 * 2048 + 1, rg));
    }

    // The places a patcher asks for, from file offsets.
    std::vector<CdQuery> q = {
        {sec(3) + 24 + 2038, 20      }, // across the Form 2 sectors
        {sec(1) + 24,        5 * 2048}, // the whole stream
        {sec(3) + 5,         1       }, // a header byte
        {sec(7) + 24 + 2040, 100     }, // runs past the end
        {sec(4) + 100,       1       }, // inside a Form 2 sector
    };
    CdStats st;
    // Works from the image alone, with no reader kept from before, and answers the queries in
    // their own order.
    auto pl = cd_place(img.data(), img.size(), {}, q, &st);
    EXPECT_EQ(int(st.format), int(CdFormat::raw2448));
    ASSERT_TRUE(pl[0].found);
    EXPECT_EQ(pl[0].stream_off, 3u * 2048 - 10);
    ASSERT_EQ(pl[0].spans.size(), 2u);
    EXPECT_EQ(pl[0].spans[1].file_off, sec(6) + 24);
    // A query's length counts stream bytes, not file bytes. Of the 20 asked for, 10 end sector 3,
    // and the other 10 are the first user bytes of sector 6, not the file bytes that follow.
    EXPECT_EQ(pl[0].spans[1].len, 10u);
    EXPECT_FALSE(pl[0].damaged);
    ASSERT_TRUE(pl[1].found);
    EXPECT_EQ(pl[1].spans.size(), 5u);
    // Framing bytes and Form 2 data have no place in the stream. The fourth query has 8 user bytes
    // left in the last sector for the 100 it wants, and it is refused rather than shortened.
    EXPECT_FALSE(pl[2].found);
    EXPECT_FALSE(pl[3].found);
    EXPECT_FALSE(pl[4].found);
}

// What counts as damaged in a range: a damaged sector in it, or the join of plain bytes in
// front to the sectors.
TEST(CdImage, DamagedRanges)
{
    CdBuilder m1;
    m1.add(CdKind::mode1, cd_pattern(6 * 2048, 1));
    auto img = m1.image(CdFormat::raw2352);
    // Sector 2 becomes the damaged one, stream bytes 4096 to 6143.
    std::memset(img.data() + 2 * 2352, 0, 2352);
    CdReader r(img.data(), img.size());
    cd_read_all(r);
    CdRange rg;
    // The last byte of sector 1 and the first of sector 2: a single byte from the damaged sector
    // is enough to mark the range.
    ASSERT_TRUE(r.range(2 * 2048 - 1, 2 * 2048 + 1, rg));
    EXPECT_TRUE(rg.damaged);
    // Begins right behind the damaged sector, so the mark must not spill over to its neighbour.
    ASSERT_TRUE(r.range(3 * 2048, 4 * 2048 + 5, rg));
    EXPECT_FALSE(rg.damaged);
    ASSERT_TRUE(r.range(0, 2048, rg));
    EXPECT_FALSE(rg.damaged);
    auto pl = cd_place(img.data(), img.size(),
                       {
    },
                       std::vector<CdQuery>{{2352 + 16 + 2000, 100}});
    // The query starts 2000 bytes into sector 1's user data, so 48 bytes come from there and 52
    // from the zeroed sector 2.
    ASSERT_TRUE(pl[0].found);
    EXPECT_TRUE(pl[0].damaged);

    auto junk = cd_pattern(3000, 50);
    auto img2 = cat(junk, m1.image(CdFormat::raw2352));
    CdReader r2(img2.data(), img2.size());
    cd_read_all(r2);
    // The end is exclusive, so this stops exactly where the plain bytes do and does not touch the
    // join.
    ASSERT_TRUE(r2.range(100, 3000, rg));
    EXPECT_FALSE(rg.damaged);
    // Plain bytes belong to no sector, which needs a value of its own since 0 is a real address.
    // Their file offset equals their stream offset.
    EXPECT_EQ(rg.first_sector, CD_NO_SECTOR);
    EXPECT_EQ(rg.file_off, 100u);
    ASSERT_TRUE(r2.range(2990, 3010, rg));
    EXPECT_TRUE(rg.damaged);
    // 3000 bytes in front: the first sector is LBA 0 as its header says, not the third.
    EXPECT_EQ(rg.last_sector, 0u);
    // Starting at the first sector byte leaves the join outside the range, so nothing in it is
    // damaged.
    ASSERT_TRUE(r2.range(3000, 3010, rg));
    EXPECT_FALSE(rg.damaged);
}

// A read error ends the stream where it struck, and says so.
TEST(CdImage, ReadErrorEndsTheStream)
{
    CdBuilder m1;
    m1.add(CdKind::mode1, cd_pattern(20 * 2048, 1));
    auto img = m1.image(CdFormat::raw2352);
    // Shared by reference with the callback below, which delivers five whole sectors in pieces of
    // up to 1000 bytes and then fails.
    size_t pos = 0;
    CdReader r([&](uint8_t* buf, size_t n) -> int64_t {
        if (pos >= 5 * 2352)
            return -1;
        // The last term keeps a piece from running past the fifth sector, so the error strikes
        // exactly on a sector boundary.
        n = std::min({n, size_t(1000), 5 * 2352 - pos});
        std::memcpy(buf, img.data() + pos, n);
        pos += n;
        return int64_t(n);
    });
    auto s = cd_read_all(r);
    // The five sectors read before the error are still delivered, so a caller has to ask failed()
    // to tell this from a short image.
    EXPECT_TRUE(r.failed());
    ASSERT_EQ(s.size(), 5u * 2048);
    EXPECT_TRUE(std::equal(s.begin(), s.end(), m1.stream().begin()));
    // No sector was cut, so none counts as damaged: the error is reported through failed() and not
    // through the counts.
    EXPECT_EQ(r.stats().damaged, 0u);
}

// One sheet that mixes what real ones contain: a byte order mark, both line endings, lower-case
// commands, quoted and bare names, a backslash in a path and commands that carry no layout.
TEST(CueSheet, TracksFilesAndExtents)
{
    const char* text = "\xEF\xBB\xBFREM GENRE Game\r\n"
                       "CATALOG 0000000000000\r\n"
                       "FILE \"My Game (Track 1).bin\" BINARY\r\n"
                       "  TRACK 01 MODE2/2352\r\n"
                       "    TITLE \"Data\"\r\n"
                       "    INDEX 01 00:00:00\r\n"
                       "  TRACK 02 AUDIO\r\n"
                       "    FLAGS DCP\r\n"
                       "    PREGAP 00:02:00\r\n"
                       "    INDEX 00 10:00:00\r\n"
                       "    INDEX 01 10:02:00\r\n"
                       "  track 03 audio\r\n"
                       "    ISRC USXXX0000000\r\n"
                       "    INDEX 01 20:00:00\r\n"
                       "FILE data2.bin BINARY\n"
                       "  TRACK 04 MODE1/2048\n"
                       "    INDEX 01 00:00:00\n"
                       "  TRACK 05 MODE2/2336\n"
                       "    INDEX 01 00:10:00\n"
                       "  TRACK 06 MODE1/2352\n"
                       "    INDEX 01 00:10:10\n"
                       "FILE \"sub\\dir.bin\" BINARY\n"
                       "  TRACK 07 MODE1/2352\n"
                       "    INDEX 01 00:00:00\n"
                       "    POSTGAP 00:02:00\n";
    // The second argument is the sheet's folder, put in front of relative names to make the path.
    // The backslash in the third name comes out as a slash.
    CueResult r = cue_parse(text, "discs");
    ASSERT_TRUE(r.ok) << r.line << ": " << r.error;
    const auto& f = r.sheet.files;
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[0].name, "My Game (Track 1).bin");
    EXPECT_EQ(f[0].path, "discs/My Game (Track 1).bin");
    EXPECT_EQ(f[1].path, "discs/data2.bin");
    EXPECT_EQ(f[2].path, "discs/sub/dir.bin");
    ASSERT_EQ(f[0].tracks.size(), 3u);
    ASSERT_EQ(f[1].tracks.size(), 3u);
    struct Want {
        // A reference into r.sheet, so the table has to be checked before r is assigned again
        // further down.
        const CueTrack& t;
        unsigned number;
        CueMode mode;
        uint32_t size;
        uint64_t begin, index1, end;
    };
    // Frames in a minute, as cue times count 75 frames a second. Track 2 begins at its INDEX 00,
    // 45000 frames or byte 105840000, which is also track 1's end. INDEX 01 lies 150 frames later,
    // and PREGAP moves nothing because it is not in the file.
    const uint64_t min = 60 * 75;
    // The last track of each file ends at CUE_TO_END, since the sheet does not say how long the
    // file is. Offsets start from 0 again with each FILE.
    const Want want[] = {
        {f[0].tracks[0], 1, CueMode::mode2_2352, 2352, 0,                      0,                       10 * min * 2352},
        {f[0].tracks[1], 2, CueMode::audio,      2352, 10 * min * 2352,        (10 * min + 150) * 2352,
         20 * min * 2352                                                                                               },
        {f[0].tracks[2], 3, CueMode::audio,      2352, 20 * min * 2352,        20 * min * 2352,         CUE_TO_END     },
        {f[1].tracks[0], 4, CueMode::mode1_2048, 2048, 0,                      0,                       750 * 2048     },
 // Each track's frames in its own size: 10 frames of 2336 after 750 of 2048.
        {f[1].tracks[1], 5, CueMode::mode2_2336, 2336, 750 * 2048,             750 * 2048,
         750 * 2048 + 10 * 2336                                                                                        },
        {f[1].tracks[2], 6, CueMode::mode1_2352, 2352, 750 * 2048 + 10 * 2336,
         750 * 2048 + 10 * 2336,                                                                        CUE_TO_END     },
        {f[2].tracks[0], 7, CueMode::mode1_2352, 2352, 0,                      0,                       CUE_TO_END     },
    };
    for (const auto& w : want) {
        EXPECT_EQ(w.t.number, w.number);
        EXPECT_EQ(int(w.t.mode), int(w.mode)) << "track " << w.number;
        EXPECT_EQ(w.t.sector_bytes, w.size) << "track " << w.number;
        EXPECT_EQ(w.t.begin, w.begin) << "track " << w.number;
        EXPECT_EQ(w.t.index1, w.index1) << "track " << w.number;
        EXPECT_EQ(w.t.end, w.end) << "track " << w.number;
    }
    // The line of the TRACK command itself, counted from 1, with the REM and CATALOG lines
    // included.
    EXPECT_EQ(f[0].tracks[1].line, 7u);
    EXPECT_EQ(int(cue_format(CueMode::mode2_2336)), int(CdFormat::mode2_2336));
    // Sectors of 2048 bytes are bare user data with no framing to strip, so they are read as
    // plain.
    EXPECT_EQ(int(cue_format(CueMode::mode1_2048)), int(CdFormat::plain));
    EXPECT_FALSE(cue_is_data(CueMode::audio));
    // No folder, an absolute name.
    r = cue_parse("FILE /abs/x.bin BINARY\nTRACK 1 MODE1/2352\nINDEX 1 00:00:00\n", "");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.sheet.files[0].path, "/abs/x.bin");
    // A folder that ends in a slash gets no second one.
    r = cue_parse("FILE x.bin BINARY\nTRACK 1 MODE1/2352\nINDEX 1 00:00:00\n", "d/");
    EXPECT_EQ(r.sheet.files[0].path, "d/x.bin");
    r = cue_parse("FILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", "");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_FALSE(r.sheet.files[0].binary);
}

// Each row holds one mistake, the line it must be blamed on and a part of the message.
TEST(CueSheet, LinesThatDoNotParse)
{
    // Kept as std::string so that the rows can join them to literals with +.
    const std::string F = "FILE a.bin BINARY\n", T = "TRACK 01 AUDIO\n";
    struct Row {
        std::string text;
        size_t line;
        const char* says;
    };
    // A track without INDEX 01 shows up only at the next TRACK or at the end, yet the error names
    // the track's own line, 2. In the six-line row, 7 seconds is after track 1's start at 5 but
    // before its INDEX 01 at 10, so it still goes back.
    const Row rows[] = {
        {"TRACK 01 MODE1/2352\n",                                                             1, "TRACK before any FILE"        },
        {"FILE \"a.bin BINARY\n",                                                             1, "unclosed quote"               },
        {"FILE a.bin ISO\n",                                                                  1, "unknown file type ISO"        },
        {"FILE a.bin\n",                                                                      1, "FILE wants"                   },
        {"FILE \"\" BINARY\n",                                                                1, "without a name"               },
        {F + "TRACK 01 MODE3/2352\n",                                                         2, "unknown track mode MODE3/2352"},
        {F + "TRACK 100 AUDIO\n",                                                             2, "bad track number"             },
        {F + "TRACK 00 AUDIO\n",                                                              2, "bad track number"             },
        {F + "TRACK 01\n",                                                                    2, "TRACK wants"                  },
        {F + T + "INDEX 01 00:60:00\n",                                                       3, "bad time"                     },
        {F + T + "INDEX 01 00:00:75\n",                                                       3, "bad time"                     },
        {F + T + "INDEX 01 0:00\n",                                                           3, "bad time"                     },
        {F + T + "INDEX 01 00:0:00\n",                                                        3, "bad time"                     },
        {F + T + "INDEX x 00:00:00\n",                                                        3, "bad index number"             },
        {F + "INDEX 01 00:00:00\n",                                                           2, "INDEX outside a track"        },
        {F + T + "INDEX 00 00:00:00\n" + "TRACK 02 AUDIO\n",                                  2, "TRACK 1 has no INDEX 01"      },
        {F + T + "REM\n",                                                                     2, "TRACK 1 has no INDEX 01"      },
        {F + T + "INDEX 01 01:00:00\nTRACK 02 AUDIO\nINDEX 01 00:30:00\n",                    5, "goes back"                    },
        {F + T + "INDEX 00 00:05:00\nINDEX 01 00:10:00\nTRACK 02 AUDIO\nINDEX 01 00:07:00\n", 6,
         "goes back"                                                                                                            },
        {F + T + "INDEX 01 00:10:00\nINDEX 02 00:09:00\n",                                    4, "goes back"                    },
        {"FILE a.wav WAVE\nTRACK 01 MODE1/2352\n",                                            2, "data track in an audio file"  },
        {F + T + "INDEX 01 00:00:00\nBOGUS 1\n",                                              4, "unknown command BOGUS"        },
    };
    for (const auto& row : rows) {
        CueResult r = cue_parse(row.text, "");
        EXPECT_FALSE(r.ok) << row.text;
        EXPECT_EQ(r.line, row.line) << row.text;
        EXPECT_NE(r.error.find(row.says), std::string::npos) << row.text << " -> " << r.error;
        // A failed parse must hand out no half-filled sheet, even when the FILE line before the
        // mistake was good.
        EXPECT_TRUE(r.sheet.files.empty()) << row.text;
    }
}

// Mangled images (sectors zeroed, bytes flipped, lost or put in, junk in front, cut short):
// every way of reading gives the same stream and counts, and every span's file bytes are the
// stream's bytes, also as the one-pass places find them.
TEST(CdImage, MangledImagesReadAlikeAndMapExactly)
{
    // The seed is fixed, so rerunning the same build makes the same images and a reported
    // iteration can be reproduced.
    std::mt19937 rng(1234);
    // A number from 0 to n - 1, or 0 when n is 0, where the remainder would divide by zero.
    auto pick = [&](size_t n) { return n ? size_t(rng() % n) : 0; };
    for (int iter = 0; iter < 150; iter++) {
        CdBuilder b(int32_t(pick(1000)));
        for (int i = 0, n = 1 + int(pick(6)); i < n; i++) {
            CdKind k = std::array{CdKind::mode1, CdKind::mode2_form1, CdKind::mode2_form2,
                                  CdKind::mode0}[pick(4)];
            // Form 2 and Mode 0 come as one to three sectors filled with one byte. The other kinds
            // get 1 to 10240 bytes of pattern, so their last sector is often not full.
            if (k == CdKind::mode2_form2 || k == CdKind::mode0)
                b.fill(k, 1 + pick(3), uint8_t(pick(256)));
            else
                b.add(k, cd_pattern(1 + pick(5 * 2048), uint8_t(iter)));
        }
        CdFormat f =
            std::array{CdFormat::raw2352, CdFormat::raw2448, CdFormat::mode2_2336}[pick(3)];
        auto img = b.image(f);
        std::string what = "iter " + std::to_string(iter) + " " + cd_format_name(f);
        // Up to three manglings, one on top of the other. A cut can empty the image, and the loop
        // then stops because there is no position left to pick.
        for (int m = 0, n = int(pick(4)); m < n && !img.empty(); m++) {
            size_t at = pick(img.size());
            switch (pick(5)) {
            case 0: std::memset(img.data() + at, 0, std::min<size_t>(2352, img.size() - at)); break;
            // The mask runs from 1 to 255, so the byte is sure to change.
            case 1: img[at] ^= uint8_t(1 + pick(255)); break;
            case 2:
                // The end is held to the image's size, as up to 2999 bytes may be asked for near
                // its end.
                img.erase(img.begin() + long(at),
                          img.begin() + long(std::min(img.size(), at + pick(3000))));
                break;
            case 3: img.insert(img.begin() + long(at), pick(3000), uint8_t(pick(256))); break;
            case 4: img.resize(at); break;
            }
        }
        // One image in four gets up to 5999 bytes in front, either zeros, which may pass for a
        // pregap, or 0x42, which cannot.
        if (pick(4) == 0)
            img.insert(img.begin(), pick(6000), pick(2) ? 0 : 0x42);

        CdReader mem(img.data(), img.size());
        auto s0 = cd_read_all(mem);
        CdReader pipe(cd_trickle(img));
        auto s1 = cd_read_all(pipe, 777);
        // Asserts are used throughout, because after a first difference the later comparisons of
        // the same image would only repeat it.
        ASSERT_TRUE(s0 == s1) << what;
        const CdStats &a = mem.stats(), &c = pipe.stats();
        ASSERT_EQ(int(a.format), int(c.format)) << what;
        ASSERT_EQ(a.sectors, c.sectors) << what;
        ASSERT_EQ(a.damaged, c.damaged) << what;
        ASSERT_EQ(a.form2, c.form2) << what;
        ASSERT_EQ(a.stream_bytes, s0.size()) << what;

        std::vector<CdSpan> sp;
        // An empty stream has no range to ask for. The span lists then stay empty and the loops
        // below do nothing.
        ASSERT_TRUE(s0.empty() || mem.spans(0, s0.size(), sp)) << what;
        std::vector<CdSpan> sp1;
        ASSERT_TRUE(s0.empty() || pipe.spans(0, s0.size(), sp1)) << what;
        ASSERT_EQ(sp.size(), sp1.size()) << what;
        uint64_t x = 0;
        std::vector<CdQuery> q;
        for (size_t i = 0; i < sp.size(); i++) {
            const CdSpan& s = sp[i];
            // x is the end of the span before, so the spans must follow each other with no gap and
            // no overlap in the stream.
            ASSERT_EQ(s.stream_off, x) << what;
            ASSERT_LE(s.file_off + s.len, img.size()) << what;
            ASSERT_EQ(0, std::memcmp(img.data() + s.file_off, s0.data() + s.stream_off, s.len))
                << what << " span " << i;
            ASSERT_EQ(s.file_off, sp1[i].file_off) << what;
            ASSERT_EQ(s.sector, sp1[i].sector) << what;
            ASSERT_EQ(s.damaged, sp1[i].damaged) << what;
            x += s.len;
            // Asks from the middle of the span to its end. A span of 10 gives offset 5 and length
            // 5, and one of a single byte gives offset 0 and length 1, so the query is not empty.
            q.push_back({s.file_off + s.len / 2, s.len - s.len / 2});
        }
        auto pl = cd_place(img.data(), img.size(), {}, q);
        for (size_t i = 0; i < q.size(); i++) {
            ASSERT_TRUE(pl[i].found) << what << " query " << i;
            // Halfway into the span in the file must be halfway into it in the stream, and since
            // the query stays inside one span, the answer must be one piece.
            ASSERT_EQ(pl[i].stream_off, sp[i].stream_off + sp[i].len / 2) << what;
            ASSERT_EQ(pl[i].spans.size(), 1u) << what;
        }
    }
}
