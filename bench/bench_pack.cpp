// The packer on a game's textures: density (texture pages touched, words used, how many of a
// growing set fit) beside the one-column-per-texture scheme homebrew exporters use and beside
// stb_rect_pack fed the texture-page rules as bins; then the time to pack 1,000 textures.
// bench_pack [REAL_TIM_DIR]: the real TIMs are read from that folder at run time.
#include "lib/packinput.h"
#include "packset.h"
#include "tim/pack.h"
#include "tim/picture.h"

#define STB_RECT_PACK_IMPLEMENTATION
#include <stb/stb_rect_pack.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <bitset>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace {

namespace fs = std::filesystem;

// A picture of the set: its texture, and a name for the report.
struct item {
    std::string name;
    pack_texture t;
};

uint32_t rng_state = 1;
uint32_t next(uint32_t n)
{
    rng_state = rng_state * 1103515245u + 12345u;
    return (rng_state >> 8) % n;
}

pack_texture texture(uint32_t mode, uint32_t width_px, uint32_t h, uint32_t palette)
{
    pack_texture t;
    t.mode = mode;
    t.w_units = (width_px * (1u << mode) + 3) / 4, t.h = h;
    if (mode < 2) {
        t.has_clut = true;
        t.clut_w = mode == 0 ? 16 : 256, t.clut_h = 1;
        for (uint32_t i = 0; i < t.clut_w; i++)
            t.clut.push_back(static_cast<uint16_t>(palette * 7919 + i));
    }
    return t;
}

// A homebrew game's textures (bench/packset), each PNG through timpack's own input rules;
// with share, its --share-palettes.
std::vector<item> homebrew(uint32_t seed, size_t count, bool share = false)
{
    std::vector<packset_png> pngs = packset_homebrew(seed, count);
    std::vector<pack_picture> pics(pngs.size());
    for (size_t i = 0; i < pngs.size(); i++) {
        std::string why;
        if (!pack_picture_of(pngs[i].bytes.data(), pngs[i].bytes.size(), {}, &pics[i], &why))
            std::fprintf(stderr, "%s: %s\n", pngs[i].name.c_str(), why.c_str());
    }
    if (share)
        pack_share_pictures(pics);
    std::vector<item> set;
    for (size_t i = 0; i < pngs.size(); i++)
        set.push_back({pngs[i].name, pack_texture_of(pics[i])});
    return set;
}

// The real TIMs of a folder that are textures (4, 8 or 15-bit, at most 256 x 256 texels).
std::vector<item> real_tims(const std::string& dir, std::vector<std::string>* not_textures)
{
    std::vector<item> set;
    std::error_code ec;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.path().extension() == ".tim" || e.path().extension() == ".TIM")
            files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const fs::path& f : files) {
        std::ifstream in(f, std::ios::binary);
        std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), {});
        tim_picture p = tim_picture_from_bytes(b.data(), b.size());
        uint32_t mode = tim_picture_mode(p);
        if (p.status != TIM_PICTURE_OK || mode > 2 || tim_picture_width(p) > 256 ||
            tim_picture_height(p) > 256) {
            not_textures->push_back(f.filename().string() + " (" + tim_mode_name(mode) + ", " +
                                    std::to_string(tim_picture_width(p)) + " x " +
                                    std::to_string(tim_picture_height(p)) + ")");
            continue;
        }
        pack_texture t;
        t.mode = mode, t.w_units = p.rec.pixels.w, t.h = p.rec.pixels.h;
        if (p.rec.clut) {
            t.has_clut = true;
            t.clut_w = p.rec.clut->w, t.clut_h = p.rec.clut->h, t.clut = p.clut;
        }
        set.push_back({f.filename().string(), t});
    }
    return set;
}

struct density {
    size_t placed = 0;  // textures placed
    size_t pages = 0;   // 64 x 256-word texture pages a pixel block touches
    uint64_t words = 0; // words of the blocks, each CLUT block stored once
    bool fits = false;
};

size_t pages_of(const std::vector<vram_rect>& blocks)
{
    std::bitset<32> pages;
    for (const vram_rect& r : blocks)
        for (uint32_t py = r.y / 256; py <= (r.y + r.h - 1) / 256; py++)
            for (uint32_t px = r.x / 64; px <= (r.x + r.w_units - 1) / 64; px++)
                pages.set(py * 16 + px);
    return pages.count();
}

uint64_t clut_words_once(const std::vector<item>& set)
{
    std::map<std::vector<uint16_t>, uint64_t> distinct;
    for (const item& i : set)
        if (i.t.has_clut)
            distinct[i.t.clut] = uint64_t{i.t.clut_w} * i.t.clut_h;
    uint64_t n = 0;
    for (auto& [words, size] : distinct)
        n += size;
    return n;
}

density ours(const std::vector<item>& set, const vram_check_options& areas)
{
    std::vector<pack_texture> ts;
    for (const item& i : set)
        ts.push_back(i.t);
    pack_layout lay = pack_place(ts, areas);
    density d;
    d.fits = lay.status == pack_status::ok;
    if (!d.fits)
        return d;
    std::vector<vram_rect> blocks;
    for (size_t i = 0; i < ts.size(); i++) {
        blocks.push_back({lay.pixels[i].x, lay.pixels[i].y, ts[i].w_units, ts[i].h});
        d.words += uint64_t{ts[i].w_units} * ts[i].h;
    }
    d.placed = ts.size();
    d.pages = pages_of(blocks);
    d.words += clut_words_once(set);
    return d;
}

// Each texture its own 64-word column (as many as its width takes) from x 320, top of VRAM;
// each CLUT its own row from y 480 at x 0. Until the columns or the rows run out.
density columns(const std::vector<item>& set)
{
    density d;
    uint32_t x = 320, clut_y = 480;
    std::vector<vram_rect> blocks;
    for (const item& i : set) {
        uint32_t cols = (i.t.w_units + 63) / 64;
        if (x + 64 * cols > VRAM_W || (i.t.has_clut && clut_y + i.t.clut_h > VRAM_H))
            return d;
        blocks.push_back({x, 0, i.t.w_units, i.t.h});
        d.words += uint64_t{i.t.w_units} * i.t.h;
        if (i.t.has_clut) {
            d.words += uint64_t{i.t.clut_w} * i.t.clut_h;
            clut_y += i.t.clut_h;
        }
        x += 64 * cols;
        d.placed++;
    }
    d.fits = true;
    d.pages = pages_of(blocks);
    return d;
}

// stb_rect_pack under the texture-page rules: a texture of a mode may only go into bins as wide
// as its page (64, 128 or 256 words from a 64-word line) and 256 rows tall, so each bin is one
// such page area of VRAM not yet given to another bin and clear of the frame buffers; stb packs
// the textures of a mode (skyline, best fit) into one bin after another, the widest mode first.
// CLUTs are counted as ours are (stored once); stb has no rule for their x.
density stb(const std::vector<item>& set, const vram_check_options& areas)
{
    std::vector<uint8_t> taken(VRAM_W / 64 * 2);
    std::vector<vram_rect> blocked;
    if (areas.fb)
        blocked = vram_framebuffer_rects(*areas.fb);
    blocked.insert(blocked.end(), areas.reserved.begin(), areas.reserved.end());
    // The largest run of rows of page column px..px+n in band b clear of every blocked area.
    auto free_rows = [&](uint32_t px, uint32_t n, uint32_t band, uint32_t* y0) {
        uint32_t best = 0, run = 0, start = band * 256;
        for (uint32_t y = band * 256; y < band * 256 + 256; y++) {
            bool clear = true;
            for (const vram_rect& b : blocked)
                clear = clear && !vram_intersect(b, {px * 64, y, 64 * n, 1});
            run = clear ? run + 1 : 0;
            if (clear && run > best)
                best = run, *y0 = y + 1 - run, start = *y0;
        }
        *y0 = start;
        return best;
    };
    density d;
    std::vector<vram_rect> blocks;
    for (int mode = 2; mode >= 0; mode--) {
        std::vector<stbrp_rect> rects;
        for (size_t i = 0; i < set.size(); i++)
            if (set[i].t.mode == static_cast<uint32_t>(mode))
                rects.push_back({static_cast<int>(i), static_cast<stbrp_coord>(set[i].t.w_units),
                                 static_cast<stbrp_coord>(set[i].t.h), 0, 0, 0});
        const uint32_t span = 1u << mode; // page columns a bin takes
        for (uint32_t band = 0; band < 2 && !rects.empty(); band++)
            for (uint32_t px = 0; px + span <= 16 && !rects.empty(); px++) {
                bool free = true;
                for (uint32_t k = 0; k < span; k++)
                    free = free && !taken[band * 16 + px + k];
                uint32_t y0 = 0, rows = free ? free_rows(px, span, band, &y0) : 0;
                if (rows == 0)
                    continue;
                std::vector<stbrp_node> nodes(64 * span);
                stbrp_context ctx;
                stbrp_init_target(&ctx, static_cast<int>(64 * span), static_cast<int>(rows),
                                  nodes.data(), static_cast<int>(nodes.size()));
                stbrp_setup_heuristic(&ctx, STBRP_HEURISTIC_Skyline_BF_sortHeight);
                stbrp_pack_rects(&ctx, rects.data(), static_cast<int>(rects.size()));
                std::vector<stbrp_rect> left;
                bool any = false;
                for (const stbrp_rect& r : rects) {
                    if (!r.was_packed) {
                        left.push_back(r);
                        continue;
                    }
                    any = true;
                    const pack_texture& t = set[static_cast<size_t>(r.id)].t;
                    blocks.push_back({px * 64 + static_cast<uint32_t>(r.x),
                                      y0 + static_cast<uint32_t>(r.y), t.w_units, t.h});
                    d.words += uint64_t{t.w_units} * t.h;
                    d.placed++;
                }
                if (any)
                    for (uint32_t k = 0; k < span; k++)
                        taken[band * 16 + px + k] = 1;
                rects = std::move(left);
            }
        if (!rects.empty())
            return d;
    }
    d.fits = true;
    d.pages = pages_of(blocks);
    d.words += clut_words_once(set);
    return d;
}

// The most textures of the set (in its order) that fit, by bisection.
template <typename F> size_t most_that_fit(const std::vector<item>& set, F packs)
{
    size_t lo = 0, hi = set.size();
    while (lo < hi) {
        size_t mid = (lo + hi + 1) / 2;
        if (packs(std::vector<item>(set.begin(), set.begin() + static_cast<long>(mid))))
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

std::string cell(const density& d)
{
    if (!d.fits)
        return "does not fit (" + std::to_string(d.placed) + " placed)";
    return std::to_string(d.pages) + " pages, " + std::to_string(d.words) + " words";
}

void report(const std::string& real_dir)
{
    vram_check_options fb;
    fb.fb = vram_framebuffer{320, 240, vram_fb_layout::stack};
    std::vector<std::string> skipped;
    std::vector<item> real = real_tims(real_dir, &skipped);
    std::printf("density: texture pages touched and words used (each CLUT once)\n");
    std::printf("%-34s %-26s %-26s %-26s\n", "set", "timpack", "stb_rect_pack", "one column each");
    auto row = [&](const std::string& name, const std::vector<item>& set,
                   const vram_check_options& areas) {
        std::printf("%-34s %-26s %-26s %-26s\n", name.c_str(), cell(ours(set, areas)).c_str(),
                    cell(stb(set, areas)).c_str(), cell(columns(set)).c_str());
    };
    if (real.empty()) {
        std::printf("%-34s (no TIMs in %s)\n", "real TIMs", real_dir.c_str());
    } else {
        row("real TIMs (" + std::to_string(real.size()) + ")", real, {});
        row("real TIMs, --fb 320x240", real, fb);
        for (const std::string& s : skipped)
            std::printf("  not a texture: %s\n", s.c_str());
    }
    for (size_t n : {8, 16, 32, 64}) {
        std::vector<item> set = homebrew(7, n);
        row("homebrew " + std::to_string(n), set, {});
        row("homebrew " + std::to_string(n) + ", --fb 320x240", set, fb);
        row("homebrew " + std::to_string(n) + ", --share-palettes", homebrew(7, n, true), {});
    }
    std::printf("\nhow many textures of a homebrew set fit (seeds 1-5, --fb 320x240 stack); "
                "stb_rect_pack places no CLUT, so both packers are also run without them\n");
    std::printf("%-6s %-18s %-18s %-22s %-16s\n", "seed", "timpack", "timpack, no CLUTs",
                "stb_rect_pack, no CLUTs", "one column each");
    size_t total[4] = {};
    for (uint32_t seed = 1; seed <= 5; seed++) {
        std::vector<item> set = homebrew(seed, 400);
        std::vector<item> bare = set;
        for (item& i : bare)
            i.t.has_clut = false, i.t.clut.clear();
        size_t n[4] = {
            most_that_fit(set, [&](const std::vector<item>& s) { return ours(s, fb).fits; }),
            most_that_fit(bare, [&](const std::vector<item>& s) { return ours(s, fb).fits; }),
            most_that_fit(bare, [&](const std::vector<item>& s) { return stb(s, fb).fits; }),
            most_that_fit(set, [&](const std::vector<item>& s) { return columns(s).fits; })};
        for (int k = 0; k < 4; k++)
            total[k] += n[k];
        std::printf("%-6u %-18zu %-18zu %-22zu %-16zu\n", seed, n[0], n[1], n[2], n[3]);
    }
    std::printf("%-6s %-18zu %-18zu %-22zu %-16zu\n\n", "total", total[0], total[1], total[2],
                total[3]);
    std::fflush(stdout);
}

// 1,000 sprites and tiles of 16 to 32 texels, 4-bit with a CLUT each or 8-bit sharing 20.
std::vector<pack_texture> thousand()
{
    rng_state = 99;
    std::vector<pack_texture> ts;
    const uint32_t sides[] = {16, 24, 32};
    for (int i = 0; i < 1000; i++) {
        bool eight = next(10) < 3;
        ts.push_back(texture(eight ? 1 : 0, sides[next(3)], sides[next(3)],
                             eight ? 5000 + next(20) : static_cast<uint32_t>(i)));
    }
    return ts;
}

void BM_Pack1000(benchmark::State& state)
{
    std::vector<pack_texture> ts = thousand();
    vram_check_options fb;
    fb.fb = vram_framebuffer{320, 240, vram_fb_layout::stack};
    for (auto _ : state) {
        pack_layout lay = pack_place(ts, fb);
        if (lay.status != pack_status::ok)
            state.SkipWithError("the 1,000 textures did not fit");
        benchmark::DoNotOptimize(lay);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_Pack1000)->Unit(benchmark::kMillisecond);

void BM_SharePalettes1000(benchmark::State& state)
{
    rng_state = 5;
    std::vector<pack_palette> pals;
    for (int i = 0; i < 1000; i++) {
        pack_palette p;
        p.mode = i % 4 == 0 ? 1 : 0;
        uint32_t n = p.mode ? 1 + next(200) : 1 + next(16);
        for (uint32_t k = 0; k < n; k++) {
            p.words.push_back(static_cast<uint16_t>(next(p.mode ? 2000 : 200)));
            p.used[k] = true;
        }
        pals.push_back(p);
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(pack_share_palettes(pals));
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_SharePalettes1000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    std::string real = "../shared/real-tims";
    if (argc > 1 && argv[1][0] != '-') {
        real = argv[1];
        argv[1] = argv[0];
        argv++, argc--;
    }
    report(real);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
