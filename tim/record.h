// What a TIM holds, worked out from its header words and its length alone: the record timinfo
// prints and timscan reports for each find, and its problems. The fuzz harness checks that the
// viewer's reader agrees with it on every input.
#pragma once
#include "layout.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// One block's header as stored: its length word and the VRAM rectangle (w in 16-bit units).
struct tim_block {
    uint64_t offset = 0; // of the block's length word, from the TIM's first byte
    uint32_t length = 0;
    uint16_t x = 0, y = 0, w = 0, h = 0;
};

// Problems, in the order they are listed. Each is one bit of tim_record::problems.
enum tim_problem : uint32_t {
    TIM_TRUNCATED = 1u << 0,      // the bytes end before `end`
    TIM_TRAILING = 1u << 1,       // bytes after `end`
    TIM_CLUT_LENGTH = 1u << 2,    // stored CLUT length is not 12 + 2 * w * h
    TIM_PIXEL_LENGTH = 1u << 3,   // stored pixel length is not 12 + 2 * w * h
    TIM_FLAG_BITS = 1u << 4,      // flag bits 4-31 set
    TIM_VERSION = 1u << 5,        // version byte not 0
    TIM_VRAM = 1u << 6,           // a block reaches past x 1024 or y 512
    TIM_MODE = 1u << 7,           // pixel mode 4-7
    TIM_LENIENT = 1u << 8,        // the scanner accepted it only in its lenient mode
    TIM_DAMAGED_SECTOR = 1u << 9, // the scanner found it through a damaged disc sector
    TIM_CROSSES_FILE = 1u << 10,  // it runs past the end of the disc file that holds it
};
constexpr int TIM_PROBLEM_COUNT = 11;
// The names of the problems, bit 0 first.
extern const char* const TIM_PROBLEM_NAMES[TIM_PROBLEM_COUNT];

struct tim_record {
    uint64_t size = 0; // bytes of the file (timinfo) or of the TIM found (timscan)
    uint8_t id = 0, version = 0;
    uint32_t flag = 0;
    uint32_t mode = 0; // flag & 7
    std::optional<tim_block> clut;
    uint32_t entries = 0, palettes = 0; // as the reader and tim2png --clut count them
    tim_block pixels;
    uint32_t width = 0, height = 0; // pixels, as the viewer decodes them
    uint64_t end = 0;               // just past the pixel data as its w x h says
    uint32_t problems = 0;          // tim_problem bits
};

// Reads up to len bytes at offset from the TIM's first byte; returns how many it got.
using tim_read_fn = std::function<size_t(uint64_t offset, uint8_t* dst, size_t len)>;

// A TIM in the sense of the tools: at least one byte, the first 10h.
bool tim_is_tim(const uint8_t* bytes, size_t len);

// The record of size bytes read through read. Header fields the bytes do not hold read as zero,
// as the reader reads them. The pixel block starts where the reader looks for it: after the
// CLUT block's stored length, or, when that length is under 12, after the fixed palette.
tim_record tim_describe(uint64_t size, const tim_read_fn& read);
tim_record tim_describe(const uint8_t* bytes, size_t len);

// Reads up to len bytes from where the previous read ended; 0 at the end.
using tim_next_fn = std::function<size_t(uint8_t* dst, size_t len)>;
// The record of a stream read once front to back (a pipe): the header words are kept as they
// pass and the rest is only counted, so memory stays small whatever the stream's length.
tim_record tim_describe_stream(const tim_next_fn& next);

// A palette-only TIM, as games ship palettes: a CLUT block and a pixel block of 0 x 0 whose
// stored length is 12.
inline bool tim_palette_only(const tim_record& r)
{
    return r.clut && r.pixels.w == 0 && r.pixels.h == 0 &&
           r.pixels.length == TIM_BLOCK_HEADER_BYTES;
}

// The problem names of a record, comma-separated ("" when none).
std::string tim_problem_list(uint32_t problems);
