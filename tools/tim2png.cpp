// tim2png FILE.TIM [OUT.png]: reads and reports a TIM file as the viewer does, then writes the
// whole picture, not cut to the screen, as an 8-bit RGB PNG. OUT defaults to FILE with its
// extension replaced by .png. Exit status: 0 written, 1 nothing written, 2 usage text.
#include "timtool.h"

#include "pc/png.h"
#include "pc/rgb555.h"
#include "qivo.h"

#include <string>

namespace {

struct picRows {
    uint8_t rgb[256][3]; // palette modes: each index's colour, through the one 5:5:5 conversion
};

void palRow(void* ctx, uint32_t y, uint8_t* rgb)
{
    const auto* rows = static_cast<const picRows*>(ctx);
    const uint8_t* px = static_cast<const uint8_t*>(TIMinfo.pixels) + size_t{y} * TIMinfo.width;
    for (uint32_t x = 0; x < TIMinfo.width; x++, rgb += 3) {
        const uint8_t* c = rows->rgb[px[x]];
        rgb[0] = c[0], rgb[1] = c[1], rgb[2] = c[2];
    }
}

void wordRow(void*, uint32_t y, uint8_t* rgb)
{
    const uint16_t* px = static_cast<const uint16_t*>(TIMinfo.pixels) + size_t{y} * TIMinfo.width;
    rgb_row_555(px, static_cast<int>(TIMinfo.width), rgb);
}

// FILE.TIM -> FILE.png; a name without an extension gets one. A dot that starts the file's
// name does not begin an extension.
std::string pngName(const std::string& tim)
{
    size_t base = tim.find_last_of('/');
    base = base == std::string::npos ? 0 : base + 1;
    size_t dot = tim.find_last_of('.');
    if (dot == std::string::npos || dot <= base)
        return tim + ".png";
    return tim.substr(0, dot) + ".png";
}

} // namespace

int main(int argc, char** argv)
{
    if (!tool_start(argc, "\n TIM2PNG V1.0\n\n", " Syntax: TIM2PNG.EXE file.TIM [file.PNG]\n"))
        return TOOL_USAGE;
    if (!tool_readTIM(argv[1]) || !tool_exportable())
        return TOOL_NOTHING_WRITTEN;
    std::string out = argc > 2 ? argv[2] : pngName(argv[1]);

    picRows rows{};
    png_row_fn row = wordRow;
    if (TIMinfo.pmode <= 1) {
        const TIMPAL* pal = TIMinfo.pmode == 0 ? TIMinfo.pal4 : TIMinfo.pal8;
        int count = TIMinfo.pmode == 0 ? 16 : 256;
        uint16_t words[256] = {};
        for (int i = 0; i < count; i++)
            words[i] = static_cast<uint16_t>(pal[i].b + pal[i].g * 32 + pal[i].r * 1024);
        rgb_row_555(words, 256, rows.rgb[0]);
        row = palRow;
    }
    if (!png_save_rgb(out, TIMinfo.width, TIMinfo.height, row, &rows)) {
        std::printf(" : couldn't write %s\n", out.c_str());
        return TOOL_NOTHING_WRITTEN;
    }
    std::printf(" : %s written\n", out.c_str());
    return TOOL_OK;
}
