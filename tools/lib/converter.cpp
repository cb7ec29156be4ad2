// The companion programs' reading, palettes and PNG export.
#include "converter.h"

#include "io/input.h"
#include "io/names.h"
#include "io/pngwrite.h"
#include "io/safefile.h"
#include "qivo.h"
#include "tim/colour.h"
#include "tim/layout.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>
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

// The file's bytes as the reader takes them, for what the PNG cannot show (an odd CLUT length's
// byte, the 24-bit rows' spare bytes, the bytes after the pixel block): the reader's stream
// copies what it passes into raw, so the copy is never larger than what the reader reads, plus
// at most TIM_TEXT_TRAILING_MAX + 1 bytes after it. Past RAW_MAX nothing more is copied; any
// TIM within the bounds fits (ID, flag, two block headers, a CLUT and pixels of at most the
// pixel bound each, the trailing bytes).
constexpr uint64_t RAW_MAX = 8 + 24 + 2 * TIM_MAX_PIXEL_BYTES + TIM_TEXT_TRAILING_MAX + 1;
std::vector<uint8_t> raw;
uint64_t raw_after = 0; // bytes after the pixel block beyond those raw keeps
// TIMs read so far: the text cache below holds for the one read last, never for a later picture
// whose pixels happen to land at the same address.
uint64_t reads = 0;

ssize_t teeRead(void* cookie, char* out, size_t n)
{
    size_t got = std::fread(out, 1, n, static_cast<FILE*>(cookie));
    if (raw.size() < RAW_MAX)
        raw.insert(raw.end(), out, out + std::min<uint64_t>(got, RAW_MAX - raw.size()));
    return static_cast<ssize_t>(got);
}

// The bytes after the pixel block, up to the bound the chunk keeps, and whether there are more.
void readTrailing(FILE* f)
{
    raw_after = 0;
    uint64_t end = 8;
    uint32_t mode = TIMinfo.flag & TIM_FLAG_MODE;
    if (TIMinfo.cf)
        end += tim_clut_span(mode, TIMinfo.clutLen);
    end += tim_block_bytes(TIMinfo.picW, TIMinfo.picH);
    if (end > RAW_MAX || raw.size() < std::min<uint64_t>(end, RAW_MAX))
        return; // the file ended early, or the copy stopped
    static uint8_t buf[1 << 16];
    const uint64_t want = end + TIM_TEXT_TRAILING_MAX;
    size_t n = 0;
    while (raw.size() < want &&
           (n = std::fread(buf, 1, std::min<uint64_t>(sizeof buf, want - raw.size()), f)) > 0)
        raw.insert(raw.end(), buf, buf + n);
    // One byte more says whether the bound cut them.
    if (raw.size() >= want && std::fread(buf, 1, 1, f) == 1)
        raw_after = 1;
}

// Reads the TIM from f through the copying stream, then the bytes after it.
int readRaw(FILE* f, const char* name, unsigned how)
{
    raw.clear();
    raw_after = 0;
    reads++;
    cookie_io_functions_t fns{teeRead, nullptr, nullptr, nullptr};
    FILE* tee = fopencookie(f, "rb", fns);
    if (!tee)
        return LOAD_NO_FILE;
    // A buffer of our own: given none, the C library keeps its 4 KiB.
    static char buffer[1 << 16];
    std::setvbuf(tee, buffer, _IOFBF, sizeof buffer);
    int got = loadTIMf(tee, name, how);
    std::fclose(tee);
    if (got == LOAD_OK)
        readTrailing(f);
    return got;
}

int readTIM(FILE* f, const char* name, bool report)
{
    resetTIM();
    unsigned how = LOAD_EXACT | LOAD_TIM_ONLY | (report && !tool_quiet ? 0 : LOAD_QUIET);
    int got = LOAD_NO_FILE;
    if (f) {
        got = readRaw(f, name, how);
    } else {
        // Through the tools' one opener; a file that cannot be opened is said as the reader
        // says it.
        io_input in;
        if (io_open(name, std::strcmp(name, "-") == 0 ? IO_STDIN : 0, &in) == IO_OK) {
            got = readRaw(in.f, name, how);
            io_close(&in);
        } else if (!(how & LOAD_QUIET)) {
            std::printf(" : couldn't open TIMfile [%s]\n", io_shown_name(name).c_str());
        }
    }
    std::string shown = io_shown_name(name);
    if (got == LOAD_NO_FILE && report && tool_quiet)
        tool_fail(" : couldn't open TIMfile [" + shown + "]", name, true);
    if (got == LOAD_NOT_TIM && report && tool_quiet)
        tool_fail(" : not a TIM file [" + shown + "]", name, true);
    return got;
}

} // namespace

bool tool_trailing_cut(void)
{
    return raw_after > 0;
}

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
        std::printf("%s [%s]\n", line.c_str(), io_shown_name(name).c_str());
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

namespace {
uint32_t clutHeld(void);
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
    // Counted from the entries the file holds, so that a length word cannot ask for more
    // palettes than the file has bytes.
    return static_cast<uint32_t>((uint64_t{clutHeld()} + p - 1) / p);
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

// The entries the file holds of its CLUT block (a short file holds fewer than its length says).
uint32_t clutHeld(void)
{
    return TIMinfo.cf ? std::min(TIMinfo.clutEntries, TIMinfo.clutKept) : 0;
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

namespace {

// The colour a palette word shows in the PNG: R, G, B and the alpha of the mode (opaque: the
// RGB alone, as the PNG then has no tRNS).
uint32_t shownColour(unsigned w, tim_alpha alpha)
{
    uint32_t rgb = tim_screen_word(w) & 0x7FFF;
    return alpha == ALPHA_OPAQUE ? rgb : rgb | uint32_t{alphaOf(w, alpha)} << 16;
}

// When a colour stands at several indices of the palette shown, the PNG cannot say which one a
// pixel uses once an editor has flattened or re-sorted it: the chunk records it for every pixel
// (0 = the lowest such index; pixels of a colour of one index count as 0), as runs.
void recordDups(tim_text* t, const uint16_t* words, uint32_t p, tim_alpha alpha)
{
    // Sorted by colour, the indices of one colour lie together, lowest first.
    std::pair<uint32_t, uint32_t> by[256];
    for (uint32_t i = 0; i < p; i++)
        by[i] = {shownColour(words[i], alpha), i};
    std::sort(by, by + p);
    uint8_t rank[256] = {};
    bool any = false;
    for (uint32_t k = 1; k < p; k++)
        if (by[k].first == by[k - 1].first) {
            rank[by[k].second] = static_cast<uint8_t>(rank[by[k - 1].second] + 1);
            any = true;
        }
    if (!any)
        return;
    const uint8_t* px = static_cast<const uint8_t*>(TIMinfo.pixels);
    uint64_t n = uint64_t{TIMinfo.width} * TIMinfo.height;
    bool used = false;
    for (uint64_t k = 0; k < n; k++) {
        uint8_t r = rank[px[k]];
        used = used || r;
        if (!t->dups.empty() && t->dups.back().first == r)
            t->dups.back().second++;
        else
            t->dups.push_back({r, 1});
    }
    // Every pixel at the lowest index: nothing to record.
    if (!used)
        t->dups.clear();
}

// The STP bits of a 15-bit picture, as runs of clear and set.
void recordStp(tim_text* t)
{
    const uint16_t* px = static_cast<const uint16_t*>(TIMinfo.pixels);
    uint64_t n = uint64_t{TIMinfo.width} * TIMinfo.height;
    bool set = false, any = false;
    t->stp_runs.assign(1, 0);
    for (uint64_t k = 0; k < n; k++) {
        bool stp = px[k] & TIM_STP;
        any = any || stp;
        if (stp != set)
            t->stp_runs.push_back(0), set = stp;
        t->stp_runs.back()++;
    }
    t->has_stp = any;
    if (!any)
        t->stp_runs.clear();
}

// What only the file's bytes hold: the CLUT's odd byte, the 24-bit rows' spare bytes and the
// bytes after the pixel block.
void recordBytes(tim_text* t)
{
    const uint32_t mode = TIMinfo.flag & TIM_FLAG_MODE;
    uint64_t at = 8;
    if (TIMinfo.cf) {
        if (tim_clut_sized(TIMinfo.clutLen) && TIMinfo.clutLen % 2 &&
            at + TIMinfo.clutLen <= raw.size())
            t->clut_pad.push_back(raw[at + TIMinfo.clutLen - 1]);
        at += tim_clut_span(mode, TIMinfo.clutLen);
    }
    const uint64_t data = at + TIM_BLOCK_HEADER_BYTES;
    const uint64_t row_bytes = 2 * uint64_t{TIMinfo.picW};
    const uint64_t end = data + row_bytes * TIMinfo.picH;
    if (mode == 3) {
        uint64_t used = 3 * tim_width_px(3, TIMinfo.picW);
        bool any = false;
        std::vector<uint8_t> spare;
        for (uint64_t y = 0; y < TIMinfo.picH && used < row_bytes; y++)
            for (uint64_t x = used; x < row_bytes; x++) {
                uint64_t k = data + y * row_bytes + x;
                uint8_t v = k < raw.size() ? raw[k] : 0;
                any = any || v;
                spare.push_back(v);
            }
        if (any)
            t->spare = std::move(spare);
    }
    if (end < raw.size())
        t->trailing.assign(raw.begin() + static_cast<std::ptrdiff_t>(end),
                           raw.begin() + static_cast<std::ptrdiff_t>(std::min<uint64_t>(
                                             raw.size(), end + TIM_TEXT_TRAILING_MAX)));
}

// --all-cluts: where the CLUT is recorded for the PNGs after palette 0's ("" in each PNG).
std::string shared_clut;

std::string textFor(uint32_t palette, tim_alpha alpha)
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
    if (TIMinfo.cf) {
        t.has_clut_len = TIMinfo.clutLen != tim_block_bytes(TIMinfo.clutW, TIMinfo.clutH);
        t.clut_len = TIMinfo.clutLen;
        // Every entry the file holds; the chunk's size follows the file, not the rectangle. A
        // large CLUT of --all-cluts is recorded once, so that the PNGs grow with the palettes.
        if (!shared_clut.empty() && clutHeld() > TOOL_SHARED_CLUT_ENTRIES) {
            t.clut_from = shared_clut;
        } else {
            t.has_clutdata = true;
            t.clutdata.resize(clutHeld());
            for (size_t i = 0; i < t.clutdata.size(); i++)
                t.clutdata[i] = clutENTRY(static_cast<uint32_t>(i));
        }
    }
    t.has_pix_len = TIMinfo.picLen != tim_block_bytes(TIMinfo.picW, TIMinfo.picH);
    t.pix_len = TIMinfo.picLen;
    uint32_t p = tool_palette_size();
    if (p > 0) {
        uint16_t words[256];
        tool_palette(palette, words);
        recordDups(&t, words, p, alpha);
    } else if (TIMinfo.pmode == 2 && alpha == ALPHA_OPAQUE) {
        recordStp(&t);
    }
    recordBytes(&t);
    return tim_text_write(t);
}

// The text of the last PNG asked for: tim2png asks whether it fits, then writes it.
std::string text_cache, text_shared;
uint32_t text_palette;
tim_alpha text_alpha;
uint64_t text_read;

const std::string& cachedText(uint32_t palette, tim_alpha alpha)
{
    if (text_read != reads || text_palette != palette || text_alpha != alpha ||
        text_shared != shared_clut || text_cache.empty()) {
        text_cache = textFor(palette, alpha);
        text_read = reads, text_palette = palette, text_alpha = alpha;
        text_shared = shared_clut;
    }
    return text_cache;
}

// Cheap bound first: a CLUT of more entries than the text holds cannot fit.
bool textFits(uint32_t palette, tim_alpha alpha)
{
    if (uint64_t{clutHeld()} * 4 > TIM_TEXT_MAX_BYTES &&
        (shared_clut.empty() || clutHeld() <= TOOL_SHARED_CLUT_ENTRIES))
        return false;
    return cachedText(palette, alpha).size() <= TIM_TEXT_MAX_BYTES;
}

} // namespace

void tool_share_clut(const std::string& name)
{
    shared_clut = name;
}

bool tool_recordable(const char* name, uint32_t palette, tim_alpha alpha)
{
    if (textFits(palette, alpha))
        return true;
    char line[120];
    std::snprintf(line, sizeof line, " : TIM text chunk too large [more than %llu bytes]",
                  static_cast<unsigned long long>(TIM_TEXT_MAX_BYTES));
    tool_fail(line, name);
    return false;
}

namespace {

// libdeflate's level for a picture of n pixels. Level 12 costs four times level 9 and saves a
// few per cent; on a large picture that is worth it, on a folder of small textures (where the
// time goes into opening and renaming files as much as into deflate) it is not: measured on
// the samples, the benchmark pictures and 1,000 small textures together, this split writes
// 0.998 x the bytes optipng -o2 -nc -nb makes of the same pictures, at 0.23 x mogrify's CPU on
// the textures (level 12 throughout: 0.97 x, 0.66 x; level 9 throughout: 1.03 x, 0.23 x).
constexpr uint64_t PNG_LARGE_PIXELS = 128 * 128;
constexpr int PNG_LEVEL_SMALL = PNGW_LEVEL_FAST;

int pngLevel(uint64_t n)
{
    return n < PNG_LARGE_PIXELS ? PNG_LEVEL_SMALL : PNGW_LEVEL_SMALLEST;
}

// A 15-bit picture as RGBA, made once so that the writer can take the smallest colour type
// that keeps every pixel.
struct rgbaPicture {
    std::vector<uint8_t> rgba;
    uint32_t width;
};

void rgbaRow(void* ctx, uint32_t y, uint8_t* out)
{
    auto* p = static_cast<rgbaPicture*>(ctx);
    std::memcpy(out, p->rgba.data() + size_t{y} * p->width * 4, size_t{p->width} * 4);
}

void rgbOfRgbaRow(void* ctx, uint32_t y, uint8_t* out)
{
    auto* p = static_cast<rgbaPicture*>(ctx);
    pngw_rgba_to_rgb(p->rgba.data() + size_t{y} * p->width * 4, p->width, out);
}

} // namespace

bool tool_savePNG(const std::string& path, uint32_t palette, tim_alpha alpha)
{
    if (!textFits(palette, alpha))
        return false;
    pngw_image info;
    info.width = TIMinfo.width;
    info.height = TIMinfo.height;
    info.text_key = TIM_TEXT_KEYWORD;
    info.text = cachedText(palette, alpha);
    pngw_row_fn row = rgb15Row;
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
        info.color = PNGW_INDEXED;
        info.bit_depth = p == 16 ? 4 : 8;
        info.plte = plte;
        info.plte_entries = static_cast<int>(p);
        info.trns = trns;
        info.trns_entries = alpha == ALPHA_OPAQUE ? 0 : static_cast<int>(p);
        // The chunk records every CLUT entry, so the PLTE need not show those no pixel uses.
        info.trim_plte = true;
        row = p == 16 ? index4Row : index8Row;
    } else if (TIMinfo.pmode == 3) {
        if (!TIMinfo.rgb24)
            return false;
        row = rgb24Row;
    }
    void* ctx = &alpha;
    rgbaPicture pic;
    if (p == 0 && TIMinfo.pmode == 2 && alpha != ALPHA_OPAQUE) {
        pic.width = TIMinfo.width;
        pic.rgba.resize(size_t{TIMinfo.width} * TIMinfo.height * 4);
        for (uint32_t y = 0; y < TIMinfo.height; y++)
            rgba15Row(&alpha, y, pic.rgba.data() + size_t{y} * TIMinfo.width * 4);
        // RGB when every alpha is 255, RGB and a tRNS key when that is exact.
        pngw_reduce_rgba(&info, pic.rgba.data(), size_t{TIMinfo.width} * 4,
                         PNGW_REDUCE_OPAQUE | PNGW_REDUCE_KEY);
        row = info.color == PNGW_RGB ? rgbOfRgbaRow : rgbaRow;
        ctx = &pic;
    }
    int level = pngLevel(uint64_t{TIMinfo.width} * TIMinfo.height);
    return safe_write_file(
        path, [&](FILE* f) { return pngw_write(f, info, row, ctx, level) == PNGW_OK; });
}
