// What the companion programs share: the banner, reading and reporting a TIM file as the viewer
// does, and the test that something can be exported.
#pragma once
#include <string>

// Exit statuses of the companion programs.
enum { TOOL_OK = 0, TOOL_NOTHING_WRITTEN = 1, TOOL_USAGE = 2 };

// Prints the banner, then the usage text when no file name was given; false in that case.
bool tool_start(int argc, const char* banner, const char* usage);

// Opens the file, prints the header report and decodes the pixels into TIMinfo; false (after
// the open error) when the file cannot be opened.
bool tool_readTIM(const char* name);

// True when TIMinfo holds a picture with pixels; otherwise prints why not.
bool tool_exportable(void);

// Writes the whole decoded picture to path as an 8-bit RGB PNG, palette pictures through their
// palette; false when nothing was written (an existing file is left as it was).
bool tool_savePNG(const std::string& path);
