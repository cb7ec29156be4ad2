// Writes PNGs again, with the same colour type, bit depth, palette, tRNS and first text chunk, so
// that writers can be compared on the same pictures: pngrecode [-w WRITER] [-l LEVEL] [-r] DIR
// PNG... writes DIR/NAME for each. WRITER: ours (io/pngwrite, the default) or libpng (the writer
// tim2png uses today, level 3). -r lets ours reduce RGBA to RGB or RGB + tRNS where exact; -p
// lets it end the palette at the highest index used.
#include "io/pngfile.h"
#include "io/pngwrite.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <png.h>
#include <string>
#include <vector>

namespace {

// Reads each PNG whole into memory with libpng, then hands it to the chosen writer, which pulls
// the rows back one at a time through rows_fn. A picture owns the pixel rows, palette and alpha
// bytes, while its im describes them and points into plte and trns, so those two vectors must not
// change once load has returned. A reduction to RGB has to replace rows and row_bytes together, as
// rows_fn finds a row from both.
struct picture {
    pngw_image im;
    std::vector<uint8_t> rows, plte, trns;
    size_t row_bytes = 0;
};

// libpng requires that an error handler never returns, so this jumps back to the setjmp in load
// and drops the message.
void error_fn(png_structp p, png_const_charp)
{
    png_longjmp(p, 1);
}

// Being set at all keeps libpng from printing its warnings to stderr.
void warning_fn(png_structp, png_const_charp)
{
}

bool load(const char* path, picture* pic)
{
    FILE* f = std::fopen(path, "rb");
    if (!f)
        return false;
    png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, error_fn, warning_fn);
    png_infop info = png_create_info_struct(p);
    // An error in the libpng calls below lands here, where the reader and the file are released
    // and load reports failure.
    if (setjmp(png_jmpbuf(p))) {
        png_destroy_read_struct(&p, &info, nullptr);
        std::fclose(f);
        return false;
    }
    png_init_io(p, f);
    png_read_info(p, info);
    pngw_image& im = pic->im;
    im.width = png_get_image_width(p, info);
    im.height = png_get_image_height(p, info);
    // The cast relies on pngw_color having the same numbers as PNG's colour types.
    im.color = static_cast<pngw_color>(png_get_color_type(p, info));
    im.bit_depth = png_get_bit_depth(p, info);
    // No transformations are asked for, so samples stay packed as in the file: 7 pixels of 4 bits
    // make a row of 4 bytes.
    pic->row_bytes = png_get_rowbytes(p, info);
    pic->rows.resize(pic->row_bytes * im.height);
    std::vector<png_bytep> rows(im.height);
    for (uint32_t y = 0; y < im.height; y++)
        rows[y] = pic->rows.data() + pic->row_bytes * y;
    // This fills in all passes of an interlaced PNG, so rows holds plain full rows either way.
    png_read_image(p, rows.data());
    // Text chunks may follow the pixels, and reading to the end with the same info collects those
    // too.
    png_read_end(p, info);
    png_colorp plte;
    int n;
    if (png_get_PLTE(p, info, &plte, &n))
        for (int i = 0; i < n; i++)
            pic->plte.insert(pic->plte.end(), {plte[i].red, plte[i].green, plte[i].blue});
    png_bytep trns;
    png_color_16p key;
    // For an indexed picture tRNS is a list of alpha values, possibly shorter than the palette;
    // for grey or RGB it is a single transparent colour.
    if (png_get_tRNS(p, info, &trns, &n, &key)) {
        if (im.color == PNGW_INDEXED) {
            pic->trns.assign(trns, trns + n);
        } else {
            im.has_key = true;
            im.key[0] = im.color == PNGW_GREY ? key->gray : key->red;
            im.key[1] = key->green, im.key[2] = key->blue;
        }
    }
    png_textp text;
    if (png_get_text(p, info, &text, nullptr) > 0) {
        im.text_key = text[0].key;
        im.text.assign(text[0].text, text[0].text_length);
    }
    png_destroy_read_struct(&p, &info, nullptr);
    std::fclose(f);
    // The pointers are taken only now because growing the vectors could move their bytes. Entries
    // are three bytes each, so 48 bytes of plte are 16 entries.
    im.plte = pic->plte.data(), im.plte_entries = static_cast<int>(pic->plte.size() / 3);
    im.trns = pic->trns.data(), im.trns_entries = static_cast<int>(pic->trns.size());
    return true;
}

void rows_fn(void* ctx, uint32_t y, uint8_t* row)
{
    const picture* pic = static_cast<const picture*>(ctx);
    std::memcpy(row, pic->rows.data() + pic->row_bytes * y, pic->row_bytes);
}

bool save_libpng(const std::string& path, const picture& pic)
{
    if (pic.im.color == PNGW_GREY)
        return false; // not what tim2png writes
    pngfile_info info;
    info.width = pic.im.width, info.height = pic.im.height;
    info.color = pic.im.color == PNGW_RGB    ? PNGFILE_RGB
                 : pic.im.color == PNGW_RGBA ? PNGFILE_RGBA
                                             : PNGFILE_INDEXED;
    info.bit_depth = pic.im.bit_depth;
    info.plte = pic.im.plte, info.plte_entries = pic.im.plte_entries;
    info.trns = pic.im.trns, info.trns_entries = pic.im.trns_entries;
    info.has_key = pic.im.has_key;
    std::copy(pic.im.key, pic.im.key + 3, info.key);
    info.text_key = pic.im.text_key, info.text = pic.im.text;
    // The const_cast only satisfies the callback's void pointer, as rows_fn reads the picture as
    // const.
    return pngfile_save(path, info, rows_fn, const_cast<picture*>(&pic));
}

// Takes the picture by non-const reference because a reduction rewrites it in place.
bool save_ours(const std::string& path, picture& pic, int level, bool reduce)
{
    if (reduce && pic.im.color == PNGW_RGBA) {
        pngw_reduce_rgba(&pic.im, pic.rows.data(), pic.row_bytes,
                         PNGW_REDUCE_OPAQUE | PNGW_REDUCE_KEY);
        // When the colour type has become RGB, the rows still hold four bytes a pixel and must be
        // repacked: a row of 100 pixels goes from 400 bytes to 300.
        if (pic.im.color == PNGW_RGB) {
            std::vector<uint8_t> rgb(size_t{pic.im.width} * 3 * pic.im.height);
            for (uint32_t y = 0; y < pic.im.height; y++)
                pngw_rgba_to_rgb(pic.rows.data() + pic.row_bytes * y, pic.im.width,
                                 rgb.data() + size_t{pic.im.width} * 3 * y);
            pic.rows = std::move(rgb);
            pic.row_bytes = size_t{pic.im.width} * 3;
        }
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    pngw_status s = pngw_write(f, pic.im, rows_fn, &pic, level);
    // The file is closed whatever pngw_write returned, and an error at closing counts as a failure
    // too.
    return (std::fclose(f) == 0) & (s == PNGW_OK);
}

} // namespace

int main(int argc, char** argv)
{
    std::string writer = "ours";
    // The level, like -r and -p, has an effect only with our writer.
    int level = PNGW_LEVEL_DEFAULT;
    bool reduce = false, trim = false;
    int a = 1;
    for (; a < argc && argv[a][0] == '-'; a++) {
        std::string o = argv[a];
        // A final -w or -l without a value ends the loop at the last argument, and the check below
        // then prints the usage.
        if (o == "-w" && a + 1 < argc)
            writer = argv[++a];
        else if (o == "-l" && a + 1 < argc)
            level = std::atoi(argv[++a]);
        else if (o == "-r")
            reduce = true;
        else if (o == "-p")
            trim = true;
        else
            break;
    }
    if (a + 2 > argc || (writer != "ours" && writer != "libpng")) {
        std::fprintf(stderr, "usage: pngrecode [-w ours|libpng] [-l LEVEL] [-r] [-p] DIR PNG...\n");
        return 2;
    }
    std::string dir = argv[a++];
    int status = 0;
    for (; a < argc; a++) {
        std::string name = argv[a];
        // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole
        // name.
        std::string out = dir + "/" + name.substr(name.find_last_of('/') + 1);
        picture pic;
        pic.im.trim_plte = trim;
        bool ok = load(argv[a], &pic) &&
                  (writer == "ours" ? save_ours(out, pic, level, reduce) : save_libpng(out, pic));
        // A picture that fails does not stop the rest, but makes the exit status 1.
        if (!ok) {
            std::fprintf(stderr, "pngrecode: %s: not written\n", argv[a]);
            status = 1;
        }
    }
    return status;
}
