// Writes a homebrew game's textures as PNG files for timpack's whole runs (bench/peers-pack.sh):
// mkpackbench DIR COUNT [MAX_SIDE] [SEED].
#include "packset.h"

#include <cstdio>
#include <cstdlib>
#include <string>

// Saves each PNG that packset_homebrew returns under its own name in DIR, stopping with exit code
// 1 at the first failure. MAX_SIDE defaults to 256 and SEED to 7.
int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: mkpackbench DIR COUNT [MAX_SIDE] [SEED]\n");
        return 2;
    }
    const std::string dir = argv[1];
    size_t count = std::strtoul(argv[2], nullptr, 10);
    uint32_t max_side = argc > 3 ? static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)) : 256;
    uint32_t seed = argc > 4 ? static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10)) : 7;
    for (const packset_png& p : packset_homebrew(seed, count, max_side)) {
        FILE* f = std::fopen((dir + "/" + p.name).c_str(), "wb");
        bool ok = f && std::fwrite(p.bytes.data(), 1, p.bytes.size(), f) == p.bytes.size();
        // The file is closed even after a short write, and a failed close also counts, since
        // buffered data may be lost there.
        if (f && std::fclose(f) != 0)
            ok = false;
        // A texture with no bytes is an error too, though writing it would succeed.
        if (!ok || p.bytes.empty()) {
            std::fprintf(stderr, "mkpackbench: %s/%s not written\n", dir.c_str(), p.name.c_str());
            return 1;
        }
    }
    return 0;
}
