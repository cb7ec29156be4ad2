// The companion programs' reading, in the viewer's order and with its report lines.
#include "timtool.h"

#include "pc/pngfile.h"
#include "pc/rgb555.h"
#include "qivo.h"

#include <csignal>

bool tool_start(int argc, const char* banner, const char* usage)
{
    // Past a file size limit a write should fail, so the temporary file can be removed, rather
    // than the program being stopped with the file left behind.
    std::signal(SIGXFSZ, SIG_IGN);
    std::printf("%s", banner);
    if (argc <= 1) {
        std::printf("%s", usage);
        return false;
    }
    return true;
}

bool tool_readTIM(const char* name)
{
    if (!openTIM(name)) {
        std::printf(" : couldn't open TIMfile [%s]\n", name);
        return false;
    }
    std::printf(" : open TIMfile [%s]\n", name);
    readID();
    readFLAG();
    if (TIMinfo.cf)
        readCLUT();
    readDATA();
    std::fclose(TIMf);
    return true;
}

bool tool_exportable(void)
{
    // Pixel modes 4-7 decode nothing and leave width and height 0.
    if (uint64_t{TIMinfo.width} * TIMinfo.height == 0) {
        std::printf(" : nothing to export\n");
        return false;
    }
    if (!TIMinfo.pixels) {
        std::printf(" : not enough memory for the picture\n");
        return false;
    }
    return true;
}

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

} // namespace

bool tool_savePNG(const std::string& path)
{
    picRows rows{};
    pngfile_row_fn row = wordRow;
    if (TIMinfo.pmode <= 1) {
        const TIMPAL* pal = TIMinfo.pmode == 0 ? TIMinfo.pal4 : TIMinfo.pal8;
        int count = TIMinfo.pmode == 0 ? 16 : 256;
        uint16_t words[256] = {};
        for (int i = 0; i < count; i++)
            words[i] = static_cast<uint16_t>(pal[i].b + pal[i].g * 32 + pal[i].r * 1024);
        rgb_row_555(words, 256, rows.rgb[0]);
        row = palRow;
    }
    return pngfile_save_rgb(path, TIMinfo.width, TIMinfo.height, row, &rows);
}
