// The companion programs' reading, report and PNG export, one picture per call.
#include "converter.h"

#include "io/input.h"
#include "io/names.h"
#include "io/pngwrite.h"
#include "io/safefile.h"
#include "tim/colour.h"
#include "tim/layout.h"

#include <algorithm>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

// The chunk keeps the bytes after the pixel block that the picture keeps, and says when more
// were cut.
static_assert(TIM_TEXT_TRAILING_MAX == TIM_PICTURE_AFTER_MAX);

bool tool_start(bool quiet, bool have_names, const char* banner, const char* usage)
{
    // Past a file size limit a write should fail, so the temporary file can be removed, rather
    // than the program being stopped with the file left behind.
    std::signal(SIGXFSZ, SIG_IGN);
    if (!quiet)
        std::printf("%s", banner);
    if (!have_names) {
        std::printf("%s", usage);
        return false;
    }
    return true;
}

namespace {

// One block's rectangle as the viewer prints it.
void report_rect(const tim_block& b)
{
    std::printf("         DX = %4d", static_cast<int>(b.x));
    std::printf("        DY = %4d\n", static_cast<int>(b.y));
    std::printf("      WIDTH = %4d", static_cast<int>(b.w));
    std::printf("    HEIGHT = %4d\n", static_cast<int>(b.h));
}

// The report the viewer's reader prints while it reads, from the picture read: the header
// words, the flag's modes, the blocks, and the bytes the file did not hold.
void report_picture(const tim_picture& p, const char* name)
{
    static const char* const MARK[2] = {"-   ", "TRUE"};
    const uint32_t mode = tim_picture_mode(p);
    const bool cf = p.flag & TIM_FLAG_CLUT;
    std::printf(" : open TIMfile [%s]\n", io_shown_name(name).c_str());
    std::printf("       ID      = 0x%02x [%d]\n", p.rec.id, p.rec.id);
    std::printf("       Version = 0x%02x [%d]\n", p.rec.version, p.rec.version);
    std::printf(" : FLAG informations\n");
    std::printf("       4bit = %s      8bit = %s\n", MARK[mode == 0], MARK[mode == 1]);
    std::printf("      15bit = %s     24bit = %s       CTS = %s", MARK[mode == 2], MARK[mode == 3],
                cf ? "CLUT used\n" : "direct TRUECOLOR used\n");
    if (cf) {
        std::printf(" : CLUT informations [%dbytes]\n", static_cast<int32_t>(p.rec.clut->length));
        report_rect(*p.rec.clut);
        if (mode <= 1)
            std::printf(" : PAL informations..\n");
    }
    std::printf(" : PIXEL information [%dbytes]\n", static_cast<int32_t>(p.rec.pixels.length));
    report_rect(p.rec.pixels);
    if (p.missing > 0)
        std::printf(" : TIMfile ends early [%" PRIu64 " bytes missing]\n", p.missing);
}

tool_read_status finish(tim_picture&& read, const char* name, tool_voice voice, tim_picture* pic)
{
    *pic = std::move(read);
    if (pic->status == TIM_PICTURE_NOT_TIM) {
        if (voice != TOOL_SILENT)
            std::printf(" : not a TIM file [%s]\n", io_shown_name(name).c_str());
        return TOOL_READ_NOT_TIM;
    }
    if (voice == TOOL_REPORT)
        report_picture(*pic, name);
    return TOOL_READ_OK;
}

} // namespace

tool_read_status tool_read_stream(FILE* f, const char* name, tool_voice voice, tim_picture* pic,
                                  uint64_t size_hint)
{
    return finish(tim_picture_read([f](uint8_t* dst, size_t n) { return std::fread(dst, 1, n, f); },
                                   {.size_hint = size_hint}),
                  name, voice, pic);
}

tool_read_status tool_read_bytes(const uint8_t* bytes, size_t len, const char* name,
                                 tool_voice voice, tim_picture* pic)
{
    return finish(tim_picture_from_bytes(bytes, len), name, voice, pic);
}

tool_read_status tool_read_file(const char* name, tool_voice voice, tim_picture* pic)
{
    // Through the tools' one opener; a file that cannot be opened is said as the reader says it.
    io_input in;
    if (io_open(name, std::strcmp(name, "-") == 0 ? IO_STDIN : 0, &in) != IO_OK) {
        *pic = tim_picture{};
        if (voice != TOOL_SILENT)
            std::printf(" : couldn't open TIMfile [%s]\n", io_shown_name(name).c_str());
        return TOOL_READ_NO_FILE;
    }
    tool_read_status got = tool_read_stream(in.f, name, voice, pic, in.regular ? in.size : 0);
    io_close(&in);
    return got;
}

void tool_fail(const std::string& line, const char* name, bool quiet, bool names_file)
{
    if (quiet && !names_file)
        std::printf("%s [%s]\n", line.c_str(), io_shown_name(name).c_str());
    else
        std::printf("%s\n", line.c_str());
}

bool tool_exportable(const tim_picture& pic, const char* name, bool quiet)
{
    // Pixel modes 4-7 decode nothing and leave width and height 0.
    if (uint64_t{pic.rec.width} * pic.rec.height == 0) {
        tool_fail(" : nothing to export", name, quiet);
        return false;
    }
    if (!tim_picture_has_pixels(pic)) {
        tool_fail(" : not enough memory for the picture", name, quiet);
        return false;
    }
    return true;
}

namespace {

// When a colour stands at several indices of the palette shown, the PNG cannot say which one a
// pixel uses once an editor has flattened or re-sorted it: the chunk records it for every pixel
// (0 = the lowest such index; pixels of a colour of one index count as 0), as runs.
void record_dups(tim_text* t, const tim_picture& pic, const uint16_t* words, uint32_t n,
                 tim_alpha alpha)
{
    // Sorted by colour, the indices of one colour lie together, lowest first.
    std::pair<uint32_t, uint32_t> by[256];
    for (uint32_t i = 0; i < n; i++)
        by[i] = {tim_shown_colour(words[i], alpha), i};
    std::sort(by, by + n);
    uint8_t rank[256] = {};
    bool any = false;
    for (uint32_t k = 1; k < n; k++)
        if (by[k].first == by[k - 1].first) {
            rank[by[k].second] = static_cast<uint8_t>(rank[by[k - 1].second] + 1);
            any = true;
        }
    if (!any)
        return;
    const uint32_t w = tim_picture_width(pic);
    std::vector<uint8_t> row(w);
    bool used = false;
    for (uint32_t y = 0; y < tim_picture_height(pic); y++) {
        tim_picture_indices(pic, y, row.data());
        for (uint8_t i : row) {
            uint8_t r = rank[i];
            used = used || r;
            if (!t->dups.empty() && t->dups.back().first == r)
                t->dups.back().second++;
            else
                t->dups.push_back({r, 1});
        }
    }
    // Every pixel at the lowest index: nothing to record.
    if (!used)
        t->dups.clear();
}

// The STP bits of a 15-bit picture, as runs of clear and set.
void record_stp(tim_text* t, const tim_picture& pic)
{
    std::vector<uint16_t> row(tim_picture_width(pic));
    bool set = false, any = false;
    t->stp_runs.assign(1, 0);
    for (uint32_t y = 0; y < tim_picture_height(pic); y++) {
        tim_picture_words(pic, y, row.data());
        for (uint16_t w : row) {
            bool stp = w & TIM_STP;
            any = any || stp;
            if (stp != set)
                t->stp_runs.push_back(0), set = stp;
            t->stp_runs.back()++;
        }
    }
    t->has_stp = any;
    if (!any)
        t->stp_runs.clear();
}

// The 24-bit rows' spare bytes, when any is not zero.
void record_spare(tim_text* t, const tim_picture& pic)
{
    const uint64_t row_bytes = 2 * uint64_t{pic.rec.pixels.w};
    const uint64_t used = 3 * uint64_t{tim_picture_width(pic)};
    if (used >= row_bytes)
        return;
    const size_t n = static_cast<size_t>(row_bytes - used);
    std::vector<uint8_t> spare(n * pic.rec.pixels.h);
    for (uint32_t y = 0; y < pic.rec.pixels.h; y++)
        tim_picture_data(pic, y * row_bytes + used, n, spare.data() + size_t{y} * n);
    if (std::any_of(spare.begin(), spare.end(), [](uint8_t v) { return v != 0; }))
        t->spare = std::move(spare);
}

std::string text_of(const tim_picture& pic, const tool_png& png)
{
    tim_text t = tim_picture_layout(pic);
    t.palette = png.palette;
    t.alpha = png.alpha;
    if (t.has_clut && !png.clut_from.empty() &&
        tim_picture_clut_held(pic) > TOOL_SHARED_CLUT_ENTRIES) {
        t.has_clutdata = false;
        t.clutdata.clear();
        t.clut_from = png.clut_from;
    }
    const uint32_t n = tim_picture_palette_size(pic);
    if (n > 0) {
        uint16_t words[256];
        tim_picture_palette(pic, png.palette, words);
        record_dups(&t, pic, words, n, png.alpha);
    } else if (tim_picture_mode(pic) == 2 && png.alpha == ALPHA_OPAQUE) {
        record_stp(&t, pic);
    } else if (tim_picture_mode(pic) == 3) {
        record_spare(&t, pic);
    }
    t.trailing = pic.after;
    return tim_text_write(t);
}

} // namespace

bool tool_png_text(const tim_picture& pic, const tool_png& png, std::string* text)
{
    // Cheap bound first: a CLUT of more entries than the text holds cannot fit.
    const uint64_t held = tim_picture_clut_held(pic);
    if (held * 4 > TIM_TEXT_MAX_BYTES &&
        (png.clut_from.empty() || held <= TOOL_SHARED_CLUT_ENTRIES))
        return false;
    std::string t = text_of(pic, png);
    if (t.size() > TIM_TEXT_MAX_BYTES)
        return false;
    *text = std::move(t);
    return true;
}

void tool_fail_text(const char* name, bool quiet)
{
    char line[120];
    std::snprintf(line, sizeof line, " : TIM text chunk too large [more than %llu bytes]",
                  static_cast<unsigned long long>(TIM_TEXT_MAX_BYTES));
    tool_fail(line, name, quiet);
}

namespace {

// libdeflate's level: by default the writer's choice for the picture (fast, and still smaller
// than libpng's default); with --best level 12 with its thorough filter trial, the smallest
// files (below optipng -o2 -nc -nb in total) at many times the CPU time.
int png_level(bool best)
{
    return best ? PNGW_LEVEL_SMALLEST : PNGW_LEVEL_AUTO;
}

// A file word's 8-bit R, G, B.
void rgb_of(uint16_t w, uint8_t* out)
{
    out[0] = tim_level8(tim_red5(w));
    out[1] = tim_level8(tim_green5(w));
    out[2] = tim_level8(tim_blue5(w));
}

// What the PNG writer's rows come from: the picture's rows, or for a 15-bit picture with alpha
// its RGBA made once, so that the writer can take the smallest colour type that keeps every
// pixel.
struct png_source {
    const tim_picture* pic;
    tim_alpha alpha;
    std::vector<uint16_t> words; // one row of file words
    std::vector<uint8_t> rgba;   // the whole picture, 15-bit with alpha only
};

void index4_row(void* ctx, uint32_t y, uint8_t* out)
{
    const tim_picture& p = *static_cast<png_source*>(ctx)->pic;
    // The TIM's row is a run of bytes with the left pixel in the low nibble, PNG's in the high
    // one: the nibbles of each byte swap.
    const uint32_t w = tim_picture_width(p);
    tim_picture_data(p, uint64_t{y} * 2 * p.rec.pixels.w, w / 2, out);
    for (uint32_t i = 0; i < w / 2; i++)
        out[i] = static_cast<uint8_t>(tim_pixel4(out[i], 0) << 4 | tim_pixel4(out[i], 1));
}

void index8_row(void* ctx, uint32_t y, uint8_t* out)
{
    tim_picture_indices(*static_cast<png_source*>(ctx)->pic, y, out);
}

void rgb15_row(void* ctx, uint32_t y, uint8_t* out)
{
    auto* s = static_cast<png_source*>(ctx);
    tim_picture_words(*s->pic, y, s->words.data());
    for (uint16_t w : s->words) {
        rgb_of(w, out);
        out += 3;
    }
}

void rgb24_row(void* ctx, uint32_t y, uint8_t* out)
{
    tim_picture_rgb24(*static_cast<png_source*>(ctx)->pic, y, out);
}

void rgba_row(void* ctx, uint32_t y, uint8_t* out)
{
    auto* s = static_cast<png_source*>(ctx);
    const size_t n = size_t{tim_picture_width(*s->pic)} * 4;
    std::memcpy(out, s->rgba.data() + y * n, n);
}

void rgb_of_rgba_row(void* ctx, uint32_t y, uint8_t* out)
{
    auto* s = static_cast<png_source*>(ctx);
    const uint32_t w = tim_picture_width(*s->pic);
    pngw_rgba_to_rgb(s->rgba.data() + size_t{y} * w * 4, w, out);
}

// The writer's image, row function and level for one PNG of pic.
struct png_plan {
    pngw_image info;
    pngw_row_fn row = rgb15_row;
    png_source src;
    uint8_t plte[256 * 3], trns[256];
    int level = PNGW_LEVEL_DEFAULT;
};

void plan(png_plan* pl, const tim_picture& pic, const tool_png& png, const std::string& text)
{
    const uint32_t width = tim_picture_width(pic), height = tim_picture_height(pic);
    pngw_image& info = pl->info;
    info.width = width;
    info.height = height;
    info.text_key = TIM_TEXT_KEYWORD;
    info.text = text;
    pl->src.pic = &pic;
    pl->src.alpha = png.alpha;
    const uint32_t n = tim_picture_palette_size(pic), mode = tim_picture_mode(pic);
    if (n > 0) {
        uint16_t words[256];
        tim_picture_palette(pic, png.palette, words);
        for (uint32_t i = 0; i < n; i++) {
            rgb_of(words[i], pl->plte + 3 * i);
            pl->trns[i] = tim_export_alpha(words[i], png.alpha);
        }
        info.color = PNGW_INDEXED;
        info.bit_depth = n == 16 ? 4 : 8;
        info.plte = pl->plte;
        info.plte_entries = static_cast<int>(n);
        info.trns = pl->trns;
        info.trns_entries = png.alpha == ALPHA_OPAQUE ? 0 : static_cast<int>(n);
        // The chunk records every CLUT entry, so the PLTE need not show those no pixel uses.
        info.trim_plte = true;
        pl->row = n == 16 ? index4_row : index8_row;
    } else if (mode == 3) {
        pl->row = rgb24_row;
    } else {
        pl->src.words.resize(width);
        if (png.alpha != ALPHA_OPAQUE) {
            std::vector<uint8_t>& rgba = pl->src.rgba;
            rgba.resize(size_t{width} * height * 4);
            uint8_t* out = rgba.data();
            for (uint32_t y = 0; y < height; y++) {
                tim_picture_words(pic, y, pl->src.words.data());
                for (uint16_t w : pl->src.words) {
                    rgb_of(w, out);
                    out[3] = tim_export_alpha(w, png.alpha);
                    out += 4;
                }
            }
            // RGB when every alpha is 255, RGB and a tRNS key when that is exact.
            pngw_reduce_rgba(&info, rgba.data(), size_t{width} * 4,
                             PNGW_REDUCE_OPAQUE | PNGW_REDUCE_KEY);
            pl->row = info.color == PNGW_RGB ? rgb_of_rgba_row : rgba_row;
        }
    }
    pl->level = png_level(png.best);
}

} // namespace

bool tool_png_encode(const tim_picture& pic, const tool_png& png, const std::string& text,
                     std::vector<uint8_t>* out)
{
    png_plan pl;
    plan(&pl, pic, png, text);
    return pngw_encode(out, pl.info, pl.row, &pl.src, pl.level) == PNGW_OK;
}

bool tool_png_save(const std::string& path, const tim_picture& pic, const tool_png& png,
                   const std::string& text)
{
    png_plan pl;
    plan(&pl, pic, png, text);
    return safe_write_file(path, [&pl](FILE* f) {
        return pngw_write(f, pl.info, pl.row, &pl.src, pl.level) == PNGW_OK;
    });
}
