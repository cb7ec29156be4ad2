// Files that are either written whole or not touched: the data goes to a temporary file beside
// the target, and only when every write, the error flag and the close succeeded is it renamed
// over the target. On any failure the temporary file is removed and the target is as it was.
#pragma once
#include <cstdio>
#include <functional>
#include <string>

// Opens the temporary file by name for writing, for a caller that wants a stream of its own
// kind (the viewer's text-mode stream, which writes each "\n" as CR LF); null on failure.
using safe_open_fn = FILE* (*)(const char* tmp_path);

// Writes path through fill, which gets the open stream and returns false when it failed.
// The stream is binary unless open is given. The path "-" is standard output (file descriptor
// 1, always binary, open is not used), written straight (a pipe cannot be replaced whole); the
// caller keeps "-" as a name after "--" by passing "./-". The new file gets the mode a plain
// create would give it. SIGINT, SIGTERM and SIGHUP during the write remove the temporary file,
// then act as they would have (by default: the process ends by the signal). False when
// nothing was written.
bool safe_write_file(const std::string& path, const std::function<bool(FILE*)>& fill,
                     safe_open_fn open = nullptr);

// The temporary's mkstemp template for path: ".STEM.XXXXXX" in path's folder, STEM the first
// 40 bytes of its name, so that it stays within the name limit whatever the target's length.
std::string safe_temp_template(const std::string& path);
