// The 320 x 200 screen a TIM file should give, worked out from the file format alone (never
// from the reader), for the screenshot tests and the window and terminal checks alike: the
// picture in the top-left corner cut to the screen, black elsewhere.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

constexpr int ORACLE_W = 320, ORACLE_H = 200;

// One 5-bit channel to 8 bits as every monitor shows it.
inline uint8_t oracle_level8(unsigned v5)
{
    return static_cast<uint8_t>(v5 << 3 | v5 >> 2);
}

// A colour word 0RRRRRGGGGGBBBBB as 0xRRGGBB.
inline uint32_t oracle_rgb(uint16_t word)
{
    return uint32_t{oracle_level8(word >> 10 & 31)} << 16 |
           uint32_t{oracle_level8(word >> 5 & 31)} << 8 | oracle_level8(word & 31);
}

// The screen as colour words, row after row; false (and why) for a file cut short.
inline bool oracle_screen(const std::vector<uint8_t>& f, std::vector<uint16_t>* out,
                          std::string* why)
{
    auto le16 = [&](size_t at) { return uint32_t{f[at]} | uint32_t{f[at + 1]} << 8; };
    auto le32 = [&](size_t at) { return le16(at) | le16(at + 2) << 16; };
    // A TIM entry has red in bits 0-4 and blue in 10-14; the colour word the other way round.
    auto entry_to_word = [](uint32_t e) {
        return static_cast<uint16_t>((e & 31) << 10 | (e >> 5 & 31) << 5 | (e >> 10 & 31));
    };
    if (f.size() < 8)
        return *why = "short header", false;
    const uint32_t flags = le32(4), mode = flags & 7;
    if (mode > 3)
        return *why = "pixel mode " + std::to_string(mode), false;
    uint64_t at = 8;
    std::vector<uint16_t> pal(256, 0);
    if (flags & 8) {
        // The block length says where the pixel block starts and how many entries there are
        // (at most 16 or 256 are used); a length under 12 cannot be right, and then the CLUT
        // is the fixed 16 or 256 entries.
        if (f.size() < at + 12)
            return *why = "short CLUT header", false;
        const uint64_t n = mode == 0 ? 16 : mode == 1 ? 256 : 0, len = le32(at);
        const uint64_t entries = len >= 12 ? std::min(n, (len - 12) / 2) : n;
        if (f.size() < at + 12 + 2 * entries)
            return *why = "short CLUT", false;
        for (size_t i = 0; i < entries; i++)
            pal[i] = entry_to_word(le16(at + 12 + 2 * i));
        at += len >= 12 ? len : 12 + 2 * n;
    }
    if (f.size() < at + 12)
        return *why = "short pixel block header", false;
    const uint64_t w_units = le16(at + 8), h = le16(at + 10), row_bytes = 2 * w_units;
    at += 12;
    if (f.size() < at + row_bytes * h)
        return *why = "short pixel data", false;
    // W counts 16-bit units: 4, 2, 1 or 2/3 pixels each.
    const uint64_t width_px = mode == 0   ? 4 * w_units
                              : mode == 1 ? 2 * w_units
                              : mode == 2 ? w_units
                                          : 2 * w_units / 3;
    out->assign(size_t{ORACLE_W} * ORACLE_H, 0);
    for (uint64_t y = 0; y < h && y < ORACLE_H; y++) {
        const uint8_t* r = f.data() + at + y * row_bytes;
        for (uint64_t x = 0; x < width_px && x < ORACLE_W; x++) {
            uint16_t word;
            if (mode == 0) // the low nibble is the left pixel
                word = pal[x & 1 ? r[x / 2] >> 4 : r[x / 2] & 15];
            else if (mode == 1)
                word = pal[r[x]];
            else if (mode == 2)
                word = entry_to_word(uint32_t{r[2 * x]} | uint32_t{r[2 * x + 1]} << 8);
            else // R G B bytes, the top five bits of each
                word = static_cast<uint16_t>(r[3 * x] >> 3 << 10 | r[3 * x + 1] >> 3 << 5 |
                                             r[3 * x + 2] >> 3);
            (*out)[y * ORACLE_W + x] = word;
        }
    }
    return true;
}
