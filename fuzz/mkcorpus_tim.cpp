// Makes the fuzzer's seed corpus with the TIM writer: every pixel mode with and without a CLUT,
// odd sizes, several palettes, and each cut short in the header, the CLUT and the pixels.
// Usage: mkcorpus_tim DIR
#include "tim/writer.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: mkcorpus_tim DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    int n = 0;
    auto save = [&](const std::vector<uint8_t>& bytes) {
        char name[32];
        std::snprintf(name, sizeof name, "/seed-%03d.tim", n++);
        return tim_save(dir + name, bytes);
    };
    const struct {
        uint16_t w_units, h;
    } sizes[] = {
        {1, 1},
        {3, 5},
        {2, 2},
        {7, 3}
    };
    for (uint32_t mode : {0u, 1u, 2u, 3u, 5u})
        for (bool clut : {false, true})
            for (const auto& s : sizes) {
                tim_image t;
                t.flags = mode | (clut ? 8 : 0);
                if (clut) {
                    t.clut_w = mode == 1 ? 256 : 16;
                    t.clut_h = s.h % 2 ? 1 : 2; // sometimes two palettes
                    for (unsigned i = 0; i < unsigned{t.clut_w} * t.clut_h; i++)
                        t.clut.push_back(tim_entry(i, i * 7, i * 13));
                }
                t.w_units = s.w_units, t.h = s.h;
                for (size_t i = 0; i < size_t{s.w_units} * 2 * s.h; i++)
                    t.data.push_back(static_cast<uint8_t>(i * 37 + mode));
                std::vector<uint8_t> bytes = tim_encode(t);
                if (!save(bytes))
                    return 1;
                // Cut short: inside the header, the CLUT and the pixels.
                for (size_t cut : {size_t{6}, size_t{15}, bytes.size() / 2, bytes.size() - 1})
                    if (cut < bytes.size() &&
                        !save(std::vector<uint8_t>(bytes.begin(),
                                                   bytes.begin() + static_cast<long>(cut))))
                        return 1;
            }
    return 0;
}
