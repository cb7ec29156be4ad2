// The TIMs of a file read as timscan reads it: a cue sheet's data tracks at their offsets, or
// any file, disc image or pipe through tim/cdimage (framing found anywhere). Each find comes
// with its place: the file holding it, the offset of its first byte and its sector there, and
// the file of the disc's ISO 9660 tree that holds it, said as timscan says it.
#pragma once
#include "tim/iso9660.h"
#include "tim/json.h"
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
    iso_find_place disc; // the disc file holding its first byte (file null for none)
    bool volume = false; // the image has an ISO 9660 volume (a find in none says so)
};

// A problem: the file it concerns and why, one line.
using image_errors = std::vector<std::pair<std::string, std::string>>;

using image_find_fn = std::function<void(const image_place& at, const scan_find& f)>;

// Scans name (a cue sheet when it ends in .cue; "-" is standard input). Problems are appended
// to errors; false when any came up (the rest is still scanned). What of a disc's tree could
// not be read goes to notes: the scan itself ran.
bool image_scan(const std::string& name, bool lenient, const image_find_fn& found,
                image_errors& errors, image_errors& notes);

// A find's disc file as the tools name it (timscan, timvram --match), so both say it alike.
// The disc's tree read before a scan from a file that can be read again: the len bytes from
// begin of fd, through a reader of the scan's options.
std::optional<iso_volume> image_disc_tree(int fd, uint64_t begin, uint64_t len,
                                          const CdReaderOptions& opt);
// In a line: ", /DATA/TEX.BIN at 0x00001388", ", in no disc file" when the image has a volume
// (volume) but no file of it holds the find, "" without one.
std::string image_disc_words(const iso_find_place& d, bool volume);
// In a record: "disc_file" {"path", "offset", "lba"}, nullopt for none.
std::optional<tim_json_disc_file> image_disc_json(const iso_find_place& d);
// The problem the place adds to the find's own: crosses-file when it runs past its file's end.
uint32_t image_disc_problems(const iso_find_place& d);
