// The keyboard's screenshot as the program sees it: QIVO_SCREENSHOT=FILE.png is the platform's
// setting, the keyboard takes the picture at the key and keeps what became of it; saying so is
// the program's part.
#pragma once

// Names a file the screenshot must never replace (the program's input); the same file is
// known by device and inode, whatever the name.
void kbd_screenshot_keep(const char* path);

// The file the last screenshot could not be written to, with why in *why (an errno text or a
// refusal); null when none was asked for or it was written.
const char* kbd_screenshot_failed(const char** why);
