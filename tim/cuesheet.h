// Cue sheets: which files a disc image is made of, and where each track lies in them.
#pragma once

#include "cdimage.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class CueMode : uint8_t { audio, mode1_2352, mode2_2352, mode2_2336, mode1_2048 };

constexpr uint64_t CUE_TO_END = UINT64_MAX; // the last track of a file runs to its end

struct CueTrack {
    unsigned number; // TRACK nn
    CueMode mode;
    uint32_t sector_bytes; // 2352, 2336 or 2048
    uint64_t begin;        // byte range in its file: from the track's first INDEX (00 where
    uint64_t end;          // it has one) to the next track's first INDEX, or CUE_TO_END
    uint64_t index1;       // byte offset of INDEX 01
    size_t line;           // of the TRACK line
};

struct CueFile {
    std::string name; // as the sheet writes it
    std::string path; // relative to the cue sheet's folder (backslashes taken as folders)
    bool binary;      // BINARY (or MOTOROLA); WAVE, AIFF, MP3, FLAC hold only audio
    size_t line;
    std::vector<CueTrack> tracks;
};

struct CueSheet {
    std::vector<CueFile> files;
};

struct CueResult {
    bool ok = false;
    CueSheet sheet;
    size_t line = 0;   // the line that did not parse (1-based)
    std::string error; // why, e.g. "unknown track mode MODE3/2352"
};

// Parses the text of a cue sheet; dir is the sheet's folder ("" for the current one). REM,
// CATALOG, FLAGS, PREGAP, POSTGAP, TITLE, PERFORMER, SONGWRITER, ISRC and CDTEXTFILE are read
// past. Stops at the first line that does not parse.
CueResult cue_parse(std::string_view text, std::string_view dir);

const char* cue_mode_name(CueMode m); // "MODE1/2352" ...
bool cue_is_data(CueMode m);
// The reader's format for a data track (plain for MODE1/2048).
CdFormat cue_format(CueMode m);
