// Save states written from the layouts of each emulator, around a VRAM (1 MiB) and a RAM
// (2 MiB) the caller gives, for the readers' tests and the fuzz seeds. Sizes may be wrong on
// purpose: each writer takes the bytes as they are.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

using bytes_t = std::vector<uint8_t>;

bytes_t gzip_of(const bytes_t& raw);
bytes_t zlib_of(const bytes_t& raw);
// "#RZIPv" 01 "#", chunk size, total, then each chunk's u32 length and zlib stream.
bytes_t rzip_of(const bytes_t& raw, uint32_t chunk = 128u << 10);
// "RASTATE" 01: ACHV and RPLY blocks, then "MEM " with raw, then "END ".
bytes_t rastate_of(const bytes_t& raw);

// A 216-byte header and its data (method 0 none, 1 zlib, 2 zstd, 3 xz), the marker "Bus" with
// the RAM, then "GPU-VRAM" with the VRAM.
bytes_t state_duckstation(const bytes_t& vram, const bytes_t& ram, unsigned method);
// gzip of the protobuf message: 1 info, 3.1 the RAM in an 8 MiB buffer, 5.3 the VRAM.
bytes_t state_redux(const bytes_t& vram, const bytes_t& ram, uint32_t version = 4,
                    size_t ram_buffer = 8u << 20);
// The uncompressed pcsxr 1.9.94 layout (4,395,011 bytes); gzip it for a file.
bytes_t state_pcsxr_raw(const bytes_t& vram, const bytes_t& ram);
// gzip of "ePSXe" and its sections (CPU, MEM with the RAM, GPU ending in the VRAM), zero bytes
// between two of them.
bytes_t state_epsxe_raw(const bytes_t& vram, const bytes_t& ram);
// "MDFNSVST", a preview of w x h, an optional BIOS_HASH section, MAIN and GPU; big: the flag
// set and the VRAM's words stored big-endian.
bytes_t state_mednafen_raw(const bytes_t& vram, const bytes_t& ram, bool big = false,
                           uint32_t preview_w = 0, uint32_t preview_h = 0, bool bios_hash = true);
// "NO$PSX SNAPSHOT", chunks MRAM, BIOS and VRAM (its data at 0x289070).
bytes_t state_nocash(const bytes_t& vram, const bytes_t& ram);

// Little-endian stores into a buffer.
void state_put32(bytes_t& b, size_t at, uint32_t v);
void state_append32(bytes_t& b, uint32_t v);
void state_append(bytes_t& b, const std::string& s);
void state_append(bytes_t& b, const bytes_t& s);
