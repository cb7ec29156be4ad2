// The monitors built into the stand-in, for the selection in select.cpp.
#pragma once
#include "monitor.h"

extern const monitor mon_none;
extern const monitor mon_terminal;
// What is left when a window was asked for and none can open: no graphics mode can be shown,
// keys come as with mon_none.
extern const monitor mon_dark;
