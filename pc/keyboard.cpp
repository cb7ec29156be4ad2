// The keyboard behind getch. While the card is in a graphics mode the monitor shows the frame
// until the key comes; QIVO_SCREENSHOT=FILE.png photographs that frame first. The keyboard
// decides whether the file may be replaced and keeps what became of the picture; it never
// prints, the program says it.
#include "chips.h"
#include "screenshot.h"

#include "io/pngwrite.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

struct file_id {
    dev_t dev;
    ino_t ino;
};
std::vector<file_id> kept; // the program's inputs
bool shot_failed;
std::string shot_path;
std::string shot_why;

bool is_png(const char* path)
{
    FILE* f = std::fopen(path, "rb");
    if (!f)
        return false;
    uint8_t head[sizeof PNG_SIGNATURE];
    bool png = png_signed(head, std::fread(head, 1, sizeof head, f));
    std::fclose(f);
    return png;
}

// Null when the screenshot may go to path: nothing there, or a PNG that is not an input.
const char* refusal(const char* path)
{
    struct stat st;
    if (stat(path, &st) != 0)
        return nullptr; // nothing there, or the write itself says why
    for (const file_id& k : kept)
        if (k.dev == st.st_dev && k.ino == st.st_ino)
            return "it is the TIM shown";
    if (S_ISDIR(st.st_mode))
        return std::strerror(EISDIR);
    if (!S_ISREG(st.st_mode) || !is_png(path))
        return "an existing file that is not a PNG";
    return nullptr;
}

void kbd_screenshot(const mon_frame* frame)
{
    const char* path = std::getenv("QIVO_SCREENSHOT");
    if (!path || !*path)
        return;
    const char* why = refusal(path);
    if (!why) {
        errno = 0;
        if (mon_screenshot_png(path, frame)) {
            shot_failed = false;
            return;
        }
        why = errno ? std::strerror(errno) : "the write failed";
    }
    shot_failed = true;
    shot_path = path;
    shot_why = why;
}

} // namespace

void kbd_reset(machine_state&)
{
    kept.clear();
    shot_failed = false;
    shot_path.clear();
    shot_why.clear();
}

void kbd_keep(const char* path)
{
    struct stat st;
    if (path && stat(path, &st) == 0)
        kept.push_back({st.st_dev, st.st_ino});
}

const char* kbd_failed(const char** why)
{
    if (!shot_failed)
        return nullptr;
    if (why)
        *why = shot_why.c_str();
    return shot_path.c_str();
}

int kbd_getch(void)
{
    const monitor* m = board_monitor();
    if (vbe_graphics()) {
        mon_frame frame = vbe_frame();
        kbd_screenshot(&frame);
        return m->wait_key ? m->wait_key(&frame) : 0;
    }
    return m->text_key ? m->text_key() : 0;
}
