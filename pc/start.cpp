// The C start-up of the stand-in PC: before main runs, standard output becomes the text-mode
// console, as the DOS C library sets it up. Linked by qivo alone; the tools' output ends its
// lines in LF (tim2png and tim2h start the console themselves, tools/console.h).
#include "dos.h"

namespace {
struct start {
    start()
    {
        dos_console(1);
    }
} started;
} // namespace
