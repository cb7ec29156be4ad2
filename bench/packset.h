// A homebrew game's textures as PNG files, for timpack's benchmarks: a 4-bit font, a 15-bit
// background, and sprites and tiles of 16 to 256 texels: indexed sprites sharing their
// character's palette, RGBA sprites in a few of their character's colours, 8-bit RGBA tiles of
// up to 256 colours. The same seed gives the same bytes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct packset_png {
    std::string name; // NAME.png
    std::vector<uint8_t> bytes;
};

// count pictures (at least the font and the background); sides from 16 to max_side texels.
std::vector<packset_png> packset_homebrew(uint32_t seed, size_t count, uint32_t max_side = 256);
