// Reading any PNG libpng reads into one of two shapes: palette indices beside their PLTE (with
// the alpha of tRNS), or 8-bit RGBA. libpng's own transformations do the work (expand, strip
// 16 to 8 bits, grey to RGB, filler, interlace handling); nothing of ours parses the format.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct imported_png {
    uint32_t width = 0, height = 0;
    // Colour type 3: pixels holds one palette index a byte, palette the PLTE entries as R, G, B
    // and the alpha tRNS gives them (255 without one). Otherwise pixels is R, G, B, A a pixel.
    bool indexed = false;
    std::vector<uint8_t> pixels;
    std::vector<std::array<uint8_t, 4>> palette;
    // The text of the tEXt or zTXt chunk with the keyword "TIM", when there is one.
    bool has_tim_text = false;
    std::string tim_text;
};

// Decodes a whole PNG held in memory. The picture's size is checked against the pixel bound
// before its buffers are allocated. False with one line in *error (not a PNG, truncated, CRC,
// zlib, an index beyond PLTE, too large) when it cannot be read; libpng itself prints nothing.
bool pngfile_import(const uint8_t* data, size_t size, imported_png* out, std::string* error);
