// PNG to TIM: the rules that turn an imported PNG into a TIM picture. A PNG that tim2png wrote
// carries a "TIM" text chunk with the header it came from; with it the loop TIM -> PNG -> TIM
// keeps every word. Without it (a PNG from an editor) the pixel mode follows the picture.
#pragma once
#include "pngimport.h"
#include "tim/textchunk.h"
#include "tim/writer.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The TIM's 15-bit word for an 8-bit RGBA colour: alpha 0 is 0x0000, alpha 1-254 the colour
// with STP (bit 15) set, alpha 255 the colour, except that opaque black is 0x8000.
uint16_t tim_word_of(uint8_t r, uint8_t g, uint8_t b, uint8_t a);

struct import_options {
    unsigned bpp = 0;         // 4, 8, 16 or 24; 0: the text chunk's, else by the picture
    bool quantize = false;    // reduce colours that do not fit a palette
    bool dither = false;      // with quantize
    int alpha_threshold = -1; // >= 0: alpha below it is 0x0000, the rest opaque
    bool stp_black = false;   // STP on black pixels
    bool stp_all = false;     // STP on every pixel that is not black
    int transparent_index = -1;
    std::optional<std::array<uint16_t, 2>> org, clut; // VRAM positions in 16-bit units
    // The TIM whose layout a PNG without a chunk takes (its mode, positions, palettes), and
    // the palette of it the PNG shows; a PNG with the chunk keeps its chunk.
    const std::vector<uint8_t>* layout_tim = nullptr;
    int layout_palette = -1;
};

struct import_result {
    std::string error;              // why nothing can be written; empty on success
    std::vector<std::string> notes; // lines worth saying (padding, positions, an ignored chunk)
    tim_image tim;
    unsigned bpp = 0;
    bool from_text = false; // the text chunk's layout was used
};

// Builds the TIM for png; false with r->error set when it cannot.
bool tim_from_png(const imported_png& png, const import_options& opt, import_result* r);
