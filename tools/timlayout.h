// The TIM's layout in numbers, shared by the tools: a mode's bits per pixel, the entries of one
// palette, the pixels of a row W units wide, and the length a block's rectangle gives it.
#pragma once
#include <cstdint>

// 4, 8, 16 or 24 bits per pixel; 0 for modes 4-7, which decode nothing.
inline unsigned tim_bpp(uint32_t mode)
{
    static const unsigned BPP[8] = {4, 8, 16, 24, 0, 0, 0, 0};
    return BPP[mode & 7];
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

// 12 + 2 * w * h, the length a block of that rectangle should store.
inline uint64_t tim_block_bytes(uint32_t w, uint32_t h)
{
    return 12 + 2 * uint64_t{w} * h;
}
