// Reading any PNG libpng reads into one of two shapes: palette indices beside their PLTE (with
// the alpha of tRNS), or 8-bit RGBA. libpng's own transformations do the work (expand, strip
// 16 to 8 bits, grey to RGB, filler, interlace handling); ours is only the walk over the chunks
// that decides what reaches libpng and keeps the "TIM" text chunk.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tim/layout.h"

struct imported_png {
    uint32_t width = 0, height = 0;
    // Colour type 3: pixels holds one palette index a byte, palette the PLTE entries as R, G, B
    // and the alpha tRNS gives them (255 without one). Otherwise pixels is R, G, B, A a pixel.
    bool indexed = false;
    std::vector<uint8_t> pixels;
    std::vector<std::array<uint8_t, 4>> palette;
    bool grey = false; // a grey PNG (its R, G and B are equal)
    // The text of the first tEXt or zTXt chunk with the keyword "TIM", when there is one; every
    // other text chunk is read past. text_note says why a TIM chunk was not kept.
    bool has_tim_text = false;
    std::string tim_text;
    std::string text_note;
};

// The most bytes read of one PNG before its IEND: a 16-bit RGBA picture at the pixel bound
// stored without compression, and the text chunk's bound.
constexpr uint64_t PNGIMPORT_MAX_BYTES =
    2 * uint64_t{TIM_MAX_PIXEL_BYTES} + 8 * (1u << 20) + (1u << 20);

// Decodes a whole PNG held in memory. The picture's size is checked against the pixel bound
// before its buffers are allocated. False with one line in *error (not a PNG, truncated, CRC,
// zlib, an index beyond PLTE, too large) when it cannot be read; libpng itself prints nothing.
bool pngfile_import(const uint8_t* data, size_t size, imported_png* out, std::string* error);
// The same from a stream read front to back, up to the IEND chunk and nothing after it.
bool pngfile_import_stream(FILE* f, imported_png* out, std::string* error);
