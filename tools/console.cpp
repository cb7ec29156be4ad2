// The opt-in console of tim2png and tim2h: registered before main, started by tool_parse.
#include "console.h"

#include "options.h"
#include "pc/dos.h"

#include <cstdio>

namespace {

FILE* plainStdout;

void startConsole()
{
    tool_console(1);
}

struct registered {
    registered()
    {
        tool_console_start = startConsole;
    }
} registration;

} // namespace

void tool_console(int fd)
{
    if (plainStdout)
        dos_console_restore(plainStdout);
    plainStdout = dos_console(fd);
}
