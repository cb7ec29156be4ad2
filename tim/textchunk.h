// The PNG text chunk, keyword "TIM" (tEXt, zTXt past 1024 bytes), before IDAT: what the way back
// from a PNG to its TIM needs. ASCII lines key=value, each ended by LF, in this order:
//   id=0x%08x        the first header word as stored
//   flag=0x%08x      the flag word as stored
//   clut=X,Y,W,H     the CLUT block's DX, DY, W, H; only when flag bit 3 is set
//   pixels=X,Y,W,H   the pixel block's DX, DY, W (16-bit units), H
//   palette=N        the palette shown; 4- and 8-bit only
//   alpha=MODE       black, semi or opaque
//   clutdata=HEX     only when the block holds an entry the PLTE does not show: all W x H
//                    entries of the block in file order, 4 lower-case hex digits each
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The chunk's keyword.
inline constexpr const char* TIM_TEXT_KEYWORD = "TIM";

// How the STP bit and the colour word 0x0000 become alpha (24-bit pictures stay opaque RGB).
enum tim_alpha {
    ALPHA_BLACK,  // 0x0000 alpha 0; STP with a colour other than black 254; all else 255
    ALPHA_SEMI,   // 0x0000 alpha 0; STP set (0x8000 included) 128; all else 255
    ALPHA_OPAQUE, // no alpha at all
};
extern const char* const TIM_ALPHA_NAMES[3];

// The keys, in the order they are written.
enum tim_text_key {
    TEXT_ID,
    TEXT_FLAG,
    TEXT_CLUT,
    TEXT_PIXELS,
    TEXT_PALETTE,
    TEXT_ALPHA,
    TEXT_CLUTDATA,
    TEXT_KEY_COUNT
};
extern const char* const TIM_TEXT_KEYS[TEXT_KEY_COUNT];

// What the chunk records: the header words as stored, the palette shown, the alpha mode, and
// every CLUT entry when the PNG's PLTE does not show them all.
struct tim_text {
    uint32_t id_word = 0; // ID byte, version byte, upper 16 bits
    uint32_t flag = 0;
    bool has_clut = false; // flag bit 3: the clut line is written
    uint16_t clut_x = 0, clut_y = 0, clut_w = 0, clut_h = 0;
    uint16_t pix_x = 0, pix_y = 0, pix_w_units = 0, pix_h = 0;
    uint32_t palette = 0; // written for 4- and 8-bit pictures
    tim_alpha alpha = ALPHA_BLACK;
    bool has_clutdata = false;
    std::vector<uint16_t> clutdata; // clut_w x clut_h words in file order
};

// The chunk's text for t.
std::string tim_text_write(const tim_text& t);

// Parses the chunk's lines (key=value, any order, unknown keys ignored). False when a known key
// does not parse, a needed one is missing or the keys contradict each other.
bool tim_text_parse(const std::string& text, tim_text* out);
