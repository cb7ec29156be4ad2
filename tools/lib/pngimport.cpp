// PNG import through libpng's transformations. libpng reports errors by longjmp, so the one
// function that calls setjmp keeps every object it fills in its caller's frame.
#include "pngimport.h"

#include "tim/layout.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <png.h>

namespace {

constexpr size_t SIGNATURE_BYTES = 8;
constexpr png_alloc_size_t MAX_CHUNK_BYTES = 8u << 20;

struct source {
    const uint8_t* data;
    size_t size;
    size_t pos;
    char message[160]; // libpng's last error
};

// libpng's default handlers print to stderr; the tools speak in their own lines.
void on_error(png_structp png, png_const_charp msg)
{
    auto* src = static_cast<source*>(png_get_error_ptr(png));
    std::snprintf(src->message, sizeof src->message, "%s", msg);
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp)
{
}

void on_read(png_structp png, png_bytep out, size_t n)
{
    auto* src = static_cast<source*>(png_get_io_ptr(png));
    if (src->size - src->pos < n)
        png_error(png, "the file ends early");
    std::memcpy(out, src->data + src->pos, n);
    src->pos += n;
}

// The TIM chunk of the picture, tEXt or zTXt; libpng returns both, and iTXt too.
void find_tim_text(png_structp png, png_infop info, imported_png* out)
{
    png_textp text = nullptr;
    int count = 0;
    png_get_text(png, info, &text, &count);
    for (int i = 0; i < count && !out->has_tim_text; i++) {
        bool plain = text[i].compression == PNG_TEXT_COMPRESSION_NONE ||
                     text[i].compression == PNG_TEXT_COMPRESSION_zTXt;
        if (plain && std::strcmp(text[i].key, "TIM") == 0) {
            out->has_tim_text = true;
            out->tim_text.assign(text[i].text, text[i].text_length);
        }
    }
}

uint32_t be32(const uint8_t* p)
{
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// libpng allocates a chunk's declared length before it reads the data, so a few bytes could
// ask for 2 GiB. Every chunk up to IEND must lie inside the file.
bool chunks_inside(const uint8_t* data, size_t size)
{
    size_t at = SIGNATURE_BYTES;
    while (size - at >= 12) {
        uint64_t end = at + uint64_t{12} + be32(data + at);
        if (end > size)
            return false;
        if (std::memcmp(data + at + 4, "IEND", 4) == 0)
            return true;
        at = static_cast<size_t>(end);
    }
    return false;
}

struct decoder {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<png_bytep> rows;
};

// Returns false after a libpng error (in src.message) or with *error set by a check of ours.
bool decode(decoder& d, source& src, imported_png* out, std::string* error)
{
    if (setjmp(png_jmpbuf(d.png)))
        return false;
    png_set_read_fn(d.png, &src, on_read);
    // A bound for what libpng inflates (zTXt, iCCP): the largest chunk we want is the TIM text
    // of a 1024 x 512 CLUT, 2 MiB of hex digits.
    png_set_chunk_malloc_max(d.png, MAX_CHUNK_BYTES);
    png_read_info(d.png, d.info);
    find_tim_text(d.png, d.info, out);

    uint32_t width = png_get_image_width(d.png, d.info);
    uint32_t height = png_get_image_height(d.png, d.info);
    int colour = png_get_color_type(d.png, d.info);
    int depth = png_get_bit_depth(d.png, d.info);
    bool indexed = colour == PNG_COLOR_TYPE_PALETTE;
    uint64_t px_bytes = uint64_t{width} * height * (indexed ? 1 : 4);
    if (px_bytes > TIM_MAX_PIXEL_BYTES) {
        char line[120];
        std::snprintf(line, sizeof line, "%u x %u pixels: more than the %llu MiB pixel bound",
                      width, height, static_cast<unsigned long long>(TIM_MAX_PIXEL_BYTES >> 20));
        *error = line;
        return false;
    }

    if (indexed) {
        png_colorp plte = nullptr;
        int plte_n = 0;
        png_get_PLTE(d.png, d.info, &plte, &plte_n);
        png_bytep trans = nullptr;
        int trans_n = 0;
        if (png_get_valid(d.png, d.info, PNG_INFO_tRNS))
            png_get_tRNS(d.png, d.info, &trans, &trans_n, nullptr);
        out->palette.resize(static_cast<size_t>(plte_n));
        for (int i = 0; i < plte_n; i++)
            out->palette[static_cast<size_t>(i)] = {plte[i].red, plte[i].green, plte[i].blue,
                                                    i < trans_n ? trans[i] : uint8_t{255}};
        png_set_packing(d.png);
    } else {
        bool trns = png_get_valid(d.png, d.info, PNG_INFO_tRNS) != 0;
        if (depth == 16)
            png_set_strip_16(d.png);
        if (colour == PNG_COLOR_TYPE_GRAY && depth < 8)
            png_set_expand_gray_1_2_4_to_8(d.png);
        if (trns)
            png_set_tRNS_to_alpha(d.png);
        if (!(colour & PNG_COLOR_MASK_COLOR))
            png_set_gray_to_rgb(d.png);
        if (!(colour & PNG_COLOR_MASK_ALPHA) && !trns)
            png_set_filler(d.png, 0xFF, PNG_FILLER_AFTER);
    }
    png_set_interlace_handling(d.png);
    png_read_update_info(d.png, d.info);
    size_t row_bytes = size_t{width} * (indexed ? 1 : 4);
    if (png_get_rowbytes(d.png, d.info) != row_bytes) {
        *error = "libpng gave rows of an unexpected size";
        return false;
    }

    out->width = width;
    out->height = height;
    out->indexed = indexed;
    out->pixels.assign(static_cast<size_t>(px_bytes), 0);
    d.rows.resize(height);
    for (uint32_t y = 0; y < height; y++)
        d.rows[y] = out->pixels.data() + size_t{y} * row_bytes;
    png_read_image(d.png, d.rows.data());
    png_read_end(d.png, d.info);
    if (!out->has_tim_text)
        find_tim_text(d.png, d.info, out);
    return true;
}

} // namespace

bool pngfile_import(const uint8_t* data, size_t size, imported_png* out, std::string* error)
{
    *out = imported_png{};
    error->clear();
    if (size < SIGNATURE_BYTES || png_sig_cmp(data, 0, SIGNATURE_BYTES) != 0) {
        *error = "not a PNG file";
        return false;
    }
    if (!chunks_inside(data, size)) {
        *error = "corrupt PNG: the file ends early";
        return false;
    }
    source src{data, size, 0, {}};
    decoder d;
    d.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &src, on_error, on_warning);
    d.info = d.png ? png_create_info_struct(d.png) : nullptr;
    bool ok = d.png && d.info && decode(d, src, out, error);
    png_destroy_read_struct(&d.png, &d.info, nullptr);
    if (ok && out->indexed) {
        size_t entries = out->palette.size();
        for (uint8_t i : out->pixels)
            if (i >= entries) {
                *error = "palette index " + std::to_string(i) + " beyond the " +
                         std::to_string(entries) + " entries of PLTE";
                ok = false;
                break;
            }
    }
    if (!ok) {
        if (error->empty())
            *error =
                std::string("corrupt PNG: ") + (src.message[0] ? src.message : "libpng failed");
        *out = imported_png{};
    }
    return ok;
}
