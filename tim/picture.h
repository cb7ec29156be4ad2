// A TIM read whole, as a value: its record, the CLUT words and the pixel block as the file
// stores them, the bytes after it, and row decoders for each mode. Made from bytes or from a
// read function; nothing here keeps state between pictures, so any number of them can be read
// and exported side by side, in any thread.
//
// The short-file rule is the viewer's: header words the file does not hold read as zero; a
// unit (a CLUT entry, a pixel byte, a 15-bit word, a 24-bit pixel) that the file does not hold
// whole takes, for each byte it did not get, the byte of the unit before it, and every later
// unit repeats it. The picture keeps only the bytes the file held and the unit that repeats.
#pragma once
#include "layout.h"
#include "record.h"
#include "textchunk.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The CLUT entries a reader keeps, bounded like the pixel buffer; past the bound they are read
// and dropped, and read as the last one kept.
constexpr uint64_t TIM_CLUT_KEPT_MAX = TIM_MAX_PIXEL_BYTES / 2;
// The bytes after the pixel block a picture keeps; more are counted as cut.
constexpr uint64_t TIM_PICTURE_AFTER_MAX = 64u << 10;
// The longest TIM a reader that keeps blocks as stored takes: twice the pixel bound, both
// blocks at their largest. A kept block stops there.
constexpr uint64_t TIM_STORED_MAX_BYTES = 2 * (TIM_MAX_PIXEL_BYTES + 32);

enum tim_picture_status {
    TIM_PICTURE_OK,
    TIM_PICTURE_NOT_TIM,   // empty, or the first byte is not 10h
    TIM_PICTURE_TOO_LARGE, // the decoded picture passes the pixel bound: no pixel data read
};

struct tim_picture {
    tim_picture_status status = TIM_PICTURE_NOT_TIM;
    tim_record rec;         // header facts and problems (rec.size: see size_known)
    bool size_known = true; // false when the stream was not read to its end: rec.size is then
                            // a lower bound
    uint32_t id_word = 0;   // the first header word as stored
    uint32_t flag = 0;      // the flag word as stored

    // The CLUT block's entries, when the flag says there is one: clut_entries is what its
    // length says it holds ((length - 12) / 2, or the fixed palette of a length under 12);
    // `clut` what the file delivered of them, file words as stored; clut_fill what the rest
    // read as.
    uint32_t clut_entries = 0;
    std::vector<uint16_t> clut;
    uint16_t clut_fill = 0;
    bool has_clut_pad = false; // an odd CLUT length's byte after the entries, when held
    uint8_t clut_pad = 0;

    // The pixel block's data as stored: 2 x W x H bytes, of which the file held data.size().
    // Only a picture with pixels to decode reads them, unless it is read with keep_stored;
    // data_bytes is 0 when they were not read.
    uint64_t data_bytes = 0;
    std::vector<uint8_t> data;
    uint8_t fill[3] = {0, 0, 0}; // the unit every pixel past the held bytes repeats

    std::vector<uint8_t> after; // bytes after the pixel block, at most TIM_PICTURE_AFTER_MAX
    bool after_cut = false;     // more followed than `after` keeps

    uint64_t missing = 0; // bytes the viewer's reading asks for and the file did not hold
};

struct tim_read_options {
    // The pixel block kept as stored whatever the mode and size: modes 4-7 and pictures past
    // the pixel bound too (up to TIM_STORED_MAX_BYTES), then the bytes after it, as a loader
    // of VRAM takes them. Such a picture still has no pixels to export, and `missing` still
    // counts only what the viewer reads.
    bool keep_stored = false;
    // The stream's length when it is known (a regular file), 0 when not: the pixel block is
    // then had in one allocation of what the stream can still hold, not grown as it arrives.
    uint64_t size_hint = 0;
};

// Reads a TIM from next, front to back, without seeking. A stream whose first byte is not 10h
// gives TIM_PICTURE_NOT_TIM after that one byte.
tim_picture tim_picture_read(const tim_next_fn& next, const tim_read_options& opt = {});
tim_picture tim_picture_from_bytes(const uint8_t* bytes, size_t len,
                                   const tim_read_options& opt = {});

// The decoded size the viewer allocates for a block of w_units x h in this mode, 24-bit
// channels kept beside the colour words; the picture is TOO_LARGE past the pixel bound.
uint64_t tim_decoded_bytes(uint32_t mode, uint32_t w_units, uint32_t h);

// Pixels across and rows down, as the viewer decodes them (0 x 0 for modes 4-7).
inline uint32_t tim_picture_width(const tim_picture& p)
{
    return p.rec.width;
}
inline uint32_t tim_picture_height(const tim_picture& p)
{
    return p.rec.height;
}
// Pixel mode 0-7.
inline uint32_t tim_picture_mode(const tim_picture& p)
{
    return p.flag & TIM_FLAG_MODE;
}
// A picture with pixels to export: read, of mode 0-3, not empty, within the bound.
bool tim_picture_has_pixels(const tim_picture& p);

// CLUT entry i (i < clut_entries) as the file stores it, the short-file rule applied.
uint16_t tim_picture_clut_entry(const tim_picture& p, uint32_t i);
// The CLUT entries the file holds (a short file holds fewer than its length says).
uint32_t tim_picture_clut_held(const tim_picture& p);
// Entries of one palette: 16 (4-bit), 256 (8-bit), else 0.
uint32_t tim_picture_palette_size(const tim_picture& p);
// Palettes of a 4- or 8-bit picture: consecutive runs of 16 or 256 entries of the CLUT block as
// stored, row after row, the last perhaps short, counted from the entries the file holds; 0
// without a CLUT or for a direct-colour picture.
uint32_t tim_picture_palettes(const tim_picture& p);
// Palette n's words (palette_size of them); entries the block does not hold read as 0x0000.
void tim_picture_palette(const tim_picture& p, uint32_t n, uint16_t* words);

// Row y of the picture (y < height), the short-file rule applied:
// 4- and 8-bit: width palette indices, the low nibble the left 4-bit pixel;
void tim_picture_indices(const tim_picture& p, uint32_t y, uint8_t* out);
// 15-bit: width file words as stored (red in bits 0-4, STP in bit 15);
void tim_picture_words(const tim_picture& p, uint32_t y, uint16_t* out);
// 24-bit: width pixels of R, G, B bytes as stored (the row's spare bytes left out).
void tim_picture_rgb24(const tim_picture& p, uint32_t y, uint8_t* out);
// Any mode 0-3: width screen colour words (red in bits 10-14, bit 15 clear) through palette n,
// as the viewer and the C export show them.
void tim_picture_colours(const tim_picture& p, uint32_t palette, uint32_t y, uint16_t* out);

// len bytes of the pixel block's data from offset, the short-file rule applied; a 24-bit row's
// spare bytes the file did not hold read as zero.
void tim_picture_data(const tim_picture& p, uint64_t offset, size_t len, uint8_t* out);

// The file's bytes from offset as the picture holds them: up to len of them into out, stopping
// at the first the picture does not hold (a CLUT past the kept entries, pixel data not read,
// trailing bytes past those kept, the end of the file). Returns how many it gave.
size_t tim_picture_stored(const tim_picture& p, uint64_t offset, size_t len, uint8_t* out);

// The picture's layout as the text chunk records it: ID and flag words, the blocks' positions,
// sizes and stored lengths, every CLUT entry the file holds and an odd CLUT length's byte;
// palette 0 and ALPHA_BLACK. What belongs to one PNG of it (palette, alpha, duplicates, STP,
// spare and trailing bytes) is the exporter's to add.
tim_text tim_picture_layout(const tim_picture& p);

// The short-file rule for one unit: after a read of `want` bytes that gave `got`, the unit the
// rest repeats. last holds the unit before (zeros before the first read) and becomes it.
void tim_carry_unit(uint8_t* last, const uint8_t* read, size_t got, size_t want, size_t unit);
