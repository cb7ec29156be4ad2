// QIVO's driver: banner, usage or open error, the header report, then the viewer.
// Exit status: 0 after a full run (or -h, -V), 1 when the file cannot be opened, 2 for the
// usage text, 3 when the picture cannot be shown, 4 when it was shown but the screenshot
// QIVO_SCREENSHOT asked for was not written.
#include "../pc/kbd.h"
#include "qivo.h"

#include <cstring>

namespace {

bool is(const char* arg, const char* s, const char* l)
{
    return std::strcmp(arg, s) == 0 || std::strcmp(arg, l) == 0;
}

void help(void)
{
    std::printf("\n QIVO V1.0\n\n");
    std::printf(" Syntax: qivo FILE.TIM     show the picture until a key is pressed\n");
    std::printf("         qivo -h, --help   this text\n");
    std::printf("         qivo -V, --version\n\n");
    std::printf(" The platform's settings, from the environment:\n");
    std::printf("   QIVO_DISPLAY=auto|window|terminal|none   where the screen is shown\n");
    std::printf("   QIVO_TERMINAL=auto|kitty|sixel|blocks    the terminal's picture protocol\n");
    std::printf("   QIVO_SCREENSHOT=FILE.png                 the screen as a PNG at the key\n\n");
    std::printf(" Exit status: 0 shown, 1 file not opened, 2 usage, 3 picture not shown,\n");
    std::printf(" 4 shown but the screenshot not written.\n");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && is(argv[1], "-h", "--help")) {
        help();
        return 0;
    }
    if (argc == 2 && is(argv[1], "-V", "--version")) {
        std::printf("qivo 1.0\n");
        return 0;
    }
    std::printf("\n QIVO V1.0\n\n");
    if (argc <= 1) {
        std::printf(" Syntax: QIVO.EXE file.TIM\n\n");
        std::printf(" WARNING! actually I'm using the 10Dh vesaMode. So, be sure to\n");
        std::printf(" have installed UNIVBE first!\n");
        return 2;
    }
    if (loadTIM(argv[1], 0) != LOAD_OK)
        return 1;
    kbd_screenshot_keep(argv[1]);
    view_tim();
    if (viewFailed)
        return 3;
    const char* why = nullptr;
    if (const char* shot = kbd_screenshot_failed(&why)) {
        std::fflush(stdout);
        std::fprintf(stderr, "qivo: %s: screenshot not written: %s\n", shownNAME(shot).c_str(),
                     why);
        return 4;
    }
    return 0;
}
