// PNG import through libpng's progressive reader, fed chunk by chunk by a walker of ours that
// bounds what a hostile file can cost: only the chunks the picture needs reach libpng; of the
// text chunks only the first "TIM" is kept (zTXt inflated under the chunk bound); the walk
// ends at IEND, reading nothing after it; extra IDAT data past the last row is not inflated
// (libpng's progressive reader stops there); and no more than a bound of bytes is read.
#include "pngimport.h"

#include "tim/layout.h"
#include "tim/textchunk.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <png.h>
#include <zlib.h>

namespace {

constexpr size_t SIGNATURE_BYTES = 8;
constexpr uint32_t MAX_CHUNK_LENGTH = 0x7FFFFFFF; // PNG's own limit
constexpr size_t PIECE = 1 << 16;

// Where the bytes come from: memory or a stream, counted against a bound.
struct source {
    const uint8_t* data = nullptr;
    size_t size = 0, pos = 0;
    FILE* f = nullptr;
    uint64_t read = 0, max = 0;
    bool over = false; // the bound was reached
    bool failed = false;

    // Reads exactly n bytes; false at the end, a read error or the bound.
    bool get(uint8_t* out, size_t n)
    {
        if (read + n > max) {
            over = true;
            return false;
        }
        if (!f) {
            if (size - pos < n)
                return false;
            std::memcpy(out, data + pos, n);
            pos += n;
        } else if (std::fread(out, 1, n, f) != n) {
            failed = std::ferror(f) != 0;
            return false;
        }
        read += n;
        return true;
    }
};

struct decoder {
    png_structp png = nullptr;
    png_infop info = nullptr;
    imported_png* out = nullptr;
    std::string* error = nullptr;
    char message[160] = {}; // libpng's last error
    size_t row_bytes = 0;
    bool sized = false;    // the info callback accepted the picture
    uint64_t rows = 0;     // rows libpng delivered, every pass counted
    uint64_t rows_due = 0; // the rows of the picture, every pass counted
};

// libpng's default handlers print to stderr; the tools speak in their own lines.
void on_error(png_structp png, png_const_charp msg)
{
    auto* d = static_cast<decoder*>(png_get_error_ptr(png));
    std::snprintf(d->message, sizeof d->message, "%s", msg);
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp)
{
}

uint32_t be32(const uint8_t* p)
{
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// IHDR, PLTE and tRNS are read: set the transformations and the buffers.
void on_info(png_structp png, png_infop info)
{
    auto* d = static_cast<decoder*>(png_get_progressive_ptr(png));
    uint32_t width = png_get_image_width(png, info);
    uint32_t height = png_get_image_height(png, info);
    int colour = png_get_color_type(png, info);
    int depth = png_get_bit_depth(png, info);
    bool indexed = colour == PNG_COLOR_TYPE_PALETTE;
    uint64_t px_bytes = uint64_t{width} * height * (indexed ? 1 : 4);
    if (px_bytes > TIM_MAX_PIXEL_BYTES) {
        char line[120];
        std::snprintf(line, sizeof line, "%u x %u pixels: more than the %llu MiB pixel bound",
                      width, height, static_cast<unsigned long long>(TIM_MAX_PIXEL_BYTES >> 20));
        *d->error = line;
        png_error(png, "too large");
    }
    imported_png* out = d->out;
    if (indexed) {
        png_colorp plte = nullptr;
        int plte_n = 0;
        png_get_PLTE(png, info, &plte, &plte_n);
        png_bytep trans = nullptr;
        int trans_n = 0;
        if (png_get_valid(png, info, PNG_INFO_tRNS))
            png_get_tRNS(png, info, &trans, &trans_n, nullptr);
        out->palette.resize(static_cast<size_t>(plte_n));
        for (int i = 0; i < plte_n; i++)
            out->palette[static_cast<size_t>(i)] = {plte[i].red, plte[i].green, plte[i].blue,
                                                    i < trans_n ? trans[i] : uint8_t{255}};
        png_set_packing(png);
    } else {
        bool trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
        out->grey = !(colour & PNG_COLOR_MASK_COLOR);
        if (depth == 16)
            png_set_strip_16(png);
        if (colour == PNG_COLOR_TYPE_GRAY && depth < 8)
            png_set_expand_gray_1_2_4_to_8(png);
        if (trns)
            png_set_tRNS_to_alpha(png);
        if (!(colour & PNG_COLOR_MASK_COLOR))
            png_set_gray_to_rgb(png);
        if (!(colour & PNG_COLOR_MASK_ALPHA) && !trns)
            png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    d->row_bytes = size_t{width} * (indexed ? 1 : 4);
    if (png_get_rowbytes(png, info) != d->row_bytes) {
        *d->error = "libpng gave rows of an unexpected size";
        png_error(png, "row size");
    }
    out->width = width;
    out->height = height;
    out->indexed = indexed;
    out->pixels.assign(static_cast<size_t>(px_bytes), 0);
    d->sized = true;
    // Rows due: an interlaced picture delivers at least the rows of its non-empty passes (the
    // progressive reader hands some out once for each row they stand for).
    if (png_get_interlace_type(png, info) == PNG_INTERLACE_NONE)
        d->rows_due = height;
    else
        for (int p = 0; p < 7; p++)
            if (PNG_PASS_COLS(width, p) > 0)
                d->rows_due += PNG_PASS_ROWS(height, p);
}

void on_row(png_structp png, png_bytep row, png_uint_32 y, int)
{
    auto* d = static_cast<decoder*>(png_get_progressive_ptr(png));
    if (!row || y >= d->out->height)
        return;
    d->rows++;
    // Interlaced rows are combined into what earlier passes left.
    png_progressive_combine_row(png, d->out->pixels.data() + size_t{y} * d->row_bytes, row);
}

// Feeds bytes to libpng; false after a libpng error.
bool feed(decoder& d, uint8_t* bytes, size_t n)
{
    if (setjmp(png_jmpbuf(d.png)))
        return false;
    png_process_data(d.png, d.info, bytes, n);
    return true;
}

// zTXt's text: keyword, NUL, method 0, then a zlib stream, inflated to at most max bytes.
bool inflate_bounded(const uint8_t* in, size_t n, uint64_t max, std::string* out)
{
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return false;
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = static_cast<uInt>(n);
    uint8_t buf[PIECE];
    int ret = Z_OK;
    while (ret == Z_OK) {
        z.next_out = buf;
        z.avail_out = sizeof buf;
        ret = inflate(&z, Z_NO_FLUSH);
        size_t got = sizeof buf - z.avail_out;
        if (out->size() + got > max) {
            ret = Z_BUF_ERROR;
            break;
        }
        out->append(reinterpret_cast<const char*>(buf), got);
        if (ret == Z_BUF_ERROR && z.avail_in == 0)
            break;
    }
    inflateEnd(&z);
    return ret == Z_STREAM_END;
}

// A tEXt or zTXt chunk of length n: the first one keyed "TIM" is kept, every other byte is read
// past. Its CRC is checked when it is kept. False when the file ends inside it.
bool take_text(source& src, const uint8_t head[8], uint32_t n, imported_png* out, std::string* note)
{
    const bool z = std::memcmp(head + 4, "zTXt", 4) == 0;
    uint8_t key[4];
    size_t key_n = std::min<size_t>(n, sizeof key);
    if (!src.get(key, key_n))
        return false;
    // Only the first TIM chunk is looked at, kept or not: their number costs nothing.
    bool wanted = !out->has_tim_text && out->text_note.empty() && key_n == 4 &&
                  std::memcmp(key, "TIM", 4) == 0;
    // A plain text is at most the bound; a compressed one at most the bound as stored too.
    if (wanted && n - key_n > TIM_TEXT_MAX_BYTES + 4) {
        *note = "its TIM text chunk is longer than " + std::to_string(TIM_TEXT_MAX_BYTES) +
                " bytes: ignored";
        wanted = false;
    }
    std::vector<uint8_t> body;
    uint8_t piece[PIECE];
    uint64_t left = uint64_t{n} - key_n + 4; // the rest and the CRC
    while (left > 0) {
        size_t k = static_cast<size_t>(std::min<uint64_t>(left, sizeof piece));
        if (!src.get(piece, k))
            return false;
        if (wanted)
            body.insert(body.end(), piece, piece + k);
        left -= k;
    }
    if (!wanted)
        return true;
    uLong crc = crc32(0, head + 4, 4);
    crc = crc32(crc, key, static_cast<uInt>(key_n));
    crc = crc32(crc, body.data(), static_cast<uInt>(body.size() - 4));
    if (crc != be32(body.data() + body.size() - 4)) {
        *note = "its TIM text chunk has a bad CRC: ignored";
        return true;
    }
    body.resize(body.size() - 4);
    std::string text;
    if (!z) {
        text.assign(body.begin(), body.end());
    } else if (body.empty() || body[0] != 0 ||
               !inflate_bounded(body.data() + 1, body.size() - 1, TIM_TEXT_MAX_BYTES, &text)) {
        *note = "its TIM text chunk does not inflate within " + std::to_string(TIM_TEXT_MAX_BYTES) +
                " bytes: ignored";
        return true;
    }
    out->has_tim_text = true;
    out->tim_text = std::move(text);
    return true;
}

// The chunks libpng needs for the picture; every other ancillary chunk is read past.
bool for_libpng(const uint8_t* type)
{
    static const char* const NEEDED[] = {"IHDR", "PLTE", "tRNS", "IDAT", "IEND"};
    for (const char* c : NEEDED)
        if (std::memcmp(type, c, 4) == 0)
            return true;
    return !(type[0] & 0x20); // an unknown critical chunk: libpng refuses it
}

bool walk(decoder& d, source& src)
{
    uint8_t sig[SIGNATURE_BYTES];
    if (!src.get(sig, sizeof sig) || png_sig_cmp(sig, 0, sizeof sig) != 0) {
        *d.error = src.failed ? "couldn't read" : "not a PNG file";
        return false;
    }
    if (!feed(d, sig, sizeof sig))
        return false;
    uint8_t piece[PIECE];
    for (;;) {
        uint8_t head[8];
        if (!src.get(head, sizeof head))
            break;
        uint32_t n = be32(head);
        if (n > MAX_CHUNK_LENGTH) {
            *d.error = "corrupt PNG: a chunk longer than PNG allows";
            return false;
        }
        bool iend = std::memcmp(head + 4, "IEND", 4) == 0;
        if (std::memcmp(head + 4, "tEXt", 4) == 0 || std::memcmp(head + 4, "zTXt", 4) == 0) {
            if (!take_text(src, head, n, d.out, &d.out->text_note))
                break;
            continue;
        }
        bool pass = for_libpng(head + 4);
        if (pass && !feed(d, head, sizeof head))
            return false;
        uint64_t left = uint64_t{n} + 4;
        while (left > 0) {
            size_t k = static_cast<size_t>(std::min<uint64_t>(left, sizeof piece));
            if (!src.get(piece, k))
                break;
            if (pass && !feed(d, piece, k))
                return false;
            left -= k;
        }
        if (left > 0)
            break;
        if (iend) {
            if (d.sized && d.rows < d.rows_due)
                *d.error = "corrupt PNG: the image data ends early";
            return d.sized && d.rows >= d.rows_due;
        }
    }
    if (src.over)
        *d.error = "more than " + std::to_string(src.max >> 20) + " MiB before IEND";
    else if (src.failed)
        *d.error = "couldn't read";
    else
        *d.error = "corrupt PNG: the file ends early";
    return false;
}

bool run(source& src, imported_png* out, std::string* error)
{
    *out = imported_png{};
    error->clear();
    decoder d;
    d.out = out;
    d.error = error;
    d.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &d, on_error, on_warning);
    d.info = d.png ? png_create_info_struct(d.png) : nullptr;
    bool ok = d.png && d.info;
    if (ok) {
        png_set_progressive_read_fn(d.png, &d, on_info, on_row, nullptr);
        // The chunks libpng sees are few and small but for IDAT, which it never holds whole.
        png_set_chunk_malloc_max(d.png, 1u << 20);
        ok = walk(d, src);
    }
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
            *error = std::string("corrupt PNG: ") + (d.message[0] ? d.message : "libpng failed");
        *out = imported_png{};
    }
    return ok;
}

} // namespace

bool pngfile_import(const uint8_t* data, size_t size, imported_png* out, std::string* error)
{
    source src;
    src.data = data, src.size = size, src.max = PNGIMPORT_MAX_BYTES;
    return run(src, out, error);
}

bool pngfile_import_stream(FILE* f, imported_png* out, std::string* error)
{
    source src;
    src.f = f, src.max = PNGIMPORT_MAX_BYTES;
    return run(src, out, error);
}
