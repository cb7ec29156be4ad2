// Makes the bundled sample pictures, one per pixel mode: mksamples DIR
#include "tim/writer.h"

#include <cstdio>
#include <string>

// 4-bit, 64 x 64: a shaded ball on a dark ground, 16 shades of one palette.
static tim_image ball4()
{
    tim_image t;
    // Bit 3 says that a palette is present; the low bits give the pixel mode, 0 to 3 for 4, 8, 15
    // and 24 bits.
    t.flags = 8 | 0;
    t.clut_dy = 480, t.clut_w = 16, t.clut_h = 1;
    t.clut.push_back(tim_entry(2, 2, 6));
    // Entry 0 is the ground. The ball's entries run from (3, 5, 31) at i = 1 to (31, 19, 24) at i
    // = 15, all within five bits.
    for (unsigned i = 1; i < 16; i++)
        t.clut.push_back(tim_entry(2 * i + 1, i + 4, 31 - i / 2));
    const int n = 64;
    std::vector<uint8_t> px(n * n);
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++) {
            int dx = x - 32, dy = y - 32, d2 = dx * dx + dy * dy;
            int lx = x - 22, ly = y - 22, l2 = lx * lx + ly * ly; // light from the top left
            // One shade is lost for each 150 of l2: (22, 22) gets 15, and (51, 51) with l2 = 1682
            // gets 15 - 11 = 4. The floor of 1 below keeps ball pixels off entry 0, the ground.
            int shade = 15 - l2 / 150;
            px[static_cast<size_t>(y * n + x)] =
                static_cast<uint8_t>(d2 >= 28 * 28 ? 0 : (shade < 1 ? 1 : shade));
        }
    // Widths count 16-bit units, here four pixels each, so 64 pixels make 16 units.
    t.pic_dx = 640, t.w_units = n / 4, t.h = n;
    t.data = tim_pack4(px);
    return t;
}

// 8-bit, 320 x 200: concentric rings through a 256-colour rainbow.
static tim_image rings8()
{
    tim_image t;
    t.flags = 8 | 1;
    t.clut_dy = 480, t.clut_w = 256, t.clut_h = 1;
    for (unsigned i = 0; i < 256; i++) {
        // phase picks one of six colour ramps and f climbs from 0 to 30 within it. For i = 64, 384
        // gives phase 1 and remainder 128, so f = 15 and the colour is (16, 31, 0).
        unsigned phase = i * 6 / 256, f = (i * 6 % 256) * 31 / 255;
        unsigned r = 0, g = 0, b = 0;
        switch (phase) {
        case 0: r = 31, g = f; break;
        case 1: r = 31 - f, g = 31; break;
        case 2: g = 31, b = f; break;
        case 3: g = 31 - f, b = 31; break;
        case 4: r = f, b = 31; break;
        default: r = 31, b = 31 - f; break;
        }
        t.clut.push_back(tim_entry(r, g, b));
    }
    const int w = 320, h = 200;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            int dx = x - 160, dy = y - 100;
            unsigned d2 = static_cast<unsigned>(dx * dx + dy * dy);
            // The cast wraps the index at 256: the corner (0, 0) has d2 = 35600, so 890 becomes
            // 122. Entries 255 and 0 are nearly the same red, so the wrap leaves no visible edge.
            // The x / 4 term shifts the colours along each row.
            t.data.push_back(static_cast<uint8_t>(d2 / 40 + static_cast<unsigned>(x / 4)));
        }
    t.pic_dx = 320, t.w_units = w / 2, t.h = h;
    return t;
}

// 15-bit, 200 x 120: red across, green down, blue falling against red.
static tim_image sky15()
{
    tim_image t;
    t.flags = 2;
    const int w = 200, h = 120;
    std::vector<uint16_t> words;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            // Dividing by w - 1 and h - 1 lets the last column and row reach the full 31.
            unsigned r = static_cast<unsigned>(x * 31 / (w - 1)),
                     g = static_cast<unsigned>(y * 31 / (h - 1));
            words.push_back(tim_entry(r, g, 31 - r));
        }
    t.w_units = w, t.h = h;
    t.data = tim_pack15(words);
    return t;
}

// 24-bit, 400 x 240 (600 units a row): colour bars, a grey ramp and a frame; larger than the
// screen, so the right and bottom edges are cut.
static tim_image card24()
{
    tim_image t;
    t.flags = 3;
    const int w = 400, h = 240;
    static const uint8_t bars[8][3] = {
        {255, 255, 255},
        {255, 255, 0  },
        {0,   255, 255},
        {0,   255, 0  },
        {255, 0,   255},
        {255, 0,   0  },
        {0,   0,   255},
        {0,   0,   0  }
    };
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t r, g, b;
            // The frame is tested first, so it covers the bars and the ramp. Below it, x * 8 / w
            // makes each bar 50 pixels wide and stays at 7 or less.
            if (x < 4 || y < 4 || x >= w - 4 || y >= h - 4)
                r = 255, g = 128, b = 0;
            else if (y < 150)
                r = bars[x * 8 / w][0], g = bars[x * 8 / w][1], b = bars[x * 8 / w][2];
            else
                r = g = b = static_cast<uint8_t>(x * 255 / (w - 1));
            t.data.push_back(r);
            t.data.push_back(g);
            t.data.push_back(b);
        }
    // Three bytes a pixel and two bytes a unit: 400 * 3 / 2 = 600. An odd width would not fill
    // whole units.
    t.w_units = w * 3 / 2, t.h = h;
    return t;
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: mksamples DIR\n");
        return 2;
    }
    std::string dir = argv[1];
    const struct {
        const char* name;
        tim_image (*make)();
    } samples[] = {
        {"ball4.tim",  ball4 },
        {"rings8.tim", rings8},
        {"sky15.tim",  sky15 },
        {"card24.tim", card24}
    };
    // Stops at the first picture that cannot be saved; those already written stay.
    for (const auto& s : samples)
        if (!tim_save(dir + "/" + s.name, tim_encode(s.make()))) {
            std::fprintf(stderr, "mksamples: cannot write %s/%s\n", dir.c_str(), s.name);
            return 1;
        }
    return 0;
}
