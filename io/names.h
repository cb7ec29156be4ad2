// File names as text output shows them: a name is the user's bytes, and a control byte in it
// must not reach the terminal as one (an Escape in a name can retitle the window). JSON output
// has its own escaping and keeps names as they are.
#pragma once
#include <string>

// name with every C0 control, DEL and C1 control (raw, or as UTF-8 U+0080-U+009F) written as
// \xNN; every other byte, valid UTF-8 included, as it is.
std::string io_shown_name(const std::string& name);
