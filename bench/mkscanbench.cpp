// Makes the scan benchmark's input: mkscanbench FILE MIB COUNT writes MIB MiB of random bytes
// with COUNT TIMs (8-bit with a CLUT, and 15-bit without) at odd places in it.
#include "tim/writer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

// Encodes one TIM of each kind first, then writes the file front to back in a loop that either
// puts down the next TIM or fills the gap before it with random bytes. The position at must equal
// next_tim exactly for a TIM to be written. The generator's seed is fixed, so the same arguments
// give the same bytes.
int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: mkscanbench FILE MIB COUNT\n");
        return 2;
    }
    const uint64_t size = std::strtoull(argv[2], nullptr, 10) << 20;
    const unsigned count = static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10));
    std::mt19937_64 rng(512);
    std::vector<std::vector<uint8_t>> tims;
    for (unsigned i = 0; i < 2; i++) {
        tim_image t;
        t.flags = i == 0 ? 8 | 1 : 2;
        if (i == 0) {
            t.clut_dy = 480, t.clut_w = 256, t.clut_h = 1;
            for (unsigned e = 0; e < 256; e++)
                t.clut.push_back(tim_entry(e, e * 3, e * 7));
        }
        t.pic_dx = 320, t.w_units = 64, t.h = 64;
        for (unsigned b = 0; b < 2u * t.w_units * t.h; b++)
            t.data.push_back(static_cast<uint8_t>(rng()));
        tims.push_back(tim_encode(t));
    }
    FILE* f = std::fopen(argv[1], "wb");
    if (!f) {
        std::perror(argv[1]);
        return 1;
    }
    // The TIMs sit at evenly spread places, each moved by an odd amount.
    const uint64_t step = count ? size / count : size + 1;
    std::vector<uint8_t> block(1 << 20);
    uint64_t at = 0, next_tim = 4093;
    unsigned placed = 0;
    bool ok = true;
    while (at < size && ok) {
        if (placed < count && at == next_tim) {
            const std::vector<uint8_t>& t = tims[placed % 2];
            ok = std::fwrite(t.data(), 1, t.size(), f) == t.size();
            at += t.size();
            placed++;
            // For 1 MiB and 4 TIMs step is 262144, so the second TIM starts at 262144 + 4093 + 2 =
            // 266239.
            next_tim = placed * step + 4093 + 2 * placed;
            continue;
        }
        // Stopping at next_tim keeps a block from running over the next TIM's place.
        uint64_t n = std::min<uint64_t>(
            {block.size(), size - at, next_tim > at ? next_tim - at : size - at});
        for (size_t i = 0; i < n; i += 8) {
            uint64_t v = rng();
            // One 64-bit draw gives eight bytes, and the bound on i + k cuts the last draw short.
            for (size_t k = 0; k < 8 && i + k < n; k++)
                block[i + k] = static_cast<uint8_t>(v >> (8 * k));
        }
        ok = std::fwrite(block.data(), 1, static_cast<size_t>(n), f) == n;
        at += n;
    }
    // fclose comes first so that it runs even after a failed write.
    ok = std::fclose(f) == 0 && ok;
    if (!ok || placed != count) {
        std::fprintf(stderr, "mkscanbench: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
