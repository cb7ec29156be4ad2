// PNG writing and reading with libpng; errors come back through setjmp, as libpng wants.
#include "pngfile.h"

#include "safefile.h"

#include <csetjmp>
#include <cstring>
#include <png.h>

// libpng's own handlers print to stderr; the program speaks only in its status lines.
static void quiet_error(png_structp png, png_const_charp)
{
    // libpng does not allow an error handler to return, so this jumps to the setjmp of the
    // function that made the struct, which frees it and returns false.
    png_longjmp(png, 1);
}

static void quiet_warning(png_structp, png_const_charp)
{
}

// Bytes in one unfiltered row, without PNG's filter byte. Indexed rows round up to a whole byte: 5
// pixels at 4 bits are 20 bits, and (20 + 7) / 8 gives 3.
static size_t row_bytes(const pngfile_info& info)
{
    switch (info.color) {
    case PNGFILE_RGB: return size_t{info.width} * 3;
    case PNGFILE_RGBA: return size_t{info.width} * 4;
    case PNGFILE_INDEXED: break;
    }
    return (size_t{info.width} * static_cast<size_t>(info.bit_depth) + 7) / 8;
}

// Asks row for each line once, from the top down, reusing a single buffer. The stream is flushed
// but stays open for the caller.
bool pngfile_write(FILE* f, const pngfile_info& info, pngfile_row_fn row, void* ctx)
{
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, quiet_error, quiet_warning);
    if (!png)
        return false;
    png_infop pi = png_create_info_struct(png);
    std::vector<uint8_t> line(row_bytes(info));
    // Everything libpng keeps pointers to must outlive png_write_info.
    std::vector<png_color> plte;
    for (int i = 0; i < info.plte_entries; i++)
        plte.push_back({info.plte[3 * i], info.plte[3 * i + 1], info.plte[3 * i + 2]});
    // Copies, because png_text takes pointers to non-const characters. Like line and plte they are
    // built before setjmp, so a jump back skips no constructor or destructor of theirs.
    std::string key = info.text_key, text = info.text;
    // Any libpng error further down lands here with a nonzero setjmp.
    if (!pi || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &pi);
        return false;
    }
    png_init_io(png, f);
    // Indexed by pngfile_color, so its order must follow that enum.
    static const int type[] = {PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGBA, PNG_COLOR_TYPE_PALETTE};
    png_set_IHDR(png, pi, info.width, info.height, info.bit_depth, type[info.color],
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (info.color == PNGFILE_INDEXED) {
        png_set_PLTE(png, pi, plte.data(), info.plte_entries);
        if (info.trns_entries > 0)
            png_set_tRNS(png, pi, info.trns, info.trns_entries, nullptr);
    }
    // For an RGB picture tRNS carries one colour instead of a list of alphas, hence the null array
    // and the count of 0.
    if (info.color == PNGFILE_RGB && info.has_key) {
        png_color_16 c{};
        c.red = info.key[0], c.green = info.key[1], c.blue = info.key[2];
        png_set_tRNS(png, pi, nullptr, 0, &c);
    }
    if (!key.empty()) {
        png_text t{};
        // A text of 1024 bytes is still stored plain; 1025 bytes are compressed.
        t.compression = text.size() > PNGFILE_TEXT_PLAIN ? PNG_TEXT_COMPRESSION_zTXt
                                                         : PNG_TEXT_COMPRESSION_NONE;
        t.key = key.data();
        t.text = text.data();
        t.text_length = text.size();
        png_set_text(png, pi, &t, 1);
    }
    // Flat pictures compress well already at a fast level.
    png_set_compression_level(png, 3);
    png_write_info(png, pi);
    for (uint32_t y = 0; y < info.height; y++) {
        row(ctx, y, line.data());
        png_write_row(png, line.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &pi);
    // Buffered bytes may fail only when they reach the disk, after libpng has finished, so the
    // flush decides the result too.
    return std::fflush(f) == 0 && !std::ferror(f);
}

bool pngfile_save(const std::string& path, const pngfile_info& info, pngfile_row_fn row, void* ctx)
{
    return safe_write_file(path, [&](FILE* f) { return pngfile_write(f, info, row, ctx); });
}

bool pngfile_save_rgb(const std::string& path, uint32_t width, uint32_t height, pngfile_row_fn row,
                      void* ctx)
{
    // The defaults supply the rest: 8-bit RGB, no key and no text.
    pngfile_info info;
    info.width = width, info.height = height;
    return pngfile_save(path, info, row, ctx);
}

bool pngfile_load_rgb(const std::string& path, uint32_t* width, uint32_t* height,
                      std::vector<uint8_t>* rgb)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, quiet_error, quiet_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // setjmp is reached only when both structs exist.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    // These requests bring palette, grey, 16-bit and alpha pictures to three 8-bit samples a
    // pixel. They must precede png_read_update_info, which works out the row size checked below.
    png_set_palette_to_rgb(png);
    png_set_gray_to_rgb(png);
    png_set_expand_gray_1_2_4_to_8(png);
    png_set_strip_16(png);
    png_set_strip_alpha(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    *width = png_get_image_width(png, info);
    *height = png_get_image_height(png, info);
    // A picture 10 pixels wide must now have rows of 30 bytes. Otherwise the result is false and
    // rgb is untouched, though width and height are already set.
    bool rgb8 = png_get_rowbytes(png, info) == size_t{*width} * 3;
    if (rgb8) {
        rgb->assign(size_t{*width} * *height * 3, 0);
        std::vector<png_bytep> rows(*height);
        for (uint32_t y = 0; y < *height; y++)
            rows[y] = rgb->data() + size_t{y} * *width * 3;
        png_read_image(png, rows.data());
        // Reads on to IEND, so an error after the pixels also fails the load.
        png_read_end(png, nullptr);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return rgb8;
}
