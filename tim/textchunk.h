// The PNG text chunk, keyword "TIM" (tEXt, zTXt past 1024 bytes), before IDAT: what the way back
// from a PNG to its TIM needs. ASCII lines key=value, each ended by LF, in this order:
//   id=0x%08x        the first header word as stored
//   flag=0x%08x      the flag word as stored
//   clut=X,Y,W,H     the CLUT block's DX, DY, W, H; only when flag bit 3 is set
//   pixels=X,Y,W,H   the pixel block's DX, DY, W (16-bit units), H
//   palette=N        the palette shown; 4- and 8-bit only
//   alpha=MODE       black, semi or opaque
//   clutlen=N        the CLUT block's stored length, when it is not 12 + 2 x W x H
//   pixlen=N         the pixel block's stored length, when it is not 12 + 2 x W x H
//   clutdata=HEX     every entry the CLUT block holds in file order (W x H, or what clutlen
//                    says), 4 lower-case hex digits each; written whenever there is a CLUT
//   clutfrom=NAME    in place of clutdata: the CLUT is recorded in the PNG NAME beside this one
//                    (tim2png --all-cluts records a large CLUT once, in palette 0's PNG)
//   clutpad=HEX      the byte after the entries that an odd clutlen holds
//   spare=HEX        24-bit: the bytes that end each row past its last whole pixel, all rows
//   stp=RUNS         15-bit as RGB: the STP bits, pixels in row order as run lengths, first
//                    of clear bits, then set, and so on (decimal, comma-separated)
//   dups=RUNS        4- and 8-bit, when a colour stands at several indices of the palette
//                    shown and a pixel uses one but the lowest: for every pixel in row order
//                    how many lower indices show its colour, as RANK:COUNT runs
//   trailing=HEX     the bytes after the pixel block, at most TIM_TEXT_TRAILING_MAX
// The whole text is at most TIM_TEXT_MAX_BYTES: one bound for the writer and for the reader.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The chunk's keyword.
inline constexpr const char* TIM_TEXT_KEYWORD = "TIM";

// The bound of the chunk's text, as tim2png writes it and png2tim inflates it: a CLUT of
// 2 Mi - 1 Ki entries fits. The fuzz build lowers it, as it lowers the pixel bound.
#ifndef QIVO_TEXT_BOUND_BYTES
#define QIVO_TEXT_BOUND_BYTES (8u << 20)
#endif
constexpr uint64_t TIM_TEXT_MAX_BYTES = QIVO_TEXT_BOUND_BYTES;
// The bytes after the pixel block the chunk keeps; more are cut there (tim2png says so).
constexpr uint64_t TIM_TEXT_TRAILING_MAX = 64u << 10;

// How the STP bit and the colour word 0x0000 become alpha (24-bit pictures stay opaque RGB).
enum tim_alpha {
    ALPHA_BLACK,  // 0x0000 alpha 0; STP with a colour other than black 254; all else 255
    ALPHA_SEMI,   // 0x0000 alpha 0; STP set (0x8000 included) 128; all else 255
    ALPHA_OPAQUE, // no alpha at all
};
extern const char* const TIM_ALPHA_NAMES[3];

// The export's alpha of a file word in a mode (ALPHA_OPAQUE: 255 throughout, as the PNG has
// none). The import reads it back through tim_shown_colour, so both sides of the loop use this.
uint8_t tim_export_alpha(uint16_t word, tim_alpha alpha);
// The PNG's colour of a file word as the export shows it: 8-bit R, G, B in bits 0-23 and the
// alpha of the mode in bits 24-31.
uint32_t tim_shown_colour(uint16_t word, tim_alpha alpha);

// A hex digit's value (either case), or -1: the chunk's words and bytes, and the palette
// files that write colours in hex.
int tim_hex_digit(char c);

// The keys, in the order they are written.
enum tim_text_key {
    TEXT_ID,
    TEXT_FLAG,
    TEXT_CLUT,
    TEXT_PIXELS,
    TEXT_PALETTE,
    TEXT_ALPHA,
    TEXT_CLUTDATA,
    TEXT_CLUTLEN,
    TEXT_PIXLEN,
    TEXT_CLUTPAD,
    TEXT_SPARE,
    TEXT_STP,
    TEXT_DUPS,
    TEXT_TRAILING,
    TEXT_CLUTFROM,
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
    std::vector<uint16_t> clutdata; // the entries the block holds, in file order
    bool has_clut_len = false, has_pix_len = false;
    uint32_t clut_len = 0, pix_len = 0; // the stored length words
    std::vector<uint8_t> clut_pad;      // 0 or 1 byte
    std::vector<uint8_t> spare;         // 24-bit rows' spare bytes, row after row
    std::vector<uint32_t> stp_runs;     // clear, set, clear, ... run lengths
    bool has_stp = false;
    std::vector<std::pair<uint8_t, uint32_t>> dups; // rank, count
    std::vector<uint8_t> trailing;
    std::string clut_from; // a file name without a folder, or empty
};

// The entries a CLUT block of t holds: what clutlen says, else W x H.
uint64_t tim_text_clut_entries(const tim_text& t);

// The chunk's text for t.
std::string tim_text_write(const tim_text& t);

// Parses the chunk's lines (key=value, any order, unknown keys ignored). False when a known key
// does not parse, a needed one is missing or the keys contradict each other.
bool tim_text_parse(const std::string& text, tim_text* out);
