// The record as JSON Lines, the one place the tools' JSON is written: each function returns one
// line without its line end. Names that are not UTF-8 are kept readable (U+FFFD) in "file",
// and given exactly in "file_hex" (their bytes in hex), which follows "file" then.
#pragma once
#include "record.h"
#include "vram.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The keys of timinfo --json, in order, with "file" first.
std::string tim_json(const std::string& file, const tim_record& r);
// A TIM found inside a file: the record's keys plus "offset" (of its first byte in the file)
// and "sector" (the 2352-byte sector holding that byte, null in a plain file).
std::string tim_json_found(const std::string& file, const tim_record& r, uint64_t offset,
                           std::optional<uint64_t> sector);
// The object for a file that cannot be described: {"file", "error"}.
std::string tim_json_error(const std::string& file, const std::string& error);

// timvram --json: each record says what it is in "record" ("file", "summary" or "error"). A
// file's record names the other files of its overlaps and shared CLUTs by names[with]; bpp is
// 4, 8, 16 or 24 (null for modes 4-7); words_missing counts the words its blocks lack.
std::string vram_json_file(const std::string& file, const vram_tim& t, const vram_file_check& c,
                           const std::vector<std::string>& names, uint64_t words_missing);
std::string vram_json_summary(size_t files, const vram_report& r);
std::string vram_json_error(const std::string& file, const std::string& error);
