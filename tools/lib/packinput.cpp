// The mode rules are png2tim's import's; what timpack adds is the mode of an editor's PNG (the
// smallest that holds its colours as 15-bit words) and the refusals of what is no texture.
#include "packinput.h"

#include "io/pngwrite.h"
#include "pngimport.h"
#include "tim/picture.h"
#include "timimport.h"

#include <bitset>
#include <cstring>

namespace {

std::string num(uint64_t v)
{
    return std::to_string(v);
}

// U and V are 8 bits: a texture is at most 256 texels across and down.
bool addressable(uint32_t width, uint32_t height, std::string* why)
{
    if (width <= PACK_MAX_TEXELS && height <= PACK_MAX_TEXELS)
        return true;
    *why = num(width) + " x " + num(height) +
           " texels: a texture is at most 256 x 256 (U and V are 8 bits)";
    return false;
}

// The distinct 15-bit words of a picture's pixels under the import's colour rule, counted up
// to `stop`.
size_t colours_of(const imported_png& png, size_t stop)
{
    std::bitset<65536> seen;
    size_t n = 0;
    const size_t count = size_t{png.width} * png.height;
    for (size_t i = 0; i < count && n < stop; i++) {
        const uint8_t* c = png.indexed ? png.palette[png.pixels[i]].data() : &png.pixels[4 * i];
        uint16_t w = tim_word_of(c[0], c[1], c[2], c[3]);
        n += !seen.test(w);
        seen.set(w);
    }
    return n;
}

// A PNG through png2tim's import: an indexed PNG (or one tim2png wrote, with its chunk) in the
// mode the import picks, any other in the smallest mode that holds its colours exactly, unless
// --bpp says.
bool from_png(const uint8_t* bytes, size_t len, const pack_input_options& s, pack_picture* t,
              std::string* why)
{
    imported_png png;
    if (!pngfile_import(bytes, len, &png, why) || !addressable(png.width, png.height, why))
        return false;
    import_options opt;
    opt.bpp = s.bpp;
    opt.quantize = s.quantize;
    if (!opt.bpp && !png.indexed && !png.has_tim_text) {
        size_t n = colours_of(png, 257);
        opt.bpp = n <= 16 ? 4 : n <= 256 ? 8 : 16;
    }
    // The import's notes speak of what timpack decides itself (positions, the padding that the
    // texture's width leaves out): they are not said.
    import_result r;
    if (!tim_from_png(png, opt, &r)) {
        *why = r.error;
        return false;
    }
    t->tim = std::move(r.tim);
    t->mode = t->tim.flags & TIM_FLAG_MODE;
    t->width = png.width, t->height = png.height;
    t->from_png = true;
    return true;
}

// A TIM read whole through the picture: its mode, header words, CLUT words, pixel data and the
// bytes after it kept; only its positions will change.
bool from_tim(const uint8_t* bytes, size_t len, pack_picture* t, std::string* why)
{
    tim_picture p = tim_picture_from_bytes(bytes, len);
    if (p.status == TIM_PICTURE_TOO_LARGE) {
        *why = "larger than the pixel bound";
        return false;
    }
    if (p.missing) {
        *why = "the file ends early (" + num(p.missing) + " bytes missing)";
        return false;
    }
    const tim_record& rec = p.rec;
    const bool has_clut = p.flag & TIM_FLAG_CLUT;
    // The stored lengths are kept as they are (real tools write wrong ones the reader ignores),
    // so a TIM whose positions stay is written back byte for byte.
    tim_image& o = t->tim;
    o.id = static_cast<uint8_t>(p.id_word);
    o.version = static_cast<uint8_t>(p.id_word >> 8);
    o.id_high = static_cast<uint16_t>(p.id_word >> 16);
    o.flags = p.flag;
    if (has_clut) {
        o.clut_w = rec.clut->w, o.clut_h = rec.clut->h;
        o.clut = p.clut;
        o.clut_len_bytes = rec.clut->length;
        if (p.has_clut_pad)
            o.clut_pad = {p.clut_pad};
    }
    o.pic_len_bytes = rec.pixels.length;
    o.w_units = rec.pixels.w, o.h = rec.pixels.h;
    o.data = p.data;
    o.trailing = p.after;
    if (p.after_cut) {
        *why = "more than " + num(TIM_PICTURE_AFTER_MAX) + " bytes after the pixel block";
        return false;
    }
    t->mode = tim_picture_mode(p);
    t->width = tim_picture_width(p), t->height = tim_picture_height(p);
    return true;
}

} // namespace

bool pack_picture_of(const uint8_t* bytes, size_t len, const pack_input_options& o, pack_picture* t,
                     std::string* why)
{
    *t = pack_picture{};
    bool png = png_signed(bytes, len);
    if (png                       ? !from_png(bytes, len, o, t, why)
        : !tim_is_tim(bytes, len) ? (*why = "neither a PNG nor a TIM", true)
                                  : !from_tim(bytes, len, t, why))
        return false;
    if (t->mode == 3) {
        *why = "a 24-bit picture is not a texture (4, 8 or 15-bit only)";
        return false;
    }
    if (t->mode > 3) {
        *why = std::string("a picture of ") + tim_mode_name(t->mode) + " is not a texture";
        return false;
    }
    if (t->width == 0 || t->height == 0) {
        *why = "no pixels";
        return false;
    }
    if (!addressable(t->width, t->height, why))
        return false;
    if (t->mode < 2 && !(t->tim.flags & TIM_FLAG_CLUT)) {
        *why = std::string("a ") + tim_mode_name(t->mode) + " picture without a CLUT";
        return false;
    }
    if ((t->tim.flags & TIM_FLAG_CLUT) && (t->tim.clut_w == 0 || t->tim.clut_h == 0 ||
                                           t->tim.clut_w > VRAM_W || t->tim.clut_h > VRAM_H)) {
        *why = "its CLUT block of " + num(t->tim.clut_w) + " x " + num(t->tim.clut_h) +
               " words does not fit the VRAM";
        return false;
    }
    return true;
}

void pack_share_pictures(std::vector<pack_picture>& all)
{
    std::vector<size_t> which;
    std::vector<pack_palette> pals;
    for (size_t i = 0; i < all.size(); i++) {
        const pack_picture& t = all[i];
        if (!t.from_png || t.mode > 1 || t.tim.clut_h != 1 ||
            t.tim.clut_w != tim_palette_size(t.mode) || t.tim.clut.size() != t.tim.clut_w)
            continue;
        which.push_back(i);
        pals.push_back({t.mode, t.tim.clut, pack_used_indices(t.mode, t.tim.data)});
    }
    std::vector<pack_shared> shared = pack_share_palettes(pals);
    for (size_t k = 0; k < which.size(); k++) {
        if (!shared[k].merged)
            continue;
        pack_picture& t = all[which[k]];
        t.tim.clut = shared[k].words;
        pack_remap_indices(t.mode, t.tim.data, shared[k].remap);
    }
}

pack_texture pack_texture_of(const pack_picture& p)
{
    pack_texture t;
    t.mode = p.mode;
    t.w_units = p.tim.w_units, t.h = p.tim.h;
    t.has_clut = p.tim.flags & TIM_FLAG_CLUT;
    if (t.has_clut)
        t.clut_w = p.tim.clut_w, t.clut_h = p.tim.clut_h, t.clut = p.tim.clut;
    return t;
}
