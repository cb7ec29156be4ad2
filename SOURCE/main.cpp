// QIVO's driver: banner, usage or open error, the header report, then the viewer.
// Exit status: 0 after a full run, 1 when the file cannot be opened, 2 for the usage text,
// 3 when the picture cannot be shown.
#include "qivo.h"

int main(int argc, char** argv)
{
    std::printf("\n QIVO V1.0\n\n");
    if (argc <= 1) {
        std::printf(" Syntax: QIVO.EXE file.TIM\n\n");
        std::printf(" WARNING! actually I'm using the 10Dh vesaMode. So, be sure to\n");
        std::printf(" have installed UNIVBE first!\n");
        return 2;
    }
    if (loadTIM(argv[1], 0) != LOAD_OK)
        return 1;
    view_tim();
    return viewFailed ? 3 : 0;
}
