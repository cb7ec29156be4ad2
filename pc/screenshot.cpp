// The screen as a PNG: the frame's colour words through the shared 5:5:5 conversion.
#include "screenshot.h"
#include "io/pngfile.h"
#include "rgb555.h"

namespace {

void frame_row(void* ctx, uint32_t y, uint8_t* rgb)
{
    const auto* f = static_cast<const mon_frame*>(ctx);
    const uint8_t* row = f->base + size_t{y} * static_cast<size_t>(f->pitch_bytes);
    // Colour words are little-endian in display memory, as on the card.
    uint16_t words[1024];
    int n = f->width_px < 1024 ? f->width_px : 1024;
    for (int x = 0; x < n; x++)
        words[x] = static_cast<uint16_t>(row[2 * x] | row[2 * x + 1] << 8);
    rgb_row_555(words, n, rgb);
}

} // namespace

bool mon_screenshot_png(const char* path, const mon_frame* frame)
{
    return pngfile_save_rgb(path, static_cast<uint32_t>(frame->width_px),
                            static_cast<uint32_t>(frame->height_px), frame_row,
                            const_cast<mon_frame*>(frame));
}
