// The C start-up of the stand-in PC: before main runs, standard output becomes the text-mode
// console, as the DOS C library sets it up.
#include "dos.h"

namespace {
struct start {
    start()
    {
        dos_console(1);
    }
} started;
} // namespace
