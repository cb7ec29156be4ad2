// Checks a window dump (xwd) against the screen a TIM picture should give, pixel by pixel.
//   xwdcheck frame PIC.tim OUT.raw        the expected 320 x 200 screen as little-endian words
//   xwdcheck check SHOT.xwd PIC.tim|FRAME.raw [--size WxH]
//   xwdcheck find SHOT.xwd PIC.tim|FRAME.raw SCALE [TOLERANCE]
//   xwdcheck toprow SHOT.xwd ROWS
//   xwdcheck blocks CAPTURE.txt PIC.tim|FRAME.raw
// The screen comes from the shared oracle (screen_oracle.h), independent of the program. check:
// the window is the screen at the largest whole scale that fits, centred, black borders, every
// level v << 3 | v >> 2. find: a terminal window holds the screen at SCALE somewhere near its
// top-left corner, each channel within TOLERANCE (default 0). toprow: of a terminal of ROWS text
// rows only the top row has anything on it (the rest is the background colour). blocks: a
// terminal's text with its colour escapes (tmux capture-pane -e) shows the screen at scale 1
// in upper half blocks, the upper pixel as foreground, the lower as background, exactly.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "screen_oracle.h"

namespace {

constexpr int SCREEN_W = 320, SCREEN_H = 200;

using bytes = std::vector<uint8_t>;
using screen = std::vector<uint16_t>; // colour words 0RRRRRGGGGGBBBBB, row after row

bool load(const char* path, bytes& out)
{
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return false;
    out.assign(std::istreambuf_iterator<char>(f), {});
    return true;
}

uint32_t le16(const bytes& b, size_t at)
{
    return b[at] | uint32_t(b[at + 1]) << 8;
}

uint32_t be32(const bytes& b, size_t at)
{
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

bool expected_screen(const char* path, screen& out, std::string& why)
{
    bytes f;
    if (!load(path, f))
        return why = "cannot read", false;
    std::string p = path;
    if (p.size() > 4 && p.compare(p.size() - 4, 4, ".raw") == 0) {
        if (f.size() != 2 * SCREEN_W * SCREEN_H)
            return why = "a frame is 128000 bytes", false;
        out.resize(SCREEN_W * SCREEN_H);
        for (size_t i = 0; i < out.size(); i++)
            out[i] = static_cast<uint16_t>(le16(f, 2 * i));
        return true;
    }
    return oracle_screen(f, &out, &why);
}

struct dump {
    int width = 0, height = 0;
    std::vector<uint32_t> rgb; // 0xRRGGBB
};

int mask_shift(uint32_t mask)
{
    int s = 0;
    while (mask && !(mask & 1))
        mask >>= 1, s++;
    return s;
}

// ZPixmap TrueColor dumps of 24 or 32 bits per pixel, the kind xwd takes of an Xvfb window.
bool read_xwd(const char* path, dump& d, std::string& why)
{
    bytes f;
    if (!load(path, f))
        return why = "cannot read", false;
    if (f.size() < 100)
        return why = "short header", false;
    // The header is 25 big-endian CARD32 fields, whatever the pixels' byte order.
    uint32_t header_size = be32(f, 0), version = be32(f, 4), format = be32(f, 8);
    uint32_t width = be32(f, 16), height = be32(f, 20), byte_order = be32(f, 28);
    uint32_t bpp = be32(f, 44), bytes_per_line = be32(f, 48), visual_class = be32(f, 52);
    uint32_t rmask = be32(f, 56), gmask = be32(f, 60), bmask = be32(f, 64), ncolors = be32(f, 76);
    if (version != 7 || format != 2 || (visual_class != 4 /* TrueColor */ && visual_class != 5))
        return why = "not a ZPixmap TrueColor dump", false;
    if ((bpp != 24 && bpp != 32) || width > 16384 || height > 16384)
        return why = "unexpected pixel size", false;
    if ((rmask != 0xff0000 && rmask != 0xff) || gmask != 0xff00 ||
        (rmask | gmask | bmask) != 0xffffff)
        return why = "unexpected colour masks", false;
    size_t at = size_t(header_size) + 12 * size_t(ncolors);
    if (bytes_per_line < width * bpp / 8 || f.size() < at + size_t(bytes_per_line) * height)
        return why = "short image data", false;
    d.width = int(width), d.height = int(height);
    d.rgb.resize(size_t(width) * height);
    int rs = mask_shift(rmask), gs = mask_shift(gmask), bs = mask_shift(bmask);
    for (size_t y = 0; y < height; y++)
        for (size_t x = 0; x < width; x++) {
            size_t p = at + y * bytes_per_line + x * (bpp / 8);
            uint32_t v = 0;
            for (uint32_t i = 0; i < bpp / 8; i++) // byte order 0: least significant first
                v |= uint32_t(f[p + i]) << (byte_order == 0 ? 8 * i : bpp - 8 - 8 * i);
            uint32_t r = (v & rmask) >> rs, g = (v & gmask) >> gs, b = (v & bmask) >> bs;
            d.rgb[y * width + x] = r << 16 | g << 8 | b;
        }
    return true;
}

struct mismatch {
    long count = 0;
    int x = 0, y = 0;
    uint32_t want = 0, got = 0;
};

// Every pixel of the window: inside the scaled screen the colour of its screen pixel, else black.
mismatch compare(const dump& d, const screen& s, int scale, int ox, int oy)
{
    mismatch m;
    for (int y = 0; y < d.height; y++)
        for (int x = 0; x < d.width; x++) {
            int sx = x - ox, sy = y - oy;
            uint32_t want = 0;
            if (sx >= 0 && sy >= 0 && sx < SCREEN_W * scale && sy < SCREEN_H * scale) {
                want = oracle_rgb(s[size_t(sy / scale) * SCREEN_W + size_t(sx / scale)]);
            }
            uint32_t got = d.rgb[size_t(y) * size_t(d.width) + size_t(x)];
            if (got != want && m.count++ == 0)
                m.x = x, m.y = y, m.want = want, m.got = got;
        }
    return m;
}

int usage()
{
    std::fprintf(stderr, "usage: xwdcheck frame PIC.tim OUT.raw\n"
                         "       xwdcheck check SHOT.xwd PIC.tim|FRAME.raw [--size WxH]\n"
                         "       xwdcheck find SHOT.xwd PIC.tim|FRAME.raw SCALE [TOLERANCE]\n"
                         "       xwdcheck toprow SHOT.xwd ROWS\n"
                         "       xwdcheck blocks CAPTURE.txt PIC.tim|FRAME.raw\n");
    return 2;
}

int cmd_frame(const char* tim, const char* out_path)
{
    screen s;
    std::string why;
    if (!expected_screen(tim, s, why)) {
        std::fprintf(stderr, "xwdcheck: %s: %s\n", tim, why.c_str());
        return 2;
    }
    std::ofstream out(out_path, std::ios::binary);
    for (uint16_t w : s)
        out.put(static_cast<char>(w & 0xff)).put(static_cast<char>(w >> 8));
    return out ? 0 : 2;
}

int cmd_check(int argc, char** argv)
{
    int want_w = 0, want_h = 0;
    if (argc == 6 && std::strcmp(argv[4], "--size") == 0) {
        if (std::sscanf(argv[5], "%dx%d", &want_w, &want_h) != 2)
            return usage();
    } else if (argc != 4) {
        return usage();
    }
    dump d;
    screen s;
    std::string why;
    if (!read_xwd(argv[2], d, why)) {
        std::fprintf(stderr, "xwdcheck: %s: %s\n", argv[2], why.c_str());
        return 2;
    }
    if (!expected_screen(argv[3], s, why)) {
        std::fprintf(stderr, "xwdcheck: %s: %s\n", argv[3], why.c_str());
        return 2;
    }
    if (want_w && (d.width != want_w || d.height != want_h)) {
        std::printf("window is %dx%d, not %dx%d\n", d.width, d.height, want_w, want_h);
        return 1;
    }
    int scale = std::min(d.width / SCREEN_W, d.height / SCREEN_H);
    if (scale < 1) {
        std::printf("window %dx%d is smaller than the screen\n", d.width, d.height);
        return 1;
    }
    int ox = (d.width - SCREEN_W * scale) / 2, oy = (d.height - SCREEN_H * scale) / 2;
    mismatch m = compare(d, s, scale, ox, oy);
    if (m.count == 0) {
        std::printf("ok: %dx%d window, scale %d at (%d,%d)\n", d.width, d.height, scale, ox, oy);
        return 0;
    }
    std::printf("%ld of %d window pixels differ (scale %d at (%d,%d)); first at (%d,%d): "
                "want %06x, got %06x\n",
                m.count, d.width * d.height, scale, ox, oy, m.x, m.y, m.want, m.got);
    return 1;
}

bool near(uint32_t a, uint32_t b, int tolerance)
{
    for (int shift = 0; shift < 24; shift += 8) {
        int d = int(a >> shift & 255) - int(b >> shift & 255);
        if (d > tolerance || d < -tolerance)
            return false;
    }
    return true;
}

// The screen at scale with its top-left corner at (ox, oy): the first pixel that differs by
// more than tolerance, or count 0.
mismatch compare_at(const dump& d, const screen& s, int scale, int ox, int oy, int tolerance,
                    bool stop_at_first)
{
    mismatch m;
    if (ox + SCREEN_W * scale > d.width || oy + SCREEN_H * scale > d.height)
        return m.count = 1, m;
    for (int y = 0; y < SCREEN_H * scale; y++)
        for (int x = 0; x < SCREEN_W * scale; x++) {
            uint32_t want = oracle_rgb(s[size_t(y / scale) * SCREEN_W + size_t(x / scale)]);
            uint32_t got = d.rgb[size_t(oy + y) * size_t(d.width) + size_t(ox + x)];
            if (!near(got, want, tolerance)) {
                if (m.count++ == 0)
                    m.x = ox + x, m.y = oy + y, m.want = want, m.got = got;
                if (stop_at_first)
                    return m;
            }
        }
    return m;
}

int cmd_find(int argc, char** argv)
{
    int scale = std::atoi(argv[4]), tolerance = argc > 5 ? std::atoi(argv[5]) : 0;
    dump d;
    screen s;
    std::string why;
    if (scale < 1)
        return usage();
    if (!read_xwd(argv[2], d, why) || !expected_screen(argv[3], s, why)) {
        std::fprintf(stderr, "xwdcheck: %s\n", why.c_str());
        return 2;
    }
    // Terminals put the text area a border's width in from the window's corner.
    constexpr int MAX_BORDER = 64;
    for (int oy = 0; oy <= MAX_BORDER; oy++)
        for (int ox = 0; ox <= MAX_BORDER; ox++)
            if (compare_at(d, s, scale, ox, oy, tolerance, true).count == 0) {
                std::printf("ok: %dx%d window holds the screen at scale %d at (%d,%d)\n", d.width,
                            d.height, scale, ox, oy);
                return 0;
            }
    // Where the first pixel matches best, to say what differs.
    mismatch best;
    best.count = -1;
    for (int oy = 0; oy <= MAX_BORDER; oy++)
        for (int ox = 0; ox <= MAX_BORDER; ox++) {
            uint32_t want = oracle_rgb(s[0]);
            if (ox + SCREEN_W * scale <= d.width && oy + SCREEN_H * scale <= d.height &&
                near(d.rgb[size_t(oy) * size_t(d.width) + size_t(ox)], want, tolerance)) {
                mismatch m = compare_at(d, s, scale, ox, oy, tolerance, false);
                if (best.count < 0 || m.count < best.count)
                    best = m;
            }
        }
    std::printf("%dx%d window does not hold the screen at scale %d", d.width, d.height, scale);
    if (best.count > 0)
        std::printf(": at best %ld pixels differ, first at (%d,%d): want %06x, got %06x",
                    best.count, best.x, best.y, best.want, best.got);
    std::printf("\n");
    return 1;
}

int cmd_blocks(const char* capture, const char* pic)
{
    bytes text;
    screen s;
    std::string why;
    if (!load(capture, text))
        return std::fprintf(stderr, "xwdcheck: %s: cannot read\n", capture), 2;
    if (!expected_screen(pic, s, why))
        return std::fprintf(stderr, "xwdcheck: %s: %s\n", pic, why.c_str()), 2;
    const uint32_t NONE = 0xff000000; // the terminal's default colour
    uint32_t fg = NONE, bg = NONE;
    int x = 0, row = 0;
    long wrong = 0;
    for (size_t i = 0; i < text.size();) {
        if (text[i] == 0x1b && i + 1 < text.size() && text[i + 1] == '[') {
            // SGR: 0, 39, 49, 38;2;R;G;B and 48;2;R;G;B are what the monitor's colours become.
            size_t end = i + 2;
            std::vector<uint32_t> p{0};
            for (; end < text.size() && text[end] != 'm'; end++)
                if (text[end] == ';')
                    p.push_back(0);
                else
                    p.back() = p.back() * 10 + uint32_t(text[end] - '0');
            for (size_t k = 0; k < p.size(); k++) {
                if (p[k] == 0)
                    fg = bg = NONE;
                else if (p[k] == 39)
                    fg = NONE;
                else if (p[k] == 49)
                    bg = NONE;
                else if ((p[k] == 38 || p[k] == 48) && k + 4 < p.size() && p[k + 1] == 2) {
                    (p[k] == 38 ? fg : bg) = p[k + 2] << 16 | p[k + 3] << 8 | p[k + 4];
                    k += 4;
                }
            }
            i = end + 1;
        } else if (text[i] == '\n') {
            if (row < SCREEN_H / 2 && x != SCREEN_W)
                return std::printf("row %d has %d cells, not %d\n", row, x, SCREEN_W), 1;
            row++, x = 0, i++;
        } else if (i + 2 < text.size() && text[i] == 0xe2 && text[i + 1] == 0x96 &&
                   text[i + 2] == 0x80) {
            if (row < SCREEN_H / 2 && x < SCREEN_W) {
                uint32_t top = oracle_rgb(s[size_t(2 * row) * SCREEN_W + size_t(x)]);
                uint32_t bottom = oracle_rgb(s[size_t(2 * row + 1) * SCREEN_W + size_t(x)]);
                if ((fg != top || bg != bottom) && wrong++ == 0)
                    std::printf("cell (%d,%d) is %06x over %06x, want %06x over %06x\n", x, row, fg,
                                bg, top, bottom);
            }
            x++, i += 3;
        } else {
            i++;
        }
    }
    if (row < SCREEN_H / 2)
        return std::printf("only %d rows of half blocks\n", row), 1;
    if (wrong)
        return std::printf("%ld of %d cells differ\n", wrong, SCREEN_W * SCREEN_H / 2), 1;
    std::printf("ok: %d x %d half blocks exact\n", SCREEN_W, SCREEN_H / 2);
    return 0;
}

int cmd_toprow(const char* path, int rows)
{
    dump d;
    std::string why;
    if (rows < 2)
        return usage();
    if (!read_xwd(path, d, why)) {
        std::fprintf(stderr, "xwdcheck: %s: %s\n", path, why.c_str());
        return 2;
    }
    // The background is the bottom-right pixel; the cell height at most height / rows. Glyphs
    // of a second row would reach below one and a half cells.
    uint32_t bg = d.rgb.back();
    int cell_h = d.height / rows, band = cell_h + cell_h / 2;
    long top = 0;
    for (int y = 0; y < d.height; y++)
        for (int x = 0; x < d.width; x++) {
            uint32_t v = d.rgb[size_t(y) * size_t(d.width) + size_t(x)];
            if (v == bg)
                continue;
            if (y >= band) {
                std::printf("pixel (%d,%d) is %06x below the top row (background %06x)\n", x, y, v,
                            bg);
                return 1;
            }
            top++;
        }
    if (top == 0) {
        std::printf("nothing on the top row\n");
        return 1;
    }
    std::printf("ok: only the top row has text (%ld pixels)\n", top);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "frame") == 0)
        return cmd_frame(argv[2], argv[3]);
    if (argc >= 4 && std::strcmp(argv[1], "check") == 0)
        return cmd_check(argc, argv);
    if ((argc == 5 || argc == 6) && std::strcmp(argv[1], "find") == 0)
        return cmd_find(argc, argv);
    if (argc == 4 && std::strcmp(argv[1], "blocks") == 0)
        return cmd_blocks(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "toprow") == 0)
        return cmd_toprow(argv[2], std::atoi(argv[3]));
    return usage();
}
