// The scanner: each piece of the stream is checked where it lies, and only a tail that may hold
// the start of a TIM running on into the next piece waits in a window (at most the longest TIM
// and one piece), so every find is whole in memory when it is reported and the stream itself is
// never held.
#include "scanner.h"

#include <algorithm>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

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
// in 256). p[to] must be readable when to > from. The wider loop below looks at 128 places a step
// and leaves the rest to this one.
size_t next_candidate_sse2(const uint8_t* p, size_t from, size_t to)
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

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define SCAN_WIDE 1
// Where p[at + k] is the ID and p[at + k + 1] is 0, for k of 0-31.
__attribute__((target("avx2"))) inline __m256i id_pairs_avx2(const uint8_t* p, size_t at)
{
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at + 1));
    return _mm256_and_si256(_mm256_cmpeq_epi8(a, _mm256_set1_epi8(static_cast<char>(TIM_ID))),
                            _mm256_cmpeq_epi8(b, _mm256_setzero_si256()));
}

// The same 128 places a step with AVX2: the scan of a file runs at the speed of reading it.
__attribute__((target("avx2"))) size_t next_candidate_avx2(const uint8_t* p, size_t from, size_t to)
{
    size_t i = from;
    for (; i + 128 < to; i += 128) {
        __m256i m0 = id_pairs_avx2(p, i), m1 = id_pairs_avx2(p, i + 32);
        __m256i m2 = id_pairs_avx2(p, i + 64), m3 = id_pairs_avx2(p, i + 96);
        __m256i any = _mm256_or_si256(_mm256_or_si256(m0, m1), _mm256_or_si256(m2, m3));
        if (_mm256_testz_si256(any, any))
            continue;
        uint64_t lo = static_cast<uint32_t>(_mm256_movemask_epi8(m0)) |
                      uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(m1))} << 32;
        if (lo)
            return i + static_cast<size_t>(__builtin_ctzll(lo));
        uint64_t hi = static_cast<uint32_t>(_mm256_movemask_epi8(m2)) |
                      uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(m3))} << 32;
        return i + 64 + static_cast<size_t>(__builtin_ctzll(hi));
    }
    return next_candidate_sse2(p, i, to);
}

// With AVX-512 the compares give bit masks directly: 128 places in four compares and two loads
// of each 64 bytes (the second one byte on).
__attribute__((target("avx512f,avx512bw"))) size_t next_candidate_avx512(const uint8_t* p,
                                                                         size_t from, size_t to)
{
    const __m512i id = _mm512_set1_epi8(static_cast<char>(TIM_ID));
    const __m512i zero = _mm512_setzero_si512();
    size_t i = from;
    for (; i + 128 < to; i += 128) {
        __mmask64 m0 = _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p + i), id) &
                       _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p + i + 1), zero);
        __mmask64 m1 = _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p + i + 64), id) &
                       _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p + i + 65), zero);
        if ((m0 | m1) == 0)
            continue;
        return m0 ? i + static_cast<size_t>(__builtin_ctzll(m0))
                  : i + 64 + static_cast<size_t>(__builtin_ctzll(m1));
    }
    return next_candidate_sse2(p, i, to);
}
#endif

size_t next_candidate(const uint8_t* p, size_t from, size_t to)
{
    return scan_next_candidate(p, from, to, SCAN_WIDEST);
}

} // namespace

bool scan_width_supported(scan_width w)
{
    switch (w) {
    case SCAN_SSE2: return true;
#ifdef SCAN_WIDE
    case SCAN_AVX2: return __builtin_cpu_supports("avx2");
    case SCAN_AVX512: return __builtin_cpu_supports("avx512bw");
#else
    case SCAN_AVX2:
    case SCAN_AVX512: return false;
#endif
    case SCAN_WIDEST: return true;
    }
    return false;
}

size_t scan_next_candidate(const uint8_t* p, size_t from, size_t to, scan_width w)
{
#ifdef SCAN_WIDE
    // The processor's features, as the C library found them at start-up.
    if (w == SCAN_WIDEST)
        w = __builtin_cpu_supports("avx512bw") ? SCAN_AVX512
            : __builtin_cpu_supports("avx2")   ? SCAN_AVX2
                                               : SCAN_SSE2;
    if (w == SCAN_AVX512)
        return next_candidate_avx512(p, from, to);
    if (w == SCAN_AVX2)
        return next_candidate_avx2(p, from, to);
#endif
    return next_candidate_sse2(p, from, to);
}

scan_verdict scan_accept(const uint8_t* p, size_t avail, bool lenient)
{
    uint64_t need;
    return scan_check(p, avail, lenient, &need);
}

scan_verdict scan_check(const uint8_t* p, size_t avail, bool lenient, uint64_t* need)
{
    *need = 0;
    if (avail < 1 || p[0] != TIM_ID || (avail >= 2 && p[1] != 0))
        return SCAN_NO;
    if (avail < 8) {
        *need = 8;
        return SCAN_NO;
    }
    uint32_t flag = tim_le32(p + 4);
    uint32_t mode = flag & TIM_FLAG_MODE;
    if (mode > 3)
        return SCAN_NO;
    bool quirk = false;
    bool clut_ok = false;
    uint64_t pixel_at = 8;
    if (flag & TIM_FLAG_CLUT) {
        if (avail < 20) {
            *need = 20;
            return SCAN_NO;
        }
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
    if (avail < pixel_at + TIM_BLOCK_HEADER_BYTES) {
        *need = pixel_at + TIM_BLOCK_HEADER_BYTES;
        return SCAN_NO;
    }
    rect px = blockAt(p + pixel_at);
    // A palette-only TIM, as games ship palettes: a sound CLUT of a palette mode and a 0 x 0
    // pixel block of length 12.
    bool palette_only = clut_ok && !quirk && mode <= 1 && px.w == 0 && px.h == 0 &&
                        px.length == TIM_BLOCK_HEADER_BYTES;
    if ((px.w == 0 || px.h == 0) && !palette_only) {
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

size_t tim_scanner::run(const uint8_t* p, size_t from, size_t n, uint64_t pos, bool final)
{
    if (skip_to_ > pos + from)
        from = static_cast<size_t>(std::min<uint64_t>(skip_to_ - pos, n));
    // The last look stops where a header of 8 bytes no longer fits, so p[to] stays readable;
    // the places after it are decided only at the end or with more bytes.
    size_t to = n >= 8 ? n - 7 : 0;
    while (from < to) {
        size_t i = next_candidate(p, from, to);
        if (i == to)
            break;
        size_t avail = n - i;
        uint64_t need;
        scan_verdict v = scan_check(p + i, avail, lenient_, &need);
        if (v == SCAN_NO) {
            if (need && !final)
                return i; // its header runs on past these bytes
            from = i + 1;
            continue;
        }
        // Describe what the bytes hold of it: a TIM cut short by the end is "truncated".
        uint64_t tim_end = tim_describe(p + i, avail).end;
        if (tim_end > avail && !final)
            return i;
        size_t len = static_cast<size_t>(std::min<uint64_t>(avail, tim_end));
        scan_find f;
        f.stream_off = pos + i;
        f.offset = f.stream_off;
        f.rec = tim_describe(p + i, len);
        if (v == SCAN_LENIENT)
            f.rec.problems |= TIM_LENIENT;
        f.bytes = p + i;
        f.len = len;
        found_++;
        found_fn_(f);
        skip_to_ = pos + i + tim_end;
        if (tim_end >= n - i)
            return n;
        from = i + static_cast<size_t>(tim_end);
    }
    if (final)
        return n;
    // The last 7 places: a TIM may begin there, so they wait for more bytes.
    size_t tail = std::max(from, to);
    for (size_t i = tail; i < n; i++)
        if (p[i] == TIM_ID && pos + i >= skip_to_)
            return i;
    return n;
}

void tim_scanner::feed(const uint8_t* data, size_t len)
{
    if (len == 0)
        return;
    if (have_ == 0) {
        // In place: only what must wait for the next piece is kept.
        uint64_t pos = start_;
        size_t keep = run(data, 0, len, pos, false);
        buf_.assign(data + keep, data + len);
        have_ = len - keep;
        start_ = pos + keep;
        return;
    }
    buf_.insert(buf_.begin() + static_cast<long>(have_), data, data + len);
    buf_.resize(have_ + len);
    have_ += len;
    size_t keep = run(buf_.data(), 0, have_, start_, false);
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<long>(keep));
    have_ -= keep;
    start_ += keep;
    // A small window gives its memory back once the wait is over.
    if (have_ == 0 && buf_.capacity() > (4u << 20))
        std::vector<uint8_t>().swap(buf_);
}

void tim_scanner::finish()
{
    if (have_)
        run(buf_.data(), 0, have_, start_, true);
    start_ += have_;
    have_ = 0;
    buf_.clear();
}

bool scan_image(CdReader& reader, bool lenient, const tim_scanner::find_fn& found,
                const scan_progress_fn& progress, const scan_piece_fn& piece)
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
    const uint8_t* data;
    CdSpan span;
    uint64_t shown = 0;
    while (reader.next(data, span)) {
        if (piece)
            piece(data, span);
        scanner.feed(data, static_cast<size_t>(span.len));
        reader.release(scanner.held_from());
        // Progress about once a MiB of the image.
        uint64_t at = reader.stats().file_bytes;
        if (progress && at - shown >= (1u << 20)) {
            shown = at;
            progress(at, scanner.found());
        }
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
