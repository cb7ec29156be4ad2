// The TIM record: header words read little-endian from byte offsets, sizes in 64 bits.
#include "record.h"

#include <cstring>

const char* const TIM_PROBLEM_NAMES[TIM_PROBLEM_COUNT] = {
    "truncated", "trailing", "clut-length", "pixel-length",   "flag-bits",    "version",
    "vram",      "mode",     "lenient",     "damaged-sector", "crosses-file",
};

namespace {

// One 32-bit word at offset; bytes that are not there read as zero.
uint32_t word(const tim_read_fn& read, uint64_t offset)
{
    uint8_t b[4] = {0, 0, 0, 0};
    read(offset, b, 4);
    return tim_le32(b);
}

tim_block block(const tim_read_fn& read, uint64_t offset)
{
    tim_block b;
    b.offset = offset;
    b.length = word(read, offset);
    uint32_t xy = word(read, offset + 4), wh = word(read, offset + 8);
    b.x = static_cast<uint16_t>(xy), b.y = static_cast<uint16_t>(xy >> 16);
    b.w = static_cast<uint16_t>(wh), b.h = static_cast<uint16_t>(wh >> 16);
    return b;
}

bool outside_vram(const tim_block& b)
{
    return tim_outside_vram(b.x, b.y, b.w, b.h);
}

} // namespace

bool tim_is_tim(const uint8_t* bytes, size_t len)
{
    return len > 0 && bytes[0] == TIM_ID;
}

tim_record tim_describe(uint64_t size, const tim_read_fn& read)
{
    tim_record r;
    r.size = size;
    uint32_t id_word = word(read, 0);
    r.id = static_cast<uint8_t>(id_word);
    r.version = static_cast<uint8_t>(id_word >> 8);
    r.flag = word(read, 4);
    r.mode = r.flag & TIM_FLAG_MODE;

    uint64_t pixel_at = 8;
    if (r.flag & TIM_FLAG_CLUT) {
        tim_block c = block(read, 8);
        // Palettes are 16 or 256 entries each; the entries of a CLUT beside a direct-colour
        // picture count for nothing.
        if (tim_palette_size(r.mode) > 0) {
            r.entries = tim_clut_entries(r.mode, c.length);
            r.palettes = tim_palettes(r.mode, r.entries);
        }
        pixel_at = 8 + tim_clut_span(r.mode, c.length);
        if (c.length != tim_block_bytes(c.w, c.h))
            r.problems |= TIM_CLUT_LENGTH;
        if (outside_vram(c))
            r.problems |= TIM_VRAM;
        r.clut = c;
    }
    r.pixels = block(read, pixel_at);
    const tim_block& p = r.pixels;
    r.end = p.offset + tim_block_bytes(p.w, p.h);
    if (p.length != tim_block_bytes(p.w, p.h))
        r.problems |= TIM_PIXEL_LENGTH;
    if (outside_vram(p))
        r.problems |= TIM_VRAM;

    r.width = static_cast<uint32_t>(tim_width_px(r.mode, p.w));
    r.height = r.mode <= 3 ? p.h : 0;

    if (size < r.end)
        r.problems |= TIM_TRUNCATED;
    if (size > r.end)
        r.problems |= TIM_TRAILING;
    if (r.flag >> 4)
        r.problems |= TIM_FLAG_BITS;
    if (r.version != 0)
        r.problems |= TIM_VERSION;
    if (r.mode > 3)
        r.problems |= TIM_MODE;
    return r;
}

tim_record tim_describe(const uint8_t* bytes, size_t len)
{
    return tim_describe(len, [bytes, len](uint64_t offset, uint8_t* dst, size_t n) -> size_t {
        if (offset >= len)
            return 0;
        size_t got = n < len - offset ? n : static_cast<size_t>(len - offset);
        std::memcpy(dst, bytes + offset, got);
        return got;
    });
}

tim_record tim_describe_stream(const tim_next_fn& next)
{
    // The record asks for its header words at rising offsets; the first pass reads up to each
    // and keeps what it asked for, the second describes the stream from those bytes once its
    // length is known.
    struct piece {
        uint64_t offset;
        std::vector<uint8_t> bytes;
    };
    std::vector<piece> kept;
    uint64_t pos = 0;
    bool ended = false;
    uint8_t sink[4096];
    auto skipTo = [&](uint64_t to) {
        while (!ended && pos < to) {
            size_t n = to - pos < sizeof sink ? static_cast<size_t>(to - pos) : sizeof sink;
            size_t got = next(sink, n);
            pos += got;
            ended = got < n;
        }
    };
    auto fromKept = [&kept](uint64_t offset, uint8_t* dst, size_t len) -> size_t {
        for (const piece& p : kept)
            if (p.offset == offset) {
                // A piece past the stream's end holds nothing (and may have no buffer).
                size_t n = len < p.bytes.size() ? len : p.bytes.size();
                if (n > 0)
                    std::memcpy(dst, p.bytes.data(), n);
                return n;
            }
        return 0;
    };
    tim_describe(UINT64_MAX, [&](uint64_t offset, uint8_t* dst, size_t len) -> size_t {
        if (offset < pos)
            return fromKept(offset, dst, len);
        skipTo(offset);
        size_t got = ended ? 0 : next(dst, len);
        pos += got;
        ended = ended || got < len;
        kept.push_back({offset, std::vector<uint8_t>(dst, dst + got)});
        return got;
    });
    skipTo(UINT64_MAX);
    return tim_describe(pos, fromKept);
}

std::string tim_problem_list(uint32_t problems)
{
    std::string out;
    for (int i = 0; i < TIM_PROBLEM_COUNT; i++)
        if (problems & 1u << i) {
            if (!out.empty())
                out += ',';
            out += TIM_PROBLEM_NAMES[i];
        }
    return out;
}
