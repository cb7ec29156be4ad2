// Makes the PNG fuzzer's seed corpus with the fixtures' PNG writer: every colour type at each
// of its depths, interlaced or not, tRNS, a TIM text chunk (plain and compressed), and copies
// cut short or with a changed byte.
// Usage: mkcorpus_png DIR
#include "pngmake.h"

#include <cstdio>
#include <string>

namespace {

// Walks a table of PNG colour types, each with its allowed bit depths and samples per pixel, and
// builds a small picture for every depth, once plain and once interlaced. Each picture is saved
// three times: whole, cut short and with one bit flipped. That makes 15 type and depth pairs, 30
// pictures and 90 numbered files. Nothing is random, so every run gives the same corpus, and the
// first failure ends it with status 1.
struct kind {
    int colour_type;
    std::vector<int> depths;
    unsigned channels;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: mkcorpus_png DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    int n = 0;
    auto save = [&](const std::vector<uint8_t>& bytes) {
        char name[32];
        std::snprintf(name, sizeof name, "/seed-%03d.png", n++);
        FILE* f = std::fopen((dir + name).c_str(), "wb");
        bool ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        // The file is closed even after a short write, since ok is tested last.
        return f && std::fclose(f) == 0 && ok;
    };
    const kind kinds[] = {
        {0, {1, 2, 4, 8, 16}, 1},
        {2, {8, 16},          3},
        {3, {1, 2, 4, 8},     1},
        {4, {8, 16},          2},
        {6, {8, 16},          4},
    };
    for (const kind& k : kinds)
        for (int depth : k.depths)
            for (bool laced : {false, true}) {
                pngmake_image p;
                // At 7 by 5 all seven interlace passes hold pixels; a width or height below 5
                // would leave one empty. Rows of 1, 2 or 4-bit single samples also end in padding
                // bits.
                p.width = 7, p.height = 5, p.colour_type = k.colour_type, p.depth = depth;
                p.interlaced = laced;
                const unsigned top = (1u << depth) - 1;
                // The product wraps at 32 bits and is masked to the depth: at 4 bits, sample 1 is
                // 20737779 & 15 = 3.
                for (unsigned i = 0; i < p.width * p.height * k.channels; i++)
                    p.samples.push_back(static_cast<uint16_t>((i * 2654435761u >> 7) & top));
                if (k.colour_type == 3) {
                    // The palette has an entry for every value a sample can take, so no index
                    // falls outside it.
                    for (unsigned i = 0; i <= top; i++)
                        p.plte.insert(p.plte.end(),
                                      {uint8_t(i * 3), uint8_t(i * 5), uint8_t(i * 7)});
                    // Two alphas fit even the two-colour palette of depth 1; in larger ones the
                    // later entries are opaque.
                    p.trns_alpha = {0, 128};
                    p.texts = {
                        {"TIM",
                         "id=0x00000010\nflag=0x000000f8\nclut=0,480,16,1\nclutlen=45\n"
                         "pixels=0,0,2,5\npixlen=7\npalette=0\nalpha=black\nclutdata="
                         "00008000801f7fff000000007c00000003e0000000000000000000000000\n"
                         "clutpad=aa\ndups=0:3,1:2,0:5\ntrailing=0102\n", laced}
                    };
                } else if (k.colour_type == 0) {
                    p.trns_grey = 1;
                } else if (k.colour_type == 2) {
                    p.trns_rgb = std::array<uint16_t, 3>{1, 2, 3};
                    // Seven pixels of three bytes are 21 bytes, which round up to the 11 two-byte
                    // units given as the width.
                    p.texts = {
                        {"TIM", "id=0x00000010\nflag=0x0000000b\nclut=0,480,2,1\n"
                                "pixels=0,0,11,5\nalpha=opaque\nclutdata=00008000\n"
                                "stp=3,4,1\nspare=00ff\n"}
                    };
                }
                std::vector<uint8_t> bytes = pngmake_encode(p);
                // An empty result must stop here, as the flip below needs a byte to change.
                if (bytes.empty() || !save(bytes))
                    return 1;
                std::vector<uint8_t> cut(bytes.begin(),
                                         bytes.begin() + static_cast<long>(bytes.size() * 2 / 3));
                std::vector<uint8_t> flipped = bytes;
                flipped[bytes.size() / 2] ^= 0x10;
                if (!save(cut) || !save(flipped))
                    return 1;
            }
    return 0;
}
