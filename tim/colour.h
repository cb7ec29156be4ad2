// The TIM's colours, once: the file's 16-bit word (red in bits 0-4, green 5-9, blue 10-14, STP
// in bit 15), the screen's colour word (red in bits 10-14, blue in 0-4), and the channels of
// 5 and 8 bits either way.
#pragma once
#include <cstdint>

constexpr uint16_t TIM_STP = 0x8000;

// The file word of three 5-bit channels and the STP bit.
inline uint16_t tim_entry(unsigned r5, unsigned g5, unsigned b5, bool stp = false)
{
    return static_cast<uint16_t>((r5 & 31) | (g5 & 31) << 5 | (b5 & 31) << 10 |
                                 (stp ? TIM_STP : 0));
}

// The 5-bit channels of a file word.
inline uint8_t tim_red5(unsigned w)
{
    return static_cast<uint8_t>(w & 31);
}
inline uint8_t tim_green5(unsigned w)
{
    return static_cast<uint8_t>(w >> 5 & 31);
}
inline uint8_t tim_blue5(unsigned w)
{
    return static_cast<uint8_t>(w >> 10 & 31);
}

// The screen's colour word of three 5-bit channels: b + g * 32 + r * 1024.
inline uint16_t tim_screen_rgb(unsigned r5, unsigned g5, unsigned b5)
{
    return static_cast<uint16_t>((r5 & 31) << 10 | (g5 & 31) << 5 | (b5 & 31));
}

// A file word as the screen's colour word; bit 15 (STP) is dropped.
inline uint16_t tim_screen_word(unsigned w)
{
    return static_cast<uint16_t>((w & 31) << 10 | (w & 0x3E0) | (w >> 10 & 31));
}

// One 5-bit channel to 8 bits: v << 3 | v >> 2, so 0 stays 0 and 31 becomes 255.
inline uint8_t tim_level8(unsigned v5)
{
    return static_cast<uint8_t>((v5 << 3) | (v5 >> 2));
}

// One 8-bit channel to 5 bits, the inverse of tim_level8.
inline uint8_t tim_level5(unsigned v8)
{
    return static_cast<uint8_t>(v8 >> 3);
}
