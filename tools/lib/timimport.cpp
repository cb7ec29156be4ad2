// PNG to TIM. Widths: the TIM stores W in 16-bit units, so a 4-bit row is 4 x W pixels, an
// 8-bit row 2 x W, a 15-bit row W and a 24-bit row 2 x W bytes of R, G, B (spare bytes last).
#include "timimport.h"

#include "tim/colour.h"
#include "tim/layout.h"

#include <algorithm>
#include <charconv>
#include <libimagequant.h>
#include <map>
#include <set>

namespace {

constexpr uint16_t STP = TIM_STP;
constexpr uint16_t DEFAULT_CLUT_Y = 480;
constexpr uint64_t MAX_FIELD = 0xFFFF; // W and H are 16-bit header fields

// Palette entries: 16 for 4-bit, 256 for 8-bit.
unsigned palette_entries(unsigned bpp)
{
    return bpp == 4 ? 16 : 256;
}

// --- Colours -----------------------------------------------------------------------------------

uint16_t colour15(uint8_t r, uint8_t g, uint8_t b)
{
    return tim_entry(tim_level5(r), tim_level5(g), tim_level5(b));
}

uint16_t word_with_options(const uint8_t* rgba, const import_options& o)
{
    uint16_t c = colour15(rgba[0], rgba[1], rgba[2]);
    uint16_t w;
    if (o.alpha_threshold >= 0)
        w = rgba[3] < o.alpha_threshold ? 0 : (c ? c : STP);
    else
        w = tim_word_of(rgba[0], rgba[1], rgba[2], rgba[3]);
    if (w == 0)
        return w;
    if (o.stp_all && c)
        w |= STP;
    if (o.stp_black && !c)
        w = STP;
    return w;
}

// The picture as RGBA, whether the PNG held indices or colours.
const uint8_t* rgba_at(const imported_png& png, size_t i)
{
    return png.indexed ? png.palette[png.pixels[i]].data() : &png.pixels[4 * i];
}

std::string num(uint64_t v)
{
    return std::to_string(v);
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
    uint64_t width = tim_width_px(t.flag & TIM_FLAG_MODE, t.pix_w_units);
    return width > 0 && width == png.width && t.pix_h == png.height;
}

} // namespace

uint16_t tim_word_of(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    uint16_t c = colour15(r, g, b);
    if (a == 0)
        return 0;
    if (a < 255)
        return static_cast<uint16_t>(c | STP);
    return c ? c : STP;
}

bool tim_from_png(const imported_png& png, const import_options& o, import_result* r)
{
    *r = import_result{};
    std::optional<tim_text> text;
    if (png.has_tim_text) {
        tim_text t;
        if (!tim_text_parse(png.tim_text, &t))
            r->notes.push_back("its TIM text chunk does not parse: ignored");
        else if (!text_fits(t, png))
            r->notes.push_back("its TIM text chunk describes another size: ignored");
        else
            text = std::move(t);
    }

    const uint32_t width = png.width, height = png.height;
    const size_t count = size_t{width} * height;
    unsigned bpp = o.bpp;
    if (bpp == 0 && text)
        bpp = tim_bpp(text->flag & TIM_FLAG_MODE);
    if (bpp == 0)
        bpp = png.indexed && png.palette.size() <= 16    ? 4
              : png.indexed && png.palette.size() <= 256 ? 8
                                                         : 16;
    const bool layout = text && tim_bpp(text->flag & TIM_FLAG_MODE) == bpp;
    r->bpp = bpp;
    r->from_text = layout;

    tim_image& tim = r->tim;
    if (text) {
        tim.id = static_cast<uint8_t>(text->id_word);
        tim.version = static_cast<uint8_t>(text->id_word >> 8);
        tim.id_high = static_cast<uint16_t>(text->id_word >> 16);
    }
    std::array<uint16_t, 2> org{0, 0}, clut_pos{0, DEFAULT_CLUT_Y};
    if (text)
        org = {text->pix_x, text->pix_y};
    if (text && text->has_clut)
        clut_pos = {text->clut_x, text->clut_y};
    org = o.org.value_or(org);
    clut_pos = o.clut.value_or(clut_pos);

    // W in 16-bit units and the pixels a row holds.
    uint64_t w_units = 0, row_px = 0;
    switch (bpp) {
    case 4: w_units = (uint64_t{width} + 3) / 4, row_px = 4 * w_units; break;
    case 8: w_units = (uint64_t{width} + 1) / 2, row_px = 2 * w_units; break;
    case 16: w_units = width, row_px = width; break;
    default: w_units = (3 * uint64_t{width} + 1) / 2, row_px = width; break;
    }
    if (layout)
        w_units = text->pix_w_units;
    if (w_units > MAX_FIELD || height > MAX_FIELD) {
        r->error = "a picture of " + num(width) + " x " + num(height) +
                   " pixels is larger than a TIM holds (65535 x 65535 units)";
        return false;
    }
    const uint64_t data_bytes = 2 * w_units * height;
    if (data_bytes > TIM_MAX_PIXEL_BYTES) {
        r->error = "the pixel block would be larger than the " + num(TIM_MAX_PIXEL_BYTES >> 20) +
                   " MiB pixel bound";
        return false;
    }
    if (!layout && (row_px != width || (bpp == 24 && width % 2)))
        r->notes.push_back(
            "width " + num(width) + " padded on the right to " +
            (bpp == 24 ? num(2 * w_units) + " bytes a row" : num(row_px) + " pixels"));

    std::vector<uint16_t> clut; // the whole CLUT block, or empty
    bool has_clut = false;
    uint16_t clut_w = 0, clut_h = 0;
    if (layout && text->has_clut) {
        has_clut = true;
        clut_w = text->clut_w, clut_h = text->clut_h;
        clut =
            text->has_clutdata ? text->clutdata : std::vector<uint16_t>(size_t{clut_w} * clut_h, 0);
    }

    if (bpp == 24 && o.transparent_index >= 0) {
        r->error = "--transparent-index: a 24-bit picture has no transparent word";
        return false;
    }
    tim.data.assign(static_cast<size_t>(data_bytes), 0);
    if (bpp == 24) {
        for (uint32_t y = 0; y < height; y++)
            for (uint32_t x = 0; x < width; x++) {
                const uint8_t* c = rgba_at(png, size_t{y} * width + x);
                std::copy(c, c + 3, &tim.data[size_t{y} * 2 * w_units + 3 * size_t{x}]);
            }
    } else if (bpp == 16) {
        if (o.transparent_index >= 0 && !png.indexed) {
            r->error = "--transparent-index needs a palette: the PNG has none";
            return false;
        }
        for (size_t i = 0; i < count; i++) {
            uint16_t w = word_with_options(rgba_at(png, i), o);
            if (png.indexed && static_cast<int>(png.pixels[i]) == o.transparent_index)
                w = 0;
            tim.data[2 * i] = static_cast<uint8_t>(w);
            tim.data[2 * i + 1] = static_cast<uint8_t>(w >> 8);
        }
    } else {
        const unsigned entries = palette_entries(bpp);
        std::vector<uint16_t> pal;
        std::vector<uint8_t> idx;
        bool direct = png.indexed;
        if (direct)
            direct = std::all_of(png.pixels.begin(), png.pixels.end(),
                                 [&](uint8_t i) { return i < entries; });
        if (direct) {
            idx = png.pixels;
            for (size_t i = 0; i < png.palette.size() && i < entries; i++)
                pal.push_back(word_with_options(png.palette[i].data(), o));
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
        if (!layout) {
            has_clut = true;
            clut_w = static_cast<uint16_t>(entries), clut_h = 1;
            clut.assign(entries, 0);
        }
        if (has_clut) {
            // The palette shown replaces its place in the block; the others stay.
            size_t base = layout ? size_t{text->palette} * entries : 0;
            for (size_t i = 0; i < pal.size() && base + i < clut.size(); i++)
                clut[base + i] = pal[i];
        }
        for (uint32_t y = 0; y < height; y++)
            for (uint32_t x = 0; x < width; x++) {
                uint8_t v = idx[size_t{y} * width + x];
                size_t at = size_t{y} * 2 * w_units;
                if (bpp == 8)
                    tim.data[at + x] = v;
                else
                    tim.data[at + x / 2] |= static_cast<uint8_t>((v & 15) << (x % 2 ? 4 : 0));
            }
    }

    tim.flags = (bpp == 4 ? 0u : bpp == 8 ? 1u : bpp == 16 ? 2u : 3u) | (has_clut ? 8u : 0u);
    tim.pic_dx = org[0], tim.pic_dy = org[1];
    tim.w_units = static_cast<uint16_t>(w_units), tim.h = static_cast<uint16_t>(height);
    if (has_clut) {
        tim.clut_dx = clut_pos[0], tim.clut_dy = clut_pos[1];
        tim.clut_w = clut_w, tim.clut_h = clut_h;
        tim.clut = std::move(clut);
        if (tim.clut_dx % 16)
            r->notes.push_back("CLUT x " + num(tim.clut_dx) +
                               " is not a multiple of 16: the console cannot address it");
        if (uint64_t{tim.clut_dx} + clut_w > TIM_VRAM_W ||
            uint64_t{tim.clut_dy} + clut_h > TIM_VRAM_H)
            r->notes.push_back("the CLUT at " + num(tim.clut_dx) + "," + num(tim.clut_dy) + " (" +
                               num(clut_w) + " x " + num(clut_h) +
                               ") does not fit the 1024 x 512 VRAM");
    }
    if (org[0] + w_units > TIM_VRAM_W || org[1] + uint64_t{height} > TIM_VRAM_H)
        r->notes.push_back("the pixels at " + num(org[0]) + "," + num(org[1]) + " (" +
                           num(w_units) + " x " + num(height) +
                           " units) do not fit the 1024 x 512 VRAM");
    return true;
}
