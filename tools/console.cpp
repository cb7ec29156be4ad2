// The opt-in console of tim2png and tim2h: registered before main, started by tool_parse.
#include "console.h"

#include "options.h"
#include "pc/dos.h"

#include <cstdio>

namespace {

FILE* plain_stdout;

void start_console()
{
    tool_console(1);
}

struct registered {
    registered()
    {
        tool_console_start = start_console;
    }
} registration;

} // namespace

void tool_console(int fd)
{
    if (plain_stdout)
        dos_console_restore(plain_stdout);
    plain_stdout = dos_console(fd);
}
