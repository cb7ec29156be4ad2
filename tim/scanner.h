// Finding TIMs inside other files: the header check that decides what counts as a TIM, a
// scanner fed a stream of bytes in pieces (memory bounded by its window, not by the stream),
// and the reading of raw 2352-byte CD sectors into that stream.
#pragma once
#include "cdsector.h"
#include "record.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

enum scan_verdict {
    SCAN_NO,      // not a TIM
    SCAN_STRICT,  // a TIM by the strict check
    SCAN_LENIENT, // a TIM only by the lenient one
};

// Every header word, the pixel block's included, must lie inside avail bytes; the pixel data
// may be cut short. Blocks stay inside the 1024 x 512 VRAM, so no TIM that passes is longer
// than SCAN_MAX_TIM_BYTES.
scan_verdict scan_accept(const uint8_t* p, size_t avail, bool lenient);
constexpr uint64_t SCAN_MAX_TIM_BYTES = 8 + 2 * (12 + 0x0E + 2 * uint64_t{TIM_VRAM_W} * TIM_VRAM_H);

// A TIM found: its first byte's offset in the file, its record (size: the bytes of it the
// stream holds), and those bytes, valid during the callback only.
struct scan_find {
    uint64_t offset = 0;
    tim_record rec;
    const uint8_t* bytes = nullptr;
    size_t len = 0;
};

class tim_scanner {
  public:
    using find_fn = std::function<void(const scan_find&)>;
    tim_scanner(bool lenient, find_fn found);
    // Appends len bytes of the stream; they sit in the file from file_offset on.
    void feed(const uint8_t* data, size_t len, uint64_t file_offset);
    // The stream has ended: the rest is scanned.
    void finish();
    uint64_t found() const
    {
        return found_;
    }

  private:
    struct segment {
        uint64_t pos, file_offset; // stream position of the first byte, and its place in the file
    };
    void scan(bool final);
    uint64_t fileOffset(uint64_t pos) const;

    bool lenient_;
    find_fn found_fn_;
    std::vector<uint8_t> buf_;
    size_t have_ = 0;    // bytes in buf_
    uint64_t start_ = 0; // stream position of buf_[0]
    uint64_t next_ = 0;  // the next stream position to check
    std::vector<segment> segs_;
    uint64_t found_ = 0;
};

// The raw sector layout: every sector is 2352 bytes and starts with the sync pattern.
constexpr size_t CD_SECTOR_BYTES = 2352;
bool scan_is_sync(const uint8_t* p);

// What one scan of a file read.
struct scan_stats {
    bool raw = false;       // read as raw sectors (from the start of the file)
    uint64_t bytes = 0;     // bytes read from the file
    uint64_t skipped = 0;   // sectors left out: Mode 2 Form 2, or no user data
    bool sync_lost = false; // a sector without sync ended the sector-aware reading
};

// Reads up to len bytes from the current position; 0 at the end, -1 on an error.
using scan_read_fn = std::function<long(uint8_t* dst, size_t len)>;
// Called after each piece read, with the bytes read so far.
using scan_progress_fn = std::function<void(uint64_t bytes, uint64_t found)>;

// Reads the whole file front to back through read and scans it: a file that starts with the
// sync pattern as raw 2352-byte sectors, anything else as plain bytes. False on a read error.
// stats is filled in as the reading goes (a find's callback may look at it).
bool scan_stream(const scan_read_fn& read, tim_scanner& scanner, scan_stats* stats,
                 const scan_progress_fn& progress = nullptr);

// The finds in bytes held in memory (tests, the fuzz target): records and offsets.
struct scan_hit {
    uint64_t offset;
    tim_record rec;
    std::vector<uint8_t> bytes;
};
std::vector<scan_hit> scan_bytes(const uint8_t* data, size_t len, bool lenient,
                                 scan_stats* stats = nullptr);
