// tim2png FILE.TIM [OUT.png]: reads and reports a TIM file as the viewer does, then writes the
// whole picture, not cut to the screen, as an 8-bit RGB PNG. OUT defaults to FILE with its
// extension replaced by .png. Exit status: 0 written, 1 nothing written, 2 usage text.
#include "timtool.h"

#include "qivo.h"

#include <string>

namespace {

// FILE.TIM -> FILE.png; a name without an extension gets one. A dot that starts the file's
// name does not begin an extension.
std::string pngName(const std::string& tim)
{
    size_t base = tim.find_last_of('/');
    base = base == std::string::npos ? 0 : base + 1;
    size_t dot = tim.find_last_of('.');
    if (dot == std::string::npos || dot <= base)
        return tim + ".png";
    return tim.substr(0, dot) + ".png";
}

} // namespace

int main(int argc, char** argv)
{
    if (!tool_start(argc, "\n TIM2PNG V1.0\n\n", " Syntax: TIM2PNG.EXE file.TIM [file.PNG]\n"))
        return TOOL_USAGE;
    if (!tool_readTIM(argv[1]) || !tool_exportable())
        return TOOL_NOTHING_WRITTEN;
    std::string out = argc > 2 ? argv[2] : pngName(argv[1]);

    if (!tool_savePNG(out)) {
        std::printf(" : couldn't write %s\n", out.c_str());
        return TOOL_NOTHING_WRITTEN;
    }
    std::printf(" : %s written\n", out.c_str());
    return TOOL_OK;
}
