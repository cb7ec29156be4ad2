// Half blocks, the drawing every colour terminal can do: the upper half block with the upper
// pixel as foreground and the lower one as background, two pixel rows per cell in 24-bit
// colour. Pixels only where the cells allow: enlarged by a whole factor when the frame fits,
// else shrunk by averaging the box of pixels each cell half covers.
#include "term.h"

#include <algorithm>
#include <cstdio>

namespace {

const char UPPER_HALF[] = "\xe2\x96\x80";

struct rgb {
    uint8_t r, g, b;
    bool operator==(const rgb&) const = default;
};

std::vector<rgb> resample(const term_image& img, int dst_w, int dst_h)
{
    const int w = img.width_px, h = img.height_px;
    std::vector<rgb> dst(static_cast<size_t>(dst_w) * static_cast<size_t>(dst_h));
    for (int y = 0; y < dst_h; y++) {
        int y0 = y * h / dst_h, y1 = std::max(y0 + 1, (y + 1) * h / dst_h);
        for (int x = 0; x < dst_w; x++) {
            int x0 = x * w / dst_w, x1 = std::max(x0 + 1, (x + 1) * w / dst_w);
            unsigned r = 0, g = 0, b = 0, n = 0;
            for (int sy = y0; sy < y1; sy++)
                for (int sx = x0; sx < x1; sx++) {
                    const uint8_t* p = &img.rgb[3 * static_cast<size_t>(sy * w + sx)];
                    r += p[0], g += p[1], b += p[2], n++;
                }
            dst[static_cast<size_t>(y * dst_w + x)] = {static_cast<uint8_t>((r + n / 2) / n),
                                                       static_cast<uint8_t>((g + n / 2) / n),
                                                       static_cast<uint8_t>((b + n / 2) / n)};
        }
    }
    return dst;
}

} // namespace

std::string term_blocks_encode(const term_image& img, int cols, int rows)
{
    const int w = img.width_px, h = img.height_px, room_h = 2 * rows;
    int dst_w, dst_h;
    if (cols >= w && room_h >= h) {
        int k = std::min(cols / w, room_h / h);
        dst_w = w * k, dst_h = h * k;
    } else if (cols * h <= room_h * w) {
        dst_w = cols, dst_h = std::max(1, cols * h / w);
    } else {
        dst_h = room_h, dst_w = std::max(1, room_h * w / h);
    }
    std::vector<rgb> px = resample(img, dst_w, dst_h);
    std::string out = "\x1b[0m\x1b[2J";
    char buf[64];
    for (int cy = 0; cy < (dst_h + 1) / 2; cy++) {
        std::snprintf(buf, sizeof buf, "\x1b[%d;1H", cy + 1);
        out += buf;
        rgb fg{}, bg{};
        bool first = true;
        for (int x = 0; x < dst_w; x++) {
            rgb top = px[static_cast<size_t>(2 * cy * dst_w + x)];
            rgb bottom =
                2 * cy + 1 < dst_h ? px[static_cast<size_t>((2 * cy + 1) * dst_w + x)] : rgb{};
            if (first || !(top == fg) || !(bottom == bg)) {
                std::snprintf(buf, sizeof buf, "\x1b[38;2;%u;%u;%u;48;2;%u;%u;%um", top.r, top.g,
                              top.b, bottom.r, bottom.g, bottom.b);
                out += buf;
                fg = top, bg = bottom, first = false;
            }
            out += UPPER_HALF;
        }
        out += "\x1b[0m";
    }
    return out;
}
