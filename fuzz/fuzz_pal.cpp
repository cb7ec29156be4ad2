// libFuzzer entry for the palette files: the first byte picks the format (.gpl, .pal, .act, .txt,
// .hex), the rest is the file. A file read has as many recorded words as colours and gives a
// word each; a file refused says why. The words read, written as a Paint.NET and a GIMP palette
// (the formats that hold every word), read back as the same words.
#include "lib/palfile.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const pal_format f = static_cast<pal_format>(data[0] % PAL_TIM);
    pal_file p;
    std::string error;
    if (!pal_parse(f, data + 1, size - 1, &p, &error)) {
        if (error.empty())
            std::abort();
        return 0;
    }
    if (p.colours.empty() || p.colours.size() != p.words.size() ||
        p.colours.size() > PAL_MAX_COLOURS)
        std::abort();
    const std::vector<uint16_t> words = pal_words(p, {});
    if (words.size() != p.colours.size())
        std::abort();
    for (pal_format g : {PAL_TXT, PAL_GPL}) {
        std::string text = pal_write(g, "fuzz", words.data(), words.size());
        pal_file q;
        if (!pal_parse(g, reinterpret_cast<const uint8_t*>(text.data()), text.size(), &q, &error) ||
            pal_words(q, {}) != words)
            std::abort();
    }
    return 0;
}
