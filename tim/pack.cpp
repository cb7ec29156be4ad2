// The packer keeps the free words as maximal free rectangles (every largest empty rectangle,
// overlapping one another): a block is tried at the first corner of each that the texture-page
// rule allows, scored, and cut out of every rectangle it meets. x and w count words throughout.
#include "pack.h"

#include <algorithm>
#include <bitset>
#include <map>
#include <numeric>
#include <tuple>

namespace {

struct rect {
    uint32_t x = 0, y = 0, w = 0, h = 0;
};

bool meets(const rect& a, const rect& b)
{
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

bool inside(const rect& a, const rect& b)
{
    return a.x >= b.x && a.y >= b.y && a.x + a.w <= b.x + b.w && a.y + a.h <= b.y + b.h;
}

// Texture pages touched: 16 across, 2 down.
constexpr uint32_t PAGES_X = VRAM_W / 64, PAGES_Y = VRAM_H / 256;
using page_set = std::bitset<PAGES_X * PAGES_Y>;

page_set pages_of(const rect& r)
{
    page_set s;
    for (uint32_t py = r.y / 256; py <= (r.y + r.h - 1) / 256; py++)
        for (uint32_t px = r.x / 64; px <= (r.x + r.w - 1) / 64; px++)
            s.set(py * PAGES_X + px);
    return s;
}

class vram_space {
  public:
    vram_space() : used_(VRAM_WORDS)
    {
        free_.push_back({0, 0, VRAM_W, VRAM_H});
    }

    // No word of r is taken (r inside VRAM).
    bool is_free(const rect& r) const
    {
        for (uint32_t y = r.y; y < r.y + r.h; y++) {
            const uint8_t* row = &used_[size_t{y} * VRAM_W + r.x];
            if (std::find(row, row + r.w, uint8_t{1}) != row + r.w)
                return false;
        }
        return true;
    }

    // Takes the words of r (inside VRAM; some may be taken already, as frame buffers and
    // reserved areas may overlap).
    void take(const rect& r)
    {
        for (uint32_t y = r.y; y < r.y + r.h; y++) {
            uint8_t* row = &used_[size_t{y} * VRAM_W + r.x];
            taken_ += static_cast<uint32_t>(std::count(row, row + r.w, uint8_t{0}));
            std::fill(row, row + r.w, uint8_t{1});
        }
        std::vector<rect> kept, cut;
        for (const rect& f : free_) {
            if (!meets(f, r)) {
                kept.push_back(f);
                continue;
            }
            if (r.x > f.x)
                cut.push_back({f.x, f.y, r.x - f.x, f.h});
            if (r.x + r.w < f.x + f.w)
                cut.push_back({r.x + r.w, f.y, f.x + f.w - r.x - r.w, f.h});
            if (r.y > f.y)
                cut.push_back({f.x, f.y, f.w, r.y - f.y});
            if (r.y + r.h < f.y + f.h)
                cut.push_back({f.x, r.y + r.h, f.w, f.y + f.h - r.y - r.h});
        }
        // A piece inside another free rectangle is not maximal. Old rectangles cannot lie
        // inside a piece: a piece lies inside the rectangle it was cut from.
        std::vector<bool> drop(cut.size());
        for (size_t i = 0; i < cut.size(); i++) {
            for (const rect& k : kept)
                if (inside(cut[i], k)) {
                    drop[i] = true;
                    break;
                }
            for (size_t j = 0; j < cut.size() && !drop[i]; j++)
                if (j != i && !drop[j] && inside(cut[i], cut[j]))
                    drop[i] = true;
        }
        for (size_t i = 0; i < cut.size(); i++)
            if (!drop[i])
                kept.push_back(cut[i]);
        free_ = std::move(kept);
    }

    const std::vector<rect>& free_rects() const
    {
        return free_;
    }
    uint32_t words_free() const
    {
        return VRAM_WORDS - taken_;
    }

  private:
    std::vector<uint8_t> used_;
    std::vector<rect> free_;
    uint32_t taken_ = 0;
};

// The texture-page rule: across, within 64, 128 or 256 words from the start of the block's
// 64-word page; down, within its 256 rows.
bool page_ok(uint32_t mode, const rect& r)
{
    return r.x % 64 + r.w <= tim_tpage_w_units(mode) && r.y % 256 + r.h <= 256;
}

bool in_vram(const rect& r)
{
    return r.w > 0 && r.h > 0 && r.x < VRAM_W && r.y < VRAM_H && r.w <= VRAM_W - r.x &&
           r.h <= VRAM_H - r.y;
}

// The smallest v >= from with v % period + len <= reach, or nullopt past `limit - len`.
std::optional<uint32_t> first_fit(uint32_t from, uint32_t len, uint32_t period, uint32_t reach,
                                  uint32_t limit)
{
    if (len > reach || len > limit)
        return std::nullopt;
    uint32_t v = from % period + len <= reach ? from : (from / period + 1) * period;
    if (v > limit - len)
        return std::nullopt;
    return v;
}

// Where a texture block goes: the place that touches the fewest new texture pages, then leaves
// the shortest side of its free rectangle, then the top-left one.
std::optional<rect> place_pixels(const vram_space& space, uint32_t mode, uint32_t w, uint32_t h,
                                 const page_set& touched)
{
    std::optional<rect> best;
    std::tuple<size_t, uint32_t, uint32_t, uint32_t, uint32_t> best_score{};
    for (const rect& f : space.free_rects()) {
        std::optional<uint32_t> x = first_fit(f.x, w, 64, tim_tpage_w_units(mode), f.x + f.w);
        std::optional<uint32_t> y = first_fit(f.y, h, 256, 256, f.y + f.h);
        if (!x || !y)
            continue;
        rect r{*x, *y, w, h};
        uint32_t left_w = f.x + f.w - (r.x + w), left_h = f.y + f.h - (r.y + h);
        auto score = std::tuple((pages_of(r) & ~touched).count(), std::min(left_w, left_h),
                                std::max(left_w, left_h), r.y, r.x);
        if (!best || score < best_score)
            best = r, best_score = score;
    }
    return best;
}

// Where a CLUT block goes: x a multiple of 16, as low in VRAM as it fits, then leftmost, so
// that the CLUTs gather below the textures, as the console's programs usually keep them.
std::optional<rect> place_clut(const vram_space& space, uint32_t w, uint32_t h)
{
    std::optional<rect> best;
    for (const rect& f : space.free_rects()) {
        uint32_t x = (f.x + 15) / 16 * 16;
        if (w > f.w || h > f.h || x > f.x + f.w - w)
            continue;
        rect r{x, f.y + f.h - h, w, h};
        if (!best || std::tuple(-int64_t{r.y}, r.x) < std::tuple(-int64_t{best->y}, best->x))
            best = r;
    }
    return best;
}

} // namespace

pack_layout pack_place(const std::vector<pack_texture>& textures, const vram_check_options& areas)
{
    const size_t n = textures.size();
    pack_layout out;
    out.pixels.resize(n);
    out.clut.resize(n);
    out.clut_slot.resize(n);

    // The distinct CLUT blocks, in the order of their first texture.
    struct slot {
        uint32_t w = 0, h = 0;
        std::vector<size_t> users;
        std::optional<vram_point> at;
    };
    std::vector<slot> slots;
    std::map<std::tuple<uint32_t, uint32_t, std::vector<uint16_t>>, uint32_t> slot_of;
    for (size_t i = 0; i < n; i++) {
        const pack_texture& t = textures[i];
        if (!t.has_clut)
            continue;
        auto [it, fresh] =
            slot_of.try_emplace({t.clut_w, t.clut_h, t.clut}, static_cast<uint32_t>(slots.size()));
        if (fresh)
            slots.push_back({t.clut_w, t.clut_h, {}, {}});
        slots[it->second].users.push_back(i);
        out.clut_slot[i] = it->second;
    }
    out.cluts = static_cast<uint32_t>(slots.size());

    vram_space space;
    if (areas.fb)
        for (const vram_rect& r : vram_framebuffer_rects(*areas.fb))
            space.take({r.x, r.y, r.w_units, r.h});
    for (const vram_rect& a : areas.reserved)
        if (std::optional<vram_rect> r = vram_intersect(a, {0, 0, VRAM_W, VRAM_H}))
            space.take({r->x, r->y, r->w_units, r->h});

    // The kept positions first, pixels before CLUTs, each where it is still valid and free.
    page_set touched;
    std::vector<bool> placed(n), moved(n);
    for (size_t i = 0; i < n; i++) {
        const pack_texture& t = textures[i];
        if (!t.keep_pixels)
            continue;
        rect r{t.keep_pixels->x, t.keep_pixels->y, t.w_units, t.h};
        if (in_vram(r) && page_ok(t.mode, r) && space.is_free(r)) {
            space.take(r);
            touched |= pages_of(r);
            out.pixels[i] = {r.x, r.y};
            placed[i] = true;
        } else {
            moved[i] = true;
        }
    }
    for (slot& s : slots) {
        for (size_t i : s.users) {
            const std::optional<vram_point>& k = textures[i].keep_clut;
            if (!k)
                continue;
            rect r{k->x, k->y, s.w, s.h};
            if (!s.at && r.x % 16 == 0 && in_vram(r) && space.is_free(r)) {
                space.take(r);
                s.at = vram_point{r.x, r.y};
            }
        }
        for (size_t i : s.users)
            if (textures[i].keep_clut && (!s.at || s.at->x != textures[i].keep_clut->x ||
                                          s.at->y != textures[i].keep_clut->y))
                moved[i] = true;
    }

    // The rest: the tallest first, then the widest; ties in the caller's order.
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return std::tuple(textures[b].h, textures[b].w_units) <
               std::tuple(textures[a].h, textures[a].w_units);
    });
    // CLUTs: the largest first, ties in the order of their first texture.
    std::vector<uint32_t> by_size(slots.size());
    std::iota(by_size.begin(), by_size.end(), 0u);
    std::stable_sort(by_size.begin(), by_size.end(), [&](uint32_t a, uint32_t b) {
        return uint64_t{slots[b].w} * slots[b].h < uint64_t{slots[a].w} * slots[a].h;
    });

    // One try: the textures, then the CLUTs in what is left, or the other way round.
    struct attempt {
        pack_layout out;
        std::vector<slot> slots;
    };
    auto place = [&](bool cluts_first) {
        attempt a{out, slots};
        vram_space sp = space;
        page_set pages = touched;
        auto fail = [&](size_t i, vram_which which) {
            a.out.status = pack_status::no_room;
            a.out.failed = i;
            a.out.failed_block = which;
            a.out.words_free = sp.words_free();
            return false;
        };
        auto textures_in = [&] {
            for (size_t i : order) {
                if (placed[i])
                    continue;
                const pack_texture& t = textures[i];
                std::optional<rect> r = t.mode <= 2 && t.w_units > 0 && t.h > 0
                                            ? place_pixels(sp, t.mode, t.w_units, t.h, pages)
                                            : std::nullopt;
                if (!r)
                    return fail(i, vram_which::pixels);
                sp.take(*r);
                pages |= pages_of(*r);
                a.out.pixels[i] = {r->x, r->y};
            }
            return true;
        };
        auto cluts_in = [&] {
            for (uint32_t k : by_size) {
                slot& s = a.slots[k];
                if (s.at)
                    continue;
                std::optional<rect> r =
                    s.w > 0 && s.h > 0 ? place_clut(sp, s.w, s.h) : std::optional<rect>{};
                if (!r)
                    return fail(s.users[0], vram_which::clut);
                sp.take(*r);
                s.at = vram_point{r->x, r->y};
            }
            return true;
        };
        if (cluts_first ? cluts_in() && textures_in() : textures_in() && cluts_in())
            a.out.words_free = sp.words_free();
        return a;
    };
    // The textures choose first; when the CLUTs then find no row of their width, the CLUTs go
    // first (at the bottom) and the textures around them. The first try's failure is said.
    attempt a = place(false);
    if (a.out.status != pack_status::ok) {
        attempt b = place(true);
        if (b.out.status == pack_status::ok)
            a = std::move(b);
    }
    for (size_t i = 0; i < n; i++) {
        if (textures[i].has_clut)
            a.out.clut[i] = a.slots[a.out.clut_slot[i]].at;
        if (moved[i])
            a.out.moved.push_back(i);
    }
    return a.out;
}

// --- Palettes shared ---------------------------------------------------------------------------

std::vector<pack_shared> pack_share_palettes(const std::vector<pack_palette>& pictures)
{
    const size_t n = pictures.size();
    std::vector<pack_shared> out(n);
    // Each picture's distinct used colours, in index order.
    std::vector<std::vector<uint16_t>> colours(n);
    for (size_t i = 0; i < n; i++) {
        std::bitset<65536> seen;
        const pack_palette& p = pictures[i];
        for (size_t k = 0; k < p.words.size() && k < 256; k++)
            if (p.used[k] && !seen.test(p.words[k])) {
                seen.set(p.words[k]);
                colours[i].push_back(p.words[k]);
            }
    }
    struct group {
        uint32_t mode;
        std::vector<uint16_t> list;
        std::bitset<65536> has;
        std::vector<size_t> members;
    };
    std::vector<group> groups;
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return colours[b].size() < colours[a].size(); });
    for (size_t i : order) {
        const uint32_t mode = pictures[i].mode, cap = tim_palette_size(mode);
        std::optional<size_t> best;
        size_t best_size = 0;
        for (size_t g = 0; g < groups.size(); g++) {
            if (groups[g].mode != mode)
                continue;
            size_t grown = groups[g].list.size();
            for (uint16_t c : colours[i])
                grown += !groups[g].has.test(c);
            if (grown <= cap && (!best || grown < best_size))
                best = g, best_size = grown;
        }
        if (!best) {
            best = groups.size();
            groups.push_back({mode, {}, {}, {}});
        }
        group& g = groups[*best];
        for (uint16_t c : colours[i])
            if (!g.has.test(c)) {
                g.has.set(c);
                g.list.push_back(c);
            }
        g.members.push_back(i);
    }
    for (size_t gi = 0; gi < groups.size(); gi++) {
        const group& g = groups[gi];
        const uint32_t cap = tim_palette_size(g.mode);
        for (size_t i : g.members) {
            pack_shared& s = out[i];
            s.group = static_cast<uint32_t>(gi);
            std::iota(s.remap.begin(), s.remap.end(), uint8_t{0});
            if (g.members.size() == 1) {
                s.words = pictures[i].words;
                s.words.resize(cap, 0);
                continue;
            }
            s.merged = true;
            s.words = g.list;
            s.words.resize(cap, 0);
            const pack_palette& p = pictures[i];
            for (size_t k = 0; k < p.words.size() && k < 256; k++)
                if (p.used[k])
                    s.remap[k] = static_cast<uint8_t>(
                        std::find(g.list.begin(), g.list.end(), p.words[k]) - g.list.begin());
        }
    }
    return out;
}

std::array<bool, 256> pack_used_indices(uint32_t mode, const std::vector<uint8_t>& data)
{
    std::array<bool, 256> used{};
    for (uint8_t b : data) {
        if (mode == 0)
            used[b & 15] = used[b >> 4] = true;
        else
            used[b] = true;
    }
    return used;
}

void pack_remap_indices(uint32_t mode, std::vector<uint8_t>& data,
                        const std::array<uint8_t, 256>& remap)
{
    for (uint8_t& b : data)
        b = mode == 0 ? tim_byte4(remap[tim_pixel4(b, 0)], remap[tim_pixel4(b, 1)]) : remap[b];
}
