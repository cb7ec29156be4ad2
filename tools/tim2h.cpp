// tim2h [--clut N] FILE.TIM: reads and reports a TIM file as the viewer does, then writes its
// picture as "pic.h" in the current folder. Exit status: 0 written, 1 nothing written, 2 usage.
#include "lib/converter.h"
#include "options.h"

#include "qivo.h"

#include <string>

int main(int argc, char** argv)
{
    std::string file;
    uint32_t clut = 0;
    bool clutGiven = false;
    const tool_command cmd{
        "tim2h",
        "Writes the picture of a TIM file as pic.h in the current folder: its width, its height "
        "and one 15-bit colour word (red in bits 10-14) a pixel.",
        {
          {.names = "FILE.TIM", .value = &file, .help = "the TIM file"},
          {.names = "--clut",
             .value = &clut,
             .help = "palette N of a 4- or 8-bit picture (0 = the first)",
             .given = &clutGiven},
          }
    };
    int parsed = tool_parse(cmd, argc, argv);
    if (parsed >= 0)
        return parsed;

    if (!tool_start(file.empty() ? 1 : 2, "\n TIM2H V1.0\n\n", " Syntax: TIM2H.EXE file.TIM\n"))
        return TOOL_USAGE;
    const char* name = file.c_str();
    if (tool_readTIM(name) != LOAD_OK || !tool_exportable(name))
        return TOOL_FAILED;
    if (clutGiven) {
        if (clut >= tool_palettes()) {
            tool_fail(" : no palette " + std::to_string(clut) + " [" +
                          std::to_string(tool_palettes()) + " palettes]",
                      name);
            return TOOL_FAILED;
        }
        tool_use_palette(clut);
    }
    convert_tim();
    if (convertFailed) {
        std::printf(" : couldn't write pic.h\n");
        return TOOL_FAILED;
    }
    std::printf(" : pic.h written\n");
    return TOOL_OK;
}
