// Built when there is no window monitor: a window never opens.
#include "window.h"

const monitor* mon_window_open(void)
{
    return nullptr;
}
