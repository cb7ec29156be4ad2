// The TIMs of a file read as timscan reads it: a cue sheet's data tracks at their offsets, or
// any file, disc image or pipe through tim/cdimage (framing found anywhere). Each find comes
// with its place: the file holding it, the offset of its first byte and its sector there.
#pragma once
#include "tim/scanner.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct image_place {
    std::string file; // the image, or the file a cue sheet names
    uint64_t offset = 0;
    std::optional<uint64_t> sector;
    std::optional<unsigned> track;
};

// A problem: the file it concerns and why, one line.
using image_errors = std::vector<std::pair<std::string, std::string>>;

using image_find_fn = std::function<void(const image_place& at, const scan_find& f)>;

// Scans name (a cue sheet when it ends in .cue; "-" is standard input). Problems are appended
// to errors; false when any came up (the rest is still scanned).
bool image_scan(const std::string& name, bool lenient, const image_find_fn& found,
                image_errors& errors);
