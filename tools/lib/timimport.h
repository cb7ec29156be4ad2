// PNG to TIM: the rules that turn an imported PNG into a TIM picture. A PNG that tim2png wrote
// carries a "TIM" text chunk with the header it came from; with it the loop TIM -> PNG -> TIM
// keeps every word. Without it (a PNG from an editor) the pixel mode follows the picture.
#pragma once
#include "pngimport.h"
#include "tim/picture.h"
#include "tim/textchunk.h"
#include "tim/writer.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The TIM's 15-bit word for an 8-bit RGBA colour, the field's usual threshold: alpha 0-126 is
// 0x0000, alpha 127-254 the colour with STP (bit 15) set, alpha 255 the colour, except that
// opaque black (black after 8 to 5 bits) is 0x8000.
uint16_t tim_word_of(uint8_t r, uint8_t g, uint8_t b, uint8_t a);

struct import_options {
    unsigned bpp = 0;       // 4, 8, 16 or 24; 0: the text chunk's, else the smallest that holds
    bool quantize = false;  // colours that do not fit a palette: the nearest of the TIM's
                            // palette, or reduced (PNGs without a layout)
    bool dither = false;    // with quantize, for a PNG without a layout
    bool extend = false;    // colours the TIM's palette does not hold take unused entries
    bool normalise = false; // lengths 12 + 2wh, flag bits 4-31 0, spare bytes 0, no
                            // bytes after the pixel block
    bool black_transparent = false; // opaque black is 0x0000, not 0x8000
    int alpha_threshold = -1;       // >= 0: alpha below it is 0x0000, the rest opaque
    bool stp_black = false;         // STP on black pixels
    bool stp_all = false;           // STP on every pixel that is not black
    int transparent_index = -1;
    std::optional<std::array<uint16_t, 2>> org, clut; // VRAM positions in 16-bit units
    // The TIM whose layout (pixel mode, positions, ID and flag words, CLUT block, stored
    // lengths) and palette layout_palette a PNG without a text chunk takes; a PNG with a chunk
    // takes its chunk's. Its pixels are mapped to that palette's indices.
    const tim_picture* layout_tim = nullptr;
    uint32_t layout_palette = 0;
    // How the refusal of colours a kept palette does not hold ends: png2tim's own options; a
    // tool without them says how to get there instead.
    const char* unmapped_remedy = "--quantize takes the nearest, --extend adds them";
};

// The word for an 8-bit RGBA colour by o's colour rules: tim_word_of, or o.alpha_threshold, then
// o.black_transparent, o.stp_black and o.stp_all (what png2tim's options make of a pixel).
uint16_t tim_word_for(const uint8_t* rgba, const import_options& o);

struct import_result {
    std::string error;              // why nothing can be written; empty on success
    std::vector<std::string> notes; // lines worth saying (padding, positions, an ignored chunk)
    tim_image tim;                  // tim_encode(tim) is the file to write
    unsigned bpp = 0;
    bool from_text = false; // the text chunk's (or layout_tim's) layout was used
    std::string recoloured; // the CLUT entries an editor's recolouring changed, as the note
                            // names them ("palette 0 entry 3 = 0x7c00 (#0000ff)"); "" if none
};

// Builds the TIM for png; false with r->error set when it cannot.
bool tim_from_png(const imported_png& png, const import_options& opt, import_result* r);
