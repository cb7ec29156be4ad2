// Textures placed in the console's VRAM: each pixel block on free words inside one texture page
// for its depth (addressable with 8-bit U and V), each CLUT at x a multiple of 16, identical
// CLUTs stored once, around frame buffers, reserved areas and the positions of an earlier run.
// Palettes of one depth merged where their colours fit one. Pure functions over values; the
// same input gives the same layout.
#pragma once
#include "vram.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

// The widest and tallest texture U and V address: 256 texels.
constexpr uint32_t PACK_MAX_TEXELS = 256;

struct pack_texture {
    uint32_t mode = 0;           // 0 4-bit, 1 8-bit, 2 15-bit
    uint32_t w_units = 0, h = 0; // the pixel block, in words
    // The CLUT block, when the texture has one: its rectangle and its words, row by row.
    // Blocks of one size holding the same words are stored once.
    bool has_clut = false;
    uint32_t clut_w = 0, clut_h = 0;
    std::vector<uint16_t> clut;
    // The positions of an earlier run, kept when they are still valid and free.
    std::optional<vram_point> keep_pixels, keep_clut;
};

enum class pack_status : uint8_t { ok, no_room };

struct pack_layout {
    pack_status status = pack_status::ok;
    std::vector<vram_point> pixels;              // each texture's pixel block
    std::vector<std::optional<vram_point>> clut; // each texture's CLUT block
    std::vector<uint32_t> clut_slot; // each texture's CLUT among the distinct ones (has_clut)
    uint32_t cluts = 0;              // distinct CLUT blocks stored
    // Textures whose kept position (pixels or CLUT) could not be kept: placed anew.
    std::vector<size_t> moved;
    // no_room: the texture whose block found no place and which block.
    size_t failed = 0;
    vram_which failed_block = vram_which::pixels;
    // The words free outside frame buffers, reserved areas and the blocks placed: at the end,
    // or (no_room) when the block found no place.
    uint32_t words_free = 0;
};

// Places every texture. The order of `textures` breaks ties only (the caller passes a fixed
// order, such as by name); the kept positions are honoured first, in that order.
pack_layout pack_place(const std::vector<pack_texture>& textures, const vram_check_options& areas);

// --- Palettes shared ---------------------------------------------------------------------------

// A palette picture whose palette may merge with others of its mode: its palette words (16 or
// 256) and which of its indices its pixels use.
struct pack_palette {
    uint32_t mode = 0; // 0 or 1
    std::vector<uint16_t> words;
    std::array<bool, 256> used{};
};

// What one picture becomes: its palette (16 or 256 words) and, for each old index, the new one.
struct pack_shared {
    std::vector<uint16_t> words;
    std::array<uint8_t, 256> remap{};
    bool merged = false; // false: the palette and the indices as they were
    uint32_t group = 0;  // pictures of one group share one palette
};

// Merges the palettes of pictures of one mode whose used colours together fit one palette
// (16 or 256 distinct words; exact, no colour changes), until no two groups could merge: each
// picture, the most colours first, joins the group it grows least, or starts one. A merged
// palette lists its first picture's colours in index order, then each new colour in the order
// met; the entries left are 0x0000.
std::vector<pack_shared> pack_share_palettes(const std::vector<pack_palette>& pictures);

// Which indices a 4- or 8-bit pixel block uses (every byte or nibble of it, padding included).
std::array<bool, 256> pack_used_indices(uint32_t mode, const std::vector<uint8_t>& data);
// Every index of a 4- or 8-bit pixel block through remap (the low nibble the left pixel).
void pack_remap_indices(uint32_t mode, std::vector<uint8_t>& data,
                        const std::array<uint8_t, 256>& remap);
