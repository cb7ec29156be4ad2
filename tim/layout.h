// What the TIM's layout is, in numbers: the ID, the pixel modes and their bits per pixel, the
// entries of a palette, the pixels of a row, the length a block's rectangle gives it, where the
// pixel block begins, and the 1024 x 512 VRAM the blocks are placed in. Every reader of the
// header (the viewer's reader, the record, the scanner, the import) takes these from here.
#pragma once
#include <cstdint>

// The first byte of every TIM.
constexpr uint8_t TIM_ID = 0x10;
// The flag word: bits 0-2 the pixel mode, bit 3 a CLUT block follows.
constexpr uint32_t TIM_FLAG_MODE = 7;
constexpr uint32_t TIM_FLAG_CLUT = 8;
// The flag bits that mean something; bits 4-31 should be 0.
constexpr uint32_t TIM_FLAG_USED = TIM_FLAG_MODE | TIM_FLAG_CLUT;
// The console's VRAM, in 16-bit units across and rows down.
constexpr uint32_t TIM_VRAM_W = 1024, TIM_VRAM_H = 512;
// The pixel buffer is bounded: a larger one counts as memory that cannot be had. The fuzz
// build lowers the bound so that its runs stay fast.
#ifndef QIVO_PIXEL_BOUND_BYTES
#define QIVO_PIXEL_BOUND_BYTES (256u << 20)
#endif
constexpr uint64_t TIM_MAX_PIXEL_BYTES = QIVO_PIXEL_BOUND_BYTES;
// A block's header: its length word, DX, DY, W, H.
constexpr uint32_t TIM_BLOCK_HEADER_BYTES = 12;

// Little-endian words from bytes, whatever the host's order and alignment.
inline uint32_t tim_le16(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0] | p[1] << 8);
}
inline uint32_t tim_le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<uint32_t>(p[3]) << 24;
}

// 4, 8, 16 or 24 bits per pixel; 0 for modes 4-7, which decode nothing.
inline unsigned tim_bpp(uint32_t mode)
{
    static const unsigned BPP[8] = {4, 8, 16, 24, 0, 0, 0, 0};
    return BPP[mode & 7];
}

// The pixel mode of 4, 8, 16 or 24 bits per pixel (the inverse of tim_bpp).
inline uint32_t tim_mode_of_bpp(unsigned bpp)
{
    return bpp == 4 ? 0 : bpp == 8 ? 1 : bpp == 16 ? 2 : 3;
}

// The pixel mode as every tool names it in its lines and records: "4-bit", "8-bit", "15-bit"
// (16 bits a pixel, the top one STP), "24-bit"; "mode N" for modes 4-7.
inline const char* tim_mode_name(uint32_t mode)
{
    static const char* const NAMES[8] = {"4-bit",  "8-bit",  "15-bit", "24-bit",
                                         "mode 4", "mode 5", "mode 6", "mode 7"};
    return NAMES[mode & 7];
}

// Entries of one palette: 16 for 4-bit, 256 for 8-bit, 0 for the other modes.
inline uint32_t tim_palette_size(uint32_t mode)
{
    return mode == 0 ? 16 : mode == 1 ? 256 : 0;
}

// The pixels of a row W counts 16-bit units of: 4 x W, 2 x W, W, or 2 x W / 3 (24-bit, the
// bytes left over dropped); 0 for modes 4-7.
inline uint64_t tim_width_px(uint32_t mode, uint32_t w_units)
{
    switch (mode) {
    case 0: return 4 * uint64_t{w_units};
    case 1: return 2 * uint64_t{w_units};
    case 2: return w_units;
    case 3: return 2 * uint64_t{w_units} / 3;
    }
    return 0;
}

// The 16-bit units a row of width_px pixels takes, the inverse of tim_width_px: rounded up to
// whole units (a 24-bit row of an odd width ends in a spare byte); 0 for modes 4-7.
inline uint64_t tim_width_units(uint32_t mode, uint64_t width_px)
{
    switch (mode) {
    case 0: return (width_px + 3) / 4;
    case 1: return (width_px + 1) / 2;
    case 2: return width_px;
    case 3: return (3 * width_px + 1) / 2;
    }
    return 0;
}

// A 4-bit pixel of a byte: the low nibble is the left pixel (x even), the high one the right.
inline uint8_t tim_pixel4(uint8_t byte, uint64_t x)
{
    return static_cast<uint8_t>(x % 2 ? byte >> 4 : byte & 15);
}
// The byte of two 4-bit pixels, left and right.
inline uint8_t tim_byte4(unsigned left, unsigned right)
{
    return static_cast<uint8_t>((left & 15) | (right & 15) << 4);
}

// 12 + 2 * w * h, the length a block of that rectangle should store.
inline uint64_t tim_block_bytes(uint32_t w, uint32_t h)
{
    return TIM_BLOCK_HEADER_BYTES + 2 * uint64_t{w} * h;
}

// A CLUT length under 12 cannot be right: the reader then takes one fixed palette of 16 or 256
// entries (none beside a direct-colour mode) and looks for the pixel block after it.
inline bool tim_clut_sized(uint32_t len_bytes)
{
    return len_bytes >= TIM_BLOCK_HEADER_BYTES;
}

// The entries a CLUT block holds: (length - 12) / 2, or the fixed palette of a short length.
inline uint32_t tim_clut_entries(uint32_t mode, uint32_t len_bytes)
{
    return tim_clut_sized(len_bytes) ? (len_bytes - TIM_BLOCK_HEADER_BYTES) / 2
                                     : tim_palette_size(mode);
}

// The bytes the CLUT block takes in the file, its header included: its stored length, or the
// header and the fixed palette of a short length.
inline uint64_t tim_clut_span(uint32_t mode, uint32_t len_bytes)
{
    return tim_clut_sized(len_bytes)
               ? uint64_t{len_bytes}
               : TIM_BLOCK_HEADER_BYTES + 2 * uint64_t{tim_palette_size(mode)};
}

// Palettes of entries entries: ceil(entries / 16 or 256); 0 for the direct-colour modes.
inline uint32_t tim_palettes(uint32_t mode, uint32_t entries)
{
    uint32_t per = tim_palette_size(mode);
    return per ? static_cast<uint32_t>((uint64_t{entries} + per - 1) / per) : 0;
}

// A rectangle that reaches past the VRAM's right or bottom edge.
inline bool tim_outside_vram(uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    return x + w > TIM_VRAM_W || y + h > TIM_VRAM_H;
}

// How the console's drawing addresses a texture. A pixel block of mode 0-2 lies in texture
// pages of 64 words x 256 rows; its page attribute is x / 64 | (y / 256) << 4 | mode << 7, and
// U and V address 256 x 256 texels from the page's corner, so the block must end within 64, 128
// or 256 words (4, 8, 15-bit) of its page's left edge and within the page's 256 rows.
inline uint16_t tim_tpage(uint32_t mode, uint32_t x, uint32_t y)
{
    return static_cast<uint16_t>(x / 64 | (y / 256) << 4 | mode << 7);
}
inline uint32_t tim_tpage_w_units(uint32_t mode)
{
    return 64u << mode;
}
// U of a block's first texel (4, 2 or 1 texels a word) and V of its first row.
inline uint32_t tim_texture_u(uint32_t mode, uint32_t x)
{
    return (x % 64) * (4u >> mode);
}
inline uint32_t tim_texture_v(uint32_t y)
{
    return y % 256;
}
// The CLUT id of a CLUT at x, y: (y << 6) | (x >> 4); x must be a multiple of 16.
inline uint16_t tim_clutid(uint32_t x, uint32_t y)
{
    return static_cast<uint16_t>(y << 6 | x >> 4);
}
