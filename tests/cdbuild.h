// Disc images for tests, with real framing: sync, BCD address, subheaders, EDC and parity.
#pragma once

#include "tim/cdimage.h"

#include <cstdint>
#include <span>
#include <vector>

struct CdBuildSector {
    std::vector<uint8_t> raw; // 2352 bytes
    CdKind kind;
};

class CdBuilder {
  public:
    explicit CdBuilder(int32_t first_lba = 0) : lba_(first_lba)
    {
    }
    // User data as sectors of a kind (mode1, mode2_form1: 2048 bytes a sector; mode2_form2:
    // 2324), the last one padded with zeros. Returns the index of the first sector added.
    size_t add(CdKind kind, std::span<const uint8_t> user);
    // n sectors of a kind filled with one byte (Form 2 filler as XA audio would be), or Mode 0.
    size_t fill(CdKind kind, size_t n, uint8_t byte);

    size_t size() const
    {
        return sectors_.size();
    }
    std::vector<CdBuildSector>& sectors()
    {
        return sectors_;
    }
    // The image: 2352 bytes a sector, 2448 (plus a subchannel pattern whose first 12 bytes are
    // FFh), or 2336 (from the subheader on). Plain: the user bytes only.
    std::vector<uint8_t> image(CdFormat f) const;
    // The stream a reader should give: the user bytes of the Mode 1 and Form 1 sectors.
    std::vector<uint8_t> stream() const;
    // File offset of sector i's first byte in image(f).
    static uint64_t sector_offset(CdFormat f, size_t i);

  private:
    int32_t lba_;
    std::vector<CdBuildSector> sectors_;
};

// One raw sector with the layout of its kind, correct EDC and parity; submode's other bits
// (data, audio, EOF ...) as given, the form bit set from the kind.
std::vector<uint8_t> cd_build_sector(CdKind kind, int32_t lba, std::span<const uint8_t> user,
                                     uint8_t submode = CD_SUBMODE_DATA, uint8_t file = 1,
                                     uint8_t channel = 0);

// Patterned bytes (i * 7 + seed), so a shifted or spliced stream shows.
std::vector<uint8_t> cd_pattern(size_t n, uint8_t seed = 0);

// A reader over an image that gives at most `step` bytes a call (1..7 when step is 0, in a fixed
// cycle), as a slow pipe does.
CdReader::ReadFn cd_trickle(const std::vector<uint8_t>& img, size_t step = 0);

// Everything a reader gives, joined.
std::vector<uint8_t> cd_read_all(CdReader& r, size_t chunk = 100000);

enum class CdLayout { mode1, form1_form2 };

// The image of a stream: Mode 1 sectors, or Form 1 sectors with a Form 2 sector after every
// second one (XA audio between the data, as games interleave it); plain: the stream itself.
std::vector<uint8_t> cd_build_image(const std::vector<uint8_t>& stream, CdLayout l, CdFormat f);

// A few bytes of an MPEG-1 system stream: enough for vcdimager to take it as a video track
// (the Video CD images whose Form 1 sectors check our EDC and parity).
std::vector<uint8_t> cd_tiny_mpeg();
