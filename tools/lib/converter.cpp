// The companion programs' reading, palettes and PNG export.
#include "converter.h"

#include "io/input.h"
#include "io/pngfile.h"
#include "qivo.h"
#include "tim/colour.h"
#include "tim/layout.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

bool tool_quiet;

bool tool_start(int argc, const char* banner, const char* usage)
{
    // Past a file size limit a write should fail, so the temporary file can be removed, rather
    // than the program being stopped with the file left behind.
    std::signal(SIGXFSZ, SIG_IGN);
    if (!tool_quiet)
        std::printf("%s", banner);
    if (argc <= 1) {
        std::printf("%s", usage);
        return false;
    }
    return true;
}

namespace {

int readTIM(FILE* f, const char* name, bool report)
{
    resetTIM();
    unsigned how = LOAD_EXACT | LOAD_TIM_ONLY | (report && !tool_quiet ? 0 : LOAD_QUIET);
    int got = LOAD_NO_FILE;
    if (f) {
        got = loadTIMf(f, name, how);
    } else {
        // Through the tools' one opener; a file that cannot be opened is said as the reader
        // says it.
        io_input in;
        if (io_open(name, 0, &in) == IO_OK) {
            // A buffer of our own: given none, the C library keeps its 4 KiB.
            static char buffer[1 << 16];
            std::setvbuf(in.f, buffer, _IOFBF, sizeof buffer);
            got = loadTIMf(in.f, name, how);
            io_close(&in);
        } else if (!(how & LOAD_QUIET)) {
            std::printf(" : couldn't open TIMfile [%s]\n", name);
        }
    }
    if (got == LOAD_NO_FILE && report && tool_quiet)
        tool_fail(std::string(" : couldn't open TIMfile [") + name + "]", name, true);
    if (got == LOAD_NOT_TIM && report && tool_quiet)
        tool_fail(std::string(" : not a TIM file [") + name + "]", name, true);
    return got;
}

} // namespace

int tool_readTIM(const char* name, bool report)
{
    return readTIM(nullptr, name, report);
}

int tool_readTIMf(FILE* f, const char* name, bool report)
{
    return readTIM(f, name, report);
}

void tool_fail(const std::string& line, const char* name, bool names_file)
{
    if (tool_quiet && !names_file)
        std::printf("%s [%s]\n", line.c_str(), name);
    else
        std::printf("%s\n", line.c_str());
}

bool tool_exportable(const char* name)
{
    // Pixel modes 4-7 decode nothing and leave width and height 0.
    if (uint64_t{TIMinfo.width} * TIMinfo.height == 0) {
        tool_fail(" : nothing to export", name);
        return false;
    }
    if (!TIMinfo.pixels) {
        tool_fail(" : not enough memory for the picture", name);
        return false;
    }
    return true;
}

uint32_t tool_palette_size(void)
{
    return tim_palette_size(static_cast<uint32_t>(TIMinfo.pmode));
}

uint32_t tool_palettes(void)
{
    uint32_t p = tool_palette_size();
    if (p == 0 || !TIMinfo.cf)
        return 0;
    return static_cast<uint32_t>((uint64_t{TIMinfo.clutEntries} + p - 1) / p);
}

void tool_palette(uint32_t n, uint16_t* words)
{
    uint32_t p = tool_palette_size();
    bool have = TIMinfo.cf && n < tool_palettes();
    for (uint32_t i = 0; i < p; i++) {
        uint64_t at = uint64_t{n} * p + i;
        words[i] = have && at < TIMinfo.clutEntries ? clutENTRY(static_cast<uint32_t>(at)) : 0;
    }
}

void tool_use_palette(uint32_t n)
{
    uint16_t words[256];
    tool_palette(n, words);
    TIMPAL* pal = TIMinfo.pmode == 0 ? TIMinfo.pal4 : TIMinfo.pal8;
    for (uint32_t i = 0; i < tool_palette_size(); i++)
        pal[i] = {tim_red5(words[i]), tim_green5(words[i]), tim_blue5(words[i])};
}

namespace {

// The block holds an entry that palette n in the PLTE does not show.
bool clutHidden(void)
{
    if (!TIMinfo.cf || tim_bpp(static_cast<uint32_t>(TIMinfo.pmode)) == 0)
        return false;
    uint32_t p = tool_palette_size();
    return p == 0 ? TIMinfo.clutEntries > 0 : TIMinfo.clutEntries > p;
}

uint64_t clutBlockEntries(void)
{
    return uint64_t{TIMinfo.clutW} * TIMinfo.clutH;
}

// The text chunk would have to record a CLUT block larger than the pixel buffer bound.
bool clutTooLarge(void)
{
    return clutHidden() && clutBlockEntries() * 2 > TIM_MAX_PIXEL_BYTES;
}

uint8_t alphaOf(unsigned word, tim_alpha alpha)
{
    if ((word & 0xFFFF) == 0)
        return 0;
    if (!(word & TIM_STP))
        return 255;
    if (alpha == ALPHA_SEMI)
        return 128;
    return word & 0x7FFF ? 254 : 255;
}

void index4Row(void*, uint32_t y, uint8_t* out)
{
    const uint8_t* px = static_cast<const uint8_t*>(TIMinfo.pixels) + size_t{y} * TIMinfo.width;
    // PNG packs the leftmost pixel into the high nibble; the TIM into the low one.
    for (uint32_t x = 0; x + 1 < TIMinfo.width; x += 2)
        *out++ = static_cast<uint8_t>(px[x] << 4 | px[x + 1]);
    if (TIMinfo.width % 2)
        *out = static_cast<uint8_t>(px[TIMinfo.width - 1] << 4);
}

void index8Row(void*, uint32_t y, uint8_t* out)
{
    std::memcpy(out, static_cast<const uint8_t*>(TIMinfo.pixels) + size_t{y} * TIMinfo.width,
                TIMinfo.width);
}

// Colour words (red in bits 10-14) to 8-bit R, G, B.
void rgbWords(const uint16_t* words, uint32_t count, uint8_t* out)
{
    for (uint32_t x = 0; x < count; x++, out += 3) {
        unsigned w = words[x];
        out[0] = tim_level8(w >> 10 & 31);
        out[1] = tim_level8(w >> 5 & 31);
        out[2] = tim_level8(w & 31);
    }
}

void rgb15Row(void*, uint32_t y, uint8_t* out)
{
    const uint16_t* px = static_cast<const uint16_t*>(TIMinfo.pixels) + size_t{y} * TIMinfo.width;
    rgbWords(px, TIMinfo.width, out);
}

// Colour words with the STP bit in bit 15; ctx is the tim_alpha.
void rgba15Row(void* ctx, uint32_t y, uint8_t* out)
{
    tim_alpha alpha = *static_cast<const tim_alpha*>(ctx);
    const uint16_t* px = static_cast<const uint16_t*>(TIMinfo.pixels) + size_t{y} * TIMinfo.width;
    for (uint32_t x = 0; x < TIMinfo.width; x++, out += 4) {
        unsigned w = px[x];
        out[0] = tim_level8(w >> 10 & 31);
        out[1] = tim_level8(w >> 5 & 31);
        out[2] = tim_level8(w & 31);
        out[3] = alphaOf(w, alpha);
    }
}

void rgb24Row(void*, uint32_t y, uint8_t* out)
{
    size_t n = size_t{TIMinfo.width} * 3;
    std::memcpy(out, TIMinfo.rgb24 + y * n, n);
}

} // namespace

bool tool_recordable(const char* name)
{
    if (!clutTooLarge())
        return true;
    char line[80];
    std::snprintf(line, sizeof line, " : CLUT block too large [%u x %u]", TIMinfo.clutW,
                  TIMinfo.clutH);
    tool_fail(line, name);
    return false;
}

std::string tool_png_text(uint32_t palette, tim_alpha alpha)
{
    tim_text t;
    t.id_word = TIMinfo.idWord;
    t.flag = TIMinfo.flag;
    t.has_clut = TIMinfo.cf;
    t.clut_x = static_cast<uint16_t>(TIMinfo.clutDX),
    t.clut_y = static_cast<uint16_t>(TIMinfo.clutDY);
    t.clut_w = static_cast<uint16_t>(TIMinfo.clutW),
    t.clut_h = static_cast<uint16_t>(TIMinfo.clutH);
    t.pix_x = static_cast<uint16_t>(TIMinfo.picDX), t.pix_y = static_cast<uint16_t>(TIMinfo.picDY);
    t.pix_w_units = static_cast<uint16_t>(TIMinfo.picW),
    t.pix_h = static_cast<uint16_t>(TIMinfo.picH);
    t.palette = palette;
    t.alpha = alpha;
    t.has_clutdata = clutHidden();
    if (t.has_clutdata) {
        // Every W x H entry of the block; those the file did not hold are 0000.
        t.clutdata.resize(static_cast<size_t>(clutBlockEntries()));
        for (size_t i = 0; i < t.clutdata.size(); i++)
            t.clutdata[i] = i < TIMinfo.clutEntries ? clutENTRY(static_cast<uint32_t>(i)) : 0;
    }
    return tim_text_write(t);
}

bool tool_savePNG(const std::string& path, uint32_t palette, tim_alpha alpha)
{
    if (clutTooLarge())
        return false;
    pngfile_info info;
    info.width = TIMinfo.width;
    info.height = TIMinfo.height;
    info.text_key = TIM_TEXT_KEYWORD;
    info.text = tool_png_text(palette, alpha);
    pngfile_row_fn row = rgb15Row;
    uint8_t plte[256 * 3], trns[256];
    uint32_t p = tool_palette_size();
    if (p > 0) {
        uint16_t words[256], colour[256];
        tool_palette(palette, words);
        for (uint32_t i = 0; i < p; i++) {
            unsigned w = words[i];
            colour[i] = tim_screen_word(w);
            trns[i] = alphaOf(w, alpha);
        }
        rgbWords(colour, p, plte);
        info.color = PNGFILE_INDEXED;
        info.bit_depth = p == 16 ? 4 : 8;
        info.plte = plte;
        info.plte_entries = static_cast<int>(p);
        info.trns = trns;
        info.trns_entries = alpha == ALPHA_OPAQUE ? 0 : static_cast<int>(p);
        row = p == 16 ? index4Row : index8Row;
    } else if (TIMinfo.pmode == 3) {
        if (!TIMinfo.rgb24)
            return false;
        row = rgb24Row;
    } else if (alpha != ALPHA_OPAQUE) {
        info.color = PNGFILE_RGBA;
        row = rgba15Row;
    }
    return pngfile_save(path, info, row, &alpha);
}
