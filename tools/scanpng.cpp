// timscan's PNG through the reader the converters share: the found TIM is read silently from
// memory and written as tim2png writes it by default.
#include "scanpng.h"

#include "qivo.h"
#include "timtool.h"

#include <cstdio>

bool scan_writePNG(const std::string& path, const uint8_t* tim, size_t len)
{
    // A find is never empty: it holds at least its header.
    FILE* f = fmemopen(const_cast<uint8_t*>(tim), len, "rb");
    if (!f)
        return false;
    bool ok = tool_readTIMf(f, "timscan", false) == LOAD_OK && TIMinfo.pixels &&
              uint64_t{TIMinfo.width} * TIMinfo.height > 0 && tool_savePNG(path);
    resetTIM();
    std::fclose(f);
    return ok;
}
