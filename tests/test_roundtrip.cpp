// The loop tim2png X.tim X.png && png2tim X.png Y.tim through the built programs, on fixtures
// of every pixel mode and on the bundled samples: Y is X byte for byte in alpha modes black and
// semi (as roundtrip_expected normalises it), and keeps indices, positions and colours in opaque.
#include "helpers.h"
#include "roundtrip.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

uint16_t mixed(unsigned i, unsigned seed)
{
    static const uint16_t fixed[] = {0x0000, 0x8000, 0x801F, 0x7FFF, 0x0400};
    return i < 5 ? fixed[(i + seed) % 5] : static_cast<uint16_t>((i * 2654435761u + seed) >> 9);
}

std::vector<uint16_t> clut_words(unsigned n, unsigned seed)
{
    std::vector<uint16_t> w;
    for (unsigned i = 0; i < n; i++)
        w.push_back(mixed(i, seed));
    return w;
}

std::vector<uint8_t> bytes(size_t n, unsigned seed)
{
    std::vector<uint8_t> b;
    for (size_t i = 0; i < n; i++)
        b.push_back(static_cast<uint8_t>((i * 197 + seed * 31) >> 1));
    return b;
}

struct fixture {
    const char* name;
    std::vector<uint8_t> tim;
};

std::vector<fixture> fixtures()
{
    std::vector<fixture> f;
    tim_image t;
    // 4-bit, three palettes, 12 x 3, odd W.
    t.flags = 8 | 0, t.clut_dx = 32, t.clut_dy = 481, t.clut_w = 16, t.clut_h = 3;
    t.clut = clut_words(48, 1);
    t.pic_dx = 64, t.pic_dy = 32, t.w_units = 3, t.h = 3, t.data = bytes(18, 1);
    f.push_back({"4-bit, three palettes", tim_encode(t)});
    // 4-bit without a CLUT.
    t = {};
    t.flags = 0, t.w_units = 1, t.h = 2, t.data = bytes(4, 2);
    f.push_back({"4-bit, no CLUT", tim_encode(t)});
    // 8-bit, two palettes, 6 x 5, junk in flag bits 4-31, the CLUT length 4 bytes long
    // (pixels start later), trailing bytes.
    t = {};
    t.flags = 0x0028F600 | 8 | 1, t.clut_w = 256, t.clut_h = 2, t.clut = clut_words(512, 2);
    t.clut.insert(t.clut.end(), {0x1234, 0x5678});
    t.clut_len_bytes = 12 + 2 * 514;
    t.pic_dx = 320, t.w_units = 3, t.h = 5, t.data = bytes(30, 3);
    t.pic_len_bytes = 0;
    std::vector<uint8_t> b = tim_encode(t);
    b.insert(b.end(), {1, 2, 3});
    f.push_back({"8-bit, two palettes, odd lengths", b});
    // 8-bit with a short CLUT of 100 entries.
    t = {};
    t.flags = 8 | 1, t.clut_w = 100, t.clut_h = 1, t.clut = clut_words(100, 3);
    t.w_units = 2, t.h = 2, t.data = bytes(8, 4);
    for (uint8_t& v : t.data)
        v = static_cast<uint8_t>(v % 100);
    f.push_back({"8-bit, 100 entries", tim_encode(t)});
    // 15-bit words of every class, odd W, version 1 and a CLUT beside it.
    t = {};
    t.version = 1, t.id_high = 0x0102;
    t.flags = 8 | 2, t.clut_dx = 5, t.clut_dy = 500, t.clut_w = 3, t.clut_h = 2;
    t.clut = clut_words(6, 4);
    t.pic_dx = 1000, t.w_units = 5, t.h = 3, t.data = tim_pack15(clut_words(15, 5));
    f.push_back({"15-bit, CLUT beside", tim_encode(t)});
    // 24-bit: W 3 (no spare byte), 4 (two) and 5 (one); spare bytes set, low bits set.
    for (uint16_t w : {uint16_t{3}, uint16_t{4}, uint16_t{5}}) {
        t = {};
        t.flags = 3, t.pic_dy = 7, t.w_units = w, t.h = 2, t.data = bytes(4u * w, w);
        f.push_back({w == 3 ? "24-bit W 3" : w == 4 ? "24-bit W 4" : "24-bit W 5", tim_encode(t)});
    }
    for (const char* s : {"ball4.tim", "rings8.tim", "sky15.tim", "card24.tim"})
        f.push_back({s, read_file(std::string(QIVO_SRC) + "/samples/" + s)});
    return f;
}

bool new_tim2png()
{
    return run_program({bin("tools/tim2png"), "--version"}).status == 0;
}

} // namespace

TEST(RoundTrip, Tim2pngThenPng2tim)
{
    if (!new_tim2png())
        GTEST_SKIP() << "this tim2png has no --alpha and no text chunk yet";
    temp_dir dir;
    for (const fixture& f : fixtures()) {
        SCOPED_TRACE(f.name);
        ASSERT_FALSE(f.tim.empty());
        write_file(dir.file("x.tim"), f.tim);
        for (const char* mode : {"black", "semi", "opaque"}) {
            SCOPED_TRACE(mode);
            bool opaque = std::string(mode) == "opaque";
            auto want =
                roundtrip_expected(f.tim, opaque ? loop_alpha::opaque : loop_alpha::lossless);
            ASSERT_TRUE(want);
            std::string why;
            auto back = roundtrip_run(QIVO_BIN, dir.file("x.tim"), mode, dir.path, &why);
            ASSERT_TRUE(back) << why;
            EXPECT_EQ(*back, *want);
        }
    }
}

// The expectation itself, on a fixture whose every exception shows.
TEST(RoundTrip, ExpectationNormalisesWhatIsNotKept)
{
    tim_image t;
    t.flags = 0xF0 | 3, t.w_units = 2, t.h = 1, t.data = {1, 2, 3, 4};
    t.pic_len_bytes = 99;
    std::vector<uint8_t> x = tim_encode(t);
    x.push_back(0xEE);
    auto y = roundtrip_expected(x, loop_alpha::lossless);
    ASSERT_TRUE(y);
    t.flags = 3, t.pic_len_bytes = {}, t.data = {1, 2, 3, 0};
    EXPECT_EQ(*y, tim_encode(t));
    // 15-bit, opaque: STP is gone except on black, which shows as 0x8000.
    t = {};
    t.flags = 2, t.w_units = 4, t.h = 1, t.data = tim_pack15({0x0000, 0x8000, 0x801F, 0x001F});
    y = roundtrip_expected(tim_encode(t), loop_alpha::opaque);
    t.data = tim_pack15({0x8000, 0x8000, 0x001F, 0x001F});
    EXPECT_EQ(*y, tim_encode(t));
    // Blocks that are not whole: no promise.
    std::vector<uint8_t> cut = tim_encode(t);
    cut.pop_back();
    EXPECT_FALSE(roundtrip_expected(cut, loop_alpha::lossless));
}
