// The opt-in console of tim2png and tim2h, started by the tool once its command line is
// accepted.
#include "console.h"

#include "pc/dos.h"

void tool_console(int fd)
{
    dos_console(fd);
}
