// libFuzzer entry for the PNG import: every input is a PNG file, read and made into a TIM with
// the default rules, with each pixel mode chosen and, when small, with its colours reduced.
#include "lib/pngimport.h"
#include "lib/timimport.h"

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
            (void)tim_encode(r.tim);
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
