// Colour words 0RRRRRGGGGGBBBBB to 8-bit RGB, the one conversion every monitor, screenshot and
// PNG export shares.
#pragma once
#include <cstdint>

// One 5-bit channel to 8 bits: v << 3 | v >> 2, so 0 stays 0 and 31 becomes 255.
inline uint8_t rgb_level8(unsigned v5)
{
    return static_cast<uint8_t>((v5 << 3) | (v5 >> 2));
}

// count colour words (host order) to RGB triples.
inline void rgb_row_555(const uint16_t* words, int count, uint8_t* rgb)
{
    for (int i = 0; i < count; i++) {
        unsigned w = words[i];
        rgb[3 * i] = rgb_level8(w >> 10 & 31);
        rgb[3 * i + 1] = rgb_level8(w >> 5 & 31);
        rgb[3 * i + 2] = rgb_level8(w & 31);
    }
}
