// A small PNG writer for the test fixtures and the fuzz seeds, on libpng: it writes what it is
// told (any colour type and depth, interlaced, PLTE, tRNS, text chunks before or after IDAT,
// indices beyond PLTE), so tests can make the PNGs that the import must read or refuse.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct pngmake_text {
    std::string key, text;
    bool compressed = false; // zTXt instead of tEXt
    bool after_idat = false;
};

struct pngmake_image {
    uint32_t width = 0, height = 0;
    int colour_type = 2; // 0 grey, 2 RGB, 3 palette, 4 grey + alpha, 6 RGBA
    int depth = 8;
    bool interlaced = false;
    // Samples, one value per channel per pixel, row after row (16-bit values for depth 16,
    // indices for palette pictures); the writer packs them.
    std::vector<uint16_t> samples;
    std::vector<uint8_t> plte;       // R, G, B per entry
    std::vector<uint8_t> trns_alpha; // palette pictures
    std::optional<uint16_t> trns_grey;
    std::optional<std::array<uint16_t, 3>> trns_rgb;
    std::vector<pngmake_text> texts;
};

// The PNG file's bytes; empty when libpng refused.
std::vector<uint8_t> pngmake_encode(const pngmake_image& img);

// Patches a chunk's CRC after a test changed its data: the chunk whose length field starts at
// offset at.
void pngmake_fix_crc(std::vector<uint8_t>& png, size_t at);

// Offset of the first chunk of that type (its length field), or SIZE_MAX.
size_t pngmake_find_chunk(const std::vector<uint8_t>& png, const char* type);
