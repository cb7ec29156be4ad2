// VRAM composition, the layout check, the views and the extract. Every rectangle that reaches
// past the edge is split into the pieces it covers after wrapping, so the check, the pictures and
// the uploads agree on which words a block touches.
#include "vram.h"
#include "colour.h"
#include "writer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <tuple>

// Places TIM blocks into a 1024 x 512 word buffer, and reports and draws where they land.
// vram_tim_of builds the blocks; they point into the caller's bytes, so those must outlive later
// calls that read them. vram_put writes actual words, while vram_check works from header
// rectangles split by vram_pieces and reads data just to compare CLUTs. Pictures come either from
// the composed words or from each TIM's own data, and vram_draw_grid draws over a finished
// picture. vram_extract turns composed words back into a TIM. In this table, the index is the bit
// number in vram_problem.
const char* const VRAM_PROBLEM_NAMES[VRAM_PROBLEM_COUNT] = {
    "overlap", "clut-x", "tpage-x", "tpage-y", "outside", "framebuffer", "reserved", "truncated",
};

const char* vram_which_name(vram_which w)
{
    return w == vram_which::clut ? "clut" : "pixels";
}

namespace {

uint16_t load16(const uint8_t* p)
{
    return static_cast<uint16_t>(tim_le16(p));
}

// A VRAM word as RGB: it is the TIM's file word (red bits 0-4); the STP bit 15 is not a colour.
void word_rgb(uint16_t w, uint8_t* out)
{
    out[0] = tim_level8(tim_red5(w));
    out[1] = tim_level8(tim_green5(w));
    out[2] = tim_level8(tim_blue5(w));
}

// The words of w x h the block's data holds whole.
uint64_t words_present(const vram_block& b)
{
    // Widened before multiplying: two uint16_t values promote to int, and 65535 x 65535 does not
    // fit there.
    uint64_t area = uint64_t{b.w_units} * b.h;
    // Halving drops an odd last byte, so 7 bytes hold 3 words; bytes beyond the rectangle are not
    // counted.
    return std::min<uint64_t>(b.len_bytes / 2, area);
}

} // namespace

bool vram_load_dump(vram& v, const uint8_t* bytes, size_t len)
{
    if (len != VRAM_DUMP_BYTES)
        return false;
    // Writes in place without resizing, so v.words must already hold VRAM_WORDS entries, as a
    // default-built vram does.
    for (uint32_t i = 0; i < VRAM_WORDS; i++)
        v.words[i] = load16(bytes + 2 * size_t{i});
    return true;
}

bool vram_load_rgb(vram& v, const vram_rgb& img)
{
    // The vector's size is tested apart from width and height because the three are independent
    // fields, and the loop below indexes by VRAM_WORDS alone.
    if (img.width != VRAM_W || img.height != VRAM_H || img.rgb.size() != 3 * size_t{VRAM_WORDS})
        return false;
    for (uint32_t i = 0; i < VRAM_WORDS; i++) {
        const uint8_t* p = img.rgb.data() + 3 * size_t{i};
        v.words[i] = tim_entry(tim_level5(p[0]), tim_level5(p[1]), tim_level5(p[2]));
    }
    return true;
}

std::vector<uint8_t> vram_dump(const vram& v)
{
    std::vector<uint8_t> out(VRAM_DUMP_BYTES);
    for (uint32_t i = 0; i < VRAM_WORDS; i++) {
        // Low byte first, whatever the host's byte order: word 0x7C1F goes out as 1F 7C.
        out[2 * size_t{i}] = static_cast<uint8_t>(v.words[i]);
        out[2 * size_t{i} + 1] = static_cast<uint8_t>(v.words[i] >> 8);
    }
    return out;
}

vram_put_result vram_put(vram& v, const vram_block& b)
{
    vram_put_result r;
    uint64_t present = words_present(b);
    // words_present never exceeds the area, so this subtraction cannot wrap below zero.
    r.words_missing = uint64_t{b.w_units} * b.h - present;
    // Also covers a block with zero width or height. Past this point w_units is at least 1, so
    // present shrinks on each turn of the loop and it ends.
    if (present == 0)
        return r;
    const uint8_t* src = b.data;
    // Runs on the words left rather than on b.h; present is at most w x h, so row stays below the
    // block's height.
    for (uint64_t row = 0; present > 0; row++) {
        uint32_t y = vram_wrap_y(b.y + row);
        uint16_t* dst = v.words.data() + size_t{y} * VRAM_W;
        // The last row may be short: with 25 words at 10 a row, the turns write 10, 10 and 5.
        uint64_t n = std::min<uint64_t>(present, b.w_units);
        // Each word is wrapped separately, so a run from x 1020 goes on at column 0 of the same
        // row. In a block wider than 1024, the later words replace its own earlier ones.
        for (uint64_t u = 0; u < n; u++, src += 2)
            dst[vram_wrap_x(b.x + u)] = load16(src);
        present -= n;
    }
    return r;
}

vram_compose_result vram_compose(vram& v, const vram_tim& t)
{
    vram_compose_result r;
    // The CLUT goes first, so where the two blocks overlap the pixel words are what remains.
    // r.clut stays empty without a CLUT, which differs from a CLUT with no words missing.
    if (t.clut)
        r.clut = vram_put(v, *t.clut);
    r.pixels = vram_put(v, t.pixels);
    return r;
}

std::vector<vram_rect> vram_pieces(uint32_t x, uint32_t y, uint32_t w_units, uint32_t h)
{
    std::vector<vram_rect> out;
    // No empty piece is ever returned. vram_check relies on this when it computes r.y + r.h - 1,
    // which would wrap for a height of 0.
    if (w_units == 0 || h == 0)
        return out;
    // At most one turn of each axis: a wider block writes over its own first columns.
    uint32_t w = std::min(w_units, VRAM_W), hh = std::min(h, VRAM_H);
    // For x 1000, y 500, w 50, h 20, the first piece is 24 x 12 at (1000, 500). The rest is 26 x
    // 12 at (0, 500), 24 x 8 at (1000, 0) and 26 x 8 at (0, 0).
    uint32_t x0 = vram_wrap_x(x), y0 = vram_wrap_y(y);
    uint32_t wa = std::min(w, VRAM_W - x0), ha = std::min(hh, VRAM_H - y0);
    out.push_back({x0, y0, wa, ha});
    // Since w is at most VRAM_W, the part that wraps ends at or before x0, so the pieces never
    // share a word. The same holds for the rows below.
    if (wa < w)
        out.push_back({0, y0, w - wa, ha});
    if (ha < hh) {
        out.push_back({x0, 0, wa, hh - ha});
        if (wa < w)
            out.push_back({0, 0, w - wa, hh - ha});
    }
    return out;
}

std::optional<vram_rect> vram_intersect(const vram_rect& a, const vram_rect& b)
{
    // In 64 bits: a reserved area from the command line may end past 2^32.
    uint64_t x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    uint64_t x1 = std::min(uint64_t{a.x} + a.w_units, uint64_t{b.x} + b.w_units);
    uint64_t y1 = std::min(uint64_t{a.y} + a.h, uint64_t{b.y} + b.h);
    // The ends are exclusive, so rectangles that merely touch share nothing: columns 0-63 and
    // 64-127 give x0 = x1 = 64. An empty rectangle meets nothing for the same reason.
    if (x0 >= x1 || y0 >= y1)
        return std::nullopt;
    return vram_rect{static_cast<uint32_t>(x0), static_cast<uint32_t>(y0),
                     static_cast<uint32_t>(x1 - x0), static_cast<uint32_t>(y1 - y0)};
}

std::vector<vram_rect> vram_framebuffer_rects(const vram_framebuffer& fb)
{
    std::vector<vram_rect> out;
    // Buffers are cut at the edge, not wrapped like a TIM's blocks. One wholly outside is left
    // out: with a stack of height 512 the second buffer would start at row 512, so just the first
    // is listed.
    auto add = [&](uint32_t x, uint32_t y) {
        if (auto r = vram_intersect({x, y, fb.w_units, fb.h}, {0, 0, VRAM_W, VRAM_H}))
            out.push_back(*r);
    };
    add(0, 0);
    if (fb.layout == vram_fb_layout::stack)
        add(0, fb.h);
    else if (fb.layout == vram_fb_layout::side)
        add(fb.w_units, 0);
    return out;
}

namespace {

// One wrapped piece of one block, as the check handles it.
struct piece {
    vram_rect r;
    // Index into the list of TIMs, and so into rep.files as well.
    uint32_t file;
    vram_which block;
};

// Cells of 64 x 64 words: a block meets only the pieces registered in the cells it touches.
constexpr uint32_t CELL = 64;
// 16 x 8 cells. CELL has to divide both sizes, or words at the far edges would belong to no cell.
constexpr uint32_t CELLS_X = VRAM_W / CELL, CELLS_Y = VRAM_H / CELL;

// Reads the optional CLUT without a test, so the caller must know that the TIM has one before
// asking for it.
const vram_block& block_of(const vram_tim& t, vram_which w)
{
    return w == vram_which::clut ? *t.clut : t.pixels;
}

// Two CLUTs with the same header rectangle whose data writes the same words there.
bool same_clut(const vram_block& a, const vram_block& b)
{
    if (a.x != b.x || a.y != b.y || a.w_units != b.w_units || a.h != b.h)
        return false;
    // Comparing the counts first keeps memcmp within both blocks when one of them is short.
    uint64_t n = words_present(a);
    if (n != words_present(b))
        return false;
    // With no words on either side the CLUTs count as equal, and memcmp is not called on data that
    // may be null.
    return n == 0 || std::memcmp(a.data, b.data, 2 * n) == 0;
}

bool meets_any(const std::vector<vram_rect>& pieces, const std::vector<vram_rect>& areas)
{
    for (const vram_rect& p : pieces)
        for (const vram_rect& a : areas)
            if (vram_intersect(p, a))
                return true;
    return false;
}

} // namespace

vram_report vram_check(const std::vector<vram_tim>& tims, const vram_check_options& opt)
{
    vram_report rep;
    // Sized before the loops because an overlap is recorded in both files' entries, in no fixed
    // order.
    rep.files.resize(tims.size());
    std::vector<piece> pieces;
    // One byte per word, set and never added to, so a word covered by several blocks is counted
    // once.
    std::vector<uint8_t> used(VRAM_WORDS);
    std::vector<vram_rect> fbs;
    if (opt.fb)
        fbs = vram_framebuffer_rects(*opt.fb);

    for (uint32_t i = 0; i < tims.size(); i++) {
        const vram_tim& t = tims[i];
        vram_file_check& fc = rep.files[i];
        const vram_block& px = t.pixels;
        uint32_t x = vram_wrap_x(px.x), y = vram_wrap_y(px.y);
        // Texture pages are 256 pixels across: 64, 128 or 256 words at 4, 8 and 15 bits.
        if (t.mode <= 2) {
            fc.tpage = tim_tpage(t.mode, x, y);
            uint32_t page_w = tim_tpage_w_units(t.mode);
            // A page can start at each multiple of 64, so the texture is measured from the one at
            // or before x. At x 70 with w 60 this gives 6 + 60 = 66: too wide for a 64-word page,
            // but fine for one of 128.
            if (x % 64 + uint32_t{px.w_units} > page_w)
                fc.problems |= VRAM_TPAGE_X;
            // Pages are 256 rows high: y 250 with h 10 ends at 260 and is flagged, while h 6 just
            // fits.
            if (y % 256 + uint32_t{px.h} > 256)
                fc.problems |= VRAM_TPAGE_Y;
        }
        if (t.truncated)
            fc.problems |= VRAM_TRUNCATED;
        if (t.clut) {
            const vram_block& c = *t.clut;
            uint32_t cx = vram_wrap_x(c.x), cy = vram_wrap_y(c.y);
            fc.clutid = tim_clutid(cx, cy);
            // The id drops the low four bits of x, so a CLUT at x 24 gets the id of one at x 16.
            // The id is stored even when this flag is set.
            if (cx % 16 != 0)
                fc.problems |= VRAM_CLUT_X;
        }
        // The CLUT's pieces must be pushed before the pixels' pieces: the pair loop below takes
        // the earlier piece of two from one file to be the CLUT.
        for (vram_which w : {vram_which::clut, vram_which::pixels}) {
            if (w == vram_which::clut && !t.clut)
                continue;
            const vram_block& b = block_of(t, w);
            // Tests the header's position before wrapping: x 1000 with w 24 ends exactly at the
            // edge and passes, while x 1024 is flagged even though it wraps to column 0.
            if (uint32_t{b.x} + b.w_units > VRAM_W || uint32_t{b.y} + b.h > VRAM_H)
                fc.problems |= VRAM_OUTSIDE;
            std::vector<vram_rect> ps = vram_pieces(b.x, b.y, b.w_units, b.h);
            if (meets_any(ps, fbs))
                fc.problems |= VRAM_FRAMEBUFFER;
            if (meets_any(ps, opt.reserved))
                fc.problems |= VRAM_RESERVED;
            for (const vram_rect& p : ps) {
                pieces.push_back({p, i, w});
                // Marks the whole claimed rectangle, including words a short file does not hold. A
                // piece lies inside VRAM, so a run cannot spill into the next row.
                for (uint32_t row = p.y; row < p.y + p.h; row++)
                    std::memset(used.data() + size_t{row} * VRAM_W + p.x, 1, p.w_units);
            }
        }
    }

    // Every pair of pieces sharing a cell is tried there; a pair's shared rectangle is kept only
    // in the cell holding its top-left word, so each is listed once.
    std::vector<std::vector<uint32_t>> cells(CELLS_X * CELLS_Y);
    for (uint32_t k = 0; k < pieces.size(); k++) {
        const vram_rect& r = pieces[k].r;
        // The last covered word picks the last cell: x 60 with w 4 ends at 63 and stays in cell 0,
        // while w 5 reaches cell 1. Cells receive piece numbers in rising order.
        for (uint32_t cy = r.y / CELL; cy <= (r.y + r.h - 1) / CELL; cy++)
            for (uint32_t cx = r.x / CELL; cx <= (r.x + r.w_units - 1) / CELL; cx++)
                cells[cy * CELLS_X + cx].push_back(k);
    }
    for (uint32_t c = 0; c < cells.size(); c++) {
        const std::vector<uint32_t>& in = cells[c];
        for (size_t a = 0; a < in.size(); a++) {
            const piece& pa = pieces[in[a]];
            for (size_t b = a + 1; b < in.size(); b++) {
                const piece& pb = pieces[in[b]];
                if (pa.file == pb.file && pa.block == pb.block)
                    continue; // pieces of one block never share a word
                std::optional<vram_rect> s = vram_intersect(pa.r, pb.r);
                // Cells are numbered row by row: a shared rectangle starting at x 130, y 70
                // belongs to cell 1 x 16 + 2 = 18. Both pieces cover that word, so both are
                // registered there and the pair cannot be missed.
                if (!s || (s->y / CELL) * CELLS_X + s->x / CELL != c)
                    continue;
                // Identical CLUTs from two files are noted on both sides but kept out of overlaps,
                // so they do not raise VRAM_OVERLAP.
                if (pa.file != pb.file && pa.block == vram_which::clut &&
                    pb.block == vram_which::clut &&
                    same_clut(*tims[pa.file].clut, *tims[pb.file].clut)) {
                    rep.files[pa.file].shared.push_back({pb.file, *s});
                    rep.files[pb.file].shared.push_back({pa.file, *s});
                    continue;
                }
                // A file's CLUT over its own pixels is listed once, as the CLUT's.
                if (pa.file == pb.file) {
                    // pa has the lower piece number, and a file's CLUT pieces are numbered before
                    // its pixel pieces, so pa is the CLUT here.
                    rep.files[pa.file].overlaps.push_back(
                        {vram_which::clut, pa.file, vram_which::pixels, *s});
                    continue;
                }
                // Each file gets the pair from its own side, with the block roles swapped. Blocks
                // that wrap can share several rectangles, and each of those is a separate entry.
                rep.files[pa.file].overlaps.push_back({pa.block, pb.file, pb.block, *s});
                rep.files[pb.file].overlaps.push_back({pb.block, pa.file, pa.block, *s});
            }
        }
    }

    for (vram_file_check& fc : rep.files) {
        // Pairs were found cell by cell, so they are put in a stable order here. No two entries
        // tie: the pieces of one block are disjoint, so two rectangles shared by the same pair of
        // blocks start at different words.
        auto key = [](const vram_overlap& o) {
            return std::tuple(o.with, o.rect.y, o.rect.x, o.block, o.with_block);
        };
        std::sort(fc.overlaps.begin(), fc.overlaps.end(),
                  [&](const vram_overlap& a, const vram_overlap& b) { return key(a) < key(b); });
        std::sort(fc.shared.begin(), fc.shared.end(),
                  [](const vram_shared& a, const vram_shared& b) {
                      return std::tuple(a.with, a.rect.y, a.rect.x) <
                             std::tuple(b.with, b.rect.y, b.rect.x);
                  });
        if (!fc.overlaps.empty())
            fc.problems |= VRAM_OVERLAP;
        // Counted after the overlap bit is settled. A file with ten overlaps and a misplaced CLUT
        // adds 2, not 11.
        rep.problems += static_cast<uint32_t>(std::popcount(fc.problems));
    }
    rep.words_used = static_cast<uint32_t>(std::count(used.begin(), used.end(), uint8_t{1}));
    rep.words_free = VRAM_WORDS - rep.words_used;
    return rep;
}

vram_rgb vram_view_words(const vram& v)
{
    vram_rgb img{VRAM_W, VRAM_H, std::vector<uint8_t>(size_t{VRAM_WORDS} * 3)};
    for (uint32_t i = 0; i < VRAM_WORDS; i++)
        word_rgb(v.words[i], img.rgb.data() + 3 * size_t{i});
    return img;
}

namespace {

// A grey ramp for palette pictures without a palette: i * 255 / 15 (4-bit) or i (8-bit).
uint8_t grey(uint32_t index, uint32_t entries)
{
    // Entry 7 of 16 becomes 7 x 255 / 15 = 119, and entry 15 reaches 255.
    return static_cast<uint8_t>(entries == 16 ? index * 255 / 15 : index);
}

// Draws the block's stored words as colours, each at its wrapped place.
void draw_words(vram_rgb& img, const vram_block& b)
{
    uint64_t present = words_present(b);
    // A block of zero width has no words present, so the remainder and division by w_units are not
    // reached with 0. With 10 words a row, word 25 goes to column 5 of row 2.
    for (uint64_t k = 0; k < present; k++) {
        uint32_t x = vram_wrap_x(b.x + k % b.w_units);
        uint32_t y = vram_wrap_y(b.y + k / b.w_units);
        word_rgb(load16(b.data + 2 * k), img.rgb.data() + 3 * (size_t{y} * VRAM_W + x));
    }
}

} // namespace

vram_rgb vram_view_tims(const std::vector<vram_tim>& tims, uint32_t palette)
{
    vram_rgb img{VRAM_W, VRAM_H, std::vector<uint8_t>(size_t{VRAM_WORDS} * 3)};
    for (const vram_tim& t : tims) {
        if (t.clut)
            draw_words(img, *t.clut);
        const vram_block& b = t.pixels;
        if (t.mode > 3) {
            draw_words(img, b); // modes 4-7 decode nothing: their words are all there is
            continue;
        }
        // At 15 bits the stored words are already colours, so no palette is needed.
        if (t.mode == 2) {
            draw_words(img, b);
            continue;
        }
        // The palette as RGB; entries the CLUT data does not hold stay black.
        uint32_t entries = tim_palette_size(t.mode);
        std::array<uint8_t, 256 * 3> pal{};
        // Modes 0, 1 and 3 get this far; the test on mode keeps 24-bit pictures from building a
        // palette they do not use.
        for (uint32_t e = 0; e < entries && t.mode <= 1; e++) {
            if (!t.clut) {
                pal[3 * e] = pal[3 * e + 1] = pal[3 * e + 2] = grey(e, entries);
                continue;
            }
            // Palettes are counted straight through the CLUT's data, not by its rows: palette 2 of
            // 16 entries, entry 3, is word 35 at byte 70. The 64-bit arithmetic keeps a large
            // palette number from wrapping back into the data.
            uint64_t at = 2 * (uint64_t{palette} * entries + e);
            if (at + 2 <= t.clut->len_bytes)
                word_rgb(load16(t.clut->data + at), pal.data() + 3 * e);
        }
        uint64_t row_bytes = 2 * uint64_t{b.w_units};
        // Rounds up so that a partial last row is still drawn: 25 bytes at 10 a row give 3 rows. A
        // zero width is caught before the division.
        uint64_t rows =
            row_bytes ? std::min<uint64_t>(b.h, (b.len_bytes + row_bytes - 1) / row_bytes) : 0;
        for (uint64_t r = 0; r < rows; r++) {
            const uint8_t* row = b.data + r * row_bytes;
            // r is below rows, so r * row_bytes is less than len_bytes and the subtraction cannot
            // wrap. In the example of 25 bytes, the last row has 5.
            uint64_t have = std::min<uint64_t>(row_bytes, b.len_bytes - r * row_bytes);
            uint32_t y = vram_wrap_y(b.y + r);
            for (uint64_t u = 0; u < b.w_units; u++) {
                uint8_t* out = img.rgb.data() + 3 * (size_t{y} * VRAM_W + vram_wrap_x(b.x + u));
                if (t.mode == 3) {
                    // The inner division must round down before the multiplication by 3. Columns 0
                    // to 5 show pixels 0, 0, 1, 2, 2 and 3.
                    uint64_t at = 3 * (2 * u / 3); // pixel floor(2u / 3), 3 bytes each
                    // Later columns need bytes at least as far along, so the row can stop here. A
                    // pixel cut off by the end of the row is not drawn.
                    if (at + 3 > have)
                        break;
                    std::memcpy(out, row + at, 3);
                    continue;
                }
                // Pixel 4u (4-bit) is the low nibble of byte 2u; pixel 2u (8-bit) is byte 2u.
                if (2 * u + 1 > have)
                    break;
                uint8_t byte = row[2 * u];
                uint32_t index = t.mode == 0 ? byte & 15u : byte;
                std::memcpy(out, pal.data() + 3 * index, 3);
            }
        }
    }
    return img;
}

vram_rgb vram_view_depth(const vram& v, unsigned bpp, const vram_rect& region,
                         const std::optional<vram_point>& clut)
{
    vram_rgb img;
    if (bpp != 4 && bpp != 8 && bpp != 24)
        return img;
    // A region wholly outside VRAM becomes an empty rectangle, and the function then returns
    // before any pixel is read.
    vram_rect rg = vram_intersect(region, {0, 0, VRAM_W, VRAM_H}).value_or(vram_rect{});
    img.width = static_cast<uint32_t>(tim_width_px(tim_mode_of_bpp(bpp), rg.w_units));
    img.height = rg.h;
    img.rgb.resize(size_t{img.width} * img.height * 3);
    // Also reached by a 24-bit region one word wide, as its 2 bytes hold no whole pixel.
    if (img.rgb.empty())
        return img;
    uint8_t* out = img.rgb.data();

    if (bpp == 24) {
        // The row's words as bytes, then 3 bytes a pixel; the bytes left over are dropped.
        for (uint32_t y = rg.y; y < rg.y + rg.h; y++) {
            const uint16_t* src = v.words.data() + size_t{y} * VRAM_W + rg.x;
            for (uint32_t p = 0; p < img.width; p++, out += 3) {
                for (uint32_t k = 0; k < 3; k++) {
                    uint32_t byte = 3 * p + k;
                    // An even byte is the low half of its word and an odd one the high half. Pixel
                    // 1 is bytes 3, 4 and 5: the high half of word 1, then both halves of word 2.
                    out[k] = static_cast<uint8_t>(src[byte / 2] >> (8 * (byte & 1)));
                }
            }
        }
        return img;
    }

    const uint32_t entries = tim_palette_size(tim_mode_of_bpp(bpp));
    std::array<uint8_t, 256 * 3> pal{};
    // The second limit keeps the index inside pal whatever size is returned.
    for (uint32_t e = 0; e < entries && e < 256; e++) {
        if (clut)
            word_rgb(v.at(clut->x + e, clut->y), pal.data() + 3 * e);
        else
            pal[3 * e] = pal[3 * e + 1] = pal[3 * e + 2] = grey(e, entries);
    }
    // One byte gives two 4-bit pixels (the low nibble left) or one 8-bit pixel: a table of the
    // RGB bytes each byte value turns into.
    const uint32_t px_per_byte = bpp == 4 ? 2 : 1;
    std::vector<uint8_t> lut(256 * 3 * size_t{px_per_byte});
    for (uint32_t b = 0; b < 256; b++) {
        uint8_t* d = lut.data() + b * 3 * px_per_byte;
        if (bpp == 4) {
            // Byte 0x21 becomes the colour of entry 1 followed by that of entry 2.
            std::memcpy(d, pal.data() + 3 * tim_pixel4(static_cast<uint8_t>(b), 0), 3);
            std::memcpy(d + 3, pal.data() + 3 * tim_pixel4(static_cast<uint8_t>(b), 1), 3);
        } else {
            std::memcpy(d, pal.data() + 3 * b, 3);
        }
    }
    const size_t step = 3 * size_t{px_per_byte};
    for (uint32_t y = rg.y; y < rg.y + rg.h; y++) {
        const uint16_t* src = v.words.data() + size_t{y} * VRAM_W + rg.x;
        for (uint32_t u = 0; u < rg.w_units; u++) {
            // The low byte is the left half of the word. Each word gives 4 pixels at 4 bits or 2
            // at 8 bits, which adds up to exactly the picture's width, so out runs on from row to
            // row without a gap.
            std::memcpy(out, lut.data() + (src[u] & 0xff) * step, step);
            std::memcpy(out + step, lut.data() + (src[u] >> 8) * step, step);
            out += 2 * step;
        }
    }
    return img;
}

vram_grid vram_grid_of(const std::vector<vram_tim>& tims, const vram_check_options& opt)
{
    vram_grid g;
    for (const vram_tim& t : tims) {
        // Rectangles are copied without wrapping, since vram_draw_grid splits them itself.
        if (t.clut)
            g.cluts.push_back({t.clut->x, t.clut->y, t.clut->w_units, t.clut->h});
        g.pixels.push_back({t.pixels.x, t.pixels.y, t.pixels.w_units, t.pixels.h});
    }
    g.reserved = opt.reserved;
    if (opt.fb)
        g.framebuffers = vram_framebuffer_rects(*opt.fb);
    return g;
}

namespace {

struct canvas {
    vram_rgb& img;
    vram_rect region;
    uint32_t num, den; // picture columns per word: 4/1, 2/1, 1/1 or 2/3

    int64_t col(uint32_t x) const
    {
        // Multiplying before dividing keeps the fraction: at 24 bits, word 4 of the region starts
        // at 8 / 3 = column 2. The difference is signed so that an x left of the region does not
        // become a huge column.
        return (int64_t{x} - region.x) * num / den;
    }
    int64_t row(uint32_t y) const
    {
        return int64_t{y} - region.y;
    }
    void dot(int64_t c, int64_t r, const uint8_t* rgb)
    {
        if (c < 0 || r < 0 || c >= img.width || r >= img.height)
            return;
        std::memcpy(img.rgb.data() + 3 * (size_t(r) * img.width + size_t(c)), rgb, 3);
    }
    void hline(int64_t c0, int64_t c1, int64_t r, const uint8_t* rgb)
    {
        if (r < 0 || r >= img.height)
            return;
        // Clipping the ends first means a long line costs no more than its visible part.
        for (int64_t c = std::max<int64_t>(c0, 0); c <= std::min<int64_t>(c1, img.width - 1); c++)
            dot(c, r, rgb);
    }
    void vline(int64_t c, int64_t r0, int64_t r1, const uint8_t* rgb)
    {
        if (c < 0 || c >= img.width)
            return;
        for (int64_t r = std::max<int64_t>(r0, 0); r <= std::min<int64_t>(r1, img.height - 1); r++)
            dot(c, r, rgb);
    }
    // The outline of a rectangle inside VRAM: its first and last columns and rows.
    void outline(const vram_rect& p, const uint8_t* rgb)
    {
        // The last column is the one before the next word's first: at 4 bits, words 10 to 14 span
        // columns 40 to 59. At 24 bits a single word at 0 would end at column -1, so the end is
        // raised to c0.
        int64_t c0 = col(p.x), c1 = std::max(col(p.x + p.w_units) - 1, c0);
        int64_t r0 = row(p.y), r1 = row(p.y + p.h - 1);
        hline(c0, c1, r0, rgb);
        hline(c0, c1, r1, rgb);
        vline(c0, r0, r1, rgb);
        vline(c1, r0, r1, rgb);
    }
};

constexpr uint8_t GRID_PAGE[3] = {128, 128, 128};
constexpr uint8_t GRID_RESERVED[3] = {255, 0, 0};
constexpr uint8_t GRID_FRAMEBUFFER[3] = {255, 255, 0};
constexpr uint8_t GRID_PIXELS[3] = {0, 255, 0};
constexpr uint8_t GRID_CLUT[3] = {255, 0, 255};

} // namespace

void vram_draw_grid(vram_rgb& img, const vram_rect& region, unsigned bpp, const vram_grid& g)
{
    canvas cv{img, region, bpp == 4 ? 4u : bpp == 8 || bpp == 24 ? 2u : 1u, bpp == 24 ? 3u : 1u};
    // Rows are not scaled at any depth, so one picture row is one VRAM row.
    int64_t last_row = cv.row(region.y + region.h) - 1;
    for (uint32_t x = 0; x < VRAM_W; x += 64)
        if (x >= region.x && x < region.x + region.w_units)
            cv.vline(cv.col(x), 0, last_row, GRID_PAGE);
    if (256 >= region.y && 256 < region.y + region.h)
        cv.hline(0, int64_t{img.width} - 1, cv.row(256), GRID_PAGE);
    auto draw = [&](const std::vector<vram_rect>& rects, const uint8_t* rgb) {
        // Splitting also drops empty rectangles, which outline could not handle because it
        // subtracts 1 from the height.
        for (const vram_rect& r : rects)
            for (const vram_rect& p : vram_pieces(r.x, r.y, r.w_units, r.h))
                cv.outline(p, rgb);
    };
    // Later lines cover earlier ones, so where outlines coincide the CLUT's colour stays visible.
    draw(g.reserved, GRID_RESERVED);
    draw(g.framebuffers, GRID_FRAMEBUFFER);
    draw(g.pixels, GRID_PIXELS);
    draw(g.cluts, GRID_CLUT);
}

namespace {

// The words of a rectangle inside VRAM, row by row.
std::vector<uint16_t> words_of(const vram& v, const vram_rect& r)
{
    std::vector<uint16_t> out;
    out.reserve(size_t{r.w_units} * r.h);
    // There is no wrapping here: a rectangle past column 1023 would pick up the start of the next
    // row, so callers must check it first.
    for (uint32_t y = r.y; y < r.y + r.h; y++)
        out.insert(out.end(), v.words.begin() + size_t{y} * VRAM_W + r.x,
                   v.words.begin() + size_t{y} * VRAM_W + r.x + r.w_units);
    return out;
}

} // namespace

bool vram_extract(const vram& v, const vram_rect& rect, unsigned bpp,
                  const std::optional<vram_point>& clut, std::vector<uint8_t>& out,
                  std::string& why)
{
    if (bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24) {
        why = "the depth must be 4, 8, 16 or 24 bits";
        return false;
    }
    const uint32_t mode = tim_mode_of_bpp(bpp);
    // x and y are tested before they are subtracted, so the differences cannot wrap. Comparing w
    // with what is left, rather than adding x and w, also avoids overflow for very large values.
    if (rect.w_units == 0 || rect.h == 0 || rect.x >= VRAM_W || rect.y >= VRAM_H ||
        rect.w_units > VRAM_W - rect.x || rect.h > VRAM_H - rect.y) {
        why = "the rectangle must be inside the 1024 x 512 VRAM and not empty";
        return false;
    }
    std::optional<vram_rect> clut_rect;
    if (clut) {
        if (mode > 1) {
            why = "only 4-bit and 8-bit pictures have a CLUT";
            return false;
        }
        uint32_t entries = tim_palette_size(mode);
        // A 16-entry CLUT fits at x 1008 but not at 1009. It is refused there rather than wrapped,
        // although vram_view_depth would wrap it.
        if (clut->x >= VRAM_W || clut->y >= VRAM_H || entries > VRAM_W - clut->x) {
            why = "the CLUT's " + std::to_string(entries) + " words must fit in its VRAM row";
            return false;
        }
        clut_rect = vram_rect{clut->x, clut->y, entries, 1};
    }
    // The shared writer fills in both lengths as 12 + 2 x w x h.
    tim_image t;
    t.flags = mode | (clut_rect ? TIM_FLAG_CLUT : 0u);
    if (clut_rect) {
        // The checks above keep these values at 1024 or less, so narrowing to 16 bits loses
        // nothing.
        t.clut_dx = static_cast<uint16_t>(clut_rect->x);
        t.clut_dy = static_cast<uint16_t>(clut_rect->y);
        t.clut_w = static_cast<uint16_t>(clut_rect->w_units);
        t.clut_h = 1;
        t.clut = words_of(v, *clut_rect);
    }
    t.pic_dx = static_cast<uint16_t>(rect.x);
    t.pic_dy = static_cast<uint16_t>(rect.y);
    t.w_units = static_cast<uint16_t>(rect.w_units);
    t.h = static_cast<uint16_t>(rect.h);
    t.data = tim_pack15(words_of(v, rect));
    // out is replaced on success alone, and why is set on failure alone.
    out = tim_encode(t);
    return true;
}

vram_tim vram_tim_of(const tim_record& r, const std::vector<uint8_t>& bytes)
{
    auto blk = [&](const tim_block& b) {
        // A block whose data would start past the end is pulled back to it, giving a valid pointer
        // and a length of 0 instead of an address outside the vector.
        uint64_t at = std::min<uint64_t>(b.offset + TIM_BLOCK_HEADER_BYTES, bytes.size());
        uint64_t want = 2 * uint64_t{b.w} * b.h;
        return vram_block{b.x,
                          b.y,
                          b.w,
                          b.h,
                          bytes.data() + at,
                          static_cast<size_t>(std::min<uint64_t>(want, bytes.size() - at))};
    };
    vram_tim t;
    t.mode = r.mode;
    t.flag = r.flag;
    t.truncated = (r.problems & TIM_TRUNCATED) != 0;
    if (r.clut)
        t.clut = blk(*r.clut);
    t.pixels = blk(r.pixels);
    return t;
}

vram_tim vram_tim_of(const tim_picture& p, std::vector<uint8_t>* clut_bytes)
{
    const tim_record& r = p.rec;
    vram_tim t;
    t.mode = r.mode;
    t.flag = r.flag;
    t.truncated = (r.problems & TIM_TRUNCATED) != 0;
    if (r.clut) {
        const tim_block& c = *r.clut;
        // No more than the picture holds from the CLUT's words on.
        const uint64_t held = 2 * uint64_t{p.clut.size()} + 2 + TIM_BLOCK_HEADER_BYTES +
                              p.data.size() + p.after.size();
        // The first resize makes room for the smaller of the claimed and the held size, so a
        // header claiming a huge CLUT cannot force a huge allocation. The second trims the buffer
        // to the number of bytes tim_picture_stored returns.
        clut_bytes->resize(static_cast<size_t>(std::min<uint64_t>(2 * uint64_t{c.w} * c.h, held)));
        clut_bytes->resize(tim_picture_stored(p, c.offset + TIM_BLOCK_HEADER_BYTES,
                                              clut_bytes->size(), clut_bytes->data()));
        // The pointer is taken after both resizes, since a resize may move the buffer. Resizing
        // clut_bytes later can leave this block pointing at freed memory.
        t.clut = vram_block{c.x, c.y, c.w, c.h, clut_bytes->data(), clut_bytes->size()};
    }
    const tim_block& px = r.pixels;
    const bool kept = p.data_bytes == 2 * uint64_t{px.w} * px.h;
    // When the sizes differ, the length is 0: the rectangle still takes part in the layout check,
    // but the block uploads and draws no words.
    t.pixels = vram_block{px.x, px.y, px.w, px.h, p.data.data(), kept ? p.data.size() : 0};
    return t;
}
