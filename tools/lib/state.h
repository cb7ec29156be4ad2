// Emulator save states: the console's VRAM (1024 x 512 little-endian words, row by row) and
// main RAM (2 MiB) out of the states of DuckStation, PCSX-Redux, pcsxr, ePSXe, Mednafen and
// Beetle PSX (gzip, RZIP, RASTATE) and no$psx. Recognised by their content alone, each checked
// by its markers before anything is taken; decompressed through zlib, libzstd and liblzma, never
// past STATE_MAX_INFLATE. Pure functions over the caller's bytes; nothing kept between calls.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr size_t STATE_VRAM_BYTES = 1024 * 512 * 2;
constexpr size_t STATE_RAM_BYTES = 2u << 20;
// No state or container inflates past this; a stream that would is refused.
constexpr size_t STATE_MAX_INFLATE = 32u << 20;
// A state file larger than this is not one (the largest inflate to well under it).
constexpr uint64_t STATE_MAX_FILE_BYTES = 64u << 20;

enum class state_part : uint8_t { vram, ram };

enum class state_status : uint8_t {
    not_a_state, // no container or state signature: the bytes are something else
    bad,         // a signature found, a check failed: why says what was expected
    ok,
};

struct state_result {
    state_status status = state_status::not_a_state;
    // True once an emulator's own markers were seen (not only a compressed container).
    bool recognised = false;
    std::string emulator; // "DuckStation", "PCSX-Redux", "pcsxr", "ePSXe", "Mednafen", "no$psx"
    std::string why;      // one line, with bad and not_a_state
    std::vector<uint8_t> bytes; // the part: STATE_VRAM_BYTES or STATE_RAM_BYTES
};

// True when the first bytes carry the signature of a state or of a container one may be in
// (gzip, RZIP, RASTATE): the caller then reads the whole file for state_read.
bool state_signature(const uint8_t* p, size_t n);

// The part a state holds. A big-endian Mednafen state's VRAM words come back little-endian.
state_result state_read(const uint8_t* p, size_t n, state_part part);
