// The scanner's fuzz harness: see scan_harness.h. A broken promise aborts, which the fuzzer
// and the replay test both report.
#include "scan_harness.h"

#include "tim/json.h"
#include "tim/scanner.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Prints the broken promise, then aborts; unlike assert it stays active when NDEBUG is defined.
void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "scan harness: %s\n", what);
        std::abort();
    }
}

} // namespace

// Reads the input once with CdReader for a reference stream, then scans it strict and lenient,
// holding each find against that stream and against its own record.
void scan_harness_run(const uint8_t* data, size_t size)
{
    // The stream the reader gives, against which every find's bytes are checked.
    std::vector<uint8_t> stream;
    {
        CdReader r(data, size);
        const uint8_t* p;
        CdSpan sp;
        while (r.next(p, sp))
            stream.insert(stream.end(), p, p + sp.len);
    }
    for (bool lenient : {false, true}) {
        CdStats st;
        std::vector<scan_hit> hits = scan_bytes(data, size, lenient, &st);
        check(st.file_bytes == size, "not every byte was read");
        check(st.stream_bytes == stream.size(), "the stream differs between two reads");
        // End of the previous find in the stream: a find at 100 with 50 bytes lets the next begin
        // at 150 or later.
        uint64_t past = 0;
        for (const scan_hit& h : hits) {
            check(h.stream_off >= past, "finds overlap or are out of order");
            // The offset is tested first so that the subtraction cannot wrap, and both tests must
            // come before the memcmp below, which reads the stream at that offset. In a stream of
            // 1000 bytes a find at 990 may hold at most 10.
            check(h.stream_off < stream.size() && h.bytes.size() <= stream.size() - h.stream_off,
                  "a find outside the stream");
            check(std::memcmp(h.bytes.data(), stream.data() + h.stream_off, h.bytes.size()) == 0,
                  "the bytes are not the stream's");
            check(h.offset < size, "a find outside the input");
            check(!h.bytes.empty() && h.bytes[0] == TIM_ID, "a find that does not start with 10h");
            // Only the find's own bytes are handed back, so acceptance may not depend on what
            // follows them in the stream.
            check(scan_accept(h.bytes.data(), h.bytes.size(), lenient) != SCAN_NO,
                  "a find its own check refuses");
            check(h.rec.size == h.bytes.size(), "size is not the bytes found");
            check(h.rec.size <= h.rec.end, "a find with trailing bytes");
            // With size 500 and end 800 the truncated bit must be set; with both at 500 it must be
            // clear.
            check(((h.rec.problems & TIM_TRUNCATED) != 0) == (h.rec.size < h.rec.end),
                  "truncated does not match the size");
            check(lenient || !(h.rec.problems & TIM_LENIENT), "lenient in a strict scan");
            check(h.damaged == ((h.rec.problems & TIM_DAMAGED_SECTOR) != 0),
                  "damaged does not match the problem");
            // For plain input both offsets must agree, and the bytes are compared again, this time
            // with the raw input.
            if (st.format == CdFormat::plain)
                check(h.offset == h.stream_off && !h.damaged && h.sector == CD_NO_SECTOR &&
                          std::memcmp(h.bytes.data(), data + h.offset, h.bytes.size()) == 0,
                      "a plain find that is not the input's bytes");
            check(!tim_json_scan_tim("f", h.rec, {}).empty(), "no JSON");
            past = h.stream_off + h.bytes.size();
        }
    }
}
