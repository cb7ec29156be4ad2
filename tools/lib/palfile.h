// The palette files pixel artists keep, read and written: GIMP's .gpl (with Aseprite's
// "Channels: RGBA"), JASC-PAL .pal, Adobe's .act, Paint.NET's .txt and the plain .hex of
// RRGGBB lines; and the palette-only TIM (a CLUT block and an empty pixel block). A TIM word
// becomes a colour by tim2png's 5-to-8-bit rule with the alpha of --alpha semi (0x0000 alpha 0,
// STP set 128, else 255); a colour becomes a word by png2tim's editor rule.
#pragma once
#include "timimport.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum pal_format { PAL_GPL, PAL_JASC, PAL_ACT, PAL_TXT, PAL_HEX, PAL_TIM, PAL_FORMAT_COUNT };
// The extensions, without the dot: gpl, pal, act, txt, hex, tim.
extern const char* const PAL_FORMAT_EXTS[PAL_FORMAT_COUNT];
// What each is, for the lines: "GIMP palette", "JASC-PAL palette", ...
extern const char* const PAL_FORMAT_NAMES[PAL_FORMAT_COUNT];

// The format an extension (any case, with or without the dot) or a file name's extension
// names; false when none does.
bool pal_format_of_ext(const std::string& ext, pal_format* f);
bool pal_format_of_name(const std::string& name, pal_format* f);

// Colours a palette file may hold at most: a TIM palette has 256 entries, a CLUT 2 Mi; a file
// of more than this is refused before its colours are kept.
constexpr size_t PAL_MAX_COLOURS = size_t{1} << 16;
// Bytes a palette file may have, and a text line.
constexpr size_t PAL_MAX_FILE_BYTES = size_t{4} << 20;
constexpr size_t PAL_MAX_LINE_BYTES = 1024;
// Adobe's colour table: 256 RGB triples, then perhaps a big-endian count and transparent index.
constexpr size_t PAL_ACT_BYTES = 768, PAL_ACT_COUNTED_BYTES = 772;
constexpr uint16_t PAL_ACT_NO_TRANSPARENT = 0xFFFF;

struct pal_colour {
    uint8_t r = 0, g = 0, b = 0, a = 255;
};

// A palette file as read. words[i], when set, is the TIM word a .gpl colour's name records
// ("0x8000") and that shows as colours[i] exactly: the word the file came from.
struct pal_file {
    std::vector<pal_colour> colours;
    std::vector<std::optional<uint16_t>> words;
    bool alpha = false;   // the format gave each colour an alpha (.txt, .gpl with RGBA)
    int transparent = -1; // .act: the transparent index its count field names
};

// Parses a palette file's bytes (any format but PAL_TIM). False with *error one line saying
// where and why ("line 4: 300 is over 255", "700 bytes: ...").
bool pal_parse(pal_format f, const uint8_t* data, size_t len, pal_file* out, std::string* error);

// The colour a TIM word shows, as tim2png --alpha semi exports it (tim_shown_colour): channels
// v << 3 | v >> 2, alpha 0 for 0x0000, 128 with STP set, else 255.
pal_colour pal_colour_of(uint16_t word);
// The words of a file read: a .gpl colour with its word recorded takes it; .act's transparent
// index is 0x0000; every other colour goes by png2tim's editor rule (o.black_transparent,
// o.alpha_threshold), alpha counted only where the format has one.
std::vector<uint16_t> pal_words(const pal_file& p, const import_options& o);

// The file for n words (any format but PAL_TIM). name goes into a .gpl's "Name:"; rgba writes a
// .gpl with Aseprite's "Channels: RGBA".
std::string pal_write(pal_format f, const std::string& name, const uint16_t* words, size_t n,
                      bool rgba = false);

// A palette-only TIM: the flag's pixel mode and CLUT bit, a CLUT block of w x h entries at x, y
// (words: w x h of them), and a pixel block of 0 x 0 (length 12).
std::vector<uint8_t> pal_tim(uint32_t mode, uint16_t x, uint16_t y, uint16_t w, uint16_t h,
                             const std::vector<uint16_t>& words);
