// Makes the palette fuzzer's seed corpus: each format as its programs write it (and as ours
// writes it), a file cut short, a value out of range, and the .act's lengths.
// Usage: mkcorpus_pal DIR
#include "lib/palfile.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: mkcorpus_pal DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    int n = 0;
    auto save = [&](pal_format f, const std::string& body) {
        char name[32];
        std::snprintf(name, sizeof name, "/seed-%03d", n++);
        std::string bytes = std::string(1, static_cast<char>(f)) + body;
        FILE* out = std::fopen((dir + name).c_str(), "wb");
        bool ok = out && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
        return out && std::fclose(out) == 0 && ok;
    };
    std::vector<uint16_t> words;
    for (unsigned i = 0; i < 16; i++)
        words.push_back(static_cast<uint16_t>(i * 4679 + (i % 3 ? 0 : 0x8000)));
    words[0] = 0;
    bool ok = true;
    for (int f = 0; f < PAL_TIM; f++) {
        std::string whole = pal_write(static_cast<pal_format>(f), "seed", words.data(), 16);
        ok = save(static_cast<pal_format>(f), whole) && ok;
        ok = save(static_cast<pal_format>(f), whole.substr(0, whole.size() / 2)) && ok;
    }
    ok = save(PAL_GPL, pal_write(PAL_GPL, "rgba", words.data(), 16, true)) && ok;
    ok = save(PAL_GPL, "GIMP Palette\nName: Bright\nColumns: 3\n#\n255 0 0\tRed\n0 300 0\n") && ok;
    ok = save(PAL_JASC, "JASC-PAL\r\n0100\r\n2\r\n0 0 0\r\n255 128 8\r\n") && ok;
    ok = save(PAL_TXT, "; paint.net Palette File\nFFFF0000\n80ff00ff\n") && ok;
    ok = save(PAL_HEX, "ff0000\n#00FF00\n") && ok;
    ok = save(PAL_ACT, std::string(768, '\x20')) && ok;
    return ok ? 0 : 1;
}
