// Texture-pack names through libxxhash's XXH3, and the picture with one palette as RGBA.
#include "texpack.h"

#include "colour.h"
#include "layout.h"

#include <xxhash.h>

namespace {

// Builds texture-pack names for a TIM by hashing its stored bytes with XXH3, and decodes its
// picture to RGBA. texpack_names gives the whole-block name first, then one 15-bit name or one
// name per palette. The clut_word and entries put in a palette's name are what texpack_rgba later
// needs to find its colours, so a name goes with the TIM it came from. Both check the pixel block
// through block_bytes before they read it; when it does not fit in len bytes, the result is an
// empty list or false.
std::string hex16(uint64_t v)
{
    static const char HEX[] = "0123456789ABCDEF";
    std::string s(16, '0');
    for (int i = 15; i >= 0; i--, v >>= 4)
        s[size_t(i)] = HEX[v & 15];
    return s;
}

// The first byte of a block's data (past its 12-byte header) and its bytes, when the TIM holds
// all of them.
bool block_bytes(size_t len, const tim_block& b, uint64_t* at, uint64_t* bytes)
{
    *at = b.offset + 12;
    *bytes = uint64_t{b.w} * b.h * 2;
    // The first test must come first: it keeps len - *at from wrapping below zero. A block that
    // ends exactly at len passes.
    return *at <= len && *bytes <= len - *at;
}

uint8_t alpha_of(uint32_t w)
{
    // 0x0000 gives 0, 0x8000 gives 255 (opaque black), 0x8001 gives 254, and 0x7FFF gives 255.
    if ((w & 0xFFFF) == 0)
        return 0;
    return (w & TIM_STP) && (w & 0x7FFF) ? 254 : 255;
}

void put_word(uint8_t* out, uint32_t w)
{
    out[0] = tim_level8(tim_red5(w));
    out[1] = tim_level8(tim_green5(w));
    out[2] = tim_level8(tim_blue5(w));
    out[3] = alpha_of(w);
}

} // namespace

std::vector<texpack_name> texpack_names(const uint8_t* tim, size_t len, const tim_record& r)
{
    std::vector<texpack_name> out;
    uint64_t px, px_bytes;
    if ((r.problems & TIM_TRUNCATED) || r.mode > 3 || !block_bytes(len, r.pixels, &px, &px_bytes) ||
        px_bytes == 0)
        return out;
    const uint8_t* pix = tim + px;
    const bool wraps = tim_outside_vram(r.pixels.x, r.pixels.y, r.pixels.w, r.pixels.h);
    const std::string wh = std::to_string(r.pixels.w) + "x" + std::to_string(r.pixels.h);

    texpack_name vw;
    XXH128_hash_t h128 = XXH3_128bits(pix, size_t(px_bytes));
    vw.name = "vram-write-" + hex16(h128.high64) + hex16(h128.low64);
    vw.png = r.mode == 2 && !wraps;
    vw.width = r.width, vw.height = r.height;
    vw.matches = !wraps;
    out.push_back(vw);

    const std::string s = hex16(XXH3_64bits(pix, size_t(px_bytes)));
    if (r.mode == 2) {
        texpack_name c;
        c.name = "texupload-C16-" + s + "-" + wh + "-0-0-" + wh;
        c.png = !wraps;
        c.width = r.width, c.height = r.height;
        c.matches = !wraps;
        out.push_back(c);
        return out;
    }
    // 24-bit pictures and those without a CLUT keep just the vram-write name pushed above.
    if (r.mode > 1 || !r.clut)
        return out;
    uint64_t cl, cl_bytes;
    if (!block_bytes(len, *r.clut, &cl, &cl_bytes))
        return out;
    const uint32_t per = tim_palette_size(r.mode);
    // A 16-bit unit holds four 4-bit or two 8-bit texels: a block 64 units wide is 256 or 128
    // texels.
    const uint32_t tw = r.mode == 0 ? 4u * r.pixels.w : 2u * r.pixels.w;
    const char* kind = r.mode == 0 ? "P4" : "P8";
    for (uint32_t row = 0; row < r.clut->h; row++) {
        for (uint32_t col = 0; col < r.clut->w; col += per) {
            // A row's last palette may be short: a 4-bit CLUT 40 wide gives 16, 16 and 8 entries.
            uint32_t n = std::min<uint32_t>(per, r.clut->w - col);
            uint32_t vx = r.clut->x + col;
            if (vx >= TIM_VRAM_W)
                break;
            // A full 16-entry palette at x = 1016 is cut to the 8 entries before the edge, and its
            // name ends in P0-7.
            if (vx + n > TIM_VRAM_W) {
                if (n < per)
                    break; // a shorter last palette across the edge
                n = TIM_VRAM_W - vx;
            }
            uint64_t word = uint64_t{row} * r.clut->w + col;
            texpack_name p;
            p.name = std::string("texupload-") + kind + "-" + s + "-" +
                     hex16(XXH3_64bits(tim + cl + word * 2, size_t(n) * 2)) + "-" + wh + "-0-0-" +
                     std::to_string(tw) + "x" + std::to_string(r.pixels.h) + "-P0-" +
                     std::to_string(n - 1);
            // Palettes are numbered in steps of per through the whole CLUT. With rows of 40 and
            // per 16, row 1 starts at word 40, which gets no number, while row 2 starts at word
            // 80, palette 5.
            if (word % per == 0)
                p.palette = uint32_t(word / per);
            p.clut_word = uint32_t(word);
            p.entries = n;
            p.png = !wraps;
            p.width = r.width, p.height = r.height;
            p.matches = !wraps;
            out.push_back(p);
        }
    }
    return out;
}

bool texpack_rgba(const uint8_t* tim, size_t len, const tim_record& r, const texpack_name& n,
                  std::vector<uint8_t>* rgba)
{
    uint64_t px, px_bytes;
    if ((r.problems & TIM_TRUNCATED) || r.mode > 2 || !block_bytes(len, r.pixels, &px, &px_bytes))
        return false;
    const uint8_t* pix = tim + px;
    const uint64_t row_bytes = uint64_t{r.pixels.w} * 2;
    // The zero fill is what makes a pixel transparent when its index is past the palette, as the
    // loop below just skips it.
    rgba->assign(size_t(uint64_t{r.width} * r.height * 4), 0);
    uint8_t* o = rgba->data();
    if (r.mode == 2) {
        for (uint32_t y = 0; y < r.height; y++)
            for (uint32_t x = 0; x < r.width; x++, o += 4)
                put_word(o, tim_le16(pix + y * row_bytes + x * 2));
        return true;
    }
    uint64_t cl, cl_bytes;
    // The range is checked in 16-bit words and in 64 bits, so the sum cannot wrap. On this failure
    // rgba has already been resized and zeroed.
    if (!r.clut || !block_bytes(len, *r.clut, &cl, &cl_bytes) ||
        uint64_t{n.clut_word} + n.entries > cl_bytes / 2)
        return false;
    const uint8_t* pal = tim + cl + uint64_t{n.clut_word} * 2;
    for (uint32_t y = 0; y < r.height; y++) {
        const uint8_t* row = pix + y * row_bytes;
        for (uint32_t x = 0; x < r.width; x++, o += 4) {
            // The low nibble is the left 4-bit pixel.
            uint32_t i = r.mode == 0 ? (row[x / 2] >> (x % 2 * 4)) & 15 : row[x];
            if (i < n.entries)
                put_word(o, tim_le16(pal + i * 2));
        }
    }
    return true;
}
