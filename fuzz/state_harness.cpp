// The save-state fuzz harness: see state_harness.h. A broken promise aborts, which the fuzzer
// and the replay test both report.
#include "state_harness.h"

#include "lib/state.h"
#include "tim/scanner.h"
#include "tim/vrammatch.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Unlike assert, this stays active in builds with NDEBUG, and it names the broken rule on stderr
// before the abort.
void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "state harness: %s\n", what);
        std::abort();
    }
}

} // namespace

// The VRAM read in the first loop is kept in v for the matching below; a refused read is a normal
// outcome, held only to its own rules.
void state_harness_run(const uint8_t* data, size_t size)
{
    vram v;
    bool have_vram = false;
    for (state_part part : {state_part::vram, state_part::ram}) {
        state_result r = state_read(data, size, part);
        if (r.status == state_status::ok) {
            size_t want = part == state_part::vram ? STATE_VRAM_BYTES : STATE_RAM_BYTES;
            check(r.bytes.size() == want, "a part of the wrong size");
            check(r.why.empty(), "a reason beside a part");
            check(r.recognised && !r.emulator.empty(), "a part from no emulator");
            if (part == state_part::vram)
                have_vram = vram_load_dump(v, r.bytes.data(), r.bytes.size());
        } else {
            check(r.bytes.empty(), "bytes beside a refusal");
            check(!r.why.empty() && r.why.find('\n') == std::string::npos,
                  "a refusal not one line");
            // A refusal with any status but bad must leave recognised false.
            check(r.status == state_status::bad || !r.recognised, "a state not a state");
        }
    }
    std::vector<scan_hit> hits = scan_bytes(data, size, true);
    // With no TIM to match, filling and indexing the VRAM would be wasted work.
    if (hits.empty())
        return;
    // Without a state's VRAM: random words, with the input's own bytes laid over them twice
    // (at the start and 300 rows down), so its TIMs meet their words in place and elsewhere.
    if (!have_vram) {
        // Xorshift with a fixed seed, so the same input meets the same words on replay; the seed
        // must not be 0, which would yield only zeros.
        uint32_t x = 2463534242u;
        for (uint16_t& w : v.words) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            w = static_cast<uint16_t>(x);
        }
        // Bytes pair up low byte first and an odd last one is dropped: 5 bytes give 2 words. Each
        // copy stops at the end of VRAM.
        for (size_t base : {size_t{0}, size_t{300} * VRAM_W})
            for (size_t i = 0; 2 * i + 1 < size && base + i < VRAM_WORDS; i++)
                v.words[base + i] = static_cast<uint16_t>(data[2 * i] | data[2 * i + 1] << 8);
    }
    vram_index ix(v);
    for (const scan_hit& h : hits) {
        vram_tim t = vram_tim_of(h.rec, h.bytes);
        vram_match m = vram_match_tim(ix, t);
        check(m.words_equal <= m.words, "more words equal than compared");
        // Zero words compared must not count as in place, though 0 equals 0.
        check((m.kind == vram_match_kind::in_place) == (m.words && m.words_equal == m.words),
              "in-place without every word");
        check((m.kind == vram_match_kind::moved) == m.at.has_value(), "moved without a place");
        if (m.at) {
            const vram_block& b = t.pixels;
            check(m.at->x + b.w_units <= VRAM_W, "moved past the right edge");
            // Recompares row by row, independently of the matcher: with w_units 5, word 7 is
            // column 2 of row 1, from bytes 14 and 15.
            for (uint64_t i = 0; i < m.words; i++)
                check(v.at(m.at->x + static_cast<uint32_t>(i % b.w_units),
                           m.at->y + static_cast<uint32_t>(i / b.w_units)) ==
                          tim_le16(b.data + 2 * i),
                      "moved to words that differ");
        }
        // Palettes are numbered from 0, so a count of 2 allows 0 and 1.
        for (uint32_t p : m.palettes)
            check(p < m.palette_count, "a palette past the count");
    }
}
