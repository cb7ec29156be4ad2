// What the companion programs share: reading a whole TIM as the viewer does (or silently), its
// palettes, and writing it as a PNG with the text chunk of tim/textchunk.h.

#pragma once
#include "tim/textchunk.h"

#include <cstdint>
#include <cstdio>
#include <string>

// Quiet programs print only failures: the report is off, and a failure line that does not
// name the file gets " [NAME]" appended.
extern bool tool_quiet;

// Prints the banner, then the usage text when no file name was given; false in that case.
bool tool_start(int argc, const char* banner, const char* usage);

// Frees the previous picture and reads the file whole with LOAD_EXACT, so that the export is
// exact, and LOAD_TIM_ONLY, with the report unless tool_quiet or report is false; the report
// also says when the file cannot be opened or is not a TIM. Returns loadTIM's LOAD_* status.
// tool_readTIM(name, false) reads a candidate file without a word.
int tool_readTIM(const char* name, bool report = true);
// The same from an open stream (memory, a pipe), left open; name is the name the lines give.
int tool_readTIMf(FILE* f, const char* name, bool report = true);

// The last file read has more bytes after its pixel block than the text chunk keeps
// (TIM_TEXT_TRAILING_MAX).
bool tool_trailing_cut(void);

// Prints one failure line (see tool_quiet); names_file says it names the file already.
void tool_fail(const std::string& line, const char* name, bool names_file = false);

// True when TIMinfo holds a picture with pixels; otherwise prints why not.
bool tool_exportable(const char* name);

// The palettes of a 4- or 8-bit picture: the block's entries P at a time (16 or 256), the
// last perhaps short; 0 for other pictures and for a picture without a CLUT.
uint32_t tool_palettes(void);
// Entries per palette: 16, 256, or 0 for a picture that is not 4- or 8-bit.
uint32_t tool_palette_size(void);
// Palette n as stored words, missing entries 0x0000 (words holds tool_palette_size()).
void tool_palette(uint32_t n, uint16_t* words);
// Makes palette n the one in TIMinfo.pal4 / pal8, where the viewer and the C export look.
void tool_use_palette(uint32_t n);

// False (after saying why) when the text chunk for this PNG would pass TIM_TEXT_MAX_BYTES.
bool tool_recordable(const char* name, uint32_t palette = 0, tim_alpha alpha = ALPHA_BLACK);
// --all-cluts: a CLUT of more than TOOL_SHARED_CLUT_ENTRIES entries is recorded whole only in
// palette 0's PNG; the chunks written after tool_share_clut(NAME) name that PNG (clutfrom)
// instead, so that the PNGs grow with the palettes, not with palettes x CLUT. "" ends it.
constexpr uint32_t TOOL_SHARED_CLUT_ENTRIES = 4096;
void tool_share_clut(const std::string& name);
// Writes the whole picture to path through the safe writer: 4- and 8-bit pictures as indexed
// PNGs (bit depth 4 or 8, indexes as in the file, PLTE palette n, tRNS from the alpha mode),
// 15-bit ones as RGBA (RGB for ALPHA_OPAQUE), 24-bit ones as RGB of their 8-bit channels, with
// the text chunk. The defaults are tim2png's. False when nothing was written (an existing file
// is then as it was).
bool tool_savePNG(const std::string& path, uint32_t palette = 0, tim_alpha alpha = ALPHA_BLACK);
