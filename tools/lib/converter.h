// What tim2png, tim2h and timscan share: a TIM read whole into a picture (tim/picture.h), with
// or without the report the viewer prints, and a picture's PNG: a function of the picture and
// the options alone, whatever was read or written before, in any thread.

#pragma once
#include "tim/picture.h"
#include "tim/textchunk.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// How much a read says.
enum tool_voice {
    TOOL_REPORT, // the viewer's report lines, and its lines when the file cannot be opened or is
                 // not a TIM
    TOOL_QUIET,  // only those two failures, each naming the file
    TOOL_SILENT, // nothing: the caller speaks
};

enum tool_read_status { TOOL_READ_OK, TOOL_READ_NO_FILE, TOOL_READ_NOT_TIM };

// Prints the banner unless quiet, then the usage text when there is no file name; false then.
bool tool_start(bool quiet, bool have_names, const char* banner, const char* usage);

// Reads the TIM file name ("-": standard input) whole into *pic, saying as much as voice says.
tool_read_status tool_read_file(const char* name, tool_voice voice, tim_picture* pic);
// The same from an open stream, left open; name is the name the lines give, size_hint the
// stream's length when it is known (0: not).
tool_read_status tool_read_stream(FILE* f, const char* name, tool_voice voice, tim_picture* pic,
                                  uint64_t size_hint = 0);
// The same from bytes in memory.
tool_read_status tool_read_bytes(const uint8_t* bytes, size_t len, const char* name,
                                 tool_voice voice, tim_picture* pic);

// Prints one failure line. Quiet programs print only failures, so a line that does not name the
// file (names_file false) gets " [NAME]" appended there.
void tool_fail(const std::string& line, const char* name, bool quiet, bool names_file = false);

// True when pic has pixels to export; otherwise prints why not (tool_fail).
bool tool_exportable(const tim_picture& pic, const char* name, bool quiet);

// One PNG of a picture. The defaults are tim2png's.
struct tool_png {
    uint32_t palette = 0; // of a 4- or 8-bit picture
    tim_alpha alpha = ALPHA_BLACK;
    // --all-cluts: a CLUT of more than TOOL_SHARED_CLUT_ENTRIES entries is recorded whole only
    // in palette 0's PNG; the others name that PNG here (the chunk's clutfrom), so that the PNGs
    // grow with the palettes, not with palettes x CLUT. "": the CLUT in this PNG.
    std::string clut_from;
    bool best = false; // the smallest file, at many times the CPU time (tim2png --best)
};
constexpr uint32_t TOOL_SHARED_CLUT_ENTRIES = 4096;

// The PNG's text chunk: the picture's layout and what this PNG needs to come back word for
// word (palette, alpha, duplicate colours, STP bits, spare and trailing bytes). False when it
// would pass TIM_TEXT_MAX_BYTES (*text is then unset).
bool tool_png_text(const tim_picture& pic, const tool_png& png, std::string* text);
// The line tool_png_text's refusal prints (tool_fail).
void tool_fail_text(const char* name, bool quiet);

// The whole picture as a PNG with text as its "TIM" chunk: 4- and 8-bit pictures as indexed
// PNGs (bit depth 4 or 8, indexes as in the file, PLTE palette png.palette, tRNS from the alpha
// mode), 15-bit ones as RGBA (RGB, or RGB with a colour key, where that keeps every pixel; RGB
// for ALPHA_OPAQUE), 24-bit ones as RGB of their 8-bit channels. pic must have pixels
// (tim_picture_has_pixels). False when the PNG writer refused.
bool tool_png_encode(const tim_picture& pic, const tool_png& png, const std::string& text,
                     std::vector<uint8_t>* out);
// The same written to path through the safe writer; false when nothing was written (an
// existing file is then as it was).
bool tool_png_save(const std::string& path, const tim_picture& pic, const tool_png& png,
                   const std::string& text);
