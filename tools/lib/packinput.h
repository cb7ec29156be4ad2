// A picture as timpack places it: a PNG through png2tim's import in the smallest mode that holds
// it, or a TIM with every word kept, refused in one line when it cannot be a texture; and the
// palettes of such PNGs merged where their colours fit one.
#pragma once
#include "tim/pack.h"
#include "tim/writer.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct pack_input_options {
    unsigned bpp = 0;      // 4, 8 or 16 for every PNG; 0: the smallest that holds it
    bool quantize = false; // with bpp 4 or 8: reduce the colours that do not fit
};

struct pack_picture {
    tim_image tim;                  // the TIM to write, once its positions are set
    uint32_t mode = 0;              // 0, 1 or 2
    uint32_t width = 0, height = 0; // texels (a PNG's own width, not its padding)
    bool from_png = false;
};

// The bytes of a PNG or a TIM (told by their first bytes) as a texture; false with why when
// they are neither, cannot be read, or are no texture (24-bit, modes 4-7, wider or taller than
// 256 texels, a palette picture without a CLUT, a TIM that ends early).
bool pack_picture_of(const uint8_t* bytes, size_t len, const pack_input_options& o, pack_picture* p,
                     std::string* why);

// --share-palettes: the single palettes of the PNGs among pictures merged by
// pack_share_palettes, each merged picture's CLUT and indices rewritten.
void pack_share_pictures(std::vector<pack_picture>& pictures);

// The picture as the packer takes it (no kept positions).
pack_texture pack_texture_of(const pack_picture& p);
