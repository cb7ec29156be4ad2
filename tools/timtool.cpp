// The companion programs' reading, in the viewer's order and with its report lines.
#include "timtool.h"

#include "qivo.h"

#include <csignal>

bool tool_start(int argc, const char* banner, const char* usage)
{
    // Past a file size limit a write should fail, so the temporary file can be removed, rather
    // than the program being stopped with the file left behind.
    std::signal(SIGXFSZ, SIG_IGN);
    std::printf("%s", banner);
    if (argc <= 1) {
        std::printf("%s", usage);
        return false;
    }
    return true;
}

bool tool_readTIM(const char* name)
{
    if (!openTIM(name)) {
        std::printf(" : couldn't open TIMfile [%s]\n", name);
        return false;
    }
    std::printf(" : open TIMfile [%s]\n", name);
    readID();
    readFLAG();
    if (TIMinfo.cf)
        readCLUT();
    readDATA();
    std::fclose(TIMf);
    return true;
}

bool tool_exportable(void)
{
    // Pixel modes 4-7 decode nothing and leave width and height 0.
    if (uint64_t{TIMinfo.width} * TIMinfo.height == 0) {
        std::printf(" : nothing to export\n");
        return false;
    }
    if (!TIMinfo.pixels) {
        std::printf(" : not enough memory for the picture\n");
        return false;
    }
    return true;
}
