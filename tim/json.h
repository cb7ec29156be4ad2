// The record as JSON Lines, the one place the tools' JSON is written: each function returns one
// line without its line end. Names that are not UTF-8 are kept readable (U+FFFD) in "file",
// and given exactly in "file_hex" (their bytes in hex), which follows "file" then.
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
