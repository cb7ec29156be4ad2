// Colours are drawn as 5-bit levels (shifted to 8 bits), so that each stays one 15-bit word.
#include "packset.h"

#include "io/pngwrite.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace {

// A linear congruential generator whose state wraps modulo 2^32. next() drops the low 8 bits,
// which repeat with short periods under such a modulus, and gives 0 to n - 1, so n must not be 0.
// Adding, dropping or reordering a draw changes the random pictures after it.
struct rng {
    uint32_t state;
    uint32_t next(uint32_t n)
    {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % n;
    }
};

// Red is drawn from levels 1 to 31, so it is at least 8 and no colour comes out black. The braces
// fix the order of the draws: red, green, blue.
std::array<uint8_t, 3> colour(rng& r)
{
    return {static_cast<uint8_t>((1 + r.next(31)) << 3), static_cast<uint8_t>(r.next(32) << 3),
            static_cast<uint8_t>(r.next(32) << 3)};
}

// img is a copy, but its palette pointers still point at the caller's arrays, which must live
// until this returns. A failure is only printed: the caller still adds its entry, so the set keeps
// its count.
std::vector<uint8_t> encode(pngw_image img, const std::vector<uint8_t>& pixels, size_t stride)
{
    std::vector<uint8_t> out;
    img.filter = PNGW_FILTER_HEURISTIC;
    if (pngw_encode_buffer(&out, img, pixels.data(), stride, 1) != PNGW_OK)
        std::fprintf(stderr, "packset: a PNG could not be made\n");
    return out;
}

} // namespace

std::vector<packset_png> packset_homebrew(uint32_t seed, size_t count, uint32_t max_side)
{
    rng r{seed};
    std::vector<packset_png> set;
    // Twelve characters of 16 colours; one tileset of 256.
    std::vector<std::vector<std::array<uint8_t, 3>>> characters(12);
    for (auto& c : characters)
        for (int k = 0; k < 16; k++)
            c.push_back(colour(r));
    std::vector<std::array<uint8_t, 3>> tileset;
    for (int k = 0; k < 256; k++)
        tileset.push_back(colour(r));

    { // The font: two colours, 128 x 96.
        pngw_image img;
        img.width = 128, img.height = 96, img.color = PNGW_INDEXED;
        const uint8_t plte[] = {0, 0, 0, 248, 248, 248};
        const uint8_t trns[] = {0};
        img.plte = plte, img.plte_entries = 2, img.trns = trns, img.trns_entries = 1;
        std::vector<uint8_t> px(128 * 96);
        // About one texel in three is index 1; the others are index 0, which the single trns entry
        // makes transparent.
        for (size_t i = 0; i < px.size(); i++)
            px[i] = r.next(3) == 0;
        set.push_back({"font.png", encode(img, px, 128)});
    }
    { // The background: 256 x 240 of a gradient, thousands of colours.
        pngw_image img;
        img.width = 256, img.height = 240, img.color = PNGW_RGB;
        std::vector<uint8_t> px(256 * 240 * 3);
        for (uint32_t y = 0; y < 240; y++)
            for (uint32_t x = 0; x < 256; x++) {
                uint8_t* p = &px[3 * (y * 256 + x)];
                p[0] = static_cast<uint8_t>(x & 0xF8), p[1] = static_cast<uint8_t>(y & 0xF8);
                // The mean reaches at most (255 + 239) / 2 = 247, which the mask cuts to 240.
                p[2] = static_cast<uint8_t>((x + y) / 2 & 0xF8);
            }
        set.push_back({"background.png", encode(img, px, 256 * 3)});
    }
    const uint32_t sides[] = {16, 16, 32, 32, 32, 48, 64, 64, 128, 256};
    while (set.size() < count) {
        uint32_t w = 0, h = 0;
        // Both sides are drawn again until both fit, so max_side must be at least 16, the smallest
        // side, or this never ends.
        do
            w = sides[r.next(10)], h = sides[r.next(10)];
        while (w > max_side || h > max_side);
        if (w >= 128 && h >= 128 && r.next(2))
            h = 64;
        const auto& ch = characters[r.next(12)];
        // 0 to 4 are indexed sprites, 5 and 6 RGBA sprites, 7 to 9 tiles.
        uint32_t kind = r.next(10);
        pngw_image img;
        img.width = w, img.height = h;
        std::vector<uint8_t> px;
        size_t stride = 0;
        if (kind < 5) { // indexed, the character's palette
            img.color = PNGW_INDEXED;
            std::vector<uint8_t> plte;
            for (const auto& c : ch)
                plte.insert(plte.end(), c.begin(), c.end());
            img.plte = plte.data(), img.plte_entries = 16;
            px.resize(size_t{w} * h);
            for (uint8_t& p : px)
                p = static_cast<uint8_t>(r.next(16));
            stride = w;
            set.push_back({"spr" + std::to_string(set.size()) + ".png", encode(img, px, stride)});
            continue;
        }
        // RGBA: 3 to 12 of the character's colours, or 17 to 256 of the tileset's.
        bool tiles = kind >= 7;
        // The colours come from a window of n entries that starts at from and wraps: for tiles,
        // from = 250 and n = 20 take entries 250 to 255 and 0 to 13.
        uint32_t n = tiles ? 17 + r.next(240) : 3 + r.next(10);
        uint32_t from = r.next(tiles ? 256 : 16);
        img.color = PNGW_RGBA;
        px.resize(size_t{w} * h * 4);
        for (size_t i = 0; i < size_t{w} * h; i++) {
            const auto& c = tiles ? tileset[(from + r.next(n)) % 256] : ch[(from + r.next(n)) % 16];
            std::copy(c.begin(), c.end(), &px[4 * i]);
            px[4 * i + 3] = 255;
        }
        stride = size_t{w} * 4;
        set.push_back({(tiles ? "tile" : "obj") + std::to_string(set.size()) + ".png",
                       encode(img, px, stride)});
    }
    return set;
}
