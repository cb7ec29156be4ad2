// The packer: every layout it makes passes the VRAM check (texture pages, CLUT x, frame buffers,
// reserved areas, overlaps) on sets at the edges of the page rules; identical CLUTs once; kept
// positions kept or said to have moved; a set that cannot fit names its first texture left out
// and the free words; palettes merged exactly until no two groups could merge.
#include "tim/pack.h"
#include "tim/vram.h"

#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <map>
#include <random>
#include <set>

namespace {

// Modes 0 and 1 get a one-row CLUT of 16 or 256 words counting up from clut_seed * 977, cut to 16
// bits. As 977 is odd, two different seeds below 65536 start at different words, so within a mode
// CLUTs are identical exactly when the seeds are equal. Mode 2 has no CLUT and ignores its seed.
pack_texture tex(uint32_t mode, uint32_t w, uint32_t h, uint32_t clut_seed = 0)
{
    pack_texture t;
    t.mode = mode, t.w_units = w, t.h = h;
    if (mode < 2) {
        t.has_clut = true;
        t.clut_w = mode == 0 ? 16 : 256, t.clut_h = 1;
        for (uint32_t i = 0; i < t.clut_w; i++)
            t.clut.push_back(static_cast<uint16_t>(clut_seed * 977 + i));
    }
    return t;
}

using xy = std::pair<uint32_t, uint32_t>;
xy at(vram_point p)
{
    return {p.x, p.y};
}

// Texels across: 4, 2 or 1 a word.
uint32_t texels(const pack_texture& t)
{
    return t.w_units * (4u >> t.mode);
}

// The layout as timvram sees it: the check's problems, all files together.
uint32_t check_layout(const std::vector<pack_texture>& ts, const pack_layout& lay,
                      const vram_check_options& areas, uint32_t* words_used = nullptr)
{
    // The vram_tim entries only point at their CLUT bytes, so store owns those bytes and has to
    // live until vram_check returns. Growing a deque at its end leaves its elements in place, so
    // each d.data() handed out stays valid.
    std::deque<std::vector<uint8_t>> store;
    std::vector<vram_tim> tims;
    for (size_t i = 0; i < ts.size(); i++) {
        const pack_texture& t = ts[i];
        vram_tim v;
        v.mode = t.mode;
        v.pixels = {static_cast<uint16_t>(lay.pixels[i].x),
                    static_cast<uint16_t>(lay.pixels[i].y),
                    static_cast<uint16_t>(t.w_units),
                    static_cast<uint16_t>(t.h),
                    nullptr,
                    0};
        if (t.has_clut) {
            std::vector<uint8_t>& d = store.emplace_back();
            for (uint16_t w : t.clut)
                d.push_back(static_cast<uint8_t>(w)), d.push_back(static_cast<uint8_t>(w >> 8));
            // EXPECT_TRUE does not stop the function, so value_or puts a missing CLUT at a default
            // point, where reading the empty optional would be undefined.
            EXPECT_TRUE(lay.clut[i].has_value()) << i;
            vram_point c = lay.clut[i].value_or(vram_point{});
            v.clut = vram_block{static_cast<uint16_t>(c.x),
                                static_cast<uint16_t>(c.y),
                                static_cast<uint16_t>(t.clut_w),
                                static_cast<uint16_t>(t.clut_h),
                                d.data(),
                                d.size()};
        }
        tims.push_back(v);
    }
    vram_report rep = vram_check(tims, areas);
    if (words_used)
        *words_used = rep.words_used;
    uint32_t all = 0;
    for (size_t i = 0; i < rep.files.size(); i++) {
        EXPECT_EQ(rep.files[i].problems, 0u)
            << "texture " << i << " at " << lay.pixels[i].x << "," << lay.pixels[i].y;
        all |= rep.files[i].problems;
    }
    return all;
}

TEST(Pack, EveryLayoutPassesTheVramCheck)
{
    struct row {
        const char* name;
        std::vector<pack_texture> textures;
        vram_check_options areas;
    };
    std::vector<pack_texture> small, mixed, edges;
    // Widths run from 1 to 13 words and heights from 1 to 40. Each i is its own seed, so no CLUT
    // can be shared and 150 * 16 + 150 * 256 = 40800 words go to CLUTs alone.
    for (uint32_t i = 0; i < 300; i++)
        small.push_back(tex(i % 2, 1 + i % 13, 1 + i * 7 % 40, i));
    for (uint32_t i = 0; i < 20; i++) {
        if (i < 6)
            mixed.push_back(tex(0, 64, 256, i)); // a whole 4-bit page
        mixed.push_back(tex(1, 100, 30 + i, 1000 + i));
        mixed.push_back(tex(2, 3 + i, 5, 0));
    }
    // The widest and tallest of each mode, and 8-bit blocks that must cross a 64-word line.
    for (uint32_t m = 0; m < 3; m++)
        for (int k = 0; k < 2; k++)
            edges.push_back(tex(m, tim_tpage_w_units(m), 256, m * 10 + k));
    // At two texels a word, 127 words are 254 texels. Only two of the page's 256 are spare, so x %
    // 64 can be just 0 or 1.
    for (uint32_t i = 0; i < 3; i++)
        edges.push_back(tex(1, 127, 255, 50 + i));
    vram_check_options fb, small_fb, reserved;
    small_fb.fb = vram_framebuffer{256, 240, vram_fb_layout::single};
    fb.fb = vram_framebuffer{320, 240, vram_fb_layout::stack};
    reserved.fb = vram_framebuffer{640, 480, vram_fb_layout::single};
    reserved.reserved = {
        {700, 10,  30,  300},
        {640, 500, 384, 12 }
    };
    const row rows[] = {
        {"300 small",                small, {}      },
        {"300 small, frame buffers", small, fb      },
        {"mixed, frame buffers",     mixed, fb      },
        {"edges",                    edges, {}      },
        {"edges, a frame buffer",    edges, small_fb},
        {"small, reserved areas",    small, reserved},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        pack_layout lay = pack_place(r.textures, r.areas);
        ASSERT_EQ(lay.status, pack_status::ok)
            << "texture " << lay.failed << ", " << lay.words_free << " words free";
        EXPECT_EQ(check_layout(r.textures, lay, r.areas), 0u);
        for (size_t i = 0; i < r.textures.size(); i++) {
            vram_point p = lay.pixels[i];
            const pack_texture& t = r.textures[i];
            // The offset inside the page plus the block's size must stay within the page. A 4-bit
            // block 13 words wide may start at x % 64 = 51, as 51 + 13 = 64, but not at 52. In
            // texels the same block starts at U 204 and is 52 across, ending at 256.
            EXPECT_LE(p.x % 64 + t.w_units, tim_tpage_w_units(t.mode)) << i;
            EXPECT_LE(p.y % 256 + t.h, 256u) << i;
            EXPECT_LE(tim_texture_u(t.mode, p.x) + texels(t), 256u) << i;
            if (lay.clut[i]) {
                // The console's CLUT id keeps only x >> 4, so a CLUT at x 328 would be read from
                // 320.
                EXPECT_EQ(lay.clut[i]->x % 16, 0u) << i;
            }
        }
        EXPECT_TRUE(lay.moved.empty());
    }
}

// Textures 0 and 2 have the same 16 words and must share one slot. Texture 3 has the same seed and
// so begins with those words too, but its CLUT is 256 long and stays apart.
TEST(Pack, IdenticalCluts)
{
    std::vector<pack_texture> ts = {tex(0, 4, 16, 1), tex(0, 8, 8, 2), tex(0, 4, 4, 1),
                                    tex(1, 8, 8, 1)};
    pack_layout lay = pack_place(ts, {});
    ASSERT_EQ(lay.status, pack_status::ok);
    EXPECT_EQ(lay.cluts, 3u) << "4-bit seed 1 twice, once 4-bit seed 2, once 8-bit";
    EXPECT_EQ(lay.clut[0]->x, lay.clut[2]->x);
    EXPECT_EQ(lay.clut[0]->y, lay.clut[2]->y);
    EXPECT_EQ(lay.clut_slot[0], lay.clut_slot[2]);
    EXPECT_NE(lay.clut_slot[0], lay.clut_slot[1]);
    // The same words in a block of another size are another CLUT.
    std::vector<pack_texture> other = {tex(0, 4, 4, 1), tex(0, 4, 4, 1)};
    other[1].clut_w = 8, other[1].clut_h = 2;
    EXPECT_EQ(pack_place(other, {}).cluts, 2u);
    // Textures 0 and 2 now have their CLUTs on the same spot, which the check must not report as
    // an overlap.
    EXPECT_EQ(check_layout(ts, lay, {}), 0u);
}

TEST(Pack, TheSameInputTheSameLayout)
{
    std::vector<pack_texture> ts;
    // The fixed seed repeats the draws from run to run. Only 50 CLUT seeds exist, so modes 0 and 1
    // have at most 100 different CLUTs between them and sharing is exercised as well.
    std::minstd_rand rng(7);
    for (int i = 0; i < 300; i++)
        ts.push_back(tex(static_cast<uint32_t>(rng() % 3), static_cast<uint32_t>(1 + rng() % 40),
                         static_cast<uint32_t>(1 + rng() % 64), static_cast<uint32_t>(rng() % 50)));
    vram_check_options fb;
    fb.fb = vram_framebuffer{320, 256, vram_fb_layout::side};
    pack_layout a = pack_place(ts, fb), b = pack_place(ts, fb);
    ASSERT_EQ(a.status, pack_status::ok);
    for (size_t i = 0; i < ts.size(); i++) {
        EXPECT_EQ(at(a.pixels[i]), at(b.pixels[i]));
        EXPECT_EQ(a.clut[i].has_value(), b.clut[i].has_value());
        if (a.clut[i] && b.clut[i]) {
            EXPECT_EQ(at(*a.clut[i]), at(*b.clut[i]));
        }
    }
    EXPECT_EQ(check_layout(ts, a, fb), 0u);
}

TEST(Pack, KeptPositionsKeptWhereValidElseMovedAndSaid)
{
    vram_check_options areas;
    areas.fb = vram_framebuffer{320, 240, vram_fb_layout::stack};
    std::vector<pack_texture> ts = {tex(0, 16, 64, 1), tex(1, 32, 32, 2), tex(2, 16, 16),
                                    tex(0, 8, 8, 3),   tex(0, 8, 8, 4),   tex(0, 8, 8, 5),
                                    tex(0, 4, 4, 6)};
    ts[0].keep_pixels = vram_point{960, 100}, ts[0].keep_clut = vram_point{320, 500};
    // 700 % 64 is 60, and 60 + 32 = 92 words fit the 128 of an 8-bit page, so crossing x 704 is
    // allowed. A 4-bit block of that width could not stay there.
    ts[1].keep_pixels = vram_point{700, 300}, ts[1].keep_clut = vram_point{512, 400};
    ts[2].keep_pixels = vram_point{100, 100}; // in the frame buffer
    ts[3].keep_pixels = vram_point{60, 490};  // across a 4-bit page
    ts[4].keep_pixels = vram_point{964, 104}; // over texture 0
    // 250 + 8 = 258, two lines past the page. With the CLUT below, this texture loses both its
    // positions, yet it is listed once.
    ts[5].keep_pixels = vram_point{400, 250}; // across y 256
    ts[5].keep_clut = vram_point{328, 500};   // CLUT x not a multiple of 16
    ts[6].keep_pixels = vram_point{1020, 0};  // at the right edge: fits
    ts[6].keep_clut = vram_point{320, 500};   // texture 0's CLUT, other words
    pack_layout lay = pack_place(ts, areas);
    ASSERT_EQ(lay.status, pack_status::ok);
    EXPECT_EQ(at(lay.pixels[0]), xy(960, 100));
    EXPECT_EQ(at(*lay.clut[0]), xy(320, 500));
    EXPECT_EQ(at(lay.pixels[1]), xy(700, 300));
    EXPECT_EQ(at(*lay.clut[1]), xy(512, 400));
    EXPECT_EQ(at(lay.pixels[6]), xy(1020, 0));
    // Indices come in ascending order, one for each texture however many of its blocks moved.
    // Texture 6 is there for its CLUT alone, since its pixels stayed where they were.
    EXPECT_EQ(lay.moved, (std::vector<size_t>{2, 3, 4, 5, 6}));
    EXPECT_EQ(check_layout(ts, lay, areas), 0u);
    // A kept CLUT shared by two textures: one block, where the first of them kept it.
    std::vector<pack_texture> two = {tex(0, 4, 4, 9), tex(0, 4, 4, 9)};
    // The two ask for different places for the same words. Only one block is stored, so the first
    // request wins, and texture 1 is reported although it asked for nothing about its pixels.
    two[0].keep_clut = vram_point{32, 400}, two[1].keep_clut = vram_point{48, 400};
    lay = pack_place(two, {});
    EXPECT_EQ(lay.cluts, 1u);
    EXPECT_EQ(lay.clut[1]->x, 32u);
    EXPECT_EQ(lay.moved, std::vector<size_t>{1});
}

TEST(Pack, ASetThatCannotFitNamesTheTextureAndTheFreeWords)
{
    vram_check_options most; // everything but 64 x 64 words at 512,0
    most.reserved = {
        {0,   0,  512, 512},
        {576, 0,  448, 512},
        {512, 64, 64,  448}
    };
    // Eight 15-bit 256 x 256 blocks fill the VRAM exactly; the ninth has no room.
    std::vector<pack_texture> full(9, tex(2, 256, 256));
    // The first eight need 8 * 65536 = 524288 words, which is 1024 * 512.
    pack_layout lay = pack_place(std::vector<pack_texture>(full.begin(), full.end() - 1), {});
    ASSERT_EQ(lay.status, pack_status::ok);
    EXPECT_EQ(lay.words_free, 0u);
    lay = pack_place({tex(0, 16, 16, 1), tex(0, 16, 16, 1)}, most);
    // Of 4096 words the two blocks take 512 and the shared CLUT 16, leaving 3568. A CLUT stored
    // twice would leave 3552.
    EXPECT_EQ(lay.words_free, 4096u - 2 * 16 * 16 - 16) << "the CLUT stored once";
    lay = pack_place(full, {});
    EXPECT_EQ(lay.status, pack_status::no_room);
    EXPECT_EQ(lay.failed, 8u);
    EXPECT_EQ(lay.failed_block, vram_which::pixels);
    EXPECT_EQ(lay.words_free, 0u);

    struct row {
        const char* name;
        std::vector<pack_texture> textures;
        vram_check_options areas;
        size_t failed;
        vram_which block;
        uint32_t words_free;
    };
    vram_check_options all;
    all.fb = vram_framebuffer{1024, 512, vram_fb_layout::single};
    // Free words give an area, not a promise that a block fits. In the second row 48 * 64 = 3072
    // words are placed and 1024 are left, just the area of 32 x 32, but the gap is 16 wide. In the
    // fourth a strip 4 wide is left; the 16-word CLUTs of the first two textures would not fit it
    // either, yet the third one's pixels are named, so pixels are expected to be placed before
    // CLUTs. In the last, 65 words obey the 8-bit page rule but not the gap.
    const row rows[] = {
        {"the frame buffer takes all",                            {tex(2, 1, 1)},      all,  0, vram_which::pixels, 0},
        {"48 x 64 placed, then 32 x 32 has no room",
         {tex(2, 48, 64), tex(2, 32, 32)},
         most,                                                                               1,
         vram_which::pixels,
         1024                                                                                                        },
        {"the pixels fit, the CLUT does not",                     {tex(1, 64, 64, 1)}, most, 0, vram_which::clut,   0},
        {"a 4-bit page: 60 words wide twice leaves 4 x 64 words",
         {tex(0, 60, 32), tex(0, 60, 32), tex(0, 8, 32)},
         most,                                                                               2,
         vram_which::pixels,
         4096 - 2 * 60 * 32                                                                                          },
        {"an 8-bit block 65 wide in a 64-word gap",
         {tex(1, 65, 1)},
         most,                                                                               0,
         vram_which::pixels,
         4096                                                                                                        },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        lay = pack_place(r.textures, r.areas);
        EXPECT_EQ(lay.status, pack_status::no_room);
        EXPECT_EQ(lay.failed, r.failed);
        EXPECT_EQ(lay.failed_block, r.block);
        EXPECT_EQ(lay.words_free, r.words_free);
    }
}

// A picture's palette of `colours` distinct words (from base) and its used entries.
pack_palette palette(uint32_t mode, std::vector<uint16_t> colours)
{
    // The used entries are the first colours.size() ones. Pass no more than 16 colours for mode 0,
    // or 256 otherwise: resize would cut the extra words while their used flags were still set.
    pack_palette p;
    p.mode = mode;
    p.words = colours;
    p.words.resize(mode == 0 ? 16 : 256, 0x7FFF); // an unused entry's colour counts for nothing
    for (size_t i = 0; i < colours.size(); i++)
        p.used[i] = true;
    return p;
}

std::vector<uint16_t> range(uint16_t from, uint16_t n)
{
    std::vector<uint16_t> v;
    for (uint16_t i = 0; i < n; i++)
        v.push_back(static_cast<uint16_t>(from + i));
    return v;
}

// Exact: each used index's colour is the colour at its new index; capped; and no two groups
// left whose colours together fit one palette.
void expect_shared_well(const std::vector<pack_palette>& in, const std::vector<pack_shared>& out)
{
    // The two lists run in parallel, so their sizes must agree before out is indexed. An ASSERT in
    // here leaves only this helper, not the test that called it.
    ASSERT_EQ(in.size(), out.size());
    // Colours are gathered by group from used entries alone, so the filler in unused ones cannot
    // make a group look full.
    std::map<uint32_t, std::set<uint16_t>> group_colours;
    std::map<uint32_t, uint32_t> group_mode;
    for (size_t i = 0; i < in.size(); i++) {
        const uint32_t cap = in[i].mode == 0 ? 16 : 256;
        ASSERT_EQ(out[i].words.size(), cap) << i;
        for (uint32_t k = 0; k < 256; k++)
            if (in[i].used[k]) {
                EXPECT_EQ(out[i].words[out[i].remap[k]], in[i].words[k]) << i << " index " << k;
                EXPECT_LT(out[i].remap[k], cap);
                group_colours[out[i].group].insert(in[i].words[k]);
            }
        group_mode[out[i].group] = in[i].mode;
    }
    for (auto& [g, set] : group_colours) {
        EXPECT_LE(set.size(), group_mode[g] == 0 ? 16u : 256u);
        for (auto& [h, other] : group_colours) {
            if (h <= g || group_mode[g] != group_mode[h])
                continue;
            // The union counts a shared colour once: 10 and 8 colours with 3 in common make 15,
            // which still fits 16 and would fail the check below.
            std::set<uint16_t> both = set;
            both.insert(other.begin(), other.end());
            EXPECT_GT(both.size(), group_mode[g] == 0 ? 16u : 256u)
                << "groups " << g << " and " << h << " could still merge";
        }
    }
}

TEST(SharePalettes, MergedExactlyUntilNoTwoCouldMerge)
{
    std::vector<pack_palette> in = {
        palette(0, range(0, 10)),   // 10 colours
        palette(0, range(7, 8)),    // 3 shared with the first: 15 together
        palette(0, range(100, 16)), // full: alone
        palette(1, range(0, 10)),   // another mode: never with the 4-bit ones
        palette(0, range(9, 2)),    // inside the first group
    };
    // The first two join to colours 0 to 14, one short of full. The fifth has 9 and 10, which adds
    // nothing to them.
    std::vector<pack_shared> out = pack_share_palettes(in);
    expect_shared_well(in, out);
    EXPECT_EQ(out[0].group, out[1].group);
    EXPECT_EQ(out[0].group, out[4].group);
    EXPECT_NE(out[0].group, out[2].group);
    EXPECT_NE(out[0].group, out[3].group);
    EXPECT_FALSE(out[2].merged);
    EXPECT_EQ(out[2].words, in[2].words) << "a palette left alone keeps its unused entries";
    EXPECT_FALSE(out[3].merged);
    // The first picture's colours in index order, then the new ones as met, then 0x0000.
    std::vector<uint16_t> want = range(0, 15);
    want.resize(16, 0);
    EXPECT_EQ(out[1].words, want);
    // The first palette's indices do not change. The second's index 0 held colour 7, which now
    // sits at index 7 of the joint palette.
    EXPECT_EQ(out[0].remap[3], 3);
    EXPECT_EQ(out[1].remap[0], 7);

    // Random sets, 4-bit and 8-bit, colours from a small pool so that many could merge.
    std::minstd_rand rng(11);
    for (int round = 0; round < 20; round++) {
        std::vector<pack_palette> many;
        for (int i = 0; i < 60; i++) {
            auto mode = static_cast<uint32_t>(rng() % 2);
            std::set<uint16_t> c;
            auto n = static_cast<uint32_t>(1 + rng() % (mode == 0 ? 16 : 200));
            // The set drops repeated draws. The pool is larger than the most colours wanted (40
            // against 16, 600 against 200), so the loop can reach n.
            while (c.size() < n)
                c.insert(static_cast<uint16_t>(rng() % (mode == 0 ? 40 : 600)));
            many.push_back(palette(mode, std::vector<uint16_t>(c.begin(), c.end())));
        }
        SCOPED_TRACE(round);
        expect_shared_well(many, pack_share_palettes(many));
    }
}

TEST(SharePalettes, IndicesUsedAndRemappedLowNibbleLeft)
{
    // 0x21 holds index 1 on the left and 2 on the right, 0xF2 holds 2 and then 15, so three
    // indices are in use.
    std::array<bool, 256> used = pack_used_indices(0, {0x21, 0xF2});
    for (unsigned i = 0; i < 16; i++)
        EXPECT_EQ(used[i], i == 1 || i == 2 || i == 15) << i;
    used = pack_used_indices(1, {0x21, 0xF2});
    EXPECT_TRUE(used[0x21] && used[0xF2] && !used[1] && !used[2]);
    std::array<uint8_t, 256> remap{};
    remap[1] = 5, remap[2] = 7, remap[15] = 0, remap[0x21] = 0x99;
    std::vector<uint8_t> data = {0x21, 0xF2};
    pack_remap_indices(0, data, remap);
    // In 0x21 the low 1 becomes 5 and the high 2 becomes 7, giving 0x75. In 0xF2 the low 2 becomes
    // 7 and the high 15 becomes 0, giving 0x07. Entry 0x21 of the map plays no part in mode 0.
    EXPECT_EQ(data, (std::vector<uint8_t>{0x75, 0x07}));
    data = {0x21, 0x01};
    pack_remap_indices(1, data, remap);
    EXPECT_EQ(data, (std::vector<uint8_t>{0x99, 0x05}));
}

TEST(Pack, ConsoleWordsOfAPosition)
{
    // tpage = x / 64 | (y / 256) << 4 | depth << 7; clut id = y << 6 | x >> 4; U in texels.
    EXPECT_EQ(tim_tpage(0, 960, 300), 0x1F);
    EXPECT_EQ(tim_tpage(1, 64, 0), 0x81);
    // 1023 / 64 = 15, 511 / 256 = 1 gives 0x10 and depth 2 gives 0x100, together 0x11F.
    EXPECT_EQ(tim_tpage(2, 1023, 511), 0x11F);
    // The largest id in the VRAM: 511 << 6 = 0x7FC0, and 1008 >> 4 = 0x3F fills the low six bits.
    EXPECT_EQ(tim_clutid(1008, 511), 0x7FFF);
    EXPECT_EQ(tim_clutid(16, 1), 0x41);
    // 127 lies 63 words into its page, so U is 63 times 4, 2 or 1 texels.
    EXPECT_EQ(tim_texture_u(0, 127), 252u);
    EXPECT_EQ(tim_texture_u(1, 127), 126u);
    EXPECT_EQ(tim_texture_u(2, 127), 63u);
    EXPECT_EQ(tim_texture_v(511), 255u);
}

} // namespace
