// The scanner: a window over the stream that always holds the longest possible TIM past the
// position checked, so every find is whole in memory when it is reported; the stream itself
// is never held.
#include "scanner.h"

#include <algorithm>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// The window: large against the look-ahead, so the tail moved down on each refill is small.
constexpr size_t WINDOW_BYTES = 12u << 20;
constexpr size_t LOOKAHEAD_BYTES = static_cast<size_t>(SCAN_MAX_TIM_BYTES);
// The reader is asked for this much of the stream at a time.
constexpr size_t READ_BYTES = 1u << 20;

struct rect {
    uint32_t length;
    unsigned x, y, w, h;
};

rect blockAt(const uint8_t* p)
{
    return {tim_le32(p), tim_le16(p + 4), tim_le16(p + 6), tim_le16(p + 8), tim_le16(p + 10)};
}

// The lengths real tools are known to write instead of 12 + 2 * w * h: two bytes more,
// 12 + w * h, or 0Eh more.
bool lengthQuirk(const rect& b)
{
    uint64_t want = tim_block_bytes(b.w, b.h);
    return b.length == want + 2 || b.length == 12 + uint64_t{b.w} * b.h || b.length == want + 0x0E;
}

// The first i in [from, to) where a TIM can begin: the ID 10h, then version 0 (the first test of
// scan_accept, which finds that pair once in 64 KiB of random bytes, against the ID alone once
// in 256). p[to] must be readable when to > from.
size_t next_candidate(const uint8_t* p, size_t from, size_t to)
{
    size_t i = from;
#ifdef __SSE2__
    const __m128i id = _mm_set1_epi8(static_cast<char>(TIM_ID)), zero = _mm_setzero_si128();
    auto mask = [&](size_t at) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at + 1));
        return static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, id), _mm_cmpeq_epi8(b, zero))));
    };
    for (; i + 64 < to; i += 64) {
        unsigned m0 = mask(i), m1 = mask(i + 16), m2 = mask(i + 32), m3 = mask(i + 48);
        if (m0 | m1 | m2 | m3) {
            uint64_t m = m0 | m1 << 16 | uint64_t{m2} << 32 | uint64_t{m3} << 48;
            return i + static_cast<size_t>(__builtin_ctzll(m));
        }
    }
#endif
    for (; i < to; i++) {
        const void* hit = std::memchr(p + i, TIM_ID, to - i);
        if (!hit)
            return to;
        i = static_cast<size_t>(static_cast<const uint8_t*>(hit) - p);
        if (p[i + 1] == 0)
            return i;
    }
    return to;
}

} // namespace

scan_verdict scan_accept(const uint8_t* p, size_t avail, bool lenient)
{
    if (avail < 8 || p[0] != TIM_ID || p[1] != 0)
        return SCAN_NO;
    uint32_t flag = tim_le32(p + 4);
    uint32_t mode = flag & TIM_FLAG_MODE;
    if (mode > 3)
        return SCAN_NO;
    bool quirk = false;
    bool clut_ok = false;
    uint64_t pixel_at = 8;
    if (flag & TIM_FLAG_CLUT) {
        if (avail < 20)
            return SCAN_NO;
        rect c = blockAt(p + 8);
        if (c.w == 0 || c.h == 0 || tim_outside_vram(c.x, c.y, c.w, c.h))
            return SCAN_NO;
        if (c.length != tim_block_bytes(c.w, c.h)) {
            if (!lenient || !lengthQuirk(c))
                return SCAN_NO;
            quirk = true;
        }
        // A CLUT block whose length matches its rectangle is strong evidence: junk in the flag's
        // upper bits, as one real tool writes, is then accepted.
        clut_ok = true;
        pixel_at = 8 + uint64_t{c.length};
    } else if (mode <= 1 || flag >> 4) {
        // Palette pictures carry a CLUT; without one the flag word has nothing to vouch for it.
        return SCAN_NO;
    }
    if (avail < pixel_at + 12)
        return SCAN_NO;
    rect px = blockAt(p + pixel_at);
    if (px.w == 0 || px.h == 0) {
        if (!lenient || !clut_ok)
            return SCAN_NO;
        quirk = true;
    }
    // A 24-bit picture may reach past the right edge, as a real one at x 640, 480 units wide.
    if (px.x >= TIM_VRAM_W || px.y + px.h > TIM_VRAM_H || px.w > TIM_VRAM_W)
        return SCAN_NO;
    if (mode != 3 && px.x + px.w > TIM_VRAM_W)
        return SCAN_NO;
    if (px.length != tim_block_bytes(px.w, px.h) && !clut_ok) {
        // Real tools write wrong pixel lengths beside a sound CLUT, and the data is still where
        // w x h says; without a CLUT such a block is too weak to stand on.
        if (!lenient || !lengthQuirk(px))
            return SCAN_NO;
        quirk = true;
    }
    return quirk ? SCAN_LENIENT : SCAN_STRICT;
}

tim_scanner::tim_scanner(bool lenient, find_fn found)
    : lenient_(lenient), found_fn_(std::move(found))
{
}

uint8_t* tim_scanner::space(size_t* cap)
{
    if (have_ == buf_.size() && buf_.size() < WINDOW_BYTES) {
        // The window grows to its size as the stream comes, so a small input stays cheap.
        buf_.resize(std::min(WINDOW_BYTES, std::max(buf_.size() * 2, size_t{1} << 16)));
    } else if (have_ == buf_.size()) {
        scan(false);
        // Keep only what is still to be checked.
        size_t drop = static_cast<size_t>(next_ - start_);
        std::memmove(buf_.data(), buf_.data() + drop, have_ - drop);
        have_ -= drop;
        start_ += drop;
    }
    *cap = buf_.size() - have_;
    return buf_.data() + have_;
}

void tim_scanner::commit(size_t n)
{
    have_ += n;
}

void tim_scanner::feed(const uint8_t* data, size_t len)
{
    while (len > 0) {
        size_t cap;
        uint8_t* to = space(&cap);
        size_t n = std::min(len, cap);
        std::memcpy(to, data, n);
        commit(n);
        data += n;
        len -= n;
    }
}

void tim_scanner::finish()
{
    scan(true);
    next_ = std::max(next_, start_ + have_);
}

void tim_scanner::scan(bool final)
{
    uint64_t end = start_ + have_;
    if (!final && have_ < LOOKAHEAD_BYTES)
        return;
    // The last look stops where a header of 8 bytes no longer fits, so p[to] stays readable.
    uint64_t limit = final ? (have_ >= 8 ? end - 7 : start_) : end - LOOKAHEAD_BYTES;
    while (next_ < limit) {
        size_t from = static_cast<size_t>(next_ - start_);
        size_t to = static_cast<size_t>(limit - start_);
        size_t i = next_candidate(buf_.data(), from, to);
        if (i == to) {
            next_ = limit;
            break;
        }
        const uint8_t* p = buf_.data() + i;
        size_t avail = have_ - i;
        scan_verdict v = scan_accept(p, avail, lenient_);
        if (v == SCAN_NO) {
            next_ = start_ + i + 1;
            continue;
        }
        // Describe what the stream holds of it: a TIM cut short by the end is "truncated".
        uint64_t tim_end = tim_describe(p, avail).end;
        size_t len = static_cast<size_t>(std::min<uint64_t>(avail, tim_end));
        scan_find f;
        f.stream_off = start_ + i;
        f.offset = f.stream_off;
        f.rec = tim_describe(p, len);
        if (v == SCAN_LENIENT)
            f.rec.problems |= TIM_LENIENT;
        f.bytes = p;
        f.len = len;
        found_++;
        found_fn_(f);
        next_ = start_ + i + tim_end;
    }
}

bool scan_image(CdReader& reader, bool lenient, const tim_scanner::find_fn& found,
                const scan_progress_fn& progress)
{
    tim_scanner scanner(lenient, [&](const scan_find& f) {
        scan_find g = f;
        CdRange r;
        // Every byte of a find was given and nothing before the scanner's window released, so
        // the range is known.
        if (reader.range(f.stream_off, f.stream_off + std::max<uint64_t>(f.len, 1), r)) {
            g.offset = r.file_off;
            g.sector = r.first_sector;
            g.damaged = r.damaged;
        }
        if (g.damaged)
            g.rec.problems |= TIM_DAMAGED_SECTOR;
        found(g);
    });
    for (;;) {
        size_t cap;
        uint8_t* to = scanner.space(&cap);
        size_t n = reader.read(to, std::min(cap, READ_BYTES));
        if (n == 0)
            break;
        scanner.commit(n);
        reader.release(scanner.held_from());
        if (progress)
            progress(reader.stats().file_bytes, scanner.found());
    }
    scanner.finish();
    if (progress)
        progress(reader.stats().file_bytes, scanner.found());
    return !reader.failed();
}

std::vector<scan_hit> scan_bytes(const uint8_t* data, size_t len, bool lenient, CdStats* stats,
                                 CdReaderOptions opt)
{
    std::vector<scan_hit> hits;
    CdReader reader(data, len, opt);
    scan_image(reader, lenient, [&](const scan_find& f) {
        hits.push_back({f.offset, f.sector, f.stream_off, f.damaged, f.rec,
                        std::vector<uint8_t>(f.bytes, f.bytes + f.len)});
    });
    if (stats)
        *stats = reader.stats();
    return hits;
}
