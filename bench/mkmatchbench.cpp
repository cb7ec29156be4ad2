// Makes timvram --match's benchmark input: mkmatchbench IMAGE MIB COUNT DUMP writes IMAGE, MIB
// MiB of random bytes with COUNT TIMs (4-, 8- and 15-bit, 4 to 16 x 4 to 8 words) at odd
// places, and DUMP, a VRAM of random words holding a third of them in place and a third
// elsewhere, each in a cell of 16 x 8 words of its own (at most 4,096 placed).
#include "tim/writer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: mkmatchbench IMAGE MIB COUNT DUMP\n");
        return 2;
    }
    const uint64_t size = std::strtoull(argv[2], nullptr, 10) << 20;
    const unsigned count = static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10));
    std::mt19937_64 rng(700);
    std::vector<uint16_t> vram(1024 * 512);
    for (uint16_t& w : vram)
        w = static_cast<uint16_t>(rng());
    FILE* img = std::fopen(argv[1], "wb");
    if (!img)
        return 1;
    uint64_t gap = count ? size / count : size, written = 0;
    std::vector<uint8_t> junk;
    std::vector<uint32_t> cells(64 * 64);
    for (uint32_t c = 0; c < cells.size(); c++)
        cells[c] = c;
    std::shuffle(cells.begin(), cells.end(), rng);
    size_t next_cell = 0;
    for (unsigned i = 0; i < count; i++) {
        tim_image t;
        uint32_t mode = i % 3;
        t.flags = mode == 2 ? 2 : 8 | mode;
        if (mode != 2) {
            t.clut_dy = static_cast<uint16_t>(480 + i % 32), t.clut_w = mode == 0 ? 16 : 256;
            t.clut_h = 1;
            for (unsigned e = 0; e < t.clut_w; e++)
                t.clut.push_back(static_cast<uint16_t>(rng()));
        }
        t.w_units = static_cast<uint16_t>(4 + rng() % 13);
        t.h = static_cast<uint16_t>(4 + rng() % 5);
        t.pic_dx = static_cast<uint16_t>(rng() % (1024 - t.w_units));
        t.pic_dy = static_cast<uint16_t>(rng() % (512 - t.h));
        std::vector<uint16_t> words(size_t{t.w_units} * t.h);
        for (uint16_t& w : words)
            w = static_cast<uint16_t>(rng());
        t.data = tim_pack15(words);
        // In place, at another place, or nowhere; placed ones each in a cell of their own.
        bool placed = i % 3 != 2 && next_cell < cells.size();
        uint32_t x = 0, y = 0;
        if (placed) {
            uint32_t c = cells[next_cell++];
            x = c % 64 * 16, y = c / 64 * 8;
            if (i % 3 == 0)
                t.pic_dx = static_cast<uint16_t>(x), t.pic_dy = static_cast<uint16_t>(y);
        }
        if (placed)
            for (uint32_t r = 0; r < t.h; r++)
                std::copy_n(&words[size_t{r} * t.w_units], t.w_units, &vram[(y + r) * 1024 + x]);
        std::vector<uint8_t> bytes = tim_encode(t);
        uint64_t pad = gap > bytes.size() ? gap - bytes.size() : 0;
        junk.resize(static_cast<size_t>(pad));
        for (uint8_t& b : junk)
            b = static_cast<uint8_t>(rng());
        if (std::fwrite(junk.data(), 1, junk.size(), img) != junk.size() ||
            std::fwrite(bytes.data(), 1, bytes.size(), img) != bytes.size())
            return 1;
        written += junk.size() + bytes.size();
    }
    junk.resize(static_cast<size_t>(size > written ? size - written : 0));
    for (uint8_t& b : junk)
        b = static_cast<uint8_t>(rng());
    if (std::fwrite(junk.data(), 1, junk.size(), img) != junk.size() || std::fclose(img) != 0)
        return 1;
    std::vector<uint8_t> dump(2 * vram.size());
    for (size_t i = 0; i < vram.size(); i++)
        dump[2 * i] = static_cast<uint8_t>(vram[i]),
                 dump[2 * i + 1] = static_cast<uint8_t>(vram[i] >> 8);
    return tim_save(argv[4], dump) ? 0 : 1;
}
