// The PNG writer: our own chunks over libdeflate. The rows go into one buffer, filtered the way a
// fast trial compression finds best, then one zlib stream for the whole picture, split into IDAT
// chunks of PNGW_IDAT_BYTES. Knows nothing of TIM.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The 8 bytes every PNG begins with.
inline constexpr uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// True when bytes begin with the signature.
inline bool png_signed(const uint8_t* bytes, size_t len)
{
    if (len < sizeof PNG_SIGNATURE)
        return false;
    for (size_t i = 0; i < sizeof PNG_SIGNATURE; i++)
        if (bytes[i] != PNG_SIGNATURE[i])
            return false;
    return true;
}

// Colour types, with the values IHDR stores.
enum pngw_color : uint8_t {
    PNGW_GREY = 0,    // bit depth 1, 2, 4 or 8; tRNS from key[0] when has_key
    PNGW_RGB = 2,     // bit depth 8; tRNS from key[0..2] when has_key
    PNGW_INDEXED = 3, // bit depth 1, 2, 4 or 8; PLTE, tRNS when trns_entries > 0
    PNGW_RGBA = 6,    // bit depth 8
};

// What the PNG holds beside its rows. Rows are in the PNG's own layout: 3 bytes a pixel of
// RGB, 4 of RGBA, or pixels packed bit_depth bits each with the leftmost in the high bits.
struct pngw_image {
    uint32_t width = 0, height = 0;
    pngw_color color = PNGW_RGB;
    int bit_depth = 8;
    const uint8_t* plte = nullptr; // plte_entries RGB triples (indexed)
    int plte_entries = 0;          // 1 to 2^bit_depth
    const uint8_t* trns = nullptr; // trns_entries alpha values, one per palette entry
    int trns_entries = 0;          // 0 (no tRNS) to plte_entries; trailing 255s are left out
    bool trim_plte = false;        // store the palette only up to the highest index used
    int filter = -2;               // PNGW_FILTER_AUTO, PNGW_FILTER_HEURISTIC, or 0-4 every row
    bool has_key = false;          // grey or RGB: the one colour shown transparent
    uint16_t key[3] = {0, 0, 0};   // grey level, or R G B (each < 2^bit_depth)
    std::string text_key;          // one text chunk before IDAT when set (1-79 Latin-1 bytes)
    std::string text;              // tEXt, or zTXt when longer than PNGW_TEXT_PLAIN bytes
};

// How the rows are filtered. AUTO: the way that compresses smallest in a fast trial, among all
// rows unfiltered, the heuristic's choice per row (the least sum of absolute values of the five
// filters' bytes) and one filter type for every row (Sub, Up and Paeth; Average too at levels
// 10-12); at levels 10-12 the trial is made on the first 4 MiB of rows, below them on bands of
// rows spread down the picture (on a picture of at most 32 KiB of rows, only the heuristic
// against none). HEURISTIC: the heuristic's choice without a trial. 0-4: that filter for every
// row.
constexpr int PNGW_FILTER_AUTO = -2;
constexpr int PNGW_FILTER_HEURISTIC = -1;

constexpr size_t PNGW_TEXT_PLAIN = 1024;
// IDAT data bytes per chunk; the last chunk holds the rest.
constexpr size_t PNGW_IDAT_BYTES = size_t{1} << 20;
// The rows' bytes (height x row bytes, filter bytes not counted) above this are refused: twice
// the 256 MiB pixel bound, what a 15-bit picture at the bound makes as RGBA. The writer holds the
// filtered rows and libdeflate's output at once: about twice this at the worst.
constexpr uint64_t PNGW_MAX_ROWS_BYTES = uint64_t{512} << 20;
// libdeflate's levels, 1-12, and AUTO (the default): the level the picture is worth, chosen by its
// colour type and size so that it is written fast and still smaller than libpng's default
// (levels 6-9). 12 makes the smallest files (in total below what optipng -o2 -nc -nb makes of the
// same pictures), at many times AUTO's CPU; 9 costs what libpng level 3 does and makes files a
// fifth smaller than it.
constexpr int PNGW_LEVEL_AUTO = 0;
constexpr int PNGW_LEVEL_SMALLEST = 12;
constexpr int PNGW_LEVEL_FAST = 9;
constexpr int PNGW_LEVEL_DEFAULT = PNGW_LEVEL_AUTO;

enum pngw_status {
    PNGW_OK,
    PNGW_BAD_IMAGE,    // a size of 0, a colour type and bit depth PNG does not allow, a bad
                       // palette, tRNS, key or filter, a text key longer than 79 or with a NUL,
                       // a level outside 0-12
    PNGW_TOO_LARGE,    // the rows would pass PNGW_MAX_ROWS_BYTES
    PNGW_NO_MEMORY,    // a buffer or the compressor could not be allocated
    PNGW_WRITE_FAILED, // the stream reported an error (on a write, a flush or its error flag)
};

// Supplies row y (0 first) into row, which holds pngw_row_bytes(image) bytes.
using pngw_row_fn = void (*)(void* ctx, uint32_t y, uint8_t* row);

// Bytes of one row as the caller gives it (no filter byte); 0 for a bad colour type or depth.
size_t pngw_row_bytes(const pngw_image& image);

// Writes the whole PNG to an open stream (flushed, its error flag checked). level is
// libdeflate's, 1-12, or PNGW_LEVEL_AUTO.
pngw_status pngw_write(FILE* f, const pngw_image& image, pngw_row_fn row, void* ctx,
                       int level = PNGW_LEVEL_DEFAULT);
// The same into memory: out is replaced by the PNG's bytes.
pngw_status pngw_encode(std::vector<uint8_t>* out, const pngw_image& image, pngw_row_fn row,
                        void* ctx, int level = PNGW_LEVEL_DEFAULT);

// The same for a whole picture in one buffer: row y (pngw_row_bytes(image) bytes) starts at
// pixels + y x stride_bytes.
pngw_status pngw_write_buffer(FILE* f, const pngw_image& image, const uint8_t* pixels,
                              size_t stride_bytes, int level = PNGW_LEVEL_DEFAULT);
pngw_status pngw_encode_buffer(std::vector<uint8_t>* out, const pngw_image& image,
                               const uint8_t* pixels, size_t stride_bytes,
                               int level = PNGW_LEVEL_DEFAULT);

// An animated PNG (APNG) of frames whole pictures of image's size and colour type, looping
// forever, each shown delay_num / delay_den seconds (a den of 0 counts as 100); frame 0 is also
// what a reader without APNG shows. Every frame replaces the one before whole (at 0,0, blend
// source, dispose none), so each is exactly its rows. One PLTE serves every frame: trim_plte
// is refused. Rows come from row(ctx, frame, y, row), frame after frame.
using pngw_frame_row_fn = void (*)(void* ctx, uint32_t frame, uint32_t y, uint8_t* row);
pngw_status pngw_write_animation(FILE* f, const pngw_image& image, uint32_t frames,
                                 pngw_frame_row_fn row, void* ctx, uint16_t delay_num,
                                 uint16_t delay_den, int level = PNGW_LEVEL_DEFAULT);
pngw_status pngw_encode_animation(std::vector<uint8_t>* out, const pngw_image& image,
                                  uint32_t frames, pngw_frame_row_fn row, void* ctx,
                                  uint16_t delay_num, uint16_t delay_den,
                                  int level = PNGW_LEVEL_DEFAULT);

// Which smaller colour types an RGBA picture may take.
enum pngw_reduce : unsigned {
    PNGW_REDUCE_NONE = 0,
    PNGW_REDUCE_OPAQUE = 1, // every alpha 255: RGB
    PNGW_REDUCE_KEY = 2,    // RGB + tRNS, when exact (see pngw_reduce_rgba)
};

// The colour type an RGBA picture of width x height (4 bytes a pixel, rows stride_bytes apart)
// can take without changing a pixel, among the allowed ones: RGB when every alpha is 255; RGB
// with a tRNS key when every alpha is 0 or 255, every pixel of alpha 0 has one colour and no
// pixel of alpha 255 has that colour (the key is then stored in image->key); else RGBA. Sets
// image->color, bit_depth, has_key and key; the caller then writes the rows with
// pngw_rgba_to_rgb when the result is PNGW_RGB. Never makes an indexed picture.
void pngw_reduce_rgba(pngw_image* image, const uint8_t* rgba, size_t stride_bytes,
                      unsigned allowed);
// Drops the alpha bytes of a row of width pixels.
void pngw_rgba_to_rgb(const uint8_t* rgba, uint32_t width, uint8_t* rgb);
