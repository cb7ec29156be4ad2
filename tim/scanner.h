// Finding TIMs inside other files: the header check that decides what counts as a TIM, a
// scanner fed a stream of bytes in pieces (memory bounded by its window, not by the stream),
// and the scan of a disc image read through tim/cdimage.h (framing found anywhere, damaged
// sectors passed), each find placed in the image by its file offset and sector.
#pragma once
#include "cdimage.h"
#include "record.h"

#include <cstddef>
#include <cstdint>
#include <functional>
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
// The same check, also saying when avail was too short to decide: *need is then the bytes it
// needs (0 when the verdict stands whatever follows).
scan_verdict scan_check(const uint8_t* p, size_t avail, bool lenient, uint64_t* need);
constexpr uint64_t SCAN_MAX_TIM_BYTES = 8 + 2 * (12 + 0x0E + 2 * uint64_t{TIM_VRAM_W} * TIM_VRAM_H);

// The search for where a TIM can begin (the ID 10h, then version 0): the first such i in
// [from, to), or to; p[to] must be readable when to > from. It looks at 16, 128 or 128 places
// a step by the processor's vector unit; SCAN_WIDEST takes the widest the processor has (what
// the scanner uses). A width the processor lacks must not be asked for (see
// scan_width_supported).
enum scan_width { SCAN_SSE2, SCAN_AVX2, SCAN_AVX512, SCAN_WIDEST };
bool scan_width_supported(scan_width w);
size_t scan_next_candidate(const uint8_t* p, size_t from, size_t to, scan_width w);

// A TIM found: where it begins in the stream scanned, its record (size: the bytes of it the
// stream holds), and those bytes, valid during the callback only. scan_image fills in where it
// lies in the image.
struct scan_find {
    uint64_t stream_off = 0;
    uint64_t offset = 0;            // file offset of its first byte
    uint64_t sector = CD_NO_SECTOR; // sector holding that byte; CD_NO_SECTOR in plain bytes
    bool damaged = false;           // it runs through a damaged sector (then also the problem)
    tim_record rec;
    const uint8_t* bytes = nullptr;
    size_t len = 0;
};

// Scans the stream where its pieces lie: a piece is looked at in place, and only its tail from a
// TIM that may run on into the next piece (or whose header does) is copied into a window that
// waits for more. A find is always whole in memory when it is reported.
class tim_scanner {
  public:
    using find_fn = std::function<void(const scan_find&)>;
    tim_scanner(bool lenient, find_fn found);
    // The next len bytes of the stream, valid during the call only.
    void feed(const uint8_t* data, size_t len);
    // The stream has ended: the rest is scanned.
    void finish();
    uint64_t found() const
    {
        return found_;
    }
    // Stream position of the oldest byte still held: nothing before it is reported any more.
    uint64_t held_from() const
    {
        return start_;
    }

  private:
    // Checks p[from, n) at stream position pos of p[0]; the index of the first place that needs
    // bytes past n (n when none does). With final, every place is decided with what there is.
    size_t run(const uint8_t* p, size_t from, size_t n, uint64_t pos, bool final);

    bool lenient_;
    find_fn found_fn_;
    std::vector<uint8_t> buf_; // the window
    size_t have_ = 0;          // bytes in it
    uint64_t start_ = 0;       // stream position of buf_[0], or of the next byte when empty
    uint64_t skip_to_ = 0;     // the next stream position to check (past the last find)
    uint64_t found_ = 0;
};

// Called now and then with the image bytes read so far and the TIMs found.
using scan_progress_fn = std::function<void(uint64_t bytes, uint64_t found)>;

// Scans every byte the reader gives. Each find gets its file offset, sector and damage from the
// reader's map (a TIM through a damaged sector, or joining plain bytes to sectors, gets the
// problem damaged-sector). The map is released as the scan moves on, so memory stays bounded.
// False on a read error (reader.failed()). piece, when given, sees each piece of the stream
// before the scanner does (a find's pieces have all been seen when it is reported).
using scan_piece_fn = std::function<void(const uint8_t* data, const CdSpan& span)>;
bool scan_image(CdReader& reader, bool lenient, const tim_scanner::find_fn& found,
                const scan_progress_fn& progress = nullptr, const scan_piece_fn& piece = nullptr);

// The finds in an image held in memory (tests, the fuzz target), read as a file would be.
struct scan_hit {
    uint64_t offset;
    uint64_t sector;
    uint64_t stream_off;
    bool damaged;
    tim_record rec;
    std::vector<uint8_t> bytes;
};
std::vector<scan_hit> scan_bytes(const uint8_t* data, size_t len, bool lenient,
                                 CdStats* stats = nullptr, CdReaderOptions opt = {});
