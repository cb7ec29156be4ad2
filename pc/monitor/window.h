// The window monitor (SDL2). Built only when SDL2 is found; otherwise the stub says no.
#pragma once
#include "monitor.h"

// The window monitor when SDL's video can start (a display server can be reached), else null.
const monitor* mon_window_open(void);
