// Makes the viewer benchmark's input: mkview DIR writes view15.tim, a 1024 x 512 15-bit
// picture, larger than the screen both ways so the viewer cuts it.
#include "timwrite.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: mkview DIR\n");
        return 2;
    }
    tim_image t;
    t.flags = 2;
    const unsigned w = 1024, h = 512;
    std::vector<uint16_t> words;
    uint32_t seed = 2024;
    for (unsigned y = 0; y < h; y++)
        for (unsigned x = 0; x < w; x++) {
            seed = seed * 1103515245 + 12345;
            words.push_back(tim_entry(x / 33, y / 17, (x + y) / 8 + (seed >> 30)));
        }
    t.w_units = w, t.h = h;
    t.data = tim_pack15(words);
    std::string dir = argv[1];
    if (!tim_save(dir + "/view15.tim", tim_encode(t))) {
        std::fprintf(stderr, "mkview: cannot write to %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
