// Texture-pack templates: the names an emulator's texture cache gives the upload of a TIM's
// pixel block (one LoadImage of the whole block), and the picture as the console shows it.
//
// - vram-write-H: H = XXH3-128 of the pixel block's stored bytes (w x h x 2), 32 upper-case hex
//   digits, high 64 bits first; a PNG only for 15-bit pictures (their words are colours).
// - 4- and 8-bit, one per palette: texupload-P4|P8-S-P-WxH-0-0-TWxH-P0-(N-1), S = XXH3-64 of the
//   pixel block, P = XXH3-64 of the palette's words (taken across each CLUT row in steps of 16
//   or 256, a full one stopping at VRAM's right edge, a shorter last one across it skipped), W x
//   H the block in 16-bit units, TW its width in texels, N the palette's entries.
// - 15-bit: texupload-C16-S-WxH-0-0-WxH.
// A block that wraps past VRAM's edge is never uploaded as one: its names never match.
#pragma once

#include "record.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct texpack_name {
    std::string name;                // without ".png"
    bool png = false;                // a PNG of this name is written
    std::optional<uint32_t> palette; // the CLUT's palette as tim2png --clut counts it
    uint32_t clut_word = 0;          // the palette's first word in the CLUT (4-, 8-bit)
    uint32_t entries = 0;            // its entries
    uint32_t width = 0, height = 0;  // the picture in pixels
    bool matches = true;             // false: the block wraps past VRAM's edge
};

// The names of a whole TIM (tim: its len bytes; r: its record). Empty for a TIM cut short, a
// mode other than 0-3 or no pixels.
std::vector<texpack_name> texpack_names(const uint8_t* tim, size_t len, const tim_record& r);

// The picture as RGBA (width x height x 4 bytes, rows in order): 4- and 8-bit through the
// palette of n's entries from n.clut_word, 15-bit as its words; 0x0000 transparent, STP on a
// colour alpha 254, else 255, each 5-bit channel v as v << 3 | v >> 2 (tim2png's default). An
// index past the palette's entries shows as transparent. False for 24-bit or a TIM cut short.
bool texpack_rgba(const uint8_t* tim, size_t len, const tim_record& r, const texpack_name& n,
                  std::vector<uint8_t>* rgba);
