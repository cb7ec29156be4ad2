// Makes the benchmarks' inputs: mkbench DIR writes bench8.tim, a 1024 x 512 8-bit picture, and
// bench8.raw, the same 524,288 pixel bytes alone (the export), and view15.tim and view24.tim,
// 1024 x 512 pictures of 15 and 24 bits, larger than the screen both ways so the viewer cuts them.
#include "timwrite.h"

#include <cstdio>
#include <string>

static const unsigned W = 1024, H = 512;

static tim_image bench8()
{
    tim_image t;
    t.flags = 8 | 1;
    t.clut_dy = 480, t.clut_w = 256, t.clut_h = 1;
    for (unsigned i = 0; i < 256; i++)
        t.clut.push_back(tim_entry(i & 31, (i * 7) & 31, (i >> 3) & 31));
    // Noise with some runs: neither trivially compressible nor pure entropy.
    uint32_t seed = 2024;
    for (unsigned y = 0; y < H; y++)
        for (unsigned x = 0; x < W; x++) {
            seed = seed * 1103515245 + 12345;
            t.data.push_back(static_cast<uint8_t>((x / 8 + y / 8) * 3 + (seed >> 29)));
        }
    t.pic_dx = 320, t.w_units = W / 2, t.h = H;
    return t;
}

static tim_image view15()
{
    tim_image t;
    t.flags = 2;
    std::vector<uint16_t> words;
    uint32_t seed = 2024;
    for (unsigned y = 0; y < H; y++)
        for (unsigned x = 0; x < W; x++) {
            seed = seed * 1103515245 + 12345;
            words.push_back(tim_entry(x / 33, y / 17, (x + y) / 8 + (seed >> 30)));
        }
    t.w_units = W, t.h = H;
    t.data = tim_pack15(words);
    return t;
}

static tim_image view24()
{
    tim_image t;
    t.flags = 3;
    uint32_t seed = 2024;
    for (unsigned y = 0; y < H; y++)
        for (unsigned x = 0; x < W; x++) {
            seed = seed * 1103515245 + 12345;
            t.data.push_back(static_cast<uint8_t>(x / 4));
            t.data.push_back(static_cast<uint8_t>(y / 2));
            t.data.push_back(static_cast<uint8_t>((x + y) / 6 + (seed >> 29)));
        }
    t.w_units = W * 3 / 2, t.h = H;
    return t;
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: mkbench DIR\n");
        return 2;
    }
    std::string dir = argv[1];
    tim_image t8 = bench8();
    if (!tim_save(dir + "/bench8.tim", tim_encode(t8)) || !tim_save(dir + "/bench8.raw", t8.data) ||
        !tim_save(dir + "/view15.tim", tim_encode(view15())) ||
        !tim_save(dir + "/view24.tim", tim_encode(view24()))) {
        std::fprintf(stderr, "mkbench: cannot write to %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
