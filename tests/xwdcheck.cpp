// Checks a window dump (xwd) against the screen a TIM picture should give, pixel by pixel.
//   xwdcheck frame PIC.tim OUT.raw        the expected 320 x 200 screen as little-endian words
//   xwdcheck check SHOT.xwd PIC.tim|FRAME.raw [--size WxH]
// The screen is computed here from the file, independently of the program: the picture in the
// top-left corner cut to 320 x 200, black elsewhere. In the window each screen pixel is a square
// of the largest whole scale that fits, centred, with black borders.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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

uint32_t le32(const bytes& b, size_t at)
{
    return le16(b, at) | le16(b, at + 2) << 16;
}

uint32_t be32(const bytes& b, size_t at)
{
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// A TIM file entry has red in bits 0-4 and blue in 10-14; the colour word the other way round.
uint16_t entry_to_word(uint32_t e)
{
    return static_cast<uint16_t>((e & 31) << 10 | (e >> 5 & 31) << 5 | (e >> 10 & 31));
}

// Pixel modes 0, 1 and 2 of a complete file; false for anything else.
bool tim_screen(const bytes& f, screen& out, std::string& why)
{
    if (f.size() < 8)
        return why = "short header", false;
    uint32_t flags = le32(f, 4), mode = flags & 7;
    if (mode > 2)
        return why = "pixel mode " + std::to_string(mode) + " is not handled here", false;
    size_t at = 8;
    std::vector<uint16_t> pal(256, 0);
    if (flags & 8) {
        // Exactly 16 or 256 entries whatever the CLUT header says.
        size_t n = mode == 0 ? 16 : mode == 1 ? 256 : 0;
        if (f.size() < at + 12 + 2 * n)
            return why = "short CLUT", false;
        for (size_t i = 0; i < n; i++)
            pal[i] = entry_to_word(le16(f, at + 12 + 2 * i));
        at += 12 + 2 * n;
    }
    if (f.size() < at + 12)
        return why = "short pixel block header", false;
    uint32_t w_units = le16(f, at + 8), h = le16(f, at + 10);
    at += 12;
    size_t row_bytes = 2 * size_t(w_units);
    if (f.size() < at + row_bytes * h)
        return why = "short pixel data", false;
    size_t width_px = mode == 0 ? 4 * size_t(w_units) : mode == 1 ? row_bytes : w_units;
    out.assign(SCREEN_W * SCREEN_H, 0);
    for (size_t y = 0; y < h && y < SCREEN_H; y++) {
        size_t row = at + y * row_bytes;
        for (size_t x = 0; x < width_px && x < SCREEN_W; x++) {
            uint16_t word;
            if (mode == 0) // the low nibble is the left pixel
                word = pal[x & 1 ? f[row + x / 2] >> 4 : f[row + x / 2] & 15];
            else if (mode == 1)
                word = pal[f[row + x]];
            else
                word = entry_to_word(le16(f, row + 2 * x));
            out[y * SCREEN_W + x] = word;
        }
    }
    return true;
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
    return tim_screen(f, out, why);
}

// The two 5-bit to 8-bit expansions a 15-bit texture can get on the way to the screen: SDL 2's
// table (v * 255 / 31, rounded down) and bit replication (v << 3 | v >> 2). They differ by one
// at 15 of the 32 levels; a window must show one of them throughout.
struct expansion {
    const char* name;
    uint8_t level[32];
};

expansion make_expansion(const char* name, bool replicate)
{
    expansion e{name, {}};
    for (unsigned v = 0; v < 32; v++)
        e.level[v] = static_cast<uint8_t>(replicate ? (v << 3 | v >> 2) : v * 255 / 31);
    return e;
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
mismatch compare(const dump& d, const screen& s, const expansion& e, int scale, int ox, int oy)
{
    mismatch m;
    for (int y = 0; y < d.height; y++)
        for (int x = 0; x < d.width; x++) {
            int sx = x - ox, sy = y - oy;
            uint32_t want = 0;
            if (sx >= 0 && sy >= 0 && sx < SCREEN_W * scale && sy < SCREEN_H * scale) {
                unsigned w = s[size_t(sy / scale) * SCREEN_W + size_t(sx / scale)];
                want = uint32_t(e.level[w >> 10 & 31]) << 16 | uint32_t(e.level[w >> 5 & 31]) << 8 |
                       e.level[w & 31];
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
                         "       xwdcheck check SHOT.xwd PIC.tim|FRAME.raw [--size WxH]\n");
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
    const expansion kinds[] = {make_expansion("sdl", false), make_expansion("replicate", true)};
    mismatch first;
    for (const expansion& e : kinds) {
        mismatch m = compare(d, s, e, scale, ox, oy);
        if (m.count == 0) {
            std::printf("ok: %dx%d window, scale %d at (%d,%d), levels %s\n", d.width, d.height,
                        scale, ox, oy, e.name);
            return 0;
        }
        if (&e == kinds)
            first = m;
    }
    std::printf("%ld of %d window pixels differ (scale %d at (%d,%d)); first at (%d,%d): "
                "want %06x, got %06x\n",
                first.count, d.width * d.height, scale, ox, oy, first.x, first.y, first.want,
                first.got);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "frame") == 0)
        return cmd_frame(argv[2], argv[3]);
    if (argc >= 4 && std::strcmp(argv[1], "check") == 0)
        return cmd_check(argc, argv);
    return usage();
}
