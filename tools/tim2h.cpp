// tim2h FILE.TIM: reads and reports a TIM file as the viewer does, then writes its picture as
// "pic.h" in the current folder. Exit status: 0 written, 1 nothing written, 2 usage text.
#include "timtool.h"

#include "qivo.h"

int main(int argc, char** argv)
{
    if (!tool_start(argc, "\n TIM2H V1.0\n\n", " Syntax: TIM2H.EXE file.TIM\n"))
        return TOOL_USAGE;
    if (!tool_readTIM(argv[1]) || !tool_exportable())
        return TOOL_NOTHING_WRITTEN;
    switch (TIMinfo.pmode) {
    case 0: convert_4bit(); break;
    case 1: convert_8bit(); break;
    default: convert_15bit(); break;
    }
    if (convertFailed) {
        std::printf(" : couldn't write pic.h\n");
        return TOOL_NOTHING_WRITTEN;
    }
    std::printf(" : pic.h written\n");
    return TOOL_OK;
}
