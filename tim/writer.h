// A small TIM writer for the bundled samples and the test fixtures. It writes what it is told,
// including headers that no real tool would write, so tests can build hostile files too.
#pragma once
#include "colour.h"
#include "layout.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct tim_image {
    uint8_t id = TIM_ID;
    uint8_t version = 0;
    uint16_t id_high = 0; // the upper half of the first header word
    uint32_t flags = 0;   // bits 0-2 pixel mode, bit 3 CLUT; other bits are written as given
    // CLUT block, written when flags has bit 3.
    uint16_t clut_dx = 0, clut_dy = 0, clut_w = 0, clut_h = 0;
    std::vector<uint16_t> clut;             // entries in the file's layout (tim_entry)
    std::optional<uint32_t> clut_len_bytes; // default: 12 + 2 per entry
    std::vector<uint8_t> clut_pad;          // written after the entries (an odd length's byte)
    // Pixel block.
    uint16_t pic_dx = 0, pic_dy = 0, w_units = 0, h = 0;
    std::vector<uint8_t> data;             // the pixel data as stored, 2 x w_units bytes a row
    std::optional<uint32_t> pic_len_bytes; // default: 12 + data
    std::vector<uint8_t> trailing;         // written after the pixel block
};

std::vector<uint8_t> tim_encode(const tim_image& t);
bool tim_save(const std::string& path, const std::vector<uint8_t>& bytes);

// Pixel data helpers. 4-bit: two indexes a byte, the left pixel in the low nibble.
std::vector<uint8_t> tim_pack4(const std::vector<uint8_t>& indexes);
// 15-bit: file words, little-endian.
std::vector<uint8_t> tim_pack15(const std::vector<uint16_t>& words);
