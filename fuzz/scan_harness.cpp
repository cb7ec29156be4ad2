// The scanner's fuzz harness: see scan_harness.h. A broken promise aborts, which the fuzzer
// and the replay test both report.
#include "scan_harness.h"

#include "tim/json.h"
#include "tim/scanner.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "scan harness: %s\n", what);
        std::abort();
    }
}

} // namespace

void scan_harness_run(const uint8_t* data, size_t size)
{
    for (bool lenient : {false, true}) {
        scan_stats st;
        std::vector<scan_hit> hits = scan_bytes(data, size, lenient, &st);
        check(st.bytes == size, "not every byte was read");
        uint64_t past = 0;
        for (const scan_hit& h : hits) {
            check(h.offset >= past, "finds overlap or are out of order");
            check(h.offset < size && h.bytes.size() <= size - h.offset, "a find outside the input");
            check(!h.bytes.empty() && h.bytes[0] == TIM_ID, "a find that does not start with 10h");
            check(scan_accept(h.bytes.data(), h.bytes.size(), lenient) != SCAN_NO,
                  "a find its own check refuses");
            check(h.rec.size == h.bytes.size(), "size is not the bytes found");
            check(h.rec.size <= h.rec.end, "a find with trailing bytes");
            check(((h.rec.problems & TIM_TRUNCATED) != 0) == (h.rec.size < h.rec.end),
                  "truncated does not match the size");
            check(lenient || !(h.rec.problems & TIM_LENIENT), "lenient in a strict scan");
            if (!st.raw)
                check(std::memcmp(h.bytes.data(), data + h.offset, h.bytes.size()) == 0,
                      "the bytes are not the input's");
            check(!tim_json_found("f", h.rec, h.offset, {}).empty(), "no JSON");
            past = h.offset + (st.raw ? 1 : h.bytes.size());
        }
    }
}
