// PNG files through libpng: 8-bit RGB, RGBA and indexed pictures with one text chunk.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Supplies row y of the picture in the PNG's own layout: width x 3 bytes of RGB, width x 4 of
// RGBA, or width indexes packed bit_depth bits each, the leftmost pixel in the high bits.
using pngfile_row_fn = void (*)(void* ctx, uint32_t y, uint8_t* rgb);

enum pngfile_color {
    PNGFILE_RGB,
    PNGFILE_RGBA,
    PNGFILE_INDEXED, // PLTE and, when given, tRNS
};

// What a PNG holds beside its rows.
struct pngfile_info {
    uint32_t width = 0, height = 0;
    pngfile_color color = PNGFILE_RGB;
    int bit_depth = 8;             // 8, or 1, 2, 4 for an indexed picture
    const uint8_t* plte = nullptr; // plte_entries RGB triples
    int plte_entries = 0;          // 1-256
    const uint8_t* trns = nullptr; // trns_entries alpha values, one per palette entry
    int trns_entries = 0;          // 0 (no tRNS chunk) to plte_entries
    bool has_key = false;          // RGB: tRNS names the one transparent colour, key
    uint16_t key[3] = {0, 0, 0};
    std::string text_key; // one text chunk before IDAT when the key is set
    std::string text;     // tEXt, or zTXt when longer than PNGFILE_TEXT_PLAIN
};
constexpr size_t PNGFILE_TEXT_PLAIN = 1024;

// Writes a picture to an open stream; false on any libpng or write error.
bool pngfile_write(FILE* f, const pngfile_info& info, pngfile_row_fn row, void* ctx);

// Writes the picture to path by way of a temporary file in the same folder, renamed over path
// only when every write and the close succeeded; on failure path is left as it was.
bool pngfile_save(const std::string& path, const pngfile_info& info, pngfile_row_fn row, void* ctx);

// The same for an 8-bit RGB picture.
bool pngfile_save_rgb(const std::string& path, uint32_t width, uint32_t height, pngfile_row_fn row,
                      void* ctx);

// Reads a PNG as 8-bit RGB (for tests): a palette is looked up, alpha is dropped. False when
// it is no PNG libpng can read whole.
bool pngfile_load_rgb(const std::string& path, uint32_t* width, uint32_t* height,
                      std::vector<uint8_t>* rgb);
