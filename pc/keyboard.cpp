// The keyboard behind getch. While the card is in a graphics mode the monitor shows the frame
// until the key comes; QIVO_SCREENSHOT=FILE.png photographs that frame first.
#include "chips.h"
#include "conio.h"
#include "machine.h"
#include "screenshot.h"

#include <cstdlib>

namespace {

void kbd_screenshot(const mon_frame* frame)
{
    const char* path = std::getenv("QIVO_SCREENSHOT");
    if (path && *path)
        mon_screenshot_png(path, frame);
}

} // namespace

int getch(void)
{
    machine();
    const monitor* m = machine_monitor();
    if (vbe_in_graphics()) {
        mon_frame frame = vbe_frame();
        kbd_screenshot(&frame);
        return m->wait_key ? m->wait_key(&frame) : 0;
    }
    return m->text_key ? m->text_key() : 0;
}
