// Files that are either written whole or not touched: the data goes to a temporary file beside
// the target, and only when every write, the error flag and the close succeeded is it renamed
// over the target. On any failure the temporary file is removed and the target is as it was.
#pragma once
#include <cstdio>
#include <functional>
#include <string>

enum safe_mode {
    SAFE_BINARY, // bytes as written
    SAFE_TEXT,   // a text-mode stream: each "\n" reaches the file as CR LF
};

// Writes path through fill, which gets the open stream and returns false when it failed.
// The new file gets the mode a plain create would give it. False when nothing was written.
bool safe_write_file(const std::string& path, const std::function<bool(FILE*)>& fill,
                     safe_mode mode = SAFE_BINARY);
