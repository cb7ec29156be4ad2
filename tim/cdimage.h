// A disc image as it really comes, read as the stream of its sectors' user data: the framing
// (2352, 2448 or 2336 bytes a sector) found wherever it begins, damaged sectors counted and
// passed, Form 2 and empty sectors left out. Over any read function (pipes included: no size,
// no seeking) or over an image in memory.
//
// How an image is read:
// - Leading zero bytes are skipped whatever follows. After them the first sync pattern is
//   looked for in the next CD_FRAMING_WINDOW bytes; it counts when its mode byte is 0, 1 or 2
//   and a second sync follows at a whole number (1-8) of 2352- or 2448-byte strides (the
//   first such stride decides), or the image ends within the sector.
// - Bytes before that first sync: all zero (a pregap) -> skipped; shorter than a sector and not
//   all zero (an image cut mid-sector) -> the tail of a sector laid out as the first one, its
//   user bytes given as one damaged sector; a sector or more of other bytes (a header some
//   tool put in front) -> given as plain bytes, and a range that runs from them into the
//   sectors counts as damaged, since nothing joins the two.
// - Without a sync: 2336-byte Mode 2 sectors when each of the first sectors (up to 16, at
//   least 2, not all of them zero) begins with its 4 subheader bytes written twice; else the
//   whole file is plain bytes, the stream equal to the file.
// - In the sectors: a sector whose sync is missing or damaged, or whose header does not read,
//   is damaged: its user bytes are taken by its header where that still reads, else as the
//   last good sector's layout (Mode 1 at 16, Mode 2 Form 1 at 24), and the next sync is looked
//   for within one stride, so framing that slips is found again (the bytes before that sync
//   are one short damaged sector). A sector with its sync whose next sync comes early (bytes
//   lost inside it) ends there and is damaged too, as is a sector cut by the end of the file.
//   Such a sector's user bytes are its bytes from the user offset on, at most 2048: in a
//   damaged sector they are only where the data would be. Form 2 sectors are left out whether
//   damaged or not, and counted in form2.
#pragma once

#include "cdsector.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

enum class CdFormat : uint8_t { plain, raw2352, raw2448, mode2_2336 };

// "plain", "2352", "2448", "2336": the names the tools print.
const char* cd_format_name(CdFormat f);
// The bytes of one sector in the image (0 for plain).
size_t cd_format_stride(CdFormat f);

// Leading bytes searched for the first sync, after any zeros.
constexpr size_t CD_FRAMING_WINDOW = 64 * 1024;
constexpr uint64_t CD_NO_SECTOR = UINT64_MAX;

struct CdStats {
    CdFormat format = CdFormat::plain;
    uint64_t sectors = 0;      // sectors framed, of every kind (the cut leading tail included)
    uint64_t form2 = 0;        // Form 2 sectors left out
    uint64_t empty = 0;        // Mode 0 sectors left out
    uint64_t damaged = 0;      // sectors counted damaged
    uint64_t edc_bad = 0;      // of those, sectors whose EDC did not match (with check_edc)
    uint64_t lead_bytes = 0;   // bytes before the first sector
    bool lead_zero = false;    // ... all zero, skipped
    uint64_t file_bytes = 0;   // bytes of the image read so far
    uint64_t stream_bytes = 0; // user bytes given so far
};

struct CdReaderOptions {
    std::optional<CdFormat> format; // forced (a cue sheet's MODE2/2336 ...); else detected
    bool check_edc = false;         // a data sector whose EDC does not match counts as damaged
    bool keep_map = true;           // keep what range() and spans() answer from (see release)
    // The number of the image's first sector when no header gives one (a 2336-byte image, a
    // forced format without a sync): a cue sheet's track counted in its file.
    uint64_t first_sector = 0;
    // Where the first byte read lies in its file (a track's start): each byte is read to the
    // same offset within a page of the buffer as it has in the file, so that the kernel copies
    // whole pages of its cache to page-aligned addresses.
    uint64_t file_start = 0;
};

// Where a part of the stream lies: one sector's share (or a stretch of plain bytes).
struct CdSpan {
    uint64_t stream_off; // first byte in the user-data stream
    uint64_t file_off;   // ... in the image
    uint64_t len;
    uint64_t sector;    // the sector's number (CD_NO_SECTOR for plain bytes): the address (LBA)
                        // the first sync's header holds numbers it and those after, as the
                        // disc's file system counts them; without one, counted in the image. The
                        // cut tail in front of a sector at LBA 0 has none
    int64_t sector_off; // file offset of that sector's first byte (negative for the tail of a
                        // sector cut by the start of the image; -1 for plain bytes)
    CdKind kind;        // how its user bytes were taken (mode1, mode2_form1; unknown: plain)
    bool damaged;
    bool after_break; // nothing joins it to the stream before it (plain bytes in front of the
                      // sectors, or a damaged piece without user bytes between)
};

// What a stream range covers.
struct CdRange {
    uint64_t file_off;     // of its first byte
    uint64_t file_end;     // just past its last byte
    uint64_t first_sector; // CD_NO_SECTOR when it starts in plain bytes
    uint64_t last_sector;
    uint64_t sectors; // sectors it touches
    bool damaged;     // any of them damaged, or the range joins plain bytes to sectors
};

class CdReader {
  public:
    // read(buf, n): up to n bytes into buf; the count, 0 at the end, negative on an error.
    using ReadFn = std::function<int64_t(uint8_t* buf, size_t n)>;

    explicit CdReader(ReadFn read, CdReaderOptions opt = {});
    // An image in memory, read in place (the pieces point into it).
    CdReader(const uint8_t* data, size_t size, CdReaderOptions opt = {});

    // The next piece of the stream: a pointer valid until the next call and its place. False at
    // the end or on a read error (failed()).
    bool next(const uint8_t*& data, CdSpan& span);
    // Up to cap bytes of the stream into out (pieces joined); 0 at the end or on an error.
    size_t read(uint8_t* out, size_t cap);

    bool failed() const
    {
        return failed_;
    }
    // The format is known after the first next() or read().
    const CdStats& stats() const
    {
        return stats_;
    }
    uint64_t stream_pos() const
    {
        return stats_.stream_bytes - pending_len_;
    }

    // Stream range [a, b), a < b, already given and not released: what it covers. False when
    // any of it is not known (released, not yet read, past the end).
    bool range(uint64_t a, uint64_t b, CdRange& out) const;
    // The same range as per-sector spans, appended to out.
    bool spans(uint64_t a, uint64_t b, std::vector<CdSpan>& out) const;
    // Forgets the map of the stream before offset `before` (memory stays bounded when the
    // caller releases what it no longer asks about). The map is kept in runs of like sectors
    // (a clean Mode 1 image is one run), and a run goes only when all of it lies before.
    void release(uint64_t before);

  private:
    struct Run {
        uint64_t stream_off, file_off, unit, count, sector;
        int64_t sector_off;
        uint32_t stride;
        CdKind kind;
        bool damaged, brk;
        uint64_t stream_end() const
        {
            return stream_off + unit * count;
        }
    };
    enum class State : uint8_t { start, lead_plain, lead_tail, plain, sectors, done };

    bool ensure(size_t n);
    size_t avail() const
    {
        return end_ - pos_;
    }
    uint64_t file_pos() const
    {
        return base_off_ + pos_;
    }
    void consume(size_t n)
    {
        pos_ += n;
    }
    void detect();
    bool confirm_sync(size_t at, size_t& stride) const;
    bool detect_2336(size_t at) const;
    bool next_sector(const uint8_t*& data, CdSpan& span);
    bool emit(uint64_t file_off, uint64_t len, int64_t sector_off, CdKind kind, bool damaged,
              bool sector, CdSpan& span);
    void record(const CdSpan& s);
    const Run* find(uint64_t x) const;

    struct page_free {
        void operator()(uint8_t* p) const;
    };

    ReadFn read_;
    CdReaderOptions opt_;
    // The read buffer, page-aligned; the bytes begin lead_ bytes into it, their offset within a
    // page in the file. A copy from the page cache into an address that is not aligned as its
    // source costs several times one into an aligned address on some machines.
    std::unique_ptr<uint8_t[], page_free> buf_;
    size_t lead_ = 0;
    const uint8_t* mem_ = nullptr; // the bytes: buf_ + lead_ or the caller's image
    size_t pos_ = 0, end_ = 0;
    uint64_t base_off_ = 0; // file offset of mem_[0]
    bool eof_ = false, failed_ = false;

    State state_ = State::start;
    uint64_t zeros_ = 0;    // leading zeros still to give as plain bytes
    uint64_t lead_end_ = 0; // file offset of the first sector
    uint32_t stride_ = 0;
    uint64_t index_ = 0; // index of the next sector
    int64_t number_ = 0; // added to an index gives the sector's number (CdSpan::sector)
    CdKind last_kind_ = CdKind::mode1;
    bool brk_next_ = false;

    std::deque<Run> map_;
    const uint8_t* pending_ = nullptr;
    size_t pending_len_ = 0;
    CdStats stats_;
};

// For a patcher over a whole image in memory: where the stream bytes of each query lie. A
// query names a file offset of a user byte (where a scanner found something) and a length in
// stream bytes; one pass over the sector headers answers all of them.
struct CdQuery {
    uint64_t file_off;
    uint64_t len;
};
struct CdPlace {
    bool found = false; // file_off is a user byte and len stream bytes follow it
    uint64_t stream_off = 0;
    bool damaged = false;      // a span is damaged or the range joins plain bytes to sectors
    std::vector<CdSpan> spans; // per sector, in order
};
std::vector<CdPlace> cd_place(const uint8_t* image, size_t size, const CdReaderOptions& opt,
                              std::span<const CdQuery> queries, CdStats* stats = nullptr);
