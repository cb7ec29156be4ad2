// The TIM as a value: one front-to-back read into the record, the CLUT words, the pixel block
// as stored and the bytes after it; rows decoded from those on demand.
#include "picture.h"

#include "colour.h"

#include <algorithm>
#include <cstring>

namespace {

// What a read of the stream has done so far.
struct reading {
    const tim_next_fn& next;
    uint64_t pos = 0;
    uint64_t missing = 0;
    bool ended = false;

    // Up to len bytes into dst; once the stream has ended nothing more is asked of it.
    size_t get(uint8_t* dst, size_t len)
    {
        size_t got = 0;
        while (!ended && got < len) {
            size_t n = next(dst + got, len - got);
            if (n == 0)
                ended = true;
            got += n;
        }
        pos += got;
        missing += len - got;
        return got;
    }

    void skip(uint64_t len)
    {
        uint8_t sink[4096];
        while (len > 0 && !ended) {
            size_t n = static_cast<size_t>(std::min<uint64_t>(len, sizeof sink));
            get(sink, n);
            len -= n;
        }
        missing += len;
    }
};

// Bytes of a 24-bit row that hold whole pixels.
uint64_t pixelBytes24(uint32_t w_units)
{
    return 3 * tim_width_px(3, w_units);
}

// The unit every pixel past the held bytes repeats, by the mode's unit and, for 24-bit, the
// rows' spare bytes that carry nothing.
void fillOf(tim_picture* p)
{
    const uint32_t mode = tim_picture_mode(*p);
    const uint64_t held = p->data.size();
    if (held >= p->data_bytes)
        return;
    uint8_t last[3] = {0, 0, 0};
    if (mode != 3) {
        size_t unit = mode == 2 ? 2 : 1;
        tim_carry_unit(last, p->data.data(), static_cast<size_t>(held), SIZE_MAX, unit);
        std::memcpy(p->fill, last, unit);
        return;
    }
    const uint64_t row = 2 * uint64_t{p->rec.pixels.w}, used = pixelBytes24(p->rec.pixels.w);
    if (used == 0)
        return;
    const uint64_t y = held / row, o = held % row;
    // The last whole pixel before the end, and the partial one the end cut.
    uint64_t whole_at = UINT64_MAX;
    if (o >= 3)
        whole_at = y * row + 3 * (std::min(o, used) / 3 - 1);
    else if (y > 0)
        whole_at = (y - 1) * row + used - 3;
    if (whole_at != UINT64_MAX)
        std::memcpy(last, p->data.data() + whole_at, 3);
    if (o < used && o % 3 > 0)
        std::memcpy(last, p->data.data() + y * row + o / 3 * 3, o % 3);
    std::memcpy(p->fill, last, 3);
}

// The three pieces of header the record reads, at their offsets in the TIM.
struct headers {
    uint8_t top[8] = {};
    uint8_t clut[12] = {};
    uint8_t pix[12] = {};
    uint64_t pix_at = 8;
    size_t top_got = 0, clut_got = 0, pix_got = 0;

    size_t at(uint64_t offset, uint8_t* dst, size_t len) const
    {
        auto piece = [&](uint64_t base, const uint8_t* b, size_t got) -> size_t {
            if (offset < base || offset >= base + got)
                return 0;
            size_t n = std::min<uint64_t>(len, base + got - offset);
            std::memcpy(dst, b + (offset - base), n);
            return n;
        };
        if (size_t n = piece(0, top, top_got))
            return n;
        if (pix_at > 8)
            if (size_t n = piece(8, clut, clut_got))
                return n;
        return piece(pix_at, pix, pix_got);
    }
};

} // namespace

void tim_carry_unit(uint8_t* last, const uint8_t* read, size_t got, size_t want, size_t unit)
{
    if (got >= want) {
        if (want >= unit)
            std::memcpy(last, read + want - unit, unit);
        return;
    }
    size_t whole = got / unit;
    if (whole > 0)
        std::memcpy(last, read + (whole - 1) * unit, unit);
    if (got % unit > 0)
        std::memcpy(last, read + whole * unit, got % unit);
}

uint64_t tim_decoded_bytes(uint32_t mode, uint32_t w_units, uint32_t h)
{
    const uint64_t px = tim_width_px(mode, w_units) * h;
    switch (mode & 7) {
    case 0:
    case 1: return px;
    case 2: return 2 * px;
    case 3: return 5 * px; // colour words and the 8-bit channels
    }
    return 0;
}

tim_picture tim_picture_read(const tim_next_fn& next, const tim_read_options& opt)
{
    tim_picture p;
    reading in{next};
    headers h;

    h.top_got = in.get(h.top, 1);
    if (h.top_got == 0 || h.top[0] != TIM_ID)
        return p;
    h.top_got += in.get(h.top + 1, 7);
    p.id_word = tim_le32(h.top);
    p.flag = tim_le32(h.top + 4);
    const uint32_t mode = p.flag & TIM_FLAG_MODE;

    if (p.flag & TIM_FLAG_CLUT) {
        h.clut_got = in.get(h.clut, TIM_BLOCK_HEADER_BYTES);
        const uint32_t len = tim_le32(h.clut);
        p.clut_entries = tim_clut_entries(mode, len);
        const uint64_t keep = std::min<uint64_t>(p.clut_entries, TIM_CLUT_KEPT_MAX);
        uint8_t raw[8192], last[2] = {0, 0};
        uint64_t read = 0;
        while (read < keep && !in.ended) {
            size_t n = static_cast<size_t>(std::min<uint64_t>(keep - read, sizeof raw / 2));
            size_t got = in.get(raw, 2 * n);
            tim_carry_unit(last, raw, got, 2 * n, 2);
            for (size_t i = 0; i + 2 <= got; i += 2)
                p.clut.push_back(static_cast<uint16_t>(tim_le16(raw + i)));
            read += n;
        }
        p.clut_fill = static_cast<uint16_t>(tim_le16(last));
        in.skip(2 * (uint64_t{p.clut_entries} - read));
        const uint64_t rest =
            tim_clut_span(mode, len) - TIM_BLOCK_HEADER_BYTES - 2 * uint64_t{p.clut_entries};
        if (rest == 1) {
            p.has_clut_pad = in.get(&p.clut_pad, 1) == 1;
        } else {
            in.skip(rest);
        }
        h.pix_at = 8 + tim_clut_span(mode, len);
    }

    h.pix_got = in.get(h.pix, TIM_BLOCK_HEADER_BYTES);
    const uint32_t w_units = tim_le16(h.pix + 8), rows = tim_le16(h.pix + 10);
    p.data_bytes = 2 * uint64_t{w_units} * rows;
    p.status = TIM_PICTURE_OK;
    if (mode <= 3 && tim_decoded_bytes(mode, w_units, rows) > TIM_MAX_PIXEL_BYTES)
        p.status = TIM_PICTURE_TOO_LARGE;
    // The viewer decodes modes 0-3 within the bound, and reads nothing of the rest.
    const bool decoded = mode <= 3 && p.status == TIM_PICTURE_OK;
    if (!decoded)
        p.data_bytes = opt.keep_stored ? std::min(p.data_bytes, TIM_STORED_MAX_BYTES) : 0;
    // Grown as the bytes arrive, so a short file costs what it holds, not what it claims; a
    // stream of known length has its share at once.
    const uint64_t header_missing = in.missing;
    if (opt.size_hint > in.pos)
        p.data.reserve(static_cast<size_t>(std::min(p.data_bytes, opt.size_hint - in.pos)));
    while (p.data.size() < p.data_bytes && !in.ended) {
        size_t old = p.data.size();
        size_t step = static_cast<size_t>(
            std::min<uint64_t>(p.data_bytes - old, std::max<size_t>(old, size_t{1} << 20)));
        p.data.resize(old + step);
        p.data.resize(old + in.get(p.data.data() + old, step));
    }
    p.missing = header_missing + (decoded ? p.data_bytes - p.data.size() : 0);

    // What follows the pixel data is kept only after a whole one; a picture whose pixel data
    // is not read (modes 4-7, past the bound) leaves the stream's length unknown.
    const bool read_all =
        decoded || (opt.keep_stored && p.data_bytes == 2 * uint64_t{w_units} * rows);
    if (read_all && !in.ended) {
        p.after.resize(TIM_PICTURE_AFTER_MAX);
        p.after.resize(in.get(p.after.data(), p.after.size()));
        uint8_t one;
        p.after_cut = p.after.size() == TIM_PICTURE_AFTER_MAX && in.get(&one, 1) == 1;
    }
    p.size_known = in.ended;
    p.rec = tim_describe(
        in.pos, [&h](uint64_t offset, uint8_t* dst, size_t len) { return h.at(offset, dst, len); });
    if (!p.size_known) {
        p.rec.problems &= ~uint32_t{TIM_TRUNCATED};
        if (p.after_cut)
            p.rec.problems |= TIM_TRAILING;
    }
    fillOf(&p);
    return p;
}

tim_picture tim_picture_from_bytes(const uint8_t* bytes, size_t len, const tim_read_options& opt)
{
    size_t at = 0;
    return tim_picture_read(
        [&](uint8_t* dst, size_t n) -> size_t {
            size_t got = std::min(n, len - at);
            if (got > 0)
                std::memcpy(dst, bytes + at, got);
            at += got;
            return got;
        },
        opt);
}

bool tim_picture_has_pixels(const tim_picture& p)
{
    return p.status == TIM_PICTURE_OK && tim_picture_mode(p) <= 3 &&
           uint64_t{p.rec.width} * p.rec.height > 0;
}

uint16_t tim_picture_clut_entry(const tim_picture& p, uint32_t i)
{
    return i < p.clut.size() ? p.clut[i] : p.clut_fill;
}

uint32_t tim_picture_clut_held(const tim_picture& p)
{
    return std::min<uint32_t>(p.clut_entries, static_cast<uint32_t>(p.clut.size()));
}

uint32_t tim_picture_palette_size(const tim_picture& p)
{
    return tim_palette_size(tim_picture_mode(p));
}

uint32_t tim_picture_palettes(const tim_picture& p)
{
    if (!(p.flag & TIM_FLAG_CLUT))
        return 0;
    return tim_palettes(tim_picture_mode(p), tim_picture_clut_held(p));
}

void tim_picture_palette(const tim_picture& p, uint32_t n, uint16_t* words)
{
    const uint32_t size = tim_picture_palette_size(p);
    const bool have = n < tim_picture_palettes(p);
    for (uint32_t i = 0; i < size; i++) {
        uint64_t at = uint64_t{n} * size + i;
        words[i] =
            have && at < p.clut_entries ? tim_picture_clut_entry(p, static_cast<uint32_t>(at)) : 0;
    }
}

void tim_picture_data(const tim_picture& p, uint64_t offset, size_t len, uint8_t* out)
{
    const uint64_t held = p.data.size();
    size_t n = offset < held ? static_cast<size_t>(std::min<uint64_t>(len, held - offset)) : 0;
    if (n > 0)
        std::memcpy(out, p.data.data() + offset, n);
    if (n == len)
        return;
    const uint32_t mode = tim_picture_mode(p);
    const uint64_t row = 2 * uint64_t{p.rec.pixels.w}, used = pixelBytes24(p.rec.pixels.w);
    for (size_t i = n; i < len; i++) {
        uint64_t k = offset + i;
        if (mode == 3) {
            uint64_t o = k % row;
            out[i] = o < used ? p.fill[o % 3] : 0;
        } else {
            out[i] = p.fill[mode == 2 ? k % 2 : 0];
        }
    }
}

namespace {

// The row's bytes: straight from the held data when it holds them all.
const uint8_t* rowBytes(const tim_picture& p, uint32_t y, size_t len, uint8_t* room)
{
    const uint64_t at = uint64_t{y} * 2 * p.rec.pixels.w;
    if (at + len <= p.data.size())
        return p.data.data() + at;
    tim_picture_data(p, at, len, room);
    return room;
}

} // namespace

void tim_picture_indices(const tim_picture& p, uint32_t y, uint8_t* out)
{
    const uint32_t w = p.rec.width;
    if (tim_picture_mode(p) == 1) {
        const uint8_t* src = rowBytes(p, y, w, out);
        if (src != out)
            std::memcpy(out, src, w);
        return;
    }
    // The low nibble is the left pixel. The row's bytes go to the upper half of out and are
    // spread from the front, each byte read before its two pixels are written over it.
    const size_t bytes = w / 2;
    const uint8_t* src = rowBytes(p, y, bytes, out + bytes);
    for (size_t i = 0; i < bytes; i++) {
        uint8_t b = src[i];
        out[2 * i] = tim_pixel4(b, 0);
        out[2 * i + 1] = tim_pixel4(b, 1);
    }
}

void tim_picture_words(const tim_picture& p, uint32_t y, uint16_t* out)
{
    const uint32_t w = p.rec.width;
    uint8_t* room = reinterpret_cast<uint8_t*>(out);
    const uint8_t* src = rowBytes(p, y, 2 * size_t{w}, room);
    if (src == room) {
        // In place, front to back: word x is made of bytes 2x and 2x + 1 before it is stored.
        for (uint32_t x = 0; x < w; x++) {
            uint16_t v = static_cast<uint16_t>(room[2 * x] | room[2 * x + 1] << 8);
            out[x] = v;
        }
        return;
    }
    for (uint32_t x = 0; x < w; x++)
        out[x] = static_cast<uint16_t>(tim_le16(src + 2 * x));
}

void tim_picture_rgb24(const tim_picture& p, uint32_t y, uint8_t* out)
{
    const size_t n = 3 * size_t{p.rec.width};
    const uint8_t* src = rowBytes(p, y, n, out);
    if (src != out)
        std::memcpy(out, src, n);
}

void tim_picture_colours(const tim_picture& p, uint32_t palette, uint32_t y, uint16_t* out)
{
    const uint32_t w = p.rec.width;
    switch (tim_picture_mode(p)) {
    case 0:
    case 1: {
        uint16_t words[256], colour[256];
        tim_picture_palette(p, palette, words);
        for (uint32_t i = 0; i < tim_picture_palette_size(p); i++)
            colour[i] = tim_screen_word(words[i]);
        std::vector<uint8_t> idx(w);
        tim_picture_indices(p, y, idx.data());
        for (uint32_t x = 0; x < w; x++)
            out[x] = colour[idx[x]];
        break;
    }
    case 2:
        tim_picture_words(p, y, out);
        for (uint32_t x = 0; x < w; x++)
            out[x] = tim_screen_word(out[x]);
        break;
    case 3: {
        std::vector<uint8_t> rgb(3 * size_t{w});
        tim_picture_rgb24(p, y, rgb.data());
        for (uint32_t x = 0; x < w; x++)
            out[x] = tim_screen_rgb(tim_level5(rgb[3 * x]), tim_level5(rgb[3 * x + 1]),
                                    tim_level5(rgb[3 * x + 2]));
        break;
    }
    }
}

size_t tim_picture_stored(const tim_picture& p, uint64_t offset, size_t len, uint8_t* out)
{
    // The file's pieces front to back, each given while it is whole; the headers are rebuilt
    // from the fields read from them, which hold their bytes exactly.
    const uint64_t end = p.size_known ? p.rec.size : UINT64_MAX;
    size_t given = 0;
    uint64_t at = 0; // where the current piece starts in the file
    // Gives the bytes of a piece of n bytes (byte(i) is its i-th) that fall in the range asked;
    // false once the range is done.
    auto piece = [&](uint64_t n, const auto& byte) {
        n = std::min(n, end > at ? end - at : 0);
        for (uint64_t k = std::max(offset + given, at); given < len && k < at + n; k++)
            out[given++] = byte(k - at);
        at += n;
        return given < len;
    };
    auto le = [](uint64_t v, uint64_t i) { return static_cast<uint8_t>(v >> (8 * i)); };
    auto block = [&](const tim_block& b) {
        return [&b, le](uint64_t i) {
            return i < 4 ? le(b.length, i)
                         : le(i < 8 ? uint64_t{b.x} | uint64_t{b.y} << 16
                                    : uint64_t{b.w} | uint64_t{b.h} << 16,
                              i % 4);
        };
    };
    if (!piece(4, [&](uint64_t i) { return le(p.id_word, i); }) ||
        !piece(4, [&](uint64_t i) { return le(p.flag, i); }))
        return given;
    if (p.flag & TIM_FLAG_CLUT) {
        if (!p.rec.clut || !piece(TIM_BLOCK_HEADER_BYTES, block(*p.rec.clut)))
            return given;
        const uint64_t held = p.clut.size();
        if (!piece(2 * held, [&](uint64_t i) { return le(p.clut[i / 2], i % 2); }))
            return given;
        if (held < p.clut_entries) {
            // A file that ends inside an entry keeps its first byte in the repeated one.
            if (at < end && end == at + 1)
                piece(1, [&](uint64_t) { return le(p.clut_fill, 0); });
            return given;
        }
        if (p.has_clut_pad && !piece(1, [&](uint64_t) { return p.clut_pad; }))
            return given;
    }
    const tim_block& px = p.rec.pixels;
    if (at != px.offset || !piece(TIM_BLOCK_HEADER_BYTES, block(px)))
        return given;
    if (p.data_bytes != 2 * uint64_t{px.w} * px.h)
        return given;
    if (!piece(p.data.size(), [&](uint64_t i) { return p.data[i]; }) ||
        p.data.size() < p.data_bytes)
        return given;
    piece(p.after.size(), [&](uint64_t i) { return p.after[i]; });
    return given;
}

tim_text tim_picture_layout(const tim_picture& p)
{
    tim_text t;
    t.id_word = p.id_word;
    t.flag = p.flag;
    t.has_clut = p.rec.clut.has_value();
    if (t.has_clut) {
        const tim_block& c = *p.rec.clut;
        t.clut_x = c.x, t.clut_y = c.y, t.clut_w = c.w, t.clut_h = c.h;
        t.clut_len = c.length;
        t.has_clut_len = c.length != tim_block_bytes(c.w, c.h);
        // Every entry the file holds: the chunk's size follows the file, not the rectangle.
        t.has_clutdata = true;
        t.clutdata.assign(p.clut.begin(), p.clut.begin() + tim_picture_clut_held(p));
        if (p.has_clut_pad)
            t.clut_pad.push_back(p.clut_pad);
    }
    const tim_block& px = p.rec.pixels;
    t.pix_x = px.x, t.pix_y = px.y, t.pix_w_units = px.w, t.pix_h = px.h;
    t.pix_len = px.length;
    t.has_pix_len = px.length != tim_block_bytes(px.w, px.h);
    return t;
}
