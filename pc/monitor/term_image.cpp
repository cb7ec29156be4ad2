// The frame as the terminal encoders take it: 8-bit RGB through the shared 5:5:5 rule, and
// its enlargement by whole factors.
#include "pc/rgb555.h"
#include "term.h"

#include <algorithm>

term_image term_image_of(const mon_frame* f)
{
    term_image img;
    img.width_px = f->width_px, img.height_px = f->height_px;
    const size_t w = static_cast<size_t>(f->width_px), h = static_cast<size_t>(f->height_px);
    img.rgb.resize(w * h * 3);
    std::vector<uint16_t> words(w);
    // Source rows lie pitch_bytes apart, which may be more than two bytes per pixel; the output
    // rows are packed without padding.
    for (size_t y = 0; y < h; y++) {
        // Colour words are little-endian in display memory, as on the card.
        const uint8_t* row = f->base + y * static_cast<size_t>(f->pitch_bytes);
        // Joining the two bytes by hand gives the same word on any host: 0x34, 0x12 becomes
        // 0x1234.
        for (size_t x = 0; x < w; x++)
            words[x] = static_cast<uint16_t>(row[2 * x] | row[2 * x + 1] << 8);
        rgb_row_555(words.data(), f->width_px, &img.rgb[y * w * 3]);
    }
    return img;
}

term_image term_image_scaled(const term_image& img, int scale)
{
    if (scale <= 1)
        return img;
    term_image out;
    out.width_px = img.width_px * scale, out.height_px = img.height_px * scale;
    const size_t w = static_cast<size_t>(img.width_px), k = static_cast<size_t>(scale);
    const size_t out_row = w * k * 3;
    out.rgb.resize(out_row * static_cast<size_t>(out.height_px));
    // Each source row is widened once, then that output row is copied k - 1 times: 3 pixels at
    // scale 2 make 18-byte rows, so source row 1 lands at byte 36.
    for (size_t y = 0; y < static_cast<size_t>(img.height_px); y++) {
        uint8_t* dst = &out.rgb[y * k * out_row];
        const uint8_t* src = &img.rgb[y * w * 3];
        for (size_t x = 0; x < w; x++)
            for (size_t i = 0; i < k; i++)
                std::copy(src + 3 * x, src + 3 * x + 3, dst + 3 * (x * k + i));
        for (size_t i = 1; i < k; i++)
            std::copy(dst, dst + out_row, dst + i * out_row);
    }
    return out;
}

int term_fit_scale(const term_image& img, int room_w, int room_h)
{
    if (img.width_px <= 0 || img.height_px <= 0 || room_w <= 0 || room_h <= 0)
        return 1;
    // The tighter side decides, rounded down: 640x480 in 1400x900 gives min(2, 1) = 1. A room
    // smaller than the image gives 0, raised to 1, so the picture can exceed the room.
    return std::max(1, std::min(room_w / img.width_px, room_h / img.height_px));
}
