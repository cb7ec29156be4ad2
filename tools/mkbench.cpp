// Makes the export benchmark's input: mkbench DIR writes bench8.tim, a 1024 x 512 8-bit
// picture, and bench8.raw, the same 524,288 pixel bytes alone.
#include "timwrite.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: mkbench DIR\n");
        return 2;
    }
    tim_image t;
    t.flags = 8 | 1;
    t.clut_dy = 480, t.clut_w = 256, t.clut_h = 1;
    for (unsigned i = 0; i < 256; i++)
        t.clut.push_back(tim_entry(i & 31, (i * 7) & 31, (i >> 3) & 31));
    const unsigned w = 1024, h = 512;
    // Noise with some runs: neither trivially compressible nor pure entropy.
    uint32_t seed = 2024;
    for (unsigned y = 0; y < h; y++)
        for (unsigned x = 0; x < w; x++) {
            seed = seed * 1103515245 + 12345;
            t.data.push_back(static_cast<uint8_t>((x / 8 + y / 8) * 3 + (seed >> 29)));
        }
    t.pic_dx = 320, t.w_units = w / 2, t.h = h;
    std::string dir = argv[1];
    if (!tim_save(dir + "/bench8.tim", tim_encode(t)) || !tim_save(dir + "/bench8.raw", t.data)) {
        std::fprintf(stderr, "mkbench: cannot write to %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
