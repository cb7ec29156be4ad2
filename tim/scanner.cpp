// The scanner: a window over the stream that always holds the longest possible TIM past the
// position checked, so every find is whole in memory when it is reported; the stream itself
// is never held.
#include "scanner.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// The window: large against the look-ahead, so the tail moved down on each refill is small.
constexpr size_t WINDOW_BYTES = 12u << 20;
constexpr size_t LOOKAHEAD_BYTES = static_cast<size_t>(SCAN_MAX_TIM_BYTES);
// Raw sectors are read this many at a time.
constexpr size_t READ_SECTORS = 448;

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

bool scan_is_sync(const uint8_t* p)
{
    static const uint8_t SYNC[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    return std::memcmp(p, SYNC, sizeof SYNC) == 0;
}

tim_scanner::tim_scanner(bool lenient, find_fn found)
    : lenient_(lenient), found_fn_(std::move(found))
{
}

uint64_t tim_scanner::fileOffset(uint64_t pos) const
{
    auto it = std::upper_bound(segs_.begin(), segs_.end(), pos,
                               [](uint64_t v, const segment& s) { return v < s.pos; });
    const segment& s = *(it - 1);
    return s.file_offset + (pos - s.pos);
}

void tim_scanner::feed(const uint8_t* data, size_t len, uint64_t file_offset)
{
    while (len > 0) {
        if (have_ == buf_.size() && buf_.size() < WINDOW_BYTES) {
            // The window grows to its size as the stream comes, so a small input stays cheap.
            buf_.resize(std::min(WINDOW_BYTES, std::max(buf_.size() * 2, size_t{1} << 16)));
        } else if (have_ == buf_.size()) {
            scan(false);
            // Keep only what is still to be checked, and the segments that map it.
            size_t drop = static_cast<size_t>(next_ - start_);
            std::memmove(buf_.data(), buf_.data() + drop, have_ - drop);
            have_ -= drop;
            start_ += drop;
            auto keep = std::upper_bound(segs_.begin(), segs_.end(), start_,
                                         [](uint64_t v, const segment& s) { return v < s.pos; });
            segs_.erase(segs_.begin(), keep - 1);
        }
        size_t n = std::min(len, buf_.size() - have_);
        uint64_t pos = start_ + have_;
        if (segs_.empty() || segs_.back().file_offset + (pos - segs_.back().pos) != file_offset)
            segs_.push_back({pos, file_offset});
        std::memcpy(buf_.data() + have_, data, n);
        have_ += n;
        data += n;
        len -= n;
        file_offset += n;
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
    uint64_t limit = final ? end : end - LOOKAHEAD_BYTES;
    while (next_ < limit) {
        size_t i = static_cast<size_t>(next_ - start_);
        const void* hit = std::memchr(buf_.data() + i, TIM_ID, static_cast<size_t>(limit - next_));
        if (!hit) {
            next_ = limit;
            break;
        }
        i = static_cast<size_t>(static_cast<const uint8_t*>(hit) - buf_.data());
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
        f.offset = fileOffset(start_ + i);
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

bool scan_stream(const scan_read_fn& read, tim_scanner& scanner, scan_stats* stats,
                 const scan_progress_fn& progress)
{
    const size_t chunk = READ_SECTORS * CD_SECTOR_BYTES;
    std::unique_ptr<uint8_t[]> buf(new uint8_t[chunk]);
    // The statistics are kept up to date as the reading goes, so a find can ask how it was read.
    scan_stats local;
    scan_stats& st = stats ? *stats : local;
    st = scan_stats{};
    bool raw = false, ok = true;
    for (bool first = true;; first = false) {
        size_t got = 0;
        while (got < chunk) {
            long n = read(buf.get() + got, chunk - got);
            if (n < 0)
                ok = false;
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        if (first)
            st.raw = raw = got >= CD_SECTOR_BYTES && scan_is_sync(buf.get());
        size_t i = 0;
        for (; raw && i + CD_SECTOR_BYTES <= got; i += CD_SECTOR_BYTES) {
            const uint8_t* s = buf.get() + i;
            if (!scan_is_sync(s)) {
                raw = false;
                st.sync_lost = true;
                break;
            }
            // Header: 3 bytes of address, the mode at 15. Mode 2 has a subheader at 16 whose
            // submode byte (18) has bit 5 set for Form 2 (audio, video): no 2048-byte data.
            uint8_t mode = s[15];
            if (mode == 1)
                scanner.feed(s + 16, CD_USER_BYTES, st.bytes + i + 16);
            else if (mode == 2 && !(s[18] & 0x20))
                scanner.feed(s + 24, CD_USER_BYTES, st.bytes + i + 24);
            else
                st.skipped++;
        }
        // A sector cut short by the end of the file is read as plain bytes.
        if (i < got)
            scanner.feed(buf.get() + i, got - i, st.bytes + i);
        raw = raw && got == chunk;
        st.bytes += got;
        if (progress && got > 0)
            progress(st.bytes, scanner.found());
        if (got < chunk || !ok)
            break;
    }
    scanner.finish();
    return ok;
}

std::vector<scan_hit> scan_bytes(const uint8_t* data, size_t len, bool lenient, scan_stats* stats)
{
    std::vector<scan_hit> hits;
    tim_scanner s(lenient, [&](const scan_find& f) {
        hits.push_back({f.offset, f.rec, std::vector<uint8_t>(f.bytes, f.bytes + f.len)});
    });
    size_t at = 0;
    scan_stream(
        [&](uint8_t* dst, size_t n) -> long {
            n = std::min(n, len - at);
            if (n)
                std::memcpy(dst, data + at, n);
            at += n;
            return static_cast<long>(n);
        },
        s, stats);
    return hits;
}
