// PNG writer for fixtures: libpng does the format; here only the samples are packed.
#include "pngmake.h"

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <png.h>
#include <zlib.h>

namespace {

// Turns a pngmake_image into PNG bytes in memory through libpng, and finds and patches chunks in
// finished PNGs. pngmake_encode packs the samples, creates the libpng structs and lets write drive
// them from header to end, while on_write appends each piece to the output vector. A libpng error
// jumps back to the setjmp in write, which then reports failure. pngmake_find_chunk returns the
// kind of offset that pngmake_fix_crc takes.
void on_error(png_structp png, png_const_charp)
{
    // libpng requires that its error handler does not return.
    png_longjmp(png, 1);
}

// Warnings are swallowed; without a handler libpng would print them to stderr.
void on_warning(png_structp, png_const_charp)
{
}

void on_write(png_structp png, png_bytep data, size_t n)
{
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

// Nothing is buffered here, but a null flush function would make libpng use its own, which takes
// the io pointer for a FILE.
void on_flush(png_structp)
{
}

unsigned channels(int colour_type)
{
    switch (colour_type) {
    case 0:
    case 3: return 1;
    case 4: return 2;
    case 6: return 4;
    // RGB, and also invalid types, which png_set_IHDR then refuses.
    default: return 3;
    }
}

// Rows as the PNG stores them: samples packed high bits first, 16-bit ones big-endian.
std::vector<uint8_t> pack(const pngmake_image& img)
{
    const size_t per_row = size_t{img.width} * channels(img.colour_type);
    // Each row is rounded up to whole bytes: 3 samples of 4 bits are 12 bits, (12 + 7) / 8 = 2
    // bytes.
    const size_t row_bytes = (per_row * static_cast<size_t>(img.depth) + 7) / 8;
    std::vector<uint8_t> rows(row_bytes * img.height, 0);
    for (uint32_t y = 0; y < img.height; y++) {
        uint8_t* row = &rows[y * row_bytes];
        for (size_t i = 0; i < per_row; i++) {
            size_t at = y * per_row + i;
            // Samples that are not given count as zero, so a test may leave the vector short or
            // empty.
            unsigned v = at < img.samples.size() ? img.samples[at] : 0;
            if (img.depth == 16) {
                row[2 * i] = static_cast<uint8_t>(v >> 8);
                row[2 * i + 1] = static_cast<uint8_t>(v);
            } else if (img.depth == 8) {
                row[i] = static_cast<uint8_t>(v);
            } else {
                size_t bit = i * static_cast<size_t>(img.depth);
                // Depth 2, sample 5: bit 10 falls in byte 1 with shift 8 - 2 - 2 = 4. The value is
                // not masked, so it must fit the depth or it spills into its neighbour's bits.
                unsigned shift = 8 - static_cast<unsigned>(img.depth) - bit % 8;
                row[bit / 8] = static_cast<uint8_t>(row[bit / 8] | (v << shift));
            }
        }
    }
    return rows;
}

// Lives in pngmake_encode's frame, so its pointers and lists are still valid there after an error
// has jumped back into write.
struct writer {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<png_bytep> rows;
    std::vector<png_text> before, after;
};

bool write(writer& w, const pngmake_image& img, std::vector<uint8_t>& packed,
           std::vector<uint8_t>* out)
{
    // Must come before the libpng calls below, as on_error jumps here from any of them.
    if (setjmp(png_jmpbuf(w.png)))
        return false;
    png_set_write_fn(w.png, out, on_write, on_flush);
    // Fixtures with indices beyond PLTE are wanted.
    png_set_check_for_invalid_index(w.png, 0);
    png_set_IHDR(w.png, w.info, img.width, img.height, img.depth, img.colour_type,
                 img.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> plte;
    // A last entry of fewer than three bytes is dropped: 7 bytes give two colours.
    for (size_t i = 0; i + 2 < img.plte.size(); i += 3)
        plte.push_back({img.plte[i], img.plte[i + 1], img.plte[i + 2]});
    if (!plte.empty())
        png_set_PLTE(w.png, w.info, plte.data(), static_cast<int>(plte.size()));
    png_color_16 trns{};
    if (img.trns_grey)
        trns.gray = *img.trns_grey;
    if (img.trns_rgb)
        trns.red = (*img.trns_rgb)[0], trns.green = (*img.trns_rgb)[1],
        trns.blue = (*img.trns_rgb)[2];
    if (!img.trns_alpha.empty() || img.trns_grey || img.trns_rgb)
        png_set_tRNS(w.png, w.info, img.trns_alpha.empty() ? nullptr : img.trns_alpha.data(),
                     static_cast<int>(img.trns_alpha.size()), &trns);
    for (const pngmake_text& t : img.texts) {
        png_text pt{};
        pt.compression = t.compressed ? PNG_TEXT_COMPRESSION_zTXt : PNG_TEXT_COMPRESSION_NONE;
        pt.key = const_cast<char*>(t.key.c_str());
        pt.text = const_cast<char*>(t.text.c_str());
        pt.text_length = t.text.size();
        (t.after_idat ? w.after : w.before).push_back(pt);
    }
    if (!w.before.empty())
        png_set_text(w.png, w.info, w.before.data(), static_cast<int>(w.before.size()));
    // Writes the chunks that go before IDAT, so the texts for that place must be set by now.
    png_write_info(w.png, w.info);
    const size_t row_bytes = img.height ? packed.size() / img.height : 0;
    w.rows.resize(img.height);
    for (uint32_t y = 0; y < img.height; y++)
        w.rows[y] = packed.data() + y * row_bytes;
    // Also makes the Adam7 passes, so an interlaced picture is given as plain full rows.
    png_write_image(w.png, w.rows.data());
    // Texts set only now are written by png_write_end, after IDAT.
    if (!w.after.empty())
        png_set_text(w.png, w.info, w.after.data(), static_cast<int>(w.after.size()));
    png_write_end(w.png, w.info);
    return true;
}

uint32_t be32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

} // namespace

std::vector<uint8_t> pngmake_encode(const pngmake_image& img)
{
    std::vector<uint8_t> out;
    std::vector<uint8_t> packed = pack(img);
    writer w;
    w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
    w.info = w.png ? png_create_info_struct(w.png) : nullptr;
    bool ok = w.png && w.info && write(w, img, packed, &out);
    // Runs on success and failure alike; null pointers are accepted.
    png_destroy_write_struct(&w.png, &w.info);
    // on_write may have stored the start of a file before the error.
    if (!ok)
        out.clear();
    return out;
}

void pngmake_fix_crc(std::vector<uint8_t>& png, size_t at)
{
    uint32_t len = be32(png, at);
    // The CRC covers the type and data but not the length field. For 13 data bytes at offset 8 it
    // runs over 17 bytes from 12 and is stored at 29. The chunk must lie whole in the vector.
    uLong crc = crc32(0, png.data() + at + 4, static_cast<uInt>(len + 4));
    for (int i = 0; i < 4; i++)
        png[at + 8 + len + static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (24 - 8 * i));
}

size_t pngmake_find_chunk(const std::vector<uint8_t>& png, const char* type)
{
    // Starts after the 8-byte signature; 12 is length, type and CRC, so 13 data bytes at 8 lead on
    // to 33.
    for (size_t at = 8; at + 12 <= png.size(); at += 12 + be32(png, at))
        if (std::equal(type, type + 4, png.begin() + static_cast<long>(at) + 4))
            return at;
    return SIZE_MAX;
}
