// Putting TIMs back where the scanner found them: the TIM at a file offset is read through the
// image's user data exactly as the scanner reads it, compared with its replacement (same header
// words, so the same length), and the new bytes are written into the user data of the sectors it
// spans, each touched sector getting its EDC and P/Q parity again. Header, subheader, Form 2 and
// subchannel bytes are never written. Over an image in memory (a mapping).
#pragma once
#include "cdimage.h"

#include <cstdint>
#include <string>
#include <vector>

// What may differ between the TIM in the image and its replacement: nothing in the header
// words, or (allow_header) the VRAM positions and flag bits 4-31.
// "" when old may be replaced by neu, else one line saying what differs ("flag 0x00000009
// here, 0x00000008 in the new TIM").
std::string tim_layout_diff(const uint8_t* old, size_t old_len, const uint8_t* neu, size_t new_len,
                            bool allow_header);

struct patch_options {
    bool allow_header = false; // other positions and flag bits of the same length
    bool fix_edc = false;      // a touched sector whose EDC was wrong before is mended
};

struct patch_request {
    uint64_t offset = 0;      // of the TIM's first byte in the image, as the scanner says it
    std::vector<uint8_t> tim; // the new TIM, whole
};

enum class patch_status : uint8_t { patched, unchanged, refused };

struct patch_result {
    patch_status status = patch_status::refused;
    std::string why;               // refused: one line
    std::vector<uint8_t> old_tim;  // what the image holds there (as many bytes as it has)
    std::vector<CdSpan> spans;     // where the TIM's bytes lie, per sector
    std::vector<uint64_t> sectors; // sector indices touched (none in a plain image)
    uint64_t bytes_changed = 0;    // TIM bytes that differ
    uint64_t edc_mended = 0;       // touched sectors whose EDC was wrong before (--fix-edc)
};

// One write into the image: a whole sector as the image stores it (2352 bytes of a 2352 or
// 2448 sector, 2336 of a 2336 one), or a run of plain bytes.
struct patch_write {
    uint64_t file_off;
    std::vector<uint8_t> bytes;
};

struct patch_plan {
    CdStats stats;
    std::vector<patch_result> results; // one per request, in the requests' order
    std::vector<patch_write> writes;   // in file order, no two overlapping
};

// The TIM that starts at each offset, as the scanner reads it through the user data: its
// bytes to the end its header gives (fewer when the image ends first); empty where the offset
// is not a user byte or no TIM starts there. One pass over the image.
std::vector<std::vector<uint8_t>> patch_read_tims(const uint8_t* image, size_t size,
                                                  const std::vector<uint64_t>& offsets);

// Places every request, checks it and builds the sectors to write. A request is refused when
// its offset is not a user byte or the image ends within it, when no TIM starts there (by the
// scanner's check, lenient included), when it runs through a damaged sector, when the layouts
// differ, when it overlaps an earlier request, or when a touched sector's EDC was wrong and
// fix_edc is not given.
patch_plan patch_prepare(const uint8_t* image, size_t size, const std::vector<patch_request>& reqs,
                         const patch_options& opt);

// True when the sector the image stores at file_off (its format's stride) has the EDC and
// parity of its kind (Mode 2 Form 1: parity over a zero header).
bool patch_sector_sound(const uint8_t* image, size_t size, CdFormat f, uint64_t file_off,
                        CdKind kind);

// Reads the patched image back as the scanner reads it: the same framing, every patched TIM
// equal to its request in the same spans, every touched sector sound. "" when all holds, else
// one line saying what does not.
std::string patch_verify(const uint8_t* image, size_t size, const std::vector<patch_request>& reqs,
                         const patch_plan& plan);
