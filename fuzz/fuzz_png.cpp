// libFuzzer entry for the PNG import: every input is a PNG file, read and made into a TIM with
// the default rules, with each pixel mode chosen and, when small, with its colours reduced; then
// mapped to a TIM's palette (--palette-from), extended, normalised. Whatever the chunk says, the
// TIM written must be what tim_encode gives and parse as a TIM of its mode.
#include "lib/pngimport.h"
#include "lib/timimport.h"
#include "tim/picture.h"
#include "tim/record.h"

#include <cstdlib>

namespace {

// A 4-bit TIM of three palettes with twin colours, for --palette-from.
const tim_picture& layout()
{
    static const tim_picture pic = [] {
        tim_image t;
        t.flags = 8, t.clut_w = 16, t.clut_h = 3;
        for (unsigned i = 0; i < 48; i++)
            t.clut.push_back(static_cast<uint16_t>(i % 5 == 0 ? 0 : i * 1237));
        t.w_units = 2, t.h = 2, t.data.assign(16, 0x21);
        std::vector<uint8_t> bytes = tim_encode(t);
        return tim_picture_from_bytes(bytes.data(), bytes.size());
    }();
    return pic;
}

void check(const import_result& r)
{
    std::vector<uint8_t> b = tim_encode(r.tim);
    tim_record rec = tim_describe(b.data(), b.size());
    if (!tim_is_tim(b.data(), b.size()) || rec.mode != (r.tim.flags & TIM_FLAG_MODE))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    imported_png png;
    std::string error;
    if (!pngfile_import(data, size, &png, &error))
        return 0;
    for (unsigned bpp : {0u, 4u, 8u, 16u, 24u}) {
        import_options o;
        o.bpp = bpp;
        import_result r;
        if (tim_from_png(png, o, &r))
            check(r);
    }
    for (int way = 0; way < 3; way++) {
        import_options o;
        o.extend = way == 0, o.quantize = way == 1, o.normalise = way == 2;
        o.layout_tim = way == 1 ? &layout() : nullptr;
        o.layout_palette = static_cast<uint32_t>(size % 4);
        import_result r;
        if (tim_from_png(png, o, &r))
            check(r);
    }
    // Small pictures through libimagequant too.
    if (uint64_t{png.width} * png.height <= 1024) {
        import_options o;
        o.bpp = 4, o.quantize = true, o.dither = size % 2;
        import_result r;
        tim_from_png(png, o, &r);
    }
    return 0;
}
