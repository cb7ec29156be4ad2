// The match of vrammatch.h: the in-place count, then a moved block found from its rarest run of
// words in the index, every candidate checked word for word.
#include "vrammatch.h"

#include <algorithm>

namespace {

// Candidates past this many (a block of one colour in a VRAM of that colour) are not checked:
// the first whole one is taken long before.
constexpr size_t MAX_CANDIDATES = 1u << 16;

// Packs the first word in the low 16 bits: 0x1234, 0x5678 gives 0x56781234. k may be at most 4 to
// fit. Numeric order then weighs the last word most, which does no harm because the index sorts
// and searches with the same keys.
uint64_t key_of(const uint16_t* p, uint32_t k)
{
    uint64_t key = 0;
    for (uint32_t i = 0; i < k; i++)
        key |= uint64_t{p[i]} << (16 * i);
    return key;
}

std::vector<uint16_t> block_words(const vram_block& b, uint64_t n)
{
    std::vector<uint16_t> w(static_cast<size_t>(n));
    for (size_t i = 0; i < w.size(); i++)
        w[i] = static_cast<uint16_t>(tim_le16(b.data + 2 * i));
    return w;
}

// Whether the block's words lie whole, unwrapped, at X, Y.
bool whole_at(const vram& v, const std::vector<uint16_t>& w, uint32_t w_units, uint32_t x,
              uint32_t y)
{
    // The last row may be short: 10 words at 4 a row compare as 4, 4 and 2. The caller must have
    // checked that the rectangle fits inside VRAM.
    for (size_t at = 0, row = 0; at < w.size(); at += w_units, row++) {
        size_t n = std::min<size_t>(w_units, w.size() - at);
        if (!std::equal(w.begin() + static_cast<ptrdiff_t>(at),
                        w.begin() + static_cast<ptrdiff_t>(at + n),
                        v.words.begin() + static_cast<ptrdiff_t>((y + row) * VRAM_W + x)))
            return false;
    }
    return true;
}

// The block's words whole at another place than its own, through its rarest run in the index.
std::optional<vram_point> find_moved(const vram_index& ix, const vram_block& b,
                                     const std::vector<uint16_t>& w)
{
    uint32_t wu = b.w_units;
    // Rounded up so that a short last row must fit too, while full below counts complete rows: 10
    // words at 4 a row give 3 and 2.
    uint64_t rows = (w.size() + wu - 1) / wu;
    if (wu == 0 || wu > VRAM_W || rows > VRAM_H || w.empty())
        return std::nullopt;
    // A run must stay within one row of the block and within the words held, so narrow or tiny
    // blocks use shorter runs.
    uint32_t k = static_cast<uint32_t>(std::min<uint64_t>({vram_index::KEY_WORDS, wu, w.size()}));
    uint64_t full = w.size() / wu;                      // rows held whole
    std::vector<std::pair<uint64_t, uint32_t>> anchors; // (row, column)
    if (full == 0) {
        anchors.push_back({0, 0});
    } else {
        // Five rows by three columns, all inside complete rows. Small blocks repeat some anchors,
        // which changes nothing, as an equal count does not replace the best.
        for (uint64_t r : {uint64_t{0}, full / 4, full / 2, full * 3 / 4, full - 1})
            for (uint32_t c : {0u, (wu - k) / 2, wu - k})
                anchors.push_back({r, c});
    }
    const uint32_t *best_from = nullptr, *best_to = nullptr;
    uint64_t best_r = 0, best_c = 0;
    for (auto [r, c] : anchors) {
        auto [from, to] = ix.places(&w[static_cast<size_t>(r * wu + c)], k);
        if (!best_from || to - from < best_to - best_from)
            best_from = from, best_to = to, best_r = r, best_c = c;
        // A run that lies nowhere rules out every whole, unwrapped copy, so one miss settles it.
        if (from == to)
            return std::nullopt;
    }
    size_t tried = 0;
    for (const uint32_t* p = best_from; p != best_to && tried < MAX_CANDIDATES; p++, tried++) {
        uint32_t px = *p & (VRAM_W - 1), py = *p >> 10;
        if (px < best_c || py < best_r)
            continue;
        // Steps back from the run to the block's corner: a run from row 2, column 3 found at x
        // 100, y 50 gives 97, 48. The test above keeps these unsigned subtractions from wrapping.
        uint32_t x = px - static_cast<uint32_t>(best_c), y = py - static_cast<uint32_t>(best_r);
        if (x + wu > VRAM_W || y + rows > VRAM_H || (x == b.x && y == b.y))
            continue;
        if (whole_at(ix.words(), w, wu, x, y))
            return vram_point{x, y};
    }
    return std::nullopt;
}

} // namespace

const char* vram_match_name(vram_match_kind k)
{
    switch (k) {
    case vram_match_kind::in_place: return "in-place";
    case vram_match_kind::moved: return "moved";
    case vram_match_kind::partial: return "partial";
    case vram_match_kind::absent: break;
    }
    return "absent";
}

// Builds no table yet and keeps a reference: the VRAM must outlive the index, and its words must
// not change once places has built a table from them.
vram_index::vram_index(const vram& v) : v_(v)
{
}

std::pair<const uint32_t*, const uint32_t*> vram_index::places(const uint16_t* p, uint32_t k) const
{
    table& t = tables_[k - 1];
    if (t.first.empty()) {
        // Bucketed by the run's first word, then sorted by the whole run inside each bucket: one
        // pass to count, one to place, and sorts of a few entries each in a varied VRAM.
        const size_t n = size_t{VRAM_H} * (VRAM_W - k + 1);
        // Counts go one slot up so that the running sum turns them into starts: if word 0 begins 3
        // runs and word 1 begins 2, first opens with 0, 3, 5.
        t.first.assign(65537, 0);
        for (uint32_t y = 0; y < VRAM_H; y++)
            for (uint32_t x = 0; x + k <= VRAM_W; x++)
                t.first[v_.words[size_t{y} * VRAM_W + x] + 1u]++;
        for (size_t i = 1; i < t.first.size(); i++)
            t.first[i] += t.first[i - 1];
        std::vector<std::pair<uint64_t, uint32_t>> all(n);
        // A copy that advances as runs are placed, so first keeps the bucket bounds.
        std::vector<uint32_t> fill(t.first.begin(), t.first.end() - 1);
        for (uint32_t y = 0; y < VRAM_H; y++)
            for (uint32_t x = 0; x + k <= VRAM_W; x++) {
                const uint16_t* run = &v_.words[size_t{y} * VRAM_W + x];
                all[fill[run[0]]++] = {key_of(run, k), y << 10 | x};
            }
        // Pairs order by key, then by place, so equal runs come out top to bottom, then left to
        // right, and find_moved tries its candidates in that order.
        for (size_t w = 0; w < 65536; w++)
            if (t.first[w + 1] - t.first[w] > 1)
                std::sort(all.begin() + t.first[w], all.begin() + t.first[w + 1]);
        t.keys.resize(n);
        t.places.resize(n);
        for (size_t i = 0; i < n; i++)
            t.keys[i] = all[i].first, t.places[i] = all[i].second;
    }
    auto lo = t.keys.begin() + t.first[p[0]], hi = t.keys.begin() + t.first[p[0] + 1u];
    auto [from, to] = std::equal_range(lo, hi, key_of(p, k));
    const uint32_t* base = t.places.data();
    // An offset in keys is the same offset in places; a run that is not there gives an empty
    // range.
    return {base + (from - t.keys.begin()), base + (to - t.keys.begin())};
}

vram_match vram_match_tim(const vram_index& ix, const vram_tim& t)
{
    const vram& v = ix.words();
    vram_match m;
    const vram_block& b = t.pixels;
    // An odd last byte is dropped and data past the rectangle ignored: 101 bytes for 10 x 8 words
    // give 50.
    uint64_t held = std::min<uint64_t>(b.len_bytes / 2, uint64_t{b.w_units} * b.h);
    std::vector<uint16_t> w = block_words(b, held);
    m.words = held;
    for (size_t i = 0; i < w.size(); i++)
        if (v.at(b.x + static_cast<uint32_t>(i % b.w_units),
                 b.y + static_cast<uint32_t>(i / b.w_units)) == w[i])
            m.words_equal++;
    // The order matters: a whole copy elsewhere outranks a partial match in place, however many
    // words agree there.
    if (held > 0 && m.words_equal == held) {
        m.kind = vram_match_kind::in_place;
    } else if (std::optional<vram_point> at = held ? find_moved(ix, b, w) : std::nullopt) {
        m.kind = vram_match_kind::moved;
        m.at = at;
    } else if (held > 0 && static_cast<double>(m.words_equal) >=
                               VRAM_MATCH_PARTIAL * static_cast<double>(held)) {
        m.kind = vram_match_kind::partial;
    }

    uint32_t per = tim_palette_size(t.mode);
    if (t.clut && per) {
        const vram_block& c = *t.clut;
        uint64_t words = uint64_t{c.w_units} * c.h;
        uint64_t have = std::min<uint64_t>(c.len_bytes / 2, words);
        // Rounded up: 40 words in palettes of 16 count as 3, the last with 8 words.
        m.palette_count = static_cast<uint32_t>((words + per - 1) / per);
        for (uint32_t p = 0; p < m.palette_count; p++) {
            uint64_t from = uint64_t{p} * per, to = std::min<uint64_t>(from + per, words);
            // A palette the file holds only in part is counted but not listed, and starting false
            // keeps the loop from reading past the data.
            bool all = to <= have;
            for (uint64_t i = from; all && i < to; i++)
                all = v.at(c.x + static_cast<uint32_t>(i % c.w_units),
                           c.y + static_cast<uint32_t>(i / c.w_units)) == tim_le16(c.data + 2 * i);
            if (all)
                m.palettes.push_back(p);
        }
    }
    return m;
}
