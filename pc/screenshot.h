// The screen as a PNG file, taken by the keyboard when QIVO_SCREENSHOT names one.
#pragma once
#include "monitor/monitor.h"

// Writes the frame as an 8-bit RGB PNG; false on any failure, an existing file left as it was.
bool mon_screenshot_png(const char* path, const mon_frame* frame);
