// The console's video memory as TIMs fill it: 1024 x 512 16-bit words, the uploads of each
// file's blocks, the layout check (overlaps, texture pages, CLUT ids), the pictures of it and a
// TIM cut out of it. Pure functions over values the caller owns; no globals.
#pragma once
#include "layout.h"
#include "picture.h"
#include "record.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

constexpr uint32_t VRAM_W = TIM_VRAM_W; // words across
constexpr uint32_t VRAM_H = TIM_VRAM_H; // rows
constexpr uint32_t VRAM_WORDS = VRAM_W * VRAM_H;
constexpr size_t VRAM_DUMP_BYTES = 2 * size_t{VRAM_WORDS}; // little-endian words, row by row

// A block past the right or bottom edge wraps around to the other side.
inline uint32_t vram_wrap_x(uint64_t x)
{
    return static_cast<uint32_t>(x & (VRAM_W - 1));
}
inline uint32_t vram_wrap_y(uint64_t y)
{
    return static_cast<uint32_t>(y & (VRAM_H - 1));
}

// A rectangle of VRAM; x and w count 16-bit words, never pixels.
struct vram_rect {
    uint32_t x = 0, y = 0, w_units = 0, h = 0;
    bool operator==(const vram_rect&) const = default;
};

// One block of a TIM as the engine needs it: where its header puts it and the words it stores
// (little-endian, row by row, w_units a row; fewer bytes than 2 x w x h when the file is short).
struct vram_block {
    uint16_t x = 0, y = 0, w_units = 0, h = 0;
    const uint8_t* data = nullptr; // owned by the caller
    size_t len_bytes = 0;          // bytes of stored words present
};

// A TIM as the engine needs it: mode (flag & 7), an optional CLUT block, the pixel block. The
// tool fills it from the header record: each block's data 12 bytes past its length word, the
// pixel block where the reader looks for it (after the CLUT block's stored length).
struct vram_tim {
    uint32_t mode = 0;
    uint32_t flag = 0; // as stored; the engine reads mode only
    std::optional<vram_block> clut;
    vram_block pixels;
    bool truncated = false; // the file ends before its pixel block does (the record's truncated)
};

// A TIM held whole in memory as the engine needs it, from its header record: each block's data
// 12 bytes past its length word, as many of its 2 x w x h bytes as the file holds. The blocks
// point into bytes, which must outlive the result.
vram_tim vram_tim_of(const tim_record& r, const std::vector<uint8_t>& bytes);
// The same of a picture read with keep_stored: the pixel block points into p.data; the CLUT
// block's rectangle, which may reach past its stored length into what follows it, is copied
// into *clut_bytes. Both must outlive the result.
vram_tim vram_tim_of(const tim_picture& p, std::vector<uint8_t>* clut_bytes);

// The composed video memory, words row by row (word x, y at y * VRAM_W + x).
struct vram {
    std::vector<uint16_t> words = std::vector<uint16_t>(VRAM_WORDS);
    uint16_t at(uint32_t x, uint32_t y) const
    {
        return words[vram_wrap_y(y) * VRAM_W + vram_wrap_x(x)];
    }
};

// A dump is exactly VRAM_DUMP_BYTES of little-endian words; false (v untouched) for any other
// length.
bool vram_load_dump(vram& v, const uint8_t* bytes, size_t len);
std::vector<uint8_t> vram_dump(const vram& v);

// An 8-bit RGB picture, rows top down, 3 bytes a pixel.
struct vram_rgb {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

// A 1024 x 512 picture as words: each channel >> 3, STP 0 (the words view read back exactly,
// bit 15 aside). False (v untouched) for another size.
bool vram_load_rgb(vram& v, const vram_rgb& img);

// What one block's upload did. The words are written as the console's transfer writes them,
// row by row, each at (x & 1023, y & 511). A short block writes only the whole words it holds
// (an odd last byte is dropped): the rest of its rectangle keeps what VRAM held.
struct vram_put_result {
    uint64_t words_missing = 0; // words of w x h the data did not hold
};
vram_put_result vram_put(vram& v, const vram_block& b);

// One TIM's upload: its CLUT block (when it has one), then its pixel block.
struct vram_compose_result {
    std::optional<vram_put_result> clut;
    vram_put_result pixels;
};
vram_compose_result vram_compose(vram& v, const vram_tim& t);

// The words a rectangle covers once wrapped at x 1024 and y 512: up to 4 rectangles inside
// VRAM, none when w or h is 0. A rectangle 1024 or more across (512 or more down) covers every
// column (row).
std::vector<vram_rect> vram_pieces(uint32_t x, uint32_t y, uint32_t w_units, uint32_t h);
// The intersection of two rectangles inside VRAM; nullopt when they share no word.
std::optional<vram_rect> vram_intersect(const vram_rect& a, const vram_rect& b);

// Layout problems, in the order they are listed; each is one bit of vram_file_check::problems.
enum vram_problem : uint32_t {
    VRAM_OVERLAP = 1u << 0, // a block covers words of another file's block, or its CLUT its pixels
    VRAM_CLUT_X = 1u << 1,  // CLUT x not a multiple of 16: no CLUT id addresses it
    VRAM_TPAGE_X = 1u << 2, // a texture reaches past its texture page across
    VRAM_TPAGE_Y = 1u << 3, // a texture crosses y 256
    VRAM_OUTSIDE = 1u << 4, // a block past x 1023 or y 511 (it wraps)
    VRAM_FRAMEBUFFER = 1u << 5, // a block shares words with a frame buffer
    VRAM_RESERVED = 1u << 6,    // a block shares words with a reserved area
    VRAM_TRUNCATED = 1u << 7,   // the file ends early: words of its blocks are not there
};
constexpr int VRAM_PROBLEM_COUNT = 8;
// "overlap", "clut-x", "tpage-x", "tpage-y", "outside", "framebuffer", "reserved",
// "truncated": bit 0 first.
extern const char* const VRAM_PROBLEM_NAMES[VRAM_PROBLEM_COUNT];

enum class vram_which : uint8_t { pixels, clut };
// "pixels" or "clut".
const char* vram_which_name(vram_which w);

// One shared rectangle: this file's block, the other file (its index in the list) and its block,
// and the words they share. A CLUT over its own file's pixels is listed once: block clut, with
// the file's own index, with_block pixels. Listed by with, then top-left word (y, x).
struct vram_overlap {
    vram_which block = vram_which::pixels;
    size_t with = 0;
    vram_which with_block = vram_which::pixels;
    vram_rect rect;
};

// A CLUT at the same rectangle as another file's CLUT, holding the same words: not a problem.
struct vram_shared {
    size_t with = 0;
    vram_rect rect;
};

struct vram_file_check {
    // Of the wrapped positions (x & 1023, y & 511), as the console would address them.
    std::optional<uint16_t> tpage;  // x / 64 | (y / 256) << 4 | depth << 7; none for 24-bit, 4-7
    std::optional<uint16_t> clutid; // (y << 6) | (x >> 4); none without a CLUT
    uint32_t problems = 0;          // vram_problem bits
    std::vector<vram_overlap> overlaps;
    std::vector<vram_shared> shared;
};

enum class vram_fb_layout : uint8_t { stack, side, single };
// Two buffers at 0,0 and 0,h (stack) or 0,0 and w,0 (side), or one at 0,0 (single).
struct vram_framebuffer {
    uint32_t w_units = 0, h = 0;
    vram_fb_layout layout = vram_fb_layout::stack;
};
// The rectangles of the frame buffers (cut to VRAM).
std::vector<vram_rect> vram_framebuffer_rects(const vram_framebuffer& fb);

struct vram_check_options {
    std::optional<vram_framebuffer> fb;
    std::vector<vram_rect> reserved;
};

struct vram_report {
    std::vector<vram_file_check> files; // one per TIM, in the order given
    uint32_t words_used = 0;            // distinct words covered by any block's rectangle
    uint32_t words_free = 0;            // VRAM_WORDS - words_used
    uint32_t problems = 0;              // problem codes over all files (a code counts once a file)
};
// Checks the layout of the TIMs as uploaded in this order. Only the headers' rectangles count
// (a short block still claims its whole rectangle); the data is compared for shared CLUTs.
vram_report vram_check(const std::vector<vram_tim>& tims, const vram_check_options& opt);

// 1024 x 512: every word as its 15-bit colour (red bits 0-4, green 5-9, blue 10-14; each 5-bit
// level v as v << 3 | v >> 2), bit 15 ignored.
vram_rgb vram_view_words(const vram& v);

// 1024 x 512: each TIM's picture, decoded from its own data through palette `palette` of its own
// CLUT, at its pixel block (column u of the block shows pixel 4u, 2u, u or floor(2u / 3) of the
// row for 4, 8, 15 and 24-bit); each CLUT block as words of its data; the rest black. Files are
// drawn in order, CLUT then pixels, later over earlier. Words the data does not hold stay as
// drawn before; palette entries it does not hold are black; a palette picture without a CLUT is
// seen through the grey ramp of vram_view_depth; modes 4-7 show their words.
vram_rgb vram_view_tims(const std::vector<vram_tim>& tims, uint32_t palette);

struct vram_point {
    uint32_t x = 0, y = 0;
};

// A region of the composed VRAM (cut to VRAM) decoded as 4, 8 or 24 bits per pixel: 4 x w, 2 x w
// or floor(2 x w / 3) pixels wide. 4-bit: the low nibble is the left pixel; 24-bit: the region's
// row as bytes (words little-endian), R G B a pixel. The palette is the 16 or 256 words at clut
// (x wrapping at 1024 along the row), or without one a grey ramp (i * 255 / 15 for 4-bit, i for
// 8-bit). Empty for another bpp.
vram_rgb vram_view_depth(const vram& v, unsigned bpp, const vram_rect& region,
                         const std::optional<vram_point>& clut);

// Lines over a view: texture pages every 64 words across and at y 256 (grey), reserved areas
// (red), frame buffers (yellow), pixel blocks (green), CLUT blocks (magenta), each block's
// outline drawn on its wrapped pieces. `region` is the part of VRAM the picture shows and bpp its
// depth (16 for the words and tims views, 4, 8 or 24), which scales x.
struct vram_grid {
    std::vector<vram_rect> pixels, cluts, reserved, framebuffers; // as headers give them
};
vram_grid vram_grid_of(const std::vector<vram_tim>& tims, const vram_check_options& opt);
void vram_draw_grid(vram_rgb& img, const vram_rect& region, unsigned bpp, const vram_grid& g);

// A TIM of a rectangle of the composed VRAM at 4, 8, 16 or 24 bits per pixel: ID 10h, flag mode
// (| 8 with a CLUT), the CLUT block 16 (4-bit) or 256 (8-bit) words x 1 at clut, the pixel block
// at rect; both blocks 12 + 2 x w x h long. False with why set when bpp is not one of those, the
// rectangle is empty or not inside VRAM, a CLUT is given at 16 or 24 bits or does not fit in its
// row.
bool vram_extract(const vram& v, const vram_rect& rect, unsigned bpp,
                  const std::optional<vram_point>& clut, std::vector<uint8_t>& out,
                  std::string& why);
