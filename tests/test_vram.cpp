// The VRAM engine: uploads (wrap-around, short data), the layout check (one row per problem),
// the views on fixtures whose words all differ, the grid, the dump and the extract.
#include "tim/record.h"
#include "tim/vram.h"
#include "tim/vrammatch.h"

#include <gtest/gtest.h>

#include <deque>
#include <set>
#include <tuple>

namespace {

// A TIM's blocks with their data owned beside them (a deque, so the pointers stay put).
struct fixture {
    std::deque<std::vector<uint8_t>> store;
    // A vector, so a reference returned by add or add_bytes dies with the next one added.
    std::vector<vram_tim> tims;

    // Data of n words, each different: word k is seed * 4099 + k (cut to 16 bits).
    const std::vector<uint8_t>& words(uint64_t n, uint32_t seed)
    {
        std::vector<uint8_t> d;
        for (uint64_t k = 0; k < n; k++) {
            uint32_t w = seed * 4099u + static_cast<uint32_t>(k);
            // Low byte first, the order in which a TIM stores its words. The words of one block
            // start to repeat after 65536 of them.
            d.push_back(static_cast<uint8_t>(w));
            d.push_back(static_cast<uint8_t>(w >> 8));
        }
        return store.emplace_back(std::move(d));
    }
    // Makes a block header from a rectangle. The block keeps a bare pointer, so d has to outlive
    // it, and its length is that of the data rather than of the rectangle, which lets a test
    // describe a block whose data is too short.
    static vram_block block(const vram_rect& r, const std::vector<uint8_t>& d)
    {
        return {static_cast<uint16_t>(r.x),
                static_cast<uint16_t>(r.y),
                static_cast<uint16_t>(r.w_units),
                static_cast<uint16_t>(r.h),
                d.data(),
                d.size()};
    }
    // Adds a TIM whose data fills its rectangles exactly. Pixels take the seed 1 + n and CLUTs 100
    // + n, where n is the file's index, so files differ in their words by default. Passing the
    // same nonzero clut_seed twice gives two files identical CLUTs; 0 means the default.
    vram_tim& add(uint32_t mode, std::optional<vram_rect> clut, vram_rect px,
                  uint32_t clut_seed = 0)
    {
        vram_tim t;
        t.mode = mode;
        // The low bits of the flag hold the mode, and 8 says that a CLUT block is present.
        t.flag = mode | (clut ? 8u : 0u);
        uint32_t n = static_cast<uint32_t>(tims.size());
        if (clut)
            t.clut = block(
                *clut, words(uint64_t{clut->w_units} * clut->h, clut_seed ? clut_seed : 100 + n));
        t.pixels = block(px, words(uint64_t{px.w_units} * px.h, 1 + n));
        return tims.emplace_back(t);
    }
    // Takes the bytes as they come, so their number need not agree with the rectangles.
    vram_tim& add_bytes(uint32_t mode, std::optional<vram_rect> clut,
                        std::vector<uint8_t> clut_bytes, vram_rect px,
                        std::vector<uint8_t> pixel_bytes)
    {
        vram_tim t;
        t.mode = mode;
        t.flag = mode | (clut ? 8u : 0u);
        if (clut)
            t.clut = block(*clut, store.emplace_back(std::move(clut_bytes)));
        t.pixels = block(px, store.emplace_back(std::move(pixel_bytes)));
        return tims.emplace_back(t);
    }
};

std::vector<uint8_t> le_words(const std::vector<uint16_t>& ws)
{
    std::vector<uint8_t> out;
    for (uint16_t w : ws) {
        out.push_back(static_cast<uint8_t>(w));
        out.push_back(static_cast<uint8_t>(w >> 8));
    }
    return out;
}

// Red sits in the low five bits and blue in the highest: (1, 2, 3) gives 0C41h. Each level must be
// at most 31, or it spills into the next channel.
uint16_t rgb15(unsigned r, unsigned g, unsigned b)
{
    return static_cast<uint16_t>(r | g << 5 | b << 10);
}

// Reads three bytes per pixel, rows one after another. There is no range check, so x and y must
// lie inside the image.
std::array<uint8_t, 3> pixel(const vram_rgb& img, uint32_t x, uint32_t y)
{
    const uint8_t* p = img.rgb.data() + 3 * (size_t{y} * img.width + x);
    return {p[0], p[1], p[2]};
}

// Widens each 5-bit level to 8 bits by repeating its top bits below: 0 stays 0, 10 becomes 82, 31
// becomes 255. Bit 15 has no influence.
std::array<uint8_t, 3> expand(uint16_t w)
{
    auto l = [](unsigned v) { return static_cast<uint8_t>(v << 3 | v >> 2); };
    return {l(w & 31), l(w >> 5 & 31), l(w >> 10 & 31)};
}

using rgb = std::array<uint8_t, 3>;

// ---- uploads ----

TEST(VramUpload, WrapsAtBothEdgesAndSaysSo)
{
    fixture f;
    // 4 x 2 words at 1022,511: columns 1022, 1023, 0, 1 of rows 511 and 0.
    f.add_bytes(2, {}, {}, {1022, 511, 4, 2}, le_words({1, 2, 3, 4, 5, 6, 7, 8}));
    vram v;
    vram_compose_result r = vram_compose(v, f.tims[0]);
    EXPECT_FALSE(r.clut);
    EXPECT_EQ(r.pixels.words_missing, 0u);
    const std::tuple<uint32_t, uint32_t, uint16_t> at[] = {
        {1022, 511, 1},
        {1023, 511, 2},
        {0,    511, 3},
        {1,    511, 4},
        {1022, 0,   5},
        {1023, 0,   6},
        {0,    0,   7},
        {1,    0,   8},
    };
    for (auto [x, y, w] : at)
        EXPECT_EQ(v.words[y * VRAM_W + x], w) << x << "," << y;
    // The eight words written are all nonzero, so this count proves that nothing else was touched.
    EXPECT_EQ(std::count(v.words.begin(), v.words.end(), uint16_t{0}), VRAM_WORDS - 8);

    // A block inside VRAM, touching the last word, lands there alone.
    fixture g;
    g.add_bytes(2, {}, {}, {1023, 511, 1, 1}, le_words({9}));
    vram w;
    vram_compose(w, g.tims[0]);
    EXPECT_EQ(w.at(1023, 511), 9);
    EXPECT_EQ(std::count(w.words.begin(), w.words.end(), uint16_t{0}), VRAM_WORDS - 1);
}

TEST(VramUpload, ClutFirstThenPixelsWordForWordAndShortDataWritesOnlyWholeWords)
{
    vram v;
    // A background that is not 0, so that a word the upload skipped differs from one it wrote as
    // zero.
    v.words.assign(VRAM_WORDS, 0xBEEF);
    fixture f;
    // The CLUT's last word lies under the pixels: the pixels, uploaded second, win.
    // The pixel data is 5 bytes of a 2 x 2 block: two words, the odd byte dropped.
    f.add_bytes(0, vram_rect{10, 20, 3, 1}, le_words({0x1111, 0x2222, 0x3333}), {12, 20, 2, 2},
                {0x44, 0x44, 0x55, 0x55, 0x66});
    vram_compose_result r = vram_compose(v, f.tims[0]);
    ASSERT_TRUE(r.clut);
    EXPECT_EQ(r.clut->words_missing, 0u);
    // Four words were wanted, and five bytes hold two whole ones.
    EXPECT_EQ(r.pixels.words_missing, 2u);
    EXPECT_EQ(v.at(10, 20), 0x1111);
    EXPECT_EQ(v.at(11, 20), 0x2222);
    EXPECT_EQ(v.at(12, 20), 0x4444);
    EXPECT_EQ(v.at(13, 20), 0x5555);
    EXPECT_EQ(v.at(12, 21), 0xBEEF); // not in the data: VRAM keeps what it held
    EXPECT_EQ(v.at(13, 21), 0xBEEF);

    // A 24-bit block is its bytes as little-endian words: R0 G0 B0 R1 -> 0xG0R0, 0xR1B0.
    fixture g;
    g.add_bytes(3, {}, {}, {0, 0, 2, 1}, {0x10, 0x20, 0x30, 0x40});
    vram_compose(v, g.tims[0]);
    EXPECT_EQ(v.at(0, 0), 0x2010);
    EXPECT_EQ(v.at(1, 0), 0x4030);
}

TEST(VramUpload, PiecesOfAWrappedRectangle)
{
    struct row {
        const char* name;
        uint32_t x, y, w, h;
        std::vector<vram_rect> pieces;
    };
    // The pieces are compared in order: the part at the start, then the part wrapped to the left
    // edge, then the same two for the rows wrapped to the top. At x 1000 a width of 30 splits into
    // 24 + 6. A start past the edge is reduced first, 1030 to 6 and 520 to 8. A width of 2000 is
    // cut to 1024, giving 924 + 100, so that no word is covered twice.
    const row rows[] = {
        {"inside",              10,   20,  30,   40, {{10, 20, 30, 40}}                },
        {"empty",               10,   20,  0,    4,  {}                                },
        {"right",               1000, 0,   30,   2,  {{1000, 0, 24, 2}, {0, 0, 6, 2}}  },
        {"bottom",              0,    500, 4,    20, {{0, 500, 4, 12}, {0, 0, 4, 8}}   },
        {"corner",
         1020,                        510,
         8,                                      4,
         {{1020, 510, 4, 2}, {0, 510, 4, 2}, {1020, 0, 4, 2}, {0, 0, 4, 2}}            },
        {"start past the edge", 1030, 520, 2,    2,  {{6, 8, 2, 2}}                    },
        {"wider than VRAM",     100,  0,   2000, 1,  {{100, 0, 924, 1}, {0, 0, 100, 1}}},
    };
    for (const row& r : rows)
        EXPECT_EQ(vram_pieces(r.x, r.y, r.w, r.h), r.pieces) << r.name;
}

// ---- the layout check ----

struct placed {
    uint32_t mode;
    std::optional<vram_rect> clut;
    vram_rect px;
    uint32_t clut_seed = 0; // the same seed gives the same CLUT words
};

TEST(VramCheck, OneRowPerProblem)
{
    // This CLUT and the page below are the blameless blocks that rows reuse, so that the problem
    // under test comes from the other values.
    const vram_rect clut16{0, 480, 16, 1};
    const vram_rect page{640, 0, 16, 64};
    vram_check_options none;
    // Two buffers, the second below the first: a file at 0,300 hits it, while one at x 320 is just
    // beside.
    vram_check_options fb_stack{
        vram_framebuffer{320,                    240, vram_fb_layout::stack},
        {                     }
    };
    // Here the second buffer lies to the right, so x 400 is taken and y 240 is free.
    vram_check_options fb_side{
        vram_framebuffer{320,                   240, vram_fb_layout::side},
        {                    }
    };
    // One buffer, whose last word is 319,239; the file placed there touches it with that one word.
    vram_check_options fb_single{
        vram_framebuffer{320,                     240, vram_fb_layout::single},
        {                      }
    };
    // Two areas, so that the check has to look beyond the first. The second ends before x 576 and
    // y 320.
    vram_check_options reserved{
        {                  },
        { {900, 0, 10, 10}, {512, 256, 64, 64}}
    };
    struct row {
        const char* name;
        std::vector<placed> files;
        vram_check_options opt;
        std::vector<uint32_t> problems; // one per file
    };
    // Texture pages start at multiples of 64 words and span 64, 128 or 256 words at 4, 8 or 15
    // bits. So a 4-bit block 48 words into its page fits with 16 words and fails with 17; the
    // 8-bit one at x 100 ends at 200, past 64 + 128 = 192; the 15-bit one at x 65 ends at 321,
    // past 320. Vertically, 250 + 6 just reaches 256 and 250 + 7 crosses it. A shared CLUT needs
    // the same place and the same words; with other words it is an overlap.
    const row rows[] = {
        {"clean",
         {{0, clut16, page}, {1, vram_rect{0, 481, 256, 1}, {704, 0, 64, 64}}},
         none,                                                                                                               {0, 0}                                     },
        {"overlap of two files",
         {{2, {}, {0, 0, 10, 10}}, {2, {}, {9, 9, 10, 10}}},
         none,                                                                                                               {VRAM_OVERLAP, VRAM_OVERLAP}               },
        {"files side by side",                          {{2, {}, {0, 0, 10, 10}}, {2, {}, {10, 0, 10, 10}}},      none,      {0, 0}                                     },
        {"CLUT over its own pixels",                    {{0, vram_rect{640, 10, 16, 1}, page}},                   none,      {VRAM_OVERLAP}                             },
        {"shared CLUT",                                 {{0, clut16, page, 7}, {0, clut16, {656, 0, 16, 64}, 7}}, none,      {0, 0}                                     },
        {"same place, other words",
         {{0, clut16, page, 7}, {0, clut16, {656, 0, 16, 64}, 8}},
         none,                                                                                                               {VRAM_OVERLAP, VRAM_OVERLAP}               },
        {"clut-x",                                      {{0, vram_rect{8, 480, 16, 1}, page}},                    none,      {VRAM_CLUT_X}                              },
        {"4-bit page edge",                             {{0, clut16, {640 + 48, 0, 16, 64}}},                     none,      {0}                                        },
        {"tpage-x 4-bit",                               {{0, clut16, {640 + 48, 0, 17, 64}}},                     none,      {VRAM_TPAGE_X}                             },
        {"8-bit page edge",                             {{1, vram_rect{0, 481, 256, 1}, {64, 0, 128, 8}}},        none,      {0}                                        },
        {"tpage-x 8-bit",                               {{1, vram_rect{0, 481, 256, 1}, {100, 0, 100, 8}}},       none,      {VRAM_TPAGE_X}                             },
        {"15-bit page edge",                            {{2, {}, {0, 0, 256, 8}}},                                none,      {0}                                        },
        {"tpage-x 15-bit",                              {{2, {}, {65, 0, 256, 8}}},                               none,      {VRAM_TPAGE_X}                             },
        {"24-bit is no texture",                        {{3, {}, {65, 250, 600, 12}}},                            none,      {0}                                        },
        {"tpage-y",                                     {{2, {}, {0, 250, 8, 7}}},                                none,      {VRAM_TPAGE_Y}                             },
        {"y 256 reached, not crossed",                  {{2, {}, {0, 250, 8, 6}}},                                none,      {0}                                        },
        {"outside",                                     {{3, {}, {1000, 0, 48, 4}}},                              none,      {VRAM_OUTSIDE}                             },
        {"outside CLUT",                                {{0, vram_rect{1040, 480, 16, 1}, page}},                 none,      {VRAM_OUTSIDE}                             },
        {"outside, and over another file once wrapped",
         {{3, {}, {1000, 0, 48, 4}}, {2, {}, {20, 2, 8, 8}}},
         none,                                                                                                               {VRAM_OUTSIDE | VRAM_OVERLAP, VRAM_OVERLAP}},
        {"framebuffer stack",                           {{2, {}, {0, 300, 8, 8}}},                                fb_stack,  {VRAM_FRAMEBUFFER}                         },
        {"beside the stack",                            {{2, {}, {320, 0, 8, 8}}},                                fb_stack,  {0}                                        },
        {"framebuffer side",                            {{2, {}, {400, 0, 8, 8}}},                                fb_side,   {VRAM_FRAMEBUFFER}                         },
        {"below the side buffers",                      {{2, {}, {0, 240, 8, 8}}},                                fb_side,   {0}                                        },
        {"framebuffer single",                          {{2, {}, {319, 239, 8, 8}}},                              fb_single, {VRAM_FRAMEBUFFER}                         },
        {"below the single buffer",                     {{2, {}, {0, 300, 8, 8}}},                                fb_single, {0}                                        },
        {"CLUT in a frame buffer",
         {{0, vram_rect{0, 0, 16, 1}, page}},
         fb_single,                                                                                                          {VRAM_FRAMEBUFFER}                         },
        {"reserved, second area",                       {{2, {}, {570, 300, 8, 8}}},                              reserved,  {VRAM_RESERVED}                            },
        {"beside the reserved areas",                   {{2, {}, {576, 256, 8, 8}}},                              reserved,  {0}                                        },
        {"reserved, reached by wrapping",
         {{3, {}, {1020, 0, 1000, 4}}},
         reserved,                                                                                                           {VRAM_OUTSIDE | VRAM_RESERVED}             },
    };
    for (const row& r : rows) {
        fixture f;
        for (const placed& s : r.files)
            f.add(s.mode, s.clut, s.px, s.clut_seed);
        vram_report rep = vram_check(f.tims, r.opt);
        ASSERT_EQ(rep.files.size(), r.problems.size()) << r.name;
        uint32_t total = 0;
        for (size_t i = 0; i < r.problems.size(); i++) {
            EXPECT_EQ(rep.files[i].problems, r.problems[i]) << r.name << ", file " << i;
            // The report's total counts problem bits, not files: a file that is both outside and
            // overlapping adds 2.
            total += static_cast<uint32_t>(__builtin_popcount(r.problems[i]));
        }
        EXPECT_EQ(rep.problems, total) << r.name;
        // Sharing is no problem but is still reported, on both files, each naming the other.
        if (std::string(r.name) == "shared CLUT") {
            ASSERT_EQ(rep.files[0].shared.size(), 1u);
            EXPECT_EQ(rep.files[0].shared[0].with, 1u);
            EXPECT_EQ(rep.files[0].shared[0].rect, clut16);
            ASSERT_EQ(rep.files[1].shared.size(), 1u);
            EXPECT_EQ(rep.files[1].shared[0].with, 0u);
        } else {
            EXPECT_TRUE(rep.files[0].shared.empty()) << r.name;
        }
    }
}

TEST(VramCheck, TexturePageAndClutId)
{
    struct row {
        uint32_t mode;
        std::optional<vram_rect> clut;
        vram_rect px;
        std::optional<uint16_t> tpage, clutid;
    };
    // The page number is x / 64 in the low four bits, y / 256 in bit 4 and the depth from bit 7:
    // 320,256 at 8 bits gives 5 | 16 | 128. The CLUT number is y << 6 | x / 16, so 48,481 gives
    // 481 << 6 | 3. A 24-bit block has no page, and a file without a CLUT has no CLUT number. The
    // last row's CLUT is misaligned, yet its number is given, with x rounded down to 63.
    const row rows[] = {
        {0, vram_rect{0, 480, 16, 1},    {640, 0, 16, 64},   10,                   480 << 6     },
        {1, vram_rect{48, 481, 256, 1},  {320, 256, 64, 64}, 5 | 1 << 4 | 1 << 7,  481 << 6 | 3 },
        {2, {},                          {1023, 511, 1, 1},  15 | 1 << 4 | 2 << 7, {}           },
        {3, {},                          {0, 0, 10, 10},     {},                   {}           },
        {0, vram_rect{1023, 511, 16, 1}, {0, 0, 1, 1},       0,                    511 << 6 | 63}, // clut-x too
    };
    for (size_t i = 0; i < std::size(rows); i++) {
        fixture f;
        f.add(rows[i].mode, rows[i].clut, rows[i].px);
        vram_report rep = vram_check(f.tims, {});
        EXPECT_EQ(rep.files[0].tpage, rows[i].tpage) << "row " << i;
        EXPECT_EQ(rep.files[0].clutid, rows[i].clutid) << "row " << i;
    }
}

TEST(VramCheck, EachOverlapListedWithItsBlocksAndRectangleOnBothFiles)
{
    fixture f;
    f.add(2, {}, {0, 0, 100, 100});                       // file 0
    f.add(0, vram_rect{48, 50, 16, 1}, {90, 90, 20, 20}); // file 1: both blocks over file 0
    f.add(2, {}, {1020, 510, 8, 4});                      // file 2: wraps onto file 0
    vram_report rep = vram_check(f.tims, {});
    using w = vram_which;
    // The order is part of the expectation: by the other file, and its CLUT before its pixels.
    // File 2 starts 4 words before the right edge and 2 rows before the bottom, so the piece that
    // lands on file 0 is 4 x 2 at 0,0.
    const std::vector<std::tuple<w, size_t, w, vram_rect>> want0 = {
        {w::pixels, 1, w::clut,   {48, 50, 16, 1} },
        {w::pixels, 1, w::pixels, {90, 90, 10, 10}},
        {w::pixels, 2, w::pixels, {0, 0, 4, 2}    },
    };
    // Flattens a file's overlaps to tuples, which compare and print without operators of their
    // own.
    auto got = [&](size_t file) {
        std::vector<std::tuple<w, size_t, w, vram_rect>> out;
        for (const vram_overlap& o : rep.files[file].overlaps)
            out.emplace_back(o.block, o.with, o.with_block, o.rect);
        return out;
    };
    EXPECT_EQ(got(0), want0);
    // The same rectangles as seen from file 1, with the two block names changed over.
    const std::vector<std::tuple<w, size_t, w, vram_rect>> want1 = {
        {w::clut,   0, w::pixels, {48, 50, 16, 1} },
        {w::pixels, 0, w::pixels, {90, 90, 10, 10}},
    };
    EXPECT_EQ(got(1), want1);
    EXPECT_EQ(got(2), (std::vector<std::tuple<w, size_t, w, vram_rect>>{
                          {w::pixels, 0, w::pixels, {0, 0, 4, 2}}
    }));
    EXPECT_EQ(vram_which_name(w::pixels), std::string("pixels"));
    EXPECT_EQ(vram_which_name(w::clut), std::string("clut"));
    // 10000 + 20 x 20 - the 10 x 10 shared (the CLUT lies inside file 0) + the 32 wrapped words
    // less the 8 at 0,0 file 0 holds.
    EXPECT_EQ(rep.words_used, 10000u + 400 - 100 + 32 - 8);
    EXPECT_EQ(rep.words_free, VRAM_WORDS - rep.words_used);
    // Starting at row 510 with 4 rows, file 2 leaves VRAM and crosses a page edge as well. The
    // total below is thus 1 + 1 + 3.
    EXPECT_EQ(rep.files[2].problems, VRAM_OVERLAP | VRAM_OUTSIDE | VRAM_TPAGE_Y);
    EXPECT_EQ(rep.problems, 5u);
}

// Every pair of pieces tried against every other, to check the cells miss and repeat nothing:
// three blocks over one spot (each pair listed, not only the last block there), big blocks
// across many cells, wrapped ones.
TEST(VramCheck, OverlapsMatchEveryPairTried)
{
    fixture f;
    uint32_t seed = 99;
    // A generator with a fixed seed, so each run tests the same layout. The low 8 bits are dropped
    // because in this kind of generator they repeat soonest; the result is in 0..n - 1.
    auto next = [&](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    for (int i = 0; i < 3; i++)
        f.add(2, {}, {130, 70, 20, 20});
    // No CLUT seed is passed, so the CLUTs hold different words and none can count as shared
    // instead of overlapping.
    for (int i = 0; i < 60; i++) {
        // About one block in four may be up to 300 words or rows in size, enough to cross many
        // cells; the others stay at 40 or less.
        uint32_t big = next(4) == 0 ? 300 : 40;
        std::optional<vram_rect> clut;
        // About half the files get a CLUT. Positions go up to 1099 and 519, so some start beyond
        // the edges and have to be wrapped.
        if (next(2))
            clut = vram_rect{next(1100), next(520), 16, 1};
        uint32_t mode = next(2); // drawn before the rectangle, whatever the compiler's order
        // Draws inside braces are made from left to right by the rules of the language, unlike the
        // arguments of a call.
        f.add(mode, clut, {next(1100), next(560), 1 + next(big), 1 + next(big)});
    }
    vram_report rep = vram_check(f.tims, {});

    // Key of one overlap: file and block, the other file and block, then the rectangle. A block is
    // 1 for the CLUT and 0 for the pixels.
    std::set<std::tuple<size_t, int, size_t, int, uint32_t, uint32_t, uint32_t, uint32_t>> want,
        got;
    // One byte per VRAM word, set where any block lies, so that a word covered twice is counted
    // once.
    std::vector<uint8_t> used(VRAM_WORDS);
    struct pc {
        size_t file;
        int block;
        vram_rect r;
    };
    std::vector<pc> all;
    for (size_t i = 0; i < f.tims.size(); i++) {
        const vram_tim& t = f.tims[i];
        for (int b = 0; b < 2; b++) {
            if (b == 1 && !t.clut)
                continue;
            const vram_block& k = b ? *t.clut : t.pixels;
            // The rectangles are wrapped by the same function as in the check; its own results are
            // tested separately above.
            for (const vram_rect& p : vram_pieces(k.x, k.y, k.w_units, k.h)) {
                all.push_back({i, b, p});
                for (uint32_t y = p.y; y < p.y + p.h; y++)
                    for (uint32_t x = p.x; x < p.x + p.w_units; x++)
                        used[y * VRAM_W + x] = 1;
            }
        }
    }
    // Ordered pairs, so an overlap of two files enters once from each side. In the condition
    // below, a CLUT against its own pixels passes, since 1 equals 1 + 0, while the reverse (0
    // against 2) and two pieces of one block (0 against 1, 1 against 2) are left out.
    for (size_t a = 0; a < all.size(); a++)
        for (size_t b = 0; b < all.size(); b++) {
            // Within a file only the CLUT's side of its overlap with the pixels is listed.
            if (a == b || (all[a].file == all[b].file && all[a].block != 1 + all[b].block))
                continue;
            if (auto s = vram_intersect(all[a].r, all[b].r))
                want.insert({all[a].file, all[a].block, all[b].file, all[b].block, s->x, s->y,
                             s->w_units, s->h});
        }
    // Counts the entries as listed, since the set would swallow a repeated one.
    size_t listed = 0;
    for (size_t i = 0; i < rep.files.size(); i++)
        for (const vram_overlap& o : rep.files[i].overlaps) {
            got.insert({i, o.block == vram_which::clut, o.with, o.with_block == vram_which::clut,
                        o.rect.x, o.rect.y, o.rect.w_units, o.rect.h});
            listed++;
        }
    // Without this, a generator that gave no overlaps would let the comparison pass with nothing
    // compared.
    EXPECT_GE(want.size(), 20u); // the layout does overlap
    for (const auto& t : want)
        if (!got.count(t))
            ADD_FAILURE() << "missed " << std::get<0>(t) << " " << std::get<2>(t) << " at "
                          << std::get<4>(t) << "," << std::get<5>(t);
    for (const auto& t : got)
        if (!want.count(t))
            ADD_FAILURE() << "extra " << std::get<0>(t) << " " << std::get<2>(t) << " at "
                          << std::get<4>(t) << "," << std::get<5>(t);
    EXPECT_EQ(listed, got.size()); // none twice
    EXPECT_EQ(rep.words_used,
              static_cast<uint32_t>(std::count(used.begin(), used.end(), uint8_t{1})));
    // The three at one spot: file 0 lists both others there.
    EXPECT_EQ(std::count_if(rep.files[0].overlaps.begin(), rep.files[0].overlaps.end(),
                            [](const vram_overlap& o) {
                                return o.with <= 2 && o.rect == vram_rect{130, 70, 20, 20};
                            }),
              2);
}

// ---- views ----

TEST(VramView, WordsAllLevelsEachChannelAndBit15Ignored)
{
    vram v;
    // Word x of row 0: red x, green 31 - x, blue x ^ 21, all 32 levels; row 1 the same with STP.
    for (uint32_t x = 0; x < 32; x++) {
        // x ^ 21 runs through the 32 levels too and never equals x, so red and blue exchanged
        // would show.
        v.words[x] = rgb15(x, 31 - x, x ^ 21);
        v.words[VRAM_W + x] = static_cast<uint16_t>(v.words[x] | 0x8000);
    }
    vram_rgb img = vram_view_words(v);
    ASSERT_EQ(img.width, 1024u);
    ASSERT_EQ(img.height, 512u);
    for (uint32_t x = 0; x < 32; x++) {
        auto l = [](unsigned c) { return static_cast<uint8_t>(c << 3 | c >> 2); };
        rgb want = {l(x), l(31 - x), l(x ^ 21)};
        EXPECT_EQ(pixel(img, x, 0), want) << x;
        EXPECT_EQ(pixel(img, x, 1), want) << x;
    }
    // At x 31 red is 31, green 0 and blue 31 ^ 21 = 10, worked out by hand as a check on the
    // formula above.
    EXPECT_EQ(pixel(img, 31, 0), (rgb{255, 0, 10 << 3 | 10 >> 2}));
    EXPECT_EQ(pixel(img, 1023, 511), (rgb{0, 0, 0}));
}

// Three words that all differ, at 100,7: 0x4321 0x8765 0xA9CB, and a CLUT of 256 words at
// 0,300 whose entry i is rgb15(i & 31, (i >> 3) & 31, 31 - (i & 31)).
vram depth_fixture()
{
    vram v;
    v.words[7 * VRAM_W + 100] = 0x4321;
    v.words[7 * VRAM_W + 101] = 0x8765;
    v.words[7 * VRAM_W + 102] = 0xA9CB;
    for (uint32_t i = 0; i < 256; i++)
        v.words[300 * VRAM_W + i] = rgb15(i & 31, (i >> 3) & 31, 31 - (i & 31));
    return v;
}

TEST(VramView, FourBitLowNibbleLeftThroughGreyAndThroughAClut)
{
    vram v = depth_fixture();
    const vram_rect region{100, 7, 3, 1};
    vram_rgb grey = vram_view_depth(v, 4, region, {});
    ASSERT_EQ(grey.width, 12u);
    ASSERT_EQ(grey.height, 1u);
    // Within a word the lowest nibble is leftmost: 4321h gives 1, 2, 3, 4 and A9CBh gives B, C, 9,
    // A.
    const unsigned order[12] = {1, 2, 3, 4, 5, 6, 7, 8, 0xB, 0xC, 9, 0xA};
    // The point is where the CLUT starts; the index is added to its x.
    vram_rgb pal = vram_view_depth(v, 4, region, vram_point{0, 300});
    for (uint32_t p = 0; p < 12; p++) {
        // Grey spreads 0..15 over 0..255, 17 to a step.
        uint8_t g = static_cast<uint8_t>(order[p] * 255 / 15);
        EXPECT_EQ(pixel(grey, p, 0), (rgb{g, g, g})) << p;
        EXPECT_EQ(pixel(pal, p, 0), expand(v.at(order[p], 300))) << p;
    }
    // The ramp's ends and the whole width.
    EXPECT_EQ(pixel(vram_view_depth(v, 4, {0, 0, 1, 1}, {}), 0, 0), (rgb{0, 0, 0}));
    // Four pixels to a word: 1024 words give 4096 columns.
    vram_rgb whole = vram_view_depth(v, 4, {0, 0, VRAM_W, VRAM_H}, {});
    EXPECT_EQ(whole.width, 4096u);
    EXPECT_EQ(whole.height, 512u);
    // Column 411 is the fourth nibble of word 102, and 10 * 17 = 170.
    EXPECT_EQ(pixel(whole, 4 * 102 + 3, 7), (rgb{170, 170, 170})); // the last nibble, 0xA
}

TEST(VramView, EightBitBytesInOrderThroughGreyAndThroughAClut)
{
    vram v = depth_fixture();
    const vram_rect region{100, 7, 3, 1};
    vram_rgb grey = vram_view_depth(v, 8, region, {});
    ASSERT_EQ(grey.width, 6u);
    // The low byte comes first, so A9CBh gives CBh and then A9h.
    const unsigned order[6] = {0x21, 0x43, 0x65, 0x87, 0xCB, 0xA9};
    vram_rgb pal = vram_view_depth(v, 8, region, vram_point{0, 300});
    for (uint32_t p = 0; p < 6; p++) {
        // At this depth the grey level is the byte itself, with no scaling.
        uint8_t g = static_cast<uint8_t>(order[p]);
        EXPECT_EQ(pixel(grey, p, 0), (rgb{g, g, g})) << p;
        EXPECT_EQ(pixel(pal, p, 0), expand(v.at(order[p], 300))) << p;
    }
    EXPECT_EQ(vram_view_depth(v, 8, {0, 0, VRAM_W, VRAM_H}, {}).width, 2048u);
}

TEST(VramView, TwentyFourBitBytesRgbInWordOrderLeftoverDropped)
{
    vram v = depth_fixture();
    // Bytes 21 43 65 87 CB A9: pixels (21,43,65) (87,CB,A9).
    vram_rgb img = vram_view_depth(v, 24, {100, 7, 3, 1}, vram_point{0, 300});
    // Three words are six bytes, hence two pixels. A CLUT point was passed, but direct colours do
    // not use it.
    ASSERT_EQ(img.width, 2u);
    EXPECT_EQ(pixel(img, 0, 0), (rgb{0x21, 0x43, 0x65}));
    EXPECT_EQ(pixel(img, 1, 0), (rgb{0x87, 0xCB, 0xA9}));
    // Two words hold one pixel and a byte left over.
    EXPECT_EQ(vram_view_depth(v, 24, {100, 7, 2, 1}, {}).width, 1u);
    // 2048 bytes a row make 682 pixels, with 2 bytes left over.
    EXPECT_EQ(vram_view_depth(v, 24, {0, 0, VRAM_W, VRAM_H}, {}).width, 682u);
    // A region reaching past VRAM is cut to it; another depth gives nothing.
    vram_rgb cut = vram_view_depth(v, 8, {1000, 500, 100, 100}, {});
    // 24 words remain to the right of x 1000, at two pixels each, and 12 rows remain below y 500.
    EXPECT_EQ(cut.width, 48u);
    EXPECT_EQ(cut.height, 12u);
    EXPECT_TRUE(vram_view_depth(v, 16, {0, 0, 4, 4}, {}).rgb.empty());
}

TEST(VramView, TimsEachThroughItsOwnClutAtItsPixelBlock)
{
    fixture f;
    // 4-bit, 2 words x 1 row = 8 pixels 0..7 (bytes 10 32 54 76), two palettes of 16 words.
    std::vector<uint16_t> pal4;
    // Red rises and green falls, so all 32 entries differ. The second palette is the CLUT block's
    // second row, at y 481.
    for (uint32_t i = 0; i < 32; i++)
        pal4.push_back(rgb15(i, 31 - i, 3));
    f.add_bytes(0, vram_rect{0, 480, 16, 2}, le_words(pal4), {10, 5, 2, 1},
                {0x10, 0x32, 0x54, 0x76});
    // 8-bit, 2 words = pixels 9, 8, 7, 6; a palette of 256 words.
    std::vector<uint16_t> pal8;
    for (uint32_t i = 0; i < 256; i++)
        pal8.push_back(rgb15(i & 31, i >> 3, 7));
    f.add_bytes(1, vram_rect{0, 490, 256, 1}, le_words(pal8), {20, 5, 2, 1}, {9, 8, 7, 6});
    // 15-bit: the words themselves.
    f.add_bytes(2, {}, {}, {30, 5, 2, 1},
                le_words({rgb15(1, 2, 3), static_cast<uint16_t>(rgb15(4, 5, 6) | 0x8000)}));
    // 24-bit, 3 words = 2 pixels: columns 0, 1, 2 show pixels 0, 0, 1.
    f.add_bytes(3, {}, {}, {40, 5, 3, 1}, {1, 2, 3, 4, 5, 6});

    // Just the 4-bit file has a palette 1, so the second pass shows both a change of palette and a
    // palette that is missing.
    for (uint32_t palette : {0u, 1u}) {
        // The view is made from the files' own data; no VRAM has been composed here.
        vram_rgb img = vram_view_tims(f.tims, palette);
        ASSERT_EQ(img.width, 1024u);
        // Column u of the 4-bit block is pixel 4u: indexes 0 and 4.
        EXPECT_EQ(pixel(img, 10, 5), expand(pal4[16 * palette + 0])) << palette;
        // In the second pass this is entry 16 + 4 = 20 of the CLUT.
        EXPECT_EQ(pixel(img, 11, 5), expand(pal4[16 * palette + 4])) << palette;
        // Column u of the 8-bit block is pixel 2u: indexes 9 and 7 (palette 1 is not there:
        // black).
        EXPECT_EQ(pixel(img, 20, 5), palette ? rgb{} : expand(pal8[9])) << palette;
        EXPECT_EQ(pixel(img, 21, 5), palette ? rgb{} : expand(pal8[7])) << palette;
        EXPECT_EQ(pixel(img, 30, 5), expand(rgb15(1, 2, 3)));
        // The stored word has bit 15 set, which must not change the colour.
        EXPECT_EQ(pixel(img, 31, 5), expand(rgb15(4, 5, 6)));
        EXPECT_EQ(pixel(img, 40, 5), (rgb{1, 2, 3}));
        EXPECT_EQ(pixel(img, 41, 5), (rgb{1, 2, 3}));
        EXPECT_EQ(pixel(img, 42, 5), (rgb{4, 5, 6}));
        // CLUT blocks as words; the rest black.
        EXPECT_EQ(pixel(img, 3, 481), expand(pal4[16 + 3]));
        EXPECT_EQ(pixel(img, 200, 490), expand(pal8[200]));
        // The first column right of a two-word block: a picture drawn at its full pixel width
        // would spill over here.
        EXPECT_EQ(pixel(img, 12, 5), (rgb{}));
        EXPECT_EQ(pixel(img, 43, 5), (rgb{}));
        EXPECT_EQ(pixel(img, 0, 0), (rgb{}));
    }
}

TEST(VramView, GridLinesAndOutlinesScaledToTheView)
{
    // One colour for each kind of line: grey for page edges, green for pixel blocks, magenta for
    // CLUTs, red for reserved areas, yellow for the frame buffer.
    const rgb page{128, 128, 128}, green{0, 255, 0}, magenta{255, 0, 255}, red{255, 0, 0},
        yellow{255, 255, 0};
    fixture f;
    f.add(0, vram_rect{16, 300, 16, 1}, {200, 100, 10, 20});
    vram_check_options opt{
        vram_framebuffer{100,                     50, vram_fb_layout::single},
        {{600, 400, 20, 20}}
    };
    vram_grid g = vram_grid_of(f.tims, opt);
    // Left blank, so any colour in the image must come from the grid.
    vram v;

    vram_rgb words = vram_view_words(v);
    // The rectangle is the part of VRAM the image shows, and the depth gives its columns per word;
    // both must match the view that made the image.
    vram_draw_grid(words, {0, 0, VRAM_W, VRAM_H}, 16, g);
    EXPECT_EQ(pixel(words, 64, 3), page);
    EXPECT_EQ(pixel(words, 3, 256), page);
    EXPECT_EQ(pixel(words, 63, 3), (rgb{}));
    EXPECT_EQ(pixel(words, 200, 110), green);   // left edge
    // Edges lie inside the block: 200 + 10 - 1 = 209, and the bottom row is 100 + 20 - 1 = 119.
    EXPECT_EQ(pixel(words, 209, 110), green);   // right edge
    EXPECT_EQ(pixel(words, 205, 119), green);   // bottom edge
    EXPECT_EQ(pixel(words, 205, 110), (rgb{})); // inside
    // A CLUT one row high is nothing but outline, so a point in its middle is coloured as well.
    EXPECT_EQ(pixel(words, 20, 300), magenta);
    EXPECT_EQ(pixel(words, 99, 10), yellow);
    EXPECT_EQ(pixel(words, 610, 419), red);

    // The 4-bit view of 128 words from x 128: 4 columns a word.
    vram_rgb four = vram_view_depth(v, 4, {128, 0, 128, 512}, {});
    vram_draw_grid(four, {128, 0, 128, 512}, 4, g);
    EXPECT_EQ(pixel(four, 0, 5), page);             // word 128
    EXPECT_EQ(pixel(four, 256, 5), page);           // word 192
    // Word 200 is 72 words into the region, so its first column is 288.
    EXPECT_EQ(pixel(four, 4 * 72, 110), green);     // word 200
    EXPECT_EQ(pixel(four, 4 * 82 - 1, 110), green); // the last column of word 209
    EXPECT_EQ(pixel(four, 4 * 82, 110), (rgb{}));
    // The 24-bit view: 2 columns per 3 words.
    vram_rgb full = vram_view_depth(v, 24, {0, 0, VRAM_W, VRAM_H}, {});
    vram_draw_grid(full, {0, 0, VRAM_W, VRAM_H}, 24, g);
    // 64 * 2 / 3 rounds down to 42, and 200 * 2 / 3 to 133.
    EXPECT_EQ(pixel(full, 42, 5), page);     // word 64
    EXPECT_EQ(pixel(full, 133, 110), green); // word 200

    // A wrapped block is outlined on each piece.
    fixture w;
    w.add(2, {}, {1020, 0, 8, 4});
    vram_rgb wrapped = vram_view_words(v);
    vram_draw_grid(wrapped, {0, 0, VRAM_W, VRAM_H}, 16, vram_grid_of(w.tims, {}));
    // The left edge of the piece at x 1020, and below it the right edge of the piece wrapped to x
    // 0..3.
    EXPECT_EQ(pixel(wrapped, 1020, 2), green);
    EXPECT_EQ(pixel(wrapped, 3, 2), green);
}

// ---- dump and extract ----

vram random_vram(uint32_t seed)
{
    // Fills VRAM from a seed, so that a failing word is the same one in each run.
    vram v;
    for (uint16_t& w : v.words) {
        seed = seed * 1103515245u + 12345u;
        w = static_cast<uint16_t>(seed >> 12);
    }
    return v;
}

TEST(VramDump, RoundTripLittleEndianRowByRowOnlyTheExactLengthAndThePicture)
{
    vram v = random_vram(5);
    v.words[0] = 0x1234;
    v.words[VRAM_W] = 0xABCD; // the first word of row 1
    std::vector<uint8_t> d = vram_dump(v);
    ASSERT_EQ(d.size(), 1048576u);
    EXPECT_EQ(d[0], 0x34);
    EXPECT_EQ(d[1], 0x12);
    // A row is 1024 words, so row 1 starts at byte 2048.
    EXPECT_EQ(d[2048], 0xCD);
    EXPECT_EQ(d[2049], 0xAB);
    vram back;
    ASSERT_TRUE(vram_load_dump(back, d.data(), d.size()));
    EXPECT_EQ(back.words, v.words);
    EXPECT_EQ(vram_dump(back), d);
    // Stays blank through the refused loads that follow; the count at the end shows that a refusal
    // writes nothing.
    vram untouched;
    EXPECT_FALSE(vram_load_dump(untouched, d.data(), d.size() - 1));
    EXPECT_FALSE(vram_load_dump(untouched, d.data(), 0));

    // The words view read back as a picture: every word, STP cleared.
    vram from_png;
    ASSERT_TRUE(vram_load_rgb(from_png, vram_view_words(v)));
    // Widening a level to 8 bits keeps the original in the top five, so colours return exactly. An
    // RGB picture has no room for bit 15, hence the mask.
    for (uint32_t i = 0; i < VRAM_WORDS; i++)
        ASSERT_EQ(from_png.words[i], v.words[i] & 0x7fff) << i;
    vram_rgb small{1024, 511, std::vector<uint8_t>(3 * 1024 * 511)};
    EXPECT_FALSE(vram_load_rgb(untouched, small));
    EXPECT_EQ(std::count(untouched.words.begin(), untouched.words.end(), uint16_t{0}), VRAM_WORDS);
}

// The extract read back through the header record and vram_tim_of, as the tool reads a TIM.
TEST(VramExtract, ThenComposeGivesTheSameWords)
{
    const vram v = random_vram(11);
    struct row {
        unsigned bpp;
        std::optional<vram_point> clut;
        vram_rect rect;
        uint32_t mode, width_px;
    };
    // Pixel widths follow from the words: 64 * 4 = 256, 160 * 2 = 320, and 2048 bytes / 3 = 682.
    // Both CLUTs end exactly at the right edge, 1008 + 16 and 768 + 256. The first one lies inside
    // the pixel rectangle, which does no harm here because both blocks are copies of the same VRAM
    // words.
    const row rows[] = {
        {4,  vram_point{1008, 511}, {960, 256, 64, 256}, 0, 256},
        {4,  {},                    {0, 0, 1, 1},        0, 4  },
        {8,  vram_point{768, 500},  {320, 0, 160, 200},  1, 320},
        {16, {},                    {1023, 0, 1, 512},   2, 1  },
        {24, {},                    {0, 0, 1024, 512},   3, 682},
    };
    for (const row& r : rows) {
        std::vector<uint8_t> bytes;
        std::string why;
        ASSERT_TRUE(vram_extract(v, r.rect, r.bpp, r.clut, bytes, why)) << r.bpp << ": " << why;
        tim_record rec = tim_describe(bytes.data(), bytes.size());
        EXPECT_EQ(rec.problems, 0u) << r.bpp;
        EXPECT_EQ(rec.id, 0x10);
        EXPECT_EQ(rec.flag, r.mode | (r.clut ? 8u : 0u)) << r.bpp;
        EXPECT_EQ(rec.width, r.width_px) << r.bpp;
        EXPECT_EQ(rec.height, r.rect.h) << r.bpp;
        EXPECT_EQ(rec.clut.has_value(), r.clut.has_value()) << r.bpp;
        if (r.clut) {
            EXPECT_EQ(rec.clut->x, r.clut->x);
            EXPECT_EQ(rec.clut->y, r.clut->y);
            EXPECT_EQ(rec.clut->w, r.bpp == 4 ? 16 : 256);
            EXPECT_EQ(rec.clut->h, 1);
        }
        // 8 bytes of file header, 12 of header for each block, and 2 for each word. The first row
        // comes to 8 + 12 + 32 + 12 + 32768 = 32832.
        EXPECT_EQ(bytes.size(), 8 + (r.clut ? 12 + 2 * (r.bpp == 4 ? 16 : 256) : 0) + 12 +
                                    2 * size_t{r.rect.w_units} * r.rect.h);
        vram back;
        // Composed onto blank VRAM, so the words compared below can come from nowhere but the
        // extracted file.
        vram_compose(back, vram_tim_of(rec, bytes));
        for (uint32_t y = r.rect.y; y < r.rect.y + r.rect.h; y++)
            for (uint32_t x = r.rect.x; x < r.rect.x + r.rect.w_units; x++)
                ASSERT_EQ(back.at(x, y), v.at(x, y)) << r.bpp << " at " << x << "," << y;
        if (r.clut) {
            for (uint32_t e = 0; e < (r.bpp == 4 ? 16u : 256u); e++)
                ASSERT_EQ(back.at(r.clut->x + e, r.clut->y), v.at(r.clut->x + e, r.clut->y));
        }
    }
}

TEST(VramExtract, RefusesWhatNoTimCanHold)
{
    const vram v;
    struct row {
        const char* name;
        vram_rect rect;
        unsigned bpp;
        std::optional<vram_point> clut;
    };
    // The sizes miss by one where they can: 1000 + 25 and 769 + 256 are 1025, and 500 + 13 is 513.
    // Depth 15 is refused because direct colour is asked for as 16.
    const row rows[] = {
        {"depth 15",            {0, 0, 4, 4},     15, {}                },
        {"empty",               {0, 0, 0, 4},     16, {}                },
        {"past the right edge", {1000, 0, 25, 4}, 16, {}                },
        {"past the bottom",     {0, 500, 4, 13},  16, {}                },
        {"start outside",       {1024, 0, 1, 1},  16, {}                },
        {"CLUT at 16-bit",      {0, 0, 4, 4},     16, vram_point{0, 0}  },
        {"CLUT past its row",   {0, 0, 4, 4},     8,  vram_point{769, 0}},
        {"CLUT below VRAM",     {0, 0, 4, 4},     4,  vram_point{0, 512}},
    };
    for (const row& r : rows) {
        std::vector<uint8_t> bytes;
        std::string why;
        EXPECT_FALSE(vram_extract(v, r.rect, r.bpp, r.clut, bytes, why)) << r.name;
        // A refusal has to give its reason, since that text is what a caller can show.
        EXPECT_FALSE(why.empty()) << r.name;
    }
    std::vector<uint8_t> bytes;
    std::string why;
    // The counterpart of x 769 above: 768 + 256 = 1024 ends at the edge and is accepted.
    EXPECT_TRUE(vram_extract(v, {0, 0, 4, 4}, 8, vram_point{768, 0}, bytes, why)) << why;
}

// The matcher at the edges: a block wrapped in place, found elsewhere up to the right edge but
// never across it, a whole row, and palettes of a CLUT that ends inside its last palette or is
// cut short.
TEST(VramMatch, EdgesRowsAndPalettes)
{
    struct row {
        const char* name;
        uint32_t x, y, w, h;  // the block's header
        int32_t put_x, put_y; // where its words are written (wrapped), or -1
        vram_match_kind kind;
        // Holds a place for a moved block alone; one found in place is where its header says.
        std::optional<vram_point> at;
    };
    // Three words at x 1021 end exactly at the edge and are found. At 1022 the third wraps to
    // column 0, and a search elsewhere does not follow it, so the block is absent. At the header's
    // own position wrapping is followed, as the first row shows.
    const row rows[] = {
        {"wrapped in place",            1020, 7,   8,    2, 1020, 7,   vram_match_kind::in_place, std::nullopt       },
        {"moved to the right edge",     10,   9,   3,    2, 1021, 40,  vram_match_kind::moved,
         vram_point{1021, 40}                                                                                        },
        {"never across the right edge", 10,   9,   3,    2, 1022, 50,  vram_match_kind::absent,
         std::nullopt                                                                                                },
        {"a whole row in place",        0,    100, 1024, 1, 0,    100, vram_match_kind::in_place, std::nullopt       },
        {"a whole row moved",           0,    100, 1024, 1, 0,    101, vram_match_kind::moved,    vram_point{0, 101} },
        {"one word moved",              5,    5,   1,    1, 77,   300, vram_match_kind::moved,    vram_point{77, 300}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        vram v;
        uint32_t seed = 99;
        for (uint16_t& w : v.words) {
            seed = seed * 1103515245u + 12345u;
            w = static_cast<uint16_t>(seed >> 16);
        }
        std::vector<uint8_t> data(2 * size_t{r.w} * r.h);
        for (size_t i = 0; i < data.size(); i++)
            data[i] = static_cast<uint8_t>(i * 37 + 11);
        // The block's first word nowhere else, so a one-word block has one place to be found.
        for (uint16_t& w : v.words)
            if (w == (data[0] | data[1] << 8))
                w ^= 1;
        // Comes after the noise and the clearing of chance matches, which would otherwise
        // overwrite or alter the block.
        if (r.put_x >= 0)
            vram_put(v, {static_cast<uint16_t>(r.put_x), static_cast<uint16_t>(r.put_y),
                         static_cast<uint16_t>(r.w), static_cast<uint16_t>(r.h), data.data(),
                         data.size()});
        vram_tim t;
        t.mode = 2;
        t.pixels = {static_cast<uint16_t>(r.x),
                    static_cast<uint16_t>(r.y),
                    static_cast<uint16_t>(r.w),
                    static_cast<uint16_t>(r.h),
                    data.data(),
                    data.size()};
        // Built once VRAM has its final contents, so that the lookup knows the block just put
        // there.
        vram_index ix(v);
        vram_match m = vram_match_tim(ix, t);
        EXPECT_EQ(m.kind, r.kind) << vram_match_name(m.kind);
        EXPECT_EQ(m.at.has_value(), r.at.has_value());
        if (m.at && r.at) {
            EXPECT_EQ(m.at->x, r.at->x);
            EXPECT_EQ(m.at->y, r.at->y);
        }
        EXPECT_EQ(m.words, uint64_t{r.w} * r.h);
    }

    // A 4-bit CLUT of 20 words: palette 0 (16 words) and palette 1 (its 4); the second cut short
    // by the file is never vouched for.
    vram v;
    // 40 bytes are the 20 CLUT words. The pixels are zeros, so they match blank VRAM at 640,0
    // without being put there.
    std::vector<uint8_t> clut(40), pix(8, 0);
    for (size_t i = 0; i < clut.size(); i++)
        clut[i] = static_cast<uint8_t>(i + 1);
    vram_put(v, {0, 480, 20, 1, clut.data(), clut.size()});
    vram_tim t;
    t.mode = 0;
    t.clut = vram_block{0, 480, 20, 1, clut.data(), clut.size()};
    t.pixels = {640, 0, 2, 2, pix.data(), pix.size()};
    vram_index ix(v);
    vram_match m = vram_match_tim(ix, t);
    EXPECT_EQ(m.kind, vram_match_kind::in_place);
    // 20 words round up to two palettes of 16.
    EXPECT_EQ(m.palette_count, 2u);
    EXPECT_EQ(m.palettes, (std::vector<uint32_t>{0, 1}));
    // 38 bytes hold 19 words, so the last word of palette 1 is missing while palette 0 is still
    // complete.
    t.clut->len_bytes = 38;
    EXPECT_EQ(vram_match_tim(ix, t).palettes, (std::vector<uint32_t>{0}));
    // Alters word 3, inside palette 0. The index was built before this and still the answer
    // changes: palettes are compared with v as it stands at the time of the call, so v must stay
    // alive as long as ix is used.
    v.words[480 * VRAM_W + 3] ^= 1;
    EXPECT_TRUE(vram_match_tim(ix, t).palettes.empty());
    // No words held: absent, whatever VRAM holds.
    t.pixels.len_bytes = 1;
    EXPECT_EQ(vram_match_tim(ix, t).kind, vram_match_kind::absent);
}

} // namespace
