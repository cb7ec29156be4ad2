// PNG writing and reading with libpng; errors come back through setjmp, as libpng wants.
#include "pngfile.h"

#include "safefile.h"

#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <png.h>

// libpng's own handlers print to stderr; the program speaks only in its status lines.
static void quiet_error(png_structp png, png_const_charp)
{
    // libpng requires that an error handler never returns. The jump lands at the setjmp in the
    // write or read function that made png, which frees the structs and returns false.
    png_longjmp(png, 1);
}

// libpng carries on once this returns, so a file that only draws warnings still succeeds.
static void quiet_warning(png_structp, png_const_charp)
{
}

bool pngfile_write_rgb(FILE* f, uint32_t width, uint32_t height, pngfile_row_fn row, void* ctx)
{
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, quiet_error, quiet_warning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    // Built before setjmp, so a jump back finds it alive and the early return frees it.
    std::vector<uint8_t> line(size_t{width} * 3);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Flat pictures compress well already at a fast level.
    png_set_compression_level(png, 3);
    png_write_info(png, info);
    for (uint32_t y = 0; y < height; y++) {
        row(ctx, y, line.data());
        png_write_row(png, line.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // The flush pushes out what stdio still buffers, so a full disk shows here and not after true
    // was returned. The stream stays open for the caller.
    return std::fflush(f) == 0 && !std::ferror(f);
}

bool pngfile_save_rgb(const std::string& path, uint32_t width, uint32_t height, pngfile_row_fn row,
                      void* ctx)
{
    return safe_write_file(path,
                           [&](FILE* f) { return pngfile_write_rgb(f, width, height, row, ctx); });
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
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    // No libpng transformations are set, so rows arrive as stored and are width x 3 bytes only in
    // this form. Palette, grey, alpha, 16-bit and interlaced files return false with the outputs
    // untouched.
    bool rgb8 = png_get_color_type(png, info) == PNG_COLOR_TYPE_RGB &&
                png_get_bit_depth(png, info) == 8 &&
                png_get_interlace_type(png, info) == PNG_INTERLACE_NONE;
    if (rgb8) {
        *width = png_get_image_width(png, info);
        *height = png_get_image_height(png, info);
        // An error in a later row returns false with all three outputs already changed, so they
        // count only on true.
        rgb->assign(size_t{*width} * *height * 3, 0);
        for (uint32_t y = 0; y < *height; y++)
            png_read_row(png, rgb->data() + size_t{y} * *width * 3, nullptr);
        // Reads on to the closing chunk, so a file cut off after its last row fails too.
        png_read_end(png, nullptr);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return rgb8;
}
