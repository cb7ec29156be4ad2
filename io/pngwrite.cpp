// The PNG writer: signature, IHDR, PLTE, tRNS, one text chunk, IDAT, IEND, each with its CRC;
// the rows filtered into one buffer and compressed by libdeflate in one call. An animation adds
// acTL and, a frame at a time, fcTL and the frame's data (IDAT, then fdAT).
#include "pngwrite.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <libdeflate.h>
#include <memory>
#include <span>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// One compressor per level and thread, kept: allocating level 12's tables costs more than
// compressing a small texture.
struct compressors {
    libdeflate_compressor* by_level[13] = {};
    ~compressors()
    {
        for (libdeflate_compressor* c : by_level)
            libdeflate_free_compressor(c);
    }
};

libdeflate_compressor* compressor(int level)
{
    thread_local compressors cache;
    if (!cache.by_level[level])
        cache.by_level[level] = libdeflate_alloc_compressor(level);
    return cache.by_level[level];
}

struct free_deleter {
    void operator()(uint8_t* p) const
    {
        std::free(p);
    }
};
using buffer = std::unique_ptr<uint8_t[], free_deleter>;

buffer allocate(size_t n)
{
    return buffer(static_cast<uint8_t*>(std::malloc(n ? n : 1)));
}

// Where the chunks go: a stream or a vector.
struct sink {
    FILE* f = nullptr;
    std::vector<uint8_t>* v = nullptr;
    bool ok = true;

    void put(const void* p, size_t n)
    {
        if (!ok || n == 0)
            return;
        if (f)
            ok = std::fwrite(p, 1, n, f) == n;
        else
            v->insert(v->end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    }
};

void store32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24), p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8), p[3] = static_cast<uint8_t>(v);
}

// A chunk whose data is given in two parts (the text chunk's keyword header and its text, or
// one part and nothing); the CRC covers the type and the data.
void chunk(sink& out, const char type[4], const uint8_t* a, size_t na, const uint8_t* b = nullptr,
           size_t nb = 0)
{
    uint8_t head[8];
    store32(head, static_cast<uint32_t>(na + nb));
    std::memcpy(head + 4, type, 4);
    // libdeflate_crc32 answers 0 for a null buffer, whatever the running value.
    uint32_t crc = libdeflate_crc32(0, head + 4, 4);
    if (na)
        crc = libdeflate_crc32(crc, a, na);
    if (nb)
        crc = libdeflate_crc32(crc, b, nb);
    uint8_t tail[4];
    store32(tail, crc);
    out.put(head, 8);
    out.put(a, na);
    out.put(b, nb);
    out.put(tail, 4);
}

unsigned pixel_bits(const pngw_image& im)
{
    switch (im.color) {
    case PNGW_GREY:
    case PNGW_INDEXED:
        return im.bit_depth == 1 || im.bit_depth == 2 || im.bit_depth == 4 || im.bit_depth == 8
                   ? static_cast<unsigned>(im.bit_depth)
                   : 0;
    case PNGW_RGB: return im.bit_depth == 8 ? 24 : 0;
    case PNGW_RGBA: return im.bit_depth == 8 ? 32 : 0;
    }
    return 0;
}

// The filters are chosen by compressing this many bytes of the first rows both ways at
// PNGW_TRIAL_LEVEL: level 6 chooses as level 12 would on our pictures, at a tenth of the time.
constexpr size_t PNGW_TRIAL_BYTES = size_t{4} << 20;
constexpr int PNGW_TRIAL_LEVEL = 6;
constexpr size_t PNGW_TRIAL_SMALL = size_t{64} << 10;
constexpr uint64_t PNGW_SAMPLE_MIN = 32 << 10, PNGW_SAMPLE_MAX = 128 << 10;
constexpr uint32_t PNGW_SAMPLE_BANDS = 4;

bool valid(const pngw_image& im)
{
    if (im.width == 0 || im.height == 0 || im.width > 0x7fffffffu || im.height > 0x7fffffffu ||
        pixel_bits(im) == 0)
        return false;
    int levels = 1 << im.bit_depth;
    if (im.color == PNGW_INDEXED) {
        if (!im.plte || im.plte_entries < 1 || im.plte_entries > levels || im.trns_entries < 0 ||
            im.trns_entries > im.plte_entries || (im.trns_entries && !im.trns))
            return false;
    } else if (im.plte_entries || im.trns_entries) {
        return false;
    }
    if (im.has_key) {
        if (im.color == PNGW_INDEXED || im.color == PNGW_RGBA)
            return false;
        int channels = im.color == PNGW_RGB ? 3 : 1;
        for (int c = 0; c < channels; c++)
            if (im.key[c] >= levels)
                return false;
    }
    if (im.filter < PNGW_FILTER_AUTO || im.filter > 4)
        return false;
    if (!im.text_key.empty() &&
        (im.text_key.size() > 79 || im.text_key.find('\0') != std::string::npos))
        return false;
    return true;
}

// The filtered bytes as signed values: small either side of 0 is what deflate likes.
unsigned absdiff_sum(const uint8_t* f, size_t n)
{
    unsigned s = 0;
    size_t i = 0;
#ifdef __SSE2__
    // |v| of a signed byte is min(v, -v) taken unsigned; psadbw adds 8 of them at a time.
    const __m128i zero = _mm_setzero_si128();
    __m128i acc = zero;
    for (; i + 16 <= n; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f + i));
        acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_min_epu8(v, _mm_sub_epi8(zero, v)), zero));
    }
    s = static_cast<unsigned>(
        static_cast<uint64_t>(_mm_cvtsi128_si64(acc)) +
        static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc))));
#endif
    for (; i < n; i++) {
        int v = static_cast<int8_t>(f[i]);
        s += static_cast<unsigned>(v < 0 ? -v : v);
    }
    return s;
}

// Filter type `way` (1-4) of row x into out, p being the row above and bpp the bytes a pixel.
// Each loop reads only the raw rows, so none carries a dependency from one byte to the next.
void filter_row(int way, const uint8_t* x, const uint8_t* p, size_t n, size_t bpp, uint8_t* out)
{
    size_t head = bpp < n ? bpp : n;
    switch (way) {
    case 1:
        std::memcpy(out, x, head);
        for (size_t i = head; i < n; i++)
            out[i] = static_cast<uint8_t>(x[i] - x[i - bpp]);
        break;
    case 2:
        for (size_t i = 0; i < n; i++)
            out[i] = static_cast<uint8_t>(x[i] - p[i]);
        break;
    case 3:
        for (size_t i = 0; i < head; i++)
            out[i] = static_cast<uint8_t>(x[i] - (p[i] >> 1));
        for (size_t i = head; i < n; i++)
            out[i] = static_cast<uint8_t>(x[i] - ((x[i - bpp] + p[i]) >> 1));
        break;
    default:
        for (size_t i = 0; i < head; i++)
            out[i] = static_cast<uint8_t>(x[i] - p[i]); // Paeth with a = c = 0 predicts b
        for (size_t i = head; i < n; i++) {
            int a = x[i - bpp], b = p[i], c = p[i - bpp];
            int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
            int pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            out[i] = static_cast<uint8_t>(x[i] - pred);
        }
        break;
    }
}

// Writes the filters of row x (previous row p) into cand[1..4] and returns the one whose bytes,
// or the row's own (filter 0), have the least sum of absolute values.
int choose_filter(const uint8_t* x, const uint8_t* p, size_t n, size_t bpp, uint8_t* const cand[5])
{
    int best = 0;
    unsigned best_sum = absdiff_sum(x, n);
    for (int k = 1; k < 5; k++) {
        filter_row(k, x, p, n, bpp, cand[k]);
        unsigned s = absdiff_sum(cand[k], n);
        if (s < best_sum)
            best = k, best_sum = s;
    }
    return best;
}

// Filters rows [y0, y0 + rows) of src (each a filter byte 0 and row_bytes bytes) into dst, from
// its start, way being a filter type or PNGW_FILTER_HEURISTIC; row y0 - 1 of src is the row above
// the first (zeros for row 0). dst may be src itself (y0 0): the rows are done from the last up,
// so the row above is still unfiltered.
void filter_rows(const uint8_t* src, uint8_t* dst, uint32_t y0, uint32_t rows, size_t row_bytes,
                 size_t bpp, uint8_t* work, int way)
{
    uint8_t* cand[5];
    for (int k = 0; k < 5; k++)
        cand[k] = work + size_t(k) * row_bytes;
    // The row above the first is zeros, kept apart from the candidates.
    uint8_t* zeros = work + 5 * row_bytes;
    std::memset(zeros, 0, row_bytes);
    size_t stride = row_bytes + 1;
    for (uint32_t r = rows; r-- > 0;) {
        uint32_t y = y0 + r;
        const uint8_t* cur = src + size_t{y} * stride + 1;
        const uint8_t* prev = y ? src + size_t{y - 1} * stride + 1 : zeros;
        uint8_t* out = dst + size_t{r} * stride;
        if (way != PNGW_FILTER_HEURISTIC) {
            out[0] = static_cast<uint8_t>(way);
            if (way == 0)
                std::memmove(out + 1, cur, row_bytes);
            else if (out + 1 != cur)
                filter_row(way, cur, prev, row_bytes, bpp, out + 1);
            else {
                // In place: the row is read whole before it is written.
                filter_row(way, cur, prev, row_bytes, bpp, cand[0]);
                std::memcpy(out + 1, cand[0], row_bytes);
            }
            continue;
        }
        int f = choose_filter(cur, prev, row_bytes, bpp, cand);
        out[0] = static_cast<uint8_t>(f);
        std::memmove(out + 1, f ? cand[f] : cur, row_bytes);
    }
}

// Which way of filtering the rows compresses smallest: none, the heuristic's choice per row, or
// one filter type for every row. Which one deflate likes best depends on the picture (palette
// indexes at random want none, indexes in a ramp and photographs in RGB gain from prediction, a
// smooth RGB picture often from Up or Paeth alone, and the heuristic misjudges some), so each is
// compressed at a fast level on a sample of the rows; the caller filters the whole picture the
// winning way and compresses it at the level asked for. At levels 10-12 the sample is the first
// PNGW_TRIAL_BYTES of rows at PNGW_TRIAL_LEVEL. Below them the trial must cost little beside the
// compression itself (level 1 runs at a few times level 7's speed, and six trials are made): an
// eighth of the rows (at least PNGW_SAMPLE_MIN bytes, at most PNGW_SAMPLE_MAX) in bands spread
// down the picture, at level 1. scratch (room bytes) takes the trials' output; false when
// memory ran out.
bool trial(const uint8_t* raw, uint32_t height, size_t row_bytes, size_t bpp, int level,
           uint8_t* work, uint8_t* scratch, size_t room, int* way)
{
    const size_t stride = row_bytes + 1;
    const uint64_t all = uint64_t{height} * stride;
    const bool thorough = level >= 10;
    uint32_t bands = 1, band_rows = height;
    if (thorough) {
        band_rows = static_cast<uint32_t>(std::min<uint64_t>(height, PNGW_TRIAL_BYTES / stride));
    } else if (all > PNGW_SAMPLE_MIN) {
        uint64_t want = std::clamp<uint64_t>(all / 8, PNGW_SAMPLE_MIN, PNGW_SAMPLE_MAX);
        band_rows = static_cast<uint32_t>(std::max<uint64_t>(want / PNGW_SAMPLE_BANDS / stride, 1));
        bands = std::min<uint32_t>(PNGW_SAMPLE_BANDS, height / band_rows);
    }
    band_rows = std::max<uint32_t>(band_rows, 1);
    // Band k starts at row band_y(k): the first at the top, the last at the bottom.
    auto band_y = [&](uint32_t k) {
        return bands == 1 ? 0
                          : static_cast<uint32_t>(uint64_t{height - band_rows} * k / (bands - 1));
    };
    const size_t band_bytes = size_t{band_rows} * stride, sample = band_bytes * bands;
    bool small = all < PNGW_TRIAL_SMALL;
    libdeflate_compressor* fast = compressor(thorough && !small ? PNGW_TRIAL_LEVEL : 1);
    buffer filtered = allocate(sample);
    if (!fast || !filtered)
        return false;
    // Unfiltered first: the rows as they are (in place when the sample is the first rows).
    const uint8_t* plain = raw;
    if (bands > 1) {
        for (uint32_t k = 0; k < bands; k++)
            std::memcpy(filtered.get() + k * band_bytes, raw + size_t{band_y(k)} * stride,
                        band_bytes);
        plain = filtered.get();
    }
    size_t best = libdeflate_zlib_compress(fast, plain, sample, scratch, room);
    *way = 0;
    // A small picture's trials would cost more than they save: there the heuristic alone
    // stands against no filter. Average for every row, which never won on our pictures beside
    // Paeth, is tried only at the thorough levels.
    static const int thorough_ways[] = {PNGW_FILTER_HEURISTIC, 1, 2, 3, 4};
    static const int fast_ways[] = {PNGW_FILTER_HEURISTIC, 1, 2, 4};
    std::span<const int> ways =
        thorough ? std::span<const int>(thorough_ways) : std::span<const int>(fast_ways);
    if (!thorough && all <= PNGW_SAMPLE_MIN)
        ways = ways.first(1);
    for (int w : ways) {
        for (uint32_t k = 0; k < bands; k++)
            filter_rows(raw, filtered.get() + k * band_bytes, band_y(k), band_rows, row_bytes, bpp,
                        work, w);
        size_t n = libdeflate_zlib_compress(fast, filtered.get(), sample, scratch, room);
        if (n && n < best)
            best = n, *way = w;
    }
    return true;
}

// The level PNGW_LEVEL_AUTO stands for. Measured against libpng's default (zlib level 7, with the
// heuristic's filters for RGB and none for palettes) on pictures of 64 x 64 to 1024 x 512 in
// every colour type (bench/peers-single.sh): RGB and RGBA at level 7 with the trial's filters
// come out 4-18% smaller at a third of its time; palette pictures, which libpng leaves
// unfiltered, are a third smaller already at level 6, where levels 7-9 only slow them down on
// noisy indexes.
int auto_level(const pngw_image& im)
{
    return im.color == PNGW_INDEXED || im.color == PNGW_GREY ? 6 : 7;
}

// The rows of one picture, filtered and compressed into one zlib stream: *idat holds
// *idat_bytes of it; *used_entries the highest index plus one when the palette is trimmed.
pngw_status deflate_rows(const pngw_image& im, pngw_row_fn row, void* ctx, int level,
                         buffer* idat_out, size_t* idat_bytes_out, size_t* used_entries_out)
{
    if (!valid(im) || level < 1 || level > 12)
        return PNGW_BAD_IMAGE;
    size_t row_bytes = pngw_row_bytes(im);
    if (uint64_t{row_bytes} * im.height > PNGW_MAX_ROWS_BYTES)
        return PNGW_TOO_LARGE;
    size_t filtered_bytes = (row_bytes + 1) * size_t{im.height};

    // The rows as they are, each behind filter byte 0: the first candidate.
    size_t bpp = pixel_bits(im) < 8 ? 1 : pixel_bits(im) / 8;
    size_t stride = row_bytes + 1;
    buffer raw = allocate(filtered_bytes);
    buffer work = allocate(row_bytes * 6);
    if (!raw || !work)
        return PNGW_NO_MEMORY;
    size_t pad_bits = size_t{im.width} * pixel_bits(im) % 8;
    for (uint32_t y = 0; y < im.height; y++) {
        uint8_t* dst = raw.get() + size_t{y} * stride;
        dst[0] = 0;
        row(ctx, y, dst + 1);
        // Bits past the last pixel of a packed row are not ours to leave to chance.
        if (pad_bits)
            dst[row_bytes] &= static_cast<uint8_t>(0xff00u >> pad_bits);
    }

    // The highest index the rows use, when the palette may end there.
    size_t used_entries = 0;
    if (im.color == PNGW_INDEXED && im.trim_plte) {
        unsigned bits = pixel_bits(im), mask = (1u << bits) - 1;
        for (uint32_t y = 0; y < im.height; y++) {
            const uint8_t* r = raw.get() + size_t{y} * stride + 1;
            for (uint32_t x = 0; x < im.width; x++) {
                size_t bit = size_t{x} * bits;
                unsigned v = r[bit / 8] >> (8 - bits - bit % 8) & mask;
                used_entries = v + 1 > used_entries ? v + 1 : used_entries;
            }
        }
    }

    libdeflate_compressor* z = compressor(level);
    if (!z)
        return PNGW_NO_MEMORY;
    size_t bound = libdeflate_zlib_compress_bound(z, filtered_bytes);
    buffer idat = allocate(bound);
    if (!idat)
        return PNGW_NO_MEMORY;
    size_t idat_bytes = 0;

    if (im.filter != PNGW_FILTER_AUTO) {
        if (im.filter != 0)
            filter_rows(raw.get(), raw.get(), 0, im.height, row_bytes, bpp, work.get(), im.filter);
    } else {
        int way = 0;
        if (!trial(raw.get(), im.height, row_bytes, bpp, level, work.get(), idat.get(), bound,
                   &way))
            return PNGW_NO_MEMORY;
        if (way != 0)
            filter_rows(raw.get(), raw.get(), 0, im.height, row_bytes, bpp, work.get(), way);
    }
    idat_bytes = libdeflate_zlib_compress(z, raw.get(), filtered_bytes, idat.get(), bound);
    raw.reset();
    if (idat_bytes == 0) // cannot happen with the bound's room; say so rather than write junk
        return PNGW_NO_MEMORY;
    *idat_out = std::move(idat);
    *idat_bytes_out = idat_bytes;
    *used_entries_out = used_entries;
    return PNGW_OK;
}

// The signature and the chunks before the image data: IHDR, acTL for an animation of frames
// frames (none when 0), PLTE and tRNS, the text chunk (zTXt at level).
pngw_status write_head(sink& out, const pngw_image& im, size_t used_entries, uint32_t frames,
                       int level)
{
    out.put(PNG_SIGNATURE, sizeof PNG_SIGNATURE);
    uint8_t ihdr[13];
    store32(ihdr, im.width);
    store32(ihdr + 4, im.height);
    ihdr[8] = static_cast<uint8_t>(im.bit_depth);
    ihdr[9] = im.color;
    ihdr[10] = 0, ihdr[11] = 0, ihdr[12] = 0; // deflate, adaptive filters, no interlace
    chunk(out, "IHDR", ihdr, 13);
    if (frames > 0) {
        uint8_t actl[8];
        store32(actl, frames);
        store32(actl + 4, 0); // num_plays 0: loop forever
        chunk(out, "acTL", actl, 8);
    }
    if (im.color == PNGW_INDEXED) {
        size_t entries = size_t(im.plte_entries), alphas = size_t(im.trns_entries);
        if (im.trim_plte)
            entries = used_entries, alphas = alphas < entries ? alphas : entries;
        // Entries past the end of tRNS are opaque: trailing 255s need not be stored.
        while (alphas > 0 && im.trns[alphas - 1] == 255)
            alphas--;
        chunk(out, "PLTE", im.plte, entries * 3);
        if (alphas > 0)
            chunk(out, "tRNS", im.trns, alphas);
    }
    if (im.has_key) {
        uint8_t key[6];
        size_t n = im.color == PNGW_RGB ? 6 : 2;
        for (size_t c = 0; c < n / 2; c++)
            key[2 * c] = static_cast<uint8_t>(im.key[c] >> 8),
                    key[2 * c + 1] = static_cast<uint8_t>(im.key[c]);
        chunk(out, "tRNS", key, n);
    }
    if (!im.text_key.empty()) {
        // keyword, NUL, then the text (tEXt) or compression method 0 and a zlib stream (zTXt)
        std::string head = im.text_key;
        head.push_back('\0');
        const uint8_t* text = reinterpret_cast<const uint8_t*>(im.text.data());
        if (im.text.size() <= PNGW_TEXT_PLAIN) {
            chunk(out, "tEXt", reinterpret_cast<const uint8_t*>(head.data()), head.size(), text,
                  im.text.size());
        } else {
            head.push_back('\0');
            libdeflate_compressor* z = compressor(level);
            if (!z)
                return PNGW_NO_MEMORY;
            size_t zbound = libdeflate_zlib_compress_bound(z, im.text.size());
            buffer ztext = allocate(zbound);
            if (!ztext)
                return PNGW_NO_MEMORY;
            size_t zn = libdeflate_zlib_compress(z, text, im.text.size(), ztext.get(), zbound);
            if (zn == 0)
                return PNGW_NO_MEMORY;
            chunk(out, "zTXt", reinterpret_cast<const uint8_t*>(head.data()), head.size(),
                  ztext.get(), zn);
        }
    }
    return PNGW_OK;
}

pngw_status write_png(sink& out, const pngw_image& im, pngw_row_fn row, void* ctx, int level)
{
    if (level == PNGW_LEVEL_AUTO)
        level = auto_level(im);
    buffer idat;
    size_t idat_bytes = 0, used_entries = 0;
    if (pngw_status st = deflate_rows(im, row, ctx, level, &idat, &idat_bytes, &used_entries);
        st != PNGW_OK)
        return st;
    if (pngw_status st = write_head(out, im, used_entries, 0, level); st != PNGW_OK)
        return st;
    for (size_t at = 0; at < idat_bytes; at += PNGW_IDAT_BYTES) {
        size_t n = idat_bytes - at < PNGW_IDAT_BYTES ? idat_bytes - at : PNGW_IDAT_BYTES;
        chunk(out, "IDAT", idat.get() + at, n);
    }
    chunk(out, "IEND", nullptr, 0);
    return out.ok ? PNGW_OK : PNGW_WRITE_FAILED;
}

struct frame_rows {
    pngw_frame_row_fn row;
    void* ctx;
    uint32_t frame;
};

void frame_row(void* ctx, uint32_t y, uint8_t* row)
{
    const frame_rows* f = static_cast<const frame_rows*>(ctx);
    f->row(f->ctx, f->frame, y, row);
}

void store16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8), p[1] = static_cast<uint8_t>(v);
}

// APNG: acTL after IHDR; each frame an fcTL (sequence number, the whole picture at 0,0, its
// delay, dispose none, blend source), then frame 0's data as IDAT and every later frame's as
// fdAT, each fdAT led by the next sequence number. One frame is compressed at a time.
pngw_status write_apng(sink& out, const pngw_image& im, uint32_t frames, pngw_frame_row_fn row,
                       void* ctx, uint16_t delay_num, uint16_t delay_den, int level)
{
    if (level == PNGW_LEVEL_AUTO)
        level = auto_level(im);
    if (frames == 0 || frames > 0x7fffffffu || im.trim_plte)
        return PNGW_BAD_IMAGE;
    uint32_t seq = 0;
    for (uint32_t n = 0; n < frames; n++) {
        frame_rows fr{row, ctx, n};
        buffer idat;
        size_t idat_bytes = 0, used_entries = 0;
        if (pngw_status st =
                deflate_rows(im, frame_row, &fr, level, &idat, &idat_bytes, &used_entries);
            st != PNGW_OK)
            return st;
        if (n == 0)
            if (pngw_status st = write_head(out, im, used_entries, frames, level); st != PNGW_OK)
                return st;
        uint8_t fctl[26];
        store32(fctl, seq++);
        store32(fctl + 4, im.width);
        store32(fctl + 8, im.height);
        store32(fctl + 12, 0); // x offset
        store32(fctl + 16, 0); // y offset
        store16(fctl + 20, delay_num);
        store16(fctl + 22, delay_den);
        fctl[24] = 0; // dispose_op APNG_DISPOSE_OP_NONE
        fctl[25] = 0; // blend_op APNG_BLEND_OP_SOURCE
        chunk(out, "fcTL", fctl, 26);
        for (size_t at = 0; at < idat_bytes; at += PNGW_IDAT_BYTES) {
            size_t k = idat_bytes - at < PNGW_IDAT_BYTES ? idat_bytes - at : PNGW_IDAT_BYTES;
            if (n == 0) {
                chunk(out, "IDAT", idat.get() + at, k);
            } else {
                uint8_t s[4];
                store32(s, seq++);
                chunk(out, "fdAT", s, 4, idat.get() + at, k);
            }
        }
        if (!out.ok)
            return PNGW_WRITE_FAILED;
    }
    chunk(out, "IEND", nullptr, 0);
    return out.ok ? PNGW_OK : PNGW_WRITE_FAILED;
}

} // namespace

size_t pngw_row_bytes(const pngw_image& image)
{
    return (size_t{image.width} * pixel_bits(image) + 7) / 8;
}

pngw_status pngw_write(FILE* f, const pngw_image& image, pngw_row_fn row, void* ctx, int level)
{
    sink out;
    out.f = f;
    pngw_status s = write_png(out, image, row, ctx, level);
    if (s != PNGW_OK)
        return s;
    return std::fflush(f) == 0 && !std::ferror(f) ? PNGW_OK : PNGW_WRITE_FAILED;
}

pngw_status pngw_encode(std::vector<uint8_t>* out, const pngw_image& image, pngw_row_fn row,
                        void* ctx, int level)
{
    out->clear();
    sink s;
    s.v = out;
    return write_png(s, image, row, ctx, level);
}

namespace {
struct buffer_rows {
    const uint8_t* pixels;
    size_t stride_bytes, row_bytes;
};

void buffer_row(void* ctx, uint32_t y, uint8_t* row)
{
    const buffer_rows* b = static_cast<const buffer_rows*>(ctx);
    std::memcpy(row, b->pixels + size_t{y} * b->stride_bytes, b->row_bytes);
}
} // namespace

pngw_status pngw_write_buffer(FILE* f, const pngw_image& image, const uint8_t* pixels,
                              size_t stride_bytes, int level)
{
    buffer_rows b{pixels, stride_bytes, pngw_row_bytes(image)};
    return pngw_write(f, image, buffer_row, &b, level);
}

pngw_status pngw_encode_buffer(std::vector<uint8_t>* out, const pngw_image& image,
                               const uint8_t* pixels, size_t stride_bytes, int level)
{
    buffer_rows b{pixels, stride_bytes, pngw_row_bytes(image)};
    return pngw_encode(out, image, buffer_row, &b, level);
}

void pngw_rgba_to_rgb(const uint8_t* rgba, uint32_t width, uint8_t* rgb)
{
    for (uint32_t i = 0; i < width; i++) {
        rgb[3 * size_t{i}] = rgba[4 * size_t{i}];
        rgb[3 * size_t{i} + 1] = rgba[4 * size_t{i} + 1];
        rgb[3 * size_t{i} + 2] = rgba[4 * size_t{i} + 2];
    }
}

void pngw_reduce_rgba(pngw_image* image, const uint8_t* rgba, size_t stride_bytes, unsigned allowed)
{
    image->color = PNGW_RGBA;
    image->bit_depth = 8;
    image->has_key = false;
    bool any_clear = false, only_binary = true;
    uint32_t key = 0; // R G B of the transparent pixels
    for (uint32_t y = 0; y < image->height && only_binary; y++) {
        const uint8_t* p = rgba + size_t{y} * stride_bytes;
        for (uint32_t x = 0; x < image->width; x++, p += 4) {
            if (p[3] == 255)
                continue;
            uint32_t c = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
            if (p[3] != 0 || (any_clear && c != key)) {
                only_binary = false;
                break;
            }
            any_clear = true, key = c;
        }
    }
    if (!only_binary)
        return;
    if (!any_clear) {
        if (allowed & PNGW_REDUCE_OPAQUE)
            image->color = PNGW_RGB;
        return;
    }
    if (!(allowed & PNGW_REDUCE_KEY))
        return;
    // An opaque pixel of the key's colour would turn transparent.
    for (uint32_t y = 0; y < image->height; y++) {
        const uint8_t* p = rgba + size_t{y} * stride_bytes;
        for (uint32_t x = 0; x < image->width; x++, p += 4)
            if (p[3] == 255 && (uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]) == key)
                return;
    }
    image->color = PNGW_RGB;
    image->has_key = true;
    image->key[0] = static_cast<uint16_t>(key >> 16);
    image->key[1] = static_cast<uint16_t>(key >> 8 & 0xff);
    image->key[2] = static_cast<uint16_t>(key & 0xff);
}

pngw_status pngw_write_animation(FILE* f, const pngw_image& image, uint32_t frames,
                                 pngw_frame_row_fn row, void* ctx, uint16_t delay_num,
                                 uint16_t delay_den, int level)
{
    sink out;
    out.f = f;
    pngw_status s = write_apng(out, image, frames, row, ctx, delay_num, delay_den, level);
    if (s != PNGW_OK)
        return s;
    return std::fflush(f) == 0 && !std::ferror(f) ? PNGW_OK : PNGW_WRITE_FAILED;
}

pngw_status pngw_encode_animation(std::vector<uint8_t>* out, const pngw_image& image,
                                  uint32_t frames, pngw_frame_row_fn row, void* ctx,
                                  uint16_t delay_num, uint16_t delay_den, int level)
{
    out->clear();
    sink s;
    s.v = out;
    return write_apng(s, image, frames, row, ctx, delay_num, delay_den, level);
}
