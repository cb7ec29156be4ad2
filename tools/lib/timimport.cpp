// PNG to TIM. Widths: the TIM stores W in 16-bit units, so a 4-bit row is 4 x W pixels, an
// 8-bit row 2 x W, a 15-bit row W and a 24-bit row 2 x W bytes of R, G, B (spare bytes last).
#include "timimport.h"

#include "tim/colour.h"
#include "tim/layout.h"
#include "tim/picture.h"
#include "tim/record.h"

#include <algorithm>
#include <charconv>
#include <dlfcn.h>
#include <functional>
#include <libimagequant.h>
#include <map>
#include <set>

namespace {

// Turns a decoded PNG into a TIM image, with notes for whatever had to change and an error when it
// cannot be done. The entry point settles whether there is a layout to keep, from the PNG's text
// chunk or else a given TIM, both held in one tim_text. With a layout, its positions, header words
// and CLUT are rebuilt around the new pixels; without one, or when another depth is asked for,
// mode and palette come from the picture. Both paths check the size limits first, then zero the
// pixel block, fill it, and end with the VRAM notes.
constexpr uint16_t STP = TIM_STP;
// Used with x 0 when no CLUT position is given; in a VRAM of 512 rows it leaves 32 rows from there
// to the bottom.
constexpr uint16_t DEFAULT_CLUT_Y = 480;
constexpr uint64_t MAX_FIELD = 0xFFFF; // W and H are 16-bit header fields
// Alpha below this is the word 0x0000, as the field's usual converter has it.
constexpr uint8_t ALPHA_CLEAR_BELOW = 127;

// Palette entries: 16 for 4-bit, 256 for 8-bit.
unsigned palette_entries(unsigned bpp)
{
    return tim_palette_size(tim_mode_of_bpp(bpp));
}

// --- Colours -----------------------------------------------------------------------------------

uint16_t colour15(uint8_t r, uint8_t g, uint8_t b)
{
    // Black comes out as 0, which as a finished word means transparent. Callers that want opaque
    // black must put STP in its place.
    return tim_entry(tim_level5(r), tim_level5(g), tim_level5(b));
}

// A threshold of 0 or more splits alpha in two, clear or opaque, with no half-transparent class; a
// negative one leaves the word to tim_word_of. Black with alpha 200 and threshold 128 is opaque
// and becomes 0x8000. Without a threshold it also becomes 0x8000, but counts as not opaque, so
// black_transparent leaves it alone.
uint16_t word_with_options(const uint8_t* rgba, const import_options& o)
{
    uint16_t c = colour15(rgba[0], rgba[1], rgba[2]);
    uint16_t w;
    bool opaque;
    if (o.alpha_threshold >= 0) {
        opaque = rgba[3] >= o.alpha_threshold;
        w = opaque ? (c ? c : STP) : 0;
    } else {
        opaque = rgba[3] == 255;
        w = tim_word_of(rgba[0], rgba[1], rgba[2], rgba[3]);
    }
    // Transparent pixels leave here, so that no STP option below can make them visible.
    if (w == 0)
        return w;
    // This tests the reduced colour c, not the PNG's bytes: a very dark colour whose three
    // channels all fall to level 0 counts as black too.
    if (o.black_transparent && opaque && !c)
        return 0;
    // Black is left out because it has its own words: 0x0000 for clear and 0x8000 for opaque.
    if (o.stp_all && c)
        w |= STP;
    if (o.stp_black && !c)
        w = STP;
    return w;
}

// The picture as RGBA, whether the PNG held indices or colours.
const uint8_t* rgba_at(const imported_png& png, size_t i)
{
    // i counts pixels, not bytes. The index is not checked here: the reader of the PNG has already
    // refused one beyond PLTE. The pointer goes into png itself and holds only while png is
    // unchanged.
    return png.indexed ? png.palette[png.pixels[i]].data() : &png.pixels[4 * i];
}

// The pixel data of a picture width_px across: RGB bytes (24-bit), the words word(i) gives
// (15-bit) or the indices idx (4- and 8-bit) row after row, rows row_bytes apart, into data
// (zeros where nothing is put: the padding and the spare bytes).
void pack_pixels(const imported_png& png, unsigned bpp, uint64_t row_bytes,
                 const std::function<uint16_t(size_t)>& word, const std::vector<uint8_t>& idx,
                 std::vector<uint8_t>* data)
{
    const uint32_t width = png.width, height = png.height;
    for (uint32_t y = 0; y < height; y++) {
        uint8_t* row = data->data() + y * row_bytes;
        const size_t first = size_t{y} * width;
        for (uint32_t x = 0; x < width; x++) {
            switch (bpp) {
            case 24: std::copy_n(rgba_at(png, first + x), 3, row + 3 * size_t{x}); break;
            case 16: {
                uint16_t w = word(first + x);
                row[2 * x] = static_cast<uint8_t>(w);
                row[2 * x + 1] = static_cast<uint8_t>(w >> 8);
                break;
            }
            case 8: row[x] = idx[first + x]; break;
            default:
                if (x % 2 == 0)
                    row[x / 2] = tim_byte4(idx[first + x], x + 1 < width ? idx[first + x + 1] : 0);
            }
        }
    }
}

std::string num(uint64_t v)
{
    return std::to_string(v);
}
// libimagequant shares its work out to OpenMP threads, whose waits spin: on a 1024 x 512 picture
// 18 x the CPU time of one thread, and slower by the clock too (measured in README, png2tim).
// One thread for this one, when libimagequant was built with an OpenMP runtime to tell.
void one_quantizer_thread()
{
    using set_threads_fn = void (*)(int);
    if (void* f = dlsym(RTLD_DEFAULT, "omp_set_num_threads"))
        reinterpret_cast<set_threads_fn>(f)(1);
}

// Reduces the words of the picture to at most `entries` colours with libimagequant, output
// precision 5 bits a channel. Transparent pixels (0x0000) keep a fixed entry, moved to index 0.
bool quantize(const std::vector<uint16_t>& words, uint32_t width, uint32_t height, unsigned entries,
              bool dither, std::vector<uint16_t>* palette, std::vector<uint8_t>* indices,
              std::string* error)
{
    std::vector<uint8_t> rgba(words.size() * 4);
    bool any_clear = false;
    for (size_t i = 0; i < words.size(); i++) {
        unsigned w = words[i];
        rgba[4 * i + 0] = tim_level8(tim_red5(w));
        rgba[4 * i + 1] = tim_level8(tim_green5(w));
        rgba[4 * i + 2] = tim_level8(tim_blue5(w));
        // STP on a colour is the half-transparent class; 0x8000 is opaque black.
        rgba[4 * i + 3] = w == 0 ? 0 : ((w & STP) && (w & 0x7FFF) ? 128 : 255);
        any_clear = any_clear || w == 0;
    }
    one_quantizer_thread();
    liq_attr* attr = liq_attr_create();
    liq_image* img = attr ? liq_image_create_rgba(attr, rgba.data(), static_cast<int>(width),
                                                  static_cast<int>(height), 0)
                          : nullptr;
    liq_result* res = nullptr;
    bool ok = img && liq_set_max_colors(attr, static_cast<int>(entries)) == LIQ_OK &&
              liq_set_min_posterization(attr, 3) == LIQ_OK &&
              (!any_clear || liq_image_add_fixed_color(img, liq_color{0, 0, 0, 0}) == LIQ_OK) &&
              liq_image_quantize(img, attr, &res) == LIQ_OK &&
              liq_set_dithering_level(res, dither ? 1.0f : 0.0f) == LIQ_OK;
    if (ok) {
        indices->assign(words.size(), 0);
        ok = liq_write_remapped_image(res, img, indices->data(), indices->size()) == LIQ_OK;
    }
    if (ok) {
        const liq_palette* pal = liq_get_palette(res);
        palette->clear();
        int clear_at = -1;
        for (unsigned i = 0; i < pal->count; i++) {
            liq_color c = pal->entries[i];
            uint16_t w = 0;
            if (c.a >= 64) {
                w = colour15(c.r, c.g, c.b);
                w = c.a < 192 ? static_cast<uint16_t>(w | STP) : (w ? w : STP);
            }
            if (w == 0 && clear_at < 0)
                clear_at = static_cast<int>(i);
            palette->push_back(w);
        }
        if (clear_at > 0) {
            auto a = static_cast<uint8_t>(clear_at);
            std::swap((*palette)[0], (*palette)[a]);
            for (uint8_t& ix : *indices)
                ix = ix == 0 ? a : (ix == a ? 0 : ix);
        }
    } else {
        *error = "libimagequant could not reduce the colours";
    }
    if (res)
        liq_result_destroy(res);
    if (img)
        liq_image_destroy(img);
    if (attr)
        liq_attr_destroy(attr);
    return ok;
}

// Does the chunk describe this picture? Its W and H must give the PNG's width and height.
bool text_fits(const tim_text& t, const imported_png& png)
{
    // The comparison is with the full row, padding included: a 4-bit layout with W 8 describes 32
    // pixels, so a PNG 30 wide does not fit it although it would pack into the same W. A width of
    // 0 never fits.
    uint64_t width = tim_width_px(t.flag & TIM_FLAG_MODE, t.pix_w_units);
    return width > 0 && width == png.width && t.pix_h == png.height;
}

} // namespace

uint16_t tim_word_for(const uint8_t* rgba, const import_options& o)
{
    return word_with_options(rgba, o);
}

// Alpha 0 to 126 gives 0x0000, 127 to 254 the colour with STP, and 255 the plain colour. Opaque
// black becomes 0x8000 so that it does not turn transparent; half-transparent black gets the same
// word, so the two cannot be told apart afterwards.
uint16_t tim_word_of(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    uint16_t c = colour15(r, g, b);
    if (a < ALPHA_CLEAR_BELOW)
        return 0;
    if (a < 255)
        return static_cast<uint16_t>(c | STP);
    return c ? c : STP;
}

namespace {

// The smallest pixel mode that holds the picture exactly: an indexed PNG whose indices are all
// below 16 is 4-bit, else 8-bit; a grey one of at most 16 levels 4-bit, of 256 8-bit; any other
// 15-bit.
unsigned smallest_bpp(const imported_png& png)
{
    if (png.indexed) {
        // What counts is the highest index a pixel uses, not the length of PLTE: 200 entries with
        // pixels only at 0 to 15 still give 4-bit.
        uint8_t top = 0;
        for (uint8_t i : png.pixels)
            top = std::max(top, i);
        return top < 16 ? 4 : 8;
    }
    if (png.grey) {
        // Two places a level, one for full alpha and one for less: level 255 with full alpha is
        // place 511, the last.
        bool seen[256 * 2] = {};
        unsigned n = 0;
        // Counting stops at the 17th distinct value, since the answer is then 8-bit whatever
        // follows.
        for (size_t i = 0; i + 3 < png.pixels.size() && n <= 16; i += 4) {
            unsigned k = png.pixels[i] * 2u + (png.pixels[i + 3] == 255);
            n += !seen[k];
            seen[k] = true;
        }
        return n <= 16 ? 4 : 8;
    }
    return 16;
}

// Where the blocks land, when the console could not use them so.
void vram_notes(const tim_image& tim, import_result* r)
{
    // These are notes only and the import still succeeds: a file may hold such positions. The
    // caller must have set flags, positions and sizes before this runs.
    if (tim.flags & TIM_FLAG_CLUT) {
        if (tim.clut_dx % 16)
            r->notes.push_back("CLUT x " + num(tim.clut_dx) +
                               " is not a multiple of 16: the console cannot address it");
        if (tim_outside_vram(tim.clut_dx, tim.clut_dy, tim.clut_w, tim.clut_h))
            r->notes.push_back("the CLUT at " + num(tim.clut_dx) + "," + num(tim.clut_dy) + " (" +
                               num(tim.clut_w) + " x " + num(tim.clut_h) +
                               ") does not fit the 1024 x 512 VRAM");
    }
    if (tim_outside_vram(tim.pic_dx, tim.pic_dy, tim.w_units, tim.h))
        r->notes.push_back("the pixels at " + num(tim.pic_dx) + "," + num(tim.pic_dy) + " (" +
                           num(tim.w_units) + " x " + num(tim.h) +
                           " units) do not fit the 1024 x 512 VRAM");
}

// A picture without a layout to keep: the PNG decides (an editor's PNG).
bool from_picture(const imported_png& png, const import_options& o, import_result* r)
{
    const uint32_t width = png.width, height = png.height;
    const size_t count = size_t{width} * height;
    const unsigned bpp = o.bpp ? o.bpp : smallest_bpp(png);
    const uint32_t mode = tim_mode_of_bpp(bpp);
    r->bpp = bpp;
    r->from_text = false;

    tim_image& tim = r->tim;
    const std::array<uint16_t, 2> org = o.org.value_or(std::array<uint16_t, 2>{0, 0});
    const std::array<uint16_t, 2> clut_pos =
        o.clut.value_or(std::array<uint16_t, 2>{0, DEFAULT_CLUT_Y});

    // W in 16-bit units and the pixels a row holds.
    const uint64_t w_units = tim_width_units(mode, width);
    if (w_units > MAX_FIELD || height > MAX_FIELD) {
        r->error = "a picture of " + num(width) + " x " + num(height) +
                   " pixels is larger than a TIM holds (65535 x 65535 units)";
        return false;
    }
    const uint64_t row_px = bpp == 24 ? width : tim_width_px(mode, static_cast<uint32_t>(w_units));
    const uint64_t data_bytes = 2 * w_units * height;
    if (data_bytes > TIM_MAX_PIXEL_BYTES) {
        r->error = "the pixel block would be larger than the " + num(TIM_MAX_PIXEL_BYTES >> 20) +
                   " MiB pixel bound";
        return false;
    }
    if (row_px != width || (bpp == 24 && width % 2))
        r->notes.push_back(
            "width " + num(width) + " padded on the right to " +
            (bpp == 24 ? num(2 * w_units) + " bytes a row" : num(row_px) + " pixels"));

    std::vector<uint16_t> clut; // the whole CLUT block, or empty
    bool has_clut = false;
    uint16_t clut_w = 0, clut_h = 0;

    if (bpp == 24 && o.transparent_index >= 0) {
        r->error = "--transparent-index: a 24-bit picture has no transparent word";
        return false;
    }
    if (bpp == 16 && o.transparent_index >= 0 && !png.indexed) {
        r->error = "--transparent-index needs a palette: the PNG has none";
        return false;
    }
    std::vector<uint8_t> idx;
    if (bpp <= 8) {
        const unsigned entries = palette_entries(bpp);
        std::vector<uint16_t> pal;
        bool direct = png.indexed;
        if (direct)
            direct = std::all_of(png.pixels.begin(), png.pixels.end(),
                                 [&](uint8_t i) { return i < entries; });
        if (direct) {
            idx = png.pixels;
            for (size_t i = 0; i < png.palette.size() && i < entries; i++)
                pal.push_back(word_with_options(png.palette[i].data(), o));
            if (png.palette.size() > entries)
                r->notes.push_back("PLTE entries " + num(entries) + "-" +
                                   num(png.palette.size() - 1) + " dropped: no pixel uses them");
        } else {
            std::vector<uint16_t> words(count);
            for (size_t i = 0; i < count; i++)
                words[i] = word_with_options(rgba_at(png, i), o);
            // An exact palette: 0x0000 first when the picture has it, then in order of first
            // appearance.
            std::map<uint16_t, uint8_t> slot;
            if (std::find(words.begin(), words.end(), 0) != words.end())
                slot[0] = 0, pal.push_back(0);
            size_t distinct = pal.size();
            for (uint16_t w : words)
                if (!slot.count(w)) {
                    distinct++;
                    if (distinct <= entries) {
                        slot[w] = static_cast<uint8_t>(pal.size());
                        pal.push_back(w);
                    } else {
                        slot[w] = 0;
                    }
                }
            if (distinct <= entries) {
                idx.resize(count);
                for (size_t i = 0; i < count; i++)
                    idx[i] = slot[words[i]];
            } else if (!o.quantize) {
                r->error = num(distinct) + " colours do not fit a " + num(entries) +
                           "-entry palette (--quantize reduces them)";
                return false;
            } else if (!quantize(words, width, height, entries, o.dither, &pal, &idx, &r->error)) {
                return false;
            }
        }
        if (o.transparent_index >= 0) {
            if (static_cast<unsigned>(o.transparent_index) >= entries) {
                r->error = "--transparent-index " +
                           num(static_cast<unsigned>(o.transparent_index)) + " is beyond the " +
                           num(entries) + "-entry palette";
                return false;
            }
            if (pal.size() <= static_cast<size_t>(o.transparent_index))
                pal.resize(static_cast<size_t>(o.transparent_index) + 1, 0);
            pal[static_cast<size_t>(o.transparent_index)] = 0;
        }
        has_clut = true;
        clut_w = static_cast<uint16_t>(entries), clut_h = 1;
        clut.assign(entries, 0);
        std::copy_n(pal.begin(), std::min<size_t>(pal.size(), entries), clut.begin());
    }
    auto word = [&](size_t i) {
        uint16_t w = word_with_options(rgba_at(png, i), o);
        return png.indexed && static_cast<int>(png.pixels[i]) == o.transparent_index ? uint16_t{0}
                                                                                     : w;
    };
    tim.data.assign(static_cast<size_t>(data_bytes), 0);
    pack_pixels(png, bpp, 2 * w_units, word, idx, &tim.data);

    tim.flags = mode | (has_clut ? TIM_FLAG_CLUT : 0u);
    tim.pic_dx = org[0], tim.pic_dy = org[1];
    tim.w_units = static_cast<uint16_t>(w_units), tim.h = static_cast<uint16_t>(height);
    if (has_clut) {
        tim.clut_dx = clut_pos[0], tim.clut_dy = clut_pos[1];
        tim.clut_w = clut_w, tim.clut_h = clut_h;
        tim.clut = std::move(clut);
    }
    vram_notes(tim, r);
    return true;
}

// --- A layout to keep: the text chunk, or the TIM given ----------------------------------------

// The layout of a TIM as a text chunk would record it (no bytes after the pixel block, no
// spare bytes: those belong to its own pixels), palette n. False with *error when it is no TIM
// of modes 0-3 or has no palette n.
bool text_of_tim(const tim_picture& p, uint32_t n, tim_text* t, std::string* error)
{
    if (p.status == TIM_PICTURE_NOT_TIM || tim_bpp(tim_picture_mode(p)) == 0 || p.rec.size < 8) {
        *error = "--palette-from: not a TIM of a pixel mode 0-3";
        return false;
    }
    *t = tim_picture_layout(p);
    t->palette = n;
    const uint32_t palettes = tim_picture_palettes(p);
    if (tim_picture_palette_size(p) > 0 && n >= palettes) {
        *error = "--palette-from: no palette " + num(n) + " [" + num(palettes) + " palettes]";
        return false;
    }
    return true;
}

// The match is exact to the bit: a channel one step away from the widened 5-bit level makes an
// unknown colour.
uint32_t pixel_key(const uint8_t* c, tim_alpha alpha)
{
    uint32_t a = alpha == ALPHA_OPAQUE ? 255 : c[3];
    return uint32_t{c[0]} | uint32_t{c[1]} << 8 | uint32_t{c[2]} << 16 | a << 24;
}

std::string hex_colour(uint32_t key, bool with_alpha)
{
    // The longest text is nine characters and its end. The short format leaves the alpha argument
    // unread, which printf allows.
    char s[16];
    std::snprintf(s, sizeof s, with_alpha ? "#%02x%02x%02x%02x" : "#%02x%02x%02x", key & 255,
                  key >> 8 & 255, key >> 16 & 255, key >> 24);
    return s;
}

// The picture's own indices, when the original picture is known: the TIM given (timpatch's
// replaced TIM, --palette-from) of the PNG's size, or an indexed PNG of the chunk's size whose
// every used PLTE entry still shows its palette entry or a colour new to the palette.
bool original_indices(const imported_png& png, const import_options& o, const tim_text& text,
                      bool sized, unsigned entries,
                      const std::map<uint32_t, std::vector<uint8_t>>& at,
                      const std::vector<uint32_t>& keys, std::vector<uint8_t>* orig)
{
    const size_t count = size_t{png.width} * png.height;
    if (o.layout_tim) {
        const tim_picture& p = *o.layout_tim;
        if (!tim_picture_has_pixels(p) || tim_picture_mode(p) != (text.flag & TIM_FLAG_MODE) ||
            tim_picture_width(p) != png.width || tim_picture_height(p) != png.height)
            return false;
        orig->resize(count);
        for (uint32_t y = 0; y < png.height; y++)
            tim_picture_indices(p, y, orig->data() + size_t{y} * png.width);
        return true;
    }
    if (!png.indexed || !sized || png.palette.size() > entries)
        return false;
    std::vector<bool> seen(png.palette.size(), false);
    for (uint8_t i : png.pixels)
        seen[i] = true;
    for (size_t j = 0; j < png.palette.size(); j++) {
        uint32_t key = pixel_key(png.palette[j].data(), text.alpha);
        if (seen[j] && key != keys[j] && at.count(key))
            return false;
    }
    *orig = png.pixels;
    return true;
}

// An editor's recolouring is a palette edit: when the original picture is known and every
// pixel of an index now shows one same colour the palette lacks, that entry takes the colour
// (png2tim's editor rule) and the pixels keep the index. False when no entry was recoloured.
bool recolour(const imported_png& png, const import_options& o, const tim_text& text, bool sized,
              unsigned entries, const std::map<uint32_t, std::vector<uint8_t>>& at,
              std::vector<uint16_t>* clut, std::vector<uint8_t>* orig,
              std::vector<bool>* recoloured, std::map<uint32_t, uint8_t>* new_keys,
              import_result* r)
{
    std::vector<uint32_t> keys(entries);
    const size_t base = size_t{text.palette} * entries;
    for (unsigned i = 0; i < entries; i++)
        keys[i] = tim_shown_colour(base + i < clut->size() ? (*clut)[base + i] : 0, text.alpha);
    if (!original_indices(png, o, text, sized, entries, at, keys, orig))
        return false;
    // Each index's colour now: none yet, one key, or several.
    constexpr uint64_t NONE = UINT64_MAX, MIXED = UINT64_MAX - 1;
    std::vector<uint64_t> shown(entries, NONE);
    for (size_t k = 0; k < orig->size(); k++) {
        uint8_t i = (*orig)[k];
        if (i >= entries)
            return false;
        uint32_t key = pixel_key(rgba_at(png, k), text.alpha);
        shown[i] = shown[i] == NONE ? key : shown[i] == key ? shown[i] : MIXED;
    }
    std::string line;
    for (unsigned i = 0; i < entries; i++) {
        if (shown[i] >= MIXED || at.count(static_cast<uint32_t>(shown[i])) ||
            base + i >= clut->size())
            continue;
        uint32_t key = static_cast<uint32_t>(shown[i]);
        const uint8_t rgba[4] = {static_cast<uint8_t>(key), static_cast<uint8_t>(key >> 8),
                                 static_cast<uint8_t>(key >> 16), static_cast<uint8_t>(key >> 24)};
        uint16_t w = word_with_options(rgba, o);
        (*clut)[base + i] = w;
        (*recoloured)[i] = true;
        new_keys->emplace(key, static_cast<uint8_t>(i));
        char word[8];
        std::snprintf(word, sizeof word, "0x%04x", w);
        line += std::string(line.empty() ? "" : ", ") + "entry " + num(i) + " = " + word + " (" +
                hex_colour(key, text.alpha != ALPHA_OPAQUE) + ")";
    }
    if (line.empty())
        return false;
    r->recoloured = "palette " + num(text.palette) + " " + line;
    r->notes.push_back("recoloured in the picture: " + r->recoloured);
    return true;
}

// Maps every pixel to an index of the TIM's palette (entries base.. of clut), never the other
// way round: the TIM's indices and every other palette stay as they are.
bool map_to_palette(const imported_png& png, const import_options& o, const tim_text& text,
                    bool sized, unsigned entries, std::vector<uint16_t>* clut,
                    std::vector<uint8_t>* idx, import_result* r)
{
    const tim_alpha alpha = text.alpha;
    const size_t base = size_t{text.palette} * entries;
    const size_t count = size_t{png.width} * png.height;
    // The palette as the PNG showed it: each key with its indices, lowest first.
    std::map<uint32_t, std::vector<uint8_t>> at;
    std::vector<uint32_t> keys(entries);
    auto rebuild = [&] {
        at.clear();
        for (unsigned i = 0; i < entries; i++) {
            uint16_t w = base + i < clut->size() ? (*clut)[base + i] : 0;
            keys[i] = tim_shown_colour(w, alpha);
            at[keys[i]].push_back(static_cast<uint8_t>(i));
        }
    };
    rebuild();
    // The chunk's record of which index each pixel of a shared colour used.
    std::vector<uint8_t> ranks;
    bool ranks_known = sized && !o.layout_tim;
    if (sized && !text.dups.empty()) {
        for (auto [rank, n] : text.dups) {
            if (ranks.size() + n > count)
                break;
            ranks.insert(ranks.end(), n, rank);
        }
        if (ranks.size() != count)
            ranks.clear(), ranks_known = false;
    }

    // An indexed PNG whose PLTE still shows the palette entry for entry gives the index itself;
    // one re-sorted or edited does not (a colour may then stand where a twin of it stood).
    bool same_order = png.indexed && png.palette.size() <= entries;
    for (size_t j = 0; same_order && j < png.palette.size(); j++)
        same_order = pixel_key(png.palette[j].data(), alpha) == keys[j];

    idx->assign(count, 0);
    std::vector<bool> used;
    std::map<uint32_t, size_t> unknown; // key -> first pixel
    std::vector<uint32_t> unknown_order;
    // One pass over the pixels. After a recolouring, orig holds the picture's own indices: a
    // pixel of a recoloured index keeps it, one of a new colour elsewhere takes the lowest
    // index recoloured to it, and of twin colours a pixel keeps its own index.
    std::vector<uint8_t> orig;
    std::vector<bool> recoloured(entries, false);
    std::map<uint32_t, uint8_t> new_keys;
    auto pass = [&] {
        used.assign(entries, false);
        unknown.clear();
        unknown_order.clear();
        uint64_t guessed = 0;
        // Each colour looked up once: an indexed PNG's per entry of its palette, an RGBA one's
        // per run of a colour.
        using found = const std::vector<uint8_t>*;
        auto lookup = [&](uint32_t key) -> found {
            auto it = at.find(key);
            return it == at.end() ? nullptr : &it->second;
        };
        std::vector<uint32_t> entry_key(png.indexed ? png.palette.size() : 0);
        std::vector<found> entry_found(entry_key.size());
        for (size_t j = 0; j < entry_key.size(); j++) {
            entry_key[j] = pixel_key(png.palette[j].data(), alpha);
            entry_found[j] = lookup(entry_key[j]);
        }
        uint32_t run_key = 0;
        found run_found = nullptr;
        bool run = false;
        for (size_t k = 0; k < count; k++) {
            uint32_t key;
            found f;
            if (png.indexed) {
                key = entry_key[png.pixels[k]];
                f = entry_found[png.pixels[k]];
            } else {
                key = pixel_key(rgba_at(png, k), alpha);
                if (!run || key != run_key)
                    run = true, run_key = key, run_found = lookup(key);
                f = run_found;
            }
            int pick = -1;
            if (!orig.empty() && recoloured[orig[k]])
                pick = orig[k];
            if (pick < 0 && f) {
                const std::vector<uint8_t>& cands = *f;
                pick = cands[0];
                if (cands.size() > 1) {
                    if (!orig.empty() &&
                        std::find(cands.begin(), cands.end(), orig[k]) != cands.end())
                        pick = orig[k];
                    else if (same_order)
                        pick = png.pixels[k];
                    else if (!ranks.empty() && ranks[k] < cands.size())
                        pick = cands[ranks[k]];
                    else if (!ranks_known)
                        guessed++;
                }
            }
            if (pick < 0 && new_keys.count(key))
                pick = new_keys[key];
            if (pick < 0) {
                if (unknown.emplace(key, k).second)
                    unknown_order.push_back(key);
                continue;
            }
            (*idx)[k] = static_cast<uint8_t>(pick);
            used[static_cast<size_t>(pick)] = true;
        }
        return guessed;
    };
    uint64_t guessed = pass();
    if (!unknown.empty() &&
        recolour(png, o, text, sized, entries, at, clut, &orig, &recoloured, &new_keys, r)) {
        rebuild();
        guessed = pass();
    }
    if (guessed)
        r->notes.push_back(num(guessed) + " pixels of a colour at several indices of palette " +
                           num(text.palette) + " took the lowest of them");
    if (unknown.empty())
        return true;

    size_t first = unknown[unknown_order[0]];
    if (!o.quantize && !o.extend) {
        r->error = num(unknown.size()) + (unknown.size() == 1 ? " colour is" : " colours are") +
                   " not in palette " + num(text.palette) + " of the TIM (the first at " +
                   num(first % png.width) + "," + num(first / png.width) +
                   "): " + o.unmapped_remedy;
        return false;
    }
    std::map<uint32_t, uint8_t> chosen;
    if (o.extend) {
        // Unused entries of the palette, lowest first, that the block holds.
        std::vector<uint8_t> spare;
        for (unsigned i = 0; i < entries; i++)
            if (!used[i] && base + i < clut->size())
                spare.push_back(static_cast<uint8_t>(i));
        if (spare.size() < unknown.size()) {
            r->error = "--extend: " + num(unknown.size()) + " new colours, palette " +
                       num(text.palette) + " has " + num(spare.size()) + " unused entries";
            return false;
        }
        for (size_t n = 0; n < unknown_order.size(); n++) {
            uint32_t key = unknown_order[n];
            uint8_t i = spare[n];
            uint16_t w =
                tim_word_of(static_cast<uint8_t>(key), static_cast<uint8_t>(key >> 8),
                            static_cast<uint8_t>(key >> 16), static_cast<uint8_t>(key >> 24));
            (*clut)[base + i] = w;
            chosen[key] = i;
            r->notes.push_back("new colour " + hex_colour(key, alpha != ALPHA_OPAQUE) +
                               " as entry " + num(i) + " of palette " + num(text.palette));
        }
    } else {
        // The nearest colour of the palette (alpha counted too), the lowest index on a tie.
        for (uint32_t key : unknown_order) {
            uint64_t best = UINT64_MAX;
            uint8_t pick = 0;
            for (unsigned i = 0; i < entries; i++) {
                uint64_t d = 0;
                for (int s = 0; s < 32; s += 8) {
                    int64_t e = int64_t{key >> s & 255} - int64_t{keys[i] >> s & 255};
                    d += static_cast<uint64_t>(e * e);
                }
                if (d < best)
                    best = d, pick = static_cast<uint8_t>(i);
            }
            chosen[key] = pick;
        }
        r->notes.push_back(num(unknown.size()) + " colours not in palette " + num(text.palette) +
                           " took the nearest of it");
    }
    for (size_t k = 0; k < count; k++) {
        uint32_t key = pixel_key(rgba_at(png, k), alpha);
        auto it = chosen.find(key);
        if (it != chosen.end())
            (*idx)[k] = it->second;
    }
    return true;
}

// A PNG with a layout to keep: the chunk's (or the TIM's) mode, positions, header words and
// CLUT block, and, when the size still matches, every byte the chunk records.
bool from_layout(const imported_png& png, const import_options& o, const tim_text& text,
                 import_result* r)
{
    const uint32_t width = png.width, height = png.height;
    const uint32_t mode = text.flag & TIM_FLAG_MODE;
    const unsigned bpp = tim_bpp(mode);
    const bool sized = text_fits(text, png);
    r->bpp = bpp;
    r->from_text = true;
    if (!sized)
        r->notes.push_back(std::string(o.layout_tim ? "the TIM given" : "its TIM text chunk") +
                           " describes " + num(tim_width_px(mode, text.pix_w_units)) + " x " +
                           num(text.pix_h) + " pixels, the picture is " + num(width) + " x " +
                           num(height) + ": the layout kept, the size the picture's");

    const uint64_t w_units = sized ? text.pix_w_units : tim_width_units(mode, width);
    if (w_units > MAX_FIELD || height > MAX_FIELD) {
        r->error = "a picture of " + num(width) + " x " + num(height) +
                   " pixels is larger than a TIM holds (65535 x 65535 units)";
        return false;
    }
    const uint64_t row_bytes = 2 * w_units;
    const uint64_t data_bytes = row_bytes * height;
    if (data_bytes > TIM_MAX_PIXEL_BYTES) {
        r->error = "the pixel block would be larger than the " + num(TIM_MAX_PIXEL_BYTES >> 20) +
                   " MiB pixel bound";
        return false;
    }
    if (o.transparent_index >= 0 && bpp > 8) {
        r->error =
            std::string("--transparent-index needs a palette: the TIM is ") + tim_mode_name(mode);
        return false;
    }

    tim_image& tim = r->tim;
    tim.id = static_cast<uint8_t>(text.id_word);
    tim.version = static_cast<uint8_t>(text.id_word >> 8);
    tim.id_high = static_cast<uint16_t>(text.id_word >> 16);
    tim.flags = o.normalise ? text.flag & TIM_FLAG_USED : text.flag;
    std::array<uint16_t, 2> org = o.org.value_or(std::array<uint16_t, 2>{text.pix_x, text.pix_y});
    tim.pic_dx = org[0], tim.pic_dy = org[1];
    tim.w_units = static_cast<uint16_t>(w_units), tim.h = static_cast<uint16_t>(height);
    if (sized && text.has_pix_len && !o.normalise)
        tim.pic_len_bytes = text.pix_len;

    std::vector<uint16_t> clut;
    if (text.has_clut) {
        std::array<uint16_t, 2> at =
            o.clut.value_or(std::array<uint16_t, 2>{text.clut_x, text.clut_y});
        tim.clut_dx = at[0], tim.clut_dy = at[1];
        tim.clut_w = text.clut_w, tim.clut_h = text.clut_h;
        const uint64_t rect = uint64_t{text.clut_w} * text.clut_h;
        if (text.has_clutdata) {
            clut = text.clutdata;
        } else {
            // A chunk of a palette the PLTE shows whole (tim2png before it recorded every
            // entry): the PLTE is the palette.
            clut.assign(static_cast<size_t>(rect), 0);
            if (png.indexed)
                for (size_t i = 0; i < png.palette.size() && i < clut.size(); i++)
                    clut[i] = word_with_options(png.palette[i].data(), o);
        }
        if (o.normalise || !text.has_clut_len) {
            if (clut.size() != rect && text.has_clut_len)
                r->notes.push_back("CLUT entries past its " + num(text.clut_w) + " x " +
                                   num(text.clut_h) + " dropped (--normalise)");
            clut.resize(static_cast<size_t>(rect), 0);
        } else {
            tim.clut_len_bytes = text.clut_len;
            tim.clut_pad = text.clut_pad;
        }
    }

    tim.data.assign(static_cast<size_t>(data_bytes), 0);
    std::vector<uint8_t> idx;
    std::function<uint16_t(size_t)> word;
    if (bpp == 24) {
        pack_pixels(png, bpp, row_bytes, word, idx, &tim.data);
        const uint64_t used = 3 * uint64_t{width};
        if (sized && !o.normalise && !text.spare.empty()) {
            size_t k = 0;
            for (uint32_t y = 0; y < height; y++)
                for (uint64_t x = used; x < row_bytes && k < text.spare.size(); x++)
                    tim.data[static_cast<size_t>(y * row_bytes + x)] = text.spare[k++];
        }
    } else if (bpp == 16) {
        // The mask of STP bits, when the chunk holds one for this size.
        std::vector<uint32_t> runs;
        bool opaque_mask = sized && text.alpha == ALPHA_OPAQUE;
        if (opaque_mask)
            runs = text.stp_runs;
        size_t run = 0;
        uint64_t left = runs.empty() ? UINT64_MAX : runs[0];
        bool stp = false;
        // Pixels in order: the runs are walked as they go.
        pack_pixels(
            png, bpp, row_bytes,
            [&](size_t i) {
                const uint8_t* c = rgba_at(png, i);
                if (!opaque_mask)
                    return word_with_options(c, o);
                while (left == 0 && run + 1 < runs.size())
                    left = runs[++run], stp = !stp;
                if (left > 0 && left != UINT64_MAX)
                    left--;
                return static_cast<uint16_t>(colour15(c[0], c[1], c[2]) | (stp ? STP : 0));
            },
            idx, &tim.data);
    } else {
        const unsigned entries = palette_entries(bpp);
        bool plte_is_palette = !text.has_clutdata && png.indexed &&
                               std::all_of(png.pixels.begin(), png.pixels.end(),
                                           [&](uint8_t i) { return i < entries; });
        if (plte_is_palette)
            idx = png.pixels;
        else if (!map_to_palette(png, o, text, sized, entries, &clut, &idx, r))
            return false;
        if (o.transparent_index >= 0) {
            size_t at = size_t{text.palette} * entries + static_cast<size_t>(o.transparent_index);
            if (static_cast<unsigned>(o.transparent_index) >= entries || at >= clut.size()) {
                r->error = "--transparent-index " +
                           num(static_cast<unsigned>(o.transparent_index)) +
                           " is beyond the palette";
                return false;
            }
            clut[at] = 0;
        }
        pack_pixels(png, bpp, row_bytes, word, idx, &tim.data);
    }
    tim.clut = std::move(clut);
    if (!o.normalise)
        tim.trailing = text.trailing;
    else if (!text.trailing.empty())
        r->notes.push_back(num(text.trailing.size()) +
                           " bytes after the pixel block dropped (--normalise)");
    vram_notes(tim, r);
    return true;
}

} // namespace

// A chunk in the PNG that parses is preferred, and o.layout_tim is consulted only without one. *r
// is cleared first, so nothing of an earlier import remains; on false, r->error says why, and
// r->tim may be half filled.
bool tim_from_png(const imported_png& png, const import_options& o, import_result* r)
{
    *r = import_result{};
    if (!png.text_note.empty())
        r->notes.push_back(png.text_note);
    std::optional<tim_text> text;
    if (png.has_tim_text) {
        tim_text t;
        // A chunk that cannot be parsed costs only a note: the import goes on with the given TIM
        // or with the picture alone.
        if (tim_text_parse(png.tim_text, &t))
            text = std::move(t);
        else
            r->notes.push_back("its TIM text chunk does not parse: ignored");
    }
    if (!text && o.layout_tim) {
        tim_text t;
        if (!text_of_tim(*o.layout_tim, o.layout_palette, &t, &r->error))
            return false;
        text = std::move(t);
    }
    // Decided before the check for a CLUT kept elsewhere, because a picture converted to another
    // mode does not need the old entries. Asking for 8-bit over a 4-bit layout keeps its positions
    // only, and even those give way to positions in the options.
    if (text && o.bpp && o.bpp != tim_bpp(text->flag & TIM_FLAG_MODE)) {
        r->notes.push_back(std::string("--bpp ") + num(o.bpp) + ": the " +
                           tim_mode_name(text->flag & TIM_FLAG_MODE) +
                           " layout is not kept, its positions are");
        // Another pixel mode: the positions still say where the picture belongs.
        import_options moved = o;
        if (!moved.org)
            moved.org = std::array<uint16_t, 2>{text->pix_x, text->pix_y};
        if (!moved.clut && text->has_clut)
            moved.clut = std::array<uint16_t, 2>{text->clut_x, text->clut_y};
        return from_picture(png, moved, r);
    }
    // Without the entries there is no palette to match the pixels against, so this stops here
    // rather than build a CLUT of zeros.
    if (text && !text->clut_from.empty() && !text->has_clutdata) {
        r->error = "its CLUT is recorded in " + text->clut_from + " beside it, not given";
        return false;
    }
    if (text)
        return from_layout(png, o, *text, r);
    return from_picture(png, o, r);
}
