// The record as JSON Lines, the one place the tools' JSON is written: each function returns one
// line without its line end. Names that are not UTF-8 are kept readable (U+FFFD).
#pragma once
#include "record.h"

#include <cstdint>
#include <optional>
#include <string>

// The keys of timinfo --json, in order, with "file" first.
std::string tim_json(const std::string& file, const tim_record& r);
// A TIM found inside a file: the record's keys plus "offset" (of its first byte in the file)
// and "sector" (the 2352-byte sector holding that byte, null in a plain file).
std::string tim_json_found(const std::string& file, const tim_record& r, uint64_t offset,
                           std::optional<uint64_t> sector);
// The object for a file that cannot be described: {"file", "error"}.
std::string tim_json_error(const std::string& file, const std::string& error);

// timscan's records, each naming what it is first ("record": "tim", "summary" or "error").
// A find: "record", the keys of tim_json_found, "track" (a cue sheet's track, else left out),
// "damaged" and "extracted" (the path written, or null).
struct tim_json_scan_place {
    uint64_t offset = 0;
    std::optional<uint64_t> sector;
    std::optional<unsigned> track;
    bool damaged = false;
    std::optional<std::string> extracted;
};
std::string tim_json_scan_tim(const std::string& file, const tim_record& r,
                              const tim_json_scan_place& at);
// How one file (or one track of a cue sheet) was read: "file", "track" (cue sheets only),
// "format" ("plain", "2352", "2448", "2336"), "sectors", "form2" (left out), "damaged", "tims"
// and "bytes" (read from the file).
struct tim_json_scan_summary {
    std::optional<unsigned> track;
    std::string format;
    uint64_t sectors = 0, form2 = 0, damaged = 0, tims = 0, bytes = 0;
};
std::string tim_json_scan_summary_line(const std::string& file, const tim_json_scan_summary& s);
// A file, or a line of a cue sheet, that could not be read: "record", "file", "error".
std::string tim_json_scan_error(const std::string& file, const std::string& error);
