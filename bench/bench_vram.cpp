// The VRAM engine on a game's worth of textures: composing and checking 1,000 TIMs (spread over
// VRAM, and piled on one spot, the worst case for the overlap list), and the 4-bit view of a
// whole dump; the match of 5,000 TIMs against one VRAM (the index built each time).
#include "tim/vram.h"
#include "tim/vrammatch.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

struct layout {
    std::vector<std::vector<uint8_t>> store;
    std::vector<vram_tim> tims;
};

// 1,000 TIMs: 4-bit textures of 16 x 32 words with a CLUT each, placed at random (so some
// overlap and some wrap), or all at one spot.
std::unique_ptr<layout> make_layout(bool piled)
{
    auto l = std::make_unique<layout>();
    uint32_t seed = 2024;
    auto next = [&](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    l->store.reserve(2000);
    for (int i = 0; i < 1000; i++) {
        auto& clut = l->store.emplace_back(32, static_cast<uint8_t>(i));
        auto& px = l->store.emplace_back(2 * 16 * 32, static_cast<uint8_t>(i >> 2));
        vram_tim t;
        t.mode = 0;
        t.flag = 8;
        uint16_t x = piled ? 640 : static_cast<uint16_t>(next(1024));
        uint16_t y = piled ? 0 : static_cast<uint16_t>(next(512));
        t.clut = vram_block{static_cast<uint16_t>(next(64) * 16),
                            static_cast<uint16_t>(480 + next(32)),
                            16,
                            1,
                            clut.data(),
                            clut.size()};
        t.pixels = vram_block{x, y, 16, 32, px.data(), px.size()};
        l->tims.push_back(t);
    }
    return l;
}

void compose_and_check(benchmark::State& state, bool piled)
{
    auto l = make_layout(piled);
    vram_check_options opt{
        vram_framebuffer{320,                    240, vram_fb_layout::stack},
        {{960, 0, 64, 64}}
    };
    size_t overlaps = 0;
    for (auto _ : state) {
        vram v;
        for (const vram_tim& t : l->tims)
            vram_compose(v, t);
        vram_report rep = vram_check(l->tims, opt);
        overlaps = 0;
        for (const vram_file_check& f : rep.files)
            overlaps += f.overlaps.size();
        benchmark::DoNotOptimize(v.words.data());
        benchmark::DoNotOptimize(rep);
    }
    state.counters["overlaps"] = static_cast<double>(overlaps);
}

void BM_ComposeCheck1000Spread(benchmark::State& state)
{
    compose_and_check(state, false);
}
BENCHMARK(BM_ComposeCheck1000Spread)->Unit(benchmark::kMillisecond);

void BM_ComposeCheck1000Piled(benchmark::State& state)
{
    compose_and_check(state, true);
}
BENCHMARK(BM_ComposeCheck1000Piled)->Unit(benchmark::kMillisecond);

void BM_View4bitWholeDump(benchmark::State& state)
{
    vram v;
    uint32_t seed = 7;
    for (uint16_t& w : v.words) {
        seed = seed * 1103515245u + 12345u;
        w = static_cast<uint16_t>(seed >> 12);
    }
    for (auto _ : state) {
        vram_rgb img = vram_view_depth(v, 4, {0, 0, VRAM_W, VRAM_H}, vram_point{0, 480});
        benchmark::DoNotOptimize(img.rgb.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * VRAM_DUMP_BYTES));
}
BENCHMARK(BM_View4bitWholeDump)->Unit(benchmark::kMillisecond);

void BM_ViewWords(benchmark::State& state)
{
    vram v;
    for (auto _ : state) {
        vram_rgb img = vram_view_words(v);
        benchmark::DoNotOptimize(img.rgb.data());
    }
}
BENCHMARK(BM_ViewWords)->Unit(benchmark::kMillisecond);

// 5,000 15-bit TIMs of 4-16 x 4-8 words against a VRAM of random words holding a third in place
// and a third elsewhere: the in-place counts, the index built once, the moved ones looked up.
void BM_Match5000(benchmark::State& state)
{
    uint32_t seed = 77;
    auto next = [&](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    vram v;
    for (uint16_t& w : v.words)
        w = static_cast<uint16_t>(next(65536));
    std::vector<std::vector<uint8_t>> store;
    std::vector<vram_tim> tims;
    store.reserve(5000);
    for (uint32_t i = 0; i < 5000; i++) {
        uint16_t w = static_cast<uint16_t>(4 + next(13)), h = static_cast<uint16_t>(4 + next(5));
        auto& px = store.emplace_back(2 * size_t{w} * h);
        for (uint8_t& b : px)
            b = static_cast<uint8_t>(next(256));
        vram_tim t;
        t.mode = 2;
        uint32_t cell = i < 4096 ? i : 0, cx = cell % 64 * 16, cy = cell / 64 * 8;
        t.pixels = vram_block{static_cast<uint16_t>(i % 3 == 0 ? cx : next(1000)),
                              static_cast<uint16_t>(i % 3 == 0 ? cy : next(500)),
                              w,
                              h,
                              px.data(),
                              px.size()};
        if (i % 3 != 2 && i < 4096)
            vram_put(v, {static_cast<uint16_t>(cx), static_cast<uint16_t>(cy), w, h, px.data(),
                         px.size()});
        tims.push_back(t);
    }
    for (auto _ : state) {
        vram_index ix(v);
        uint64_t found = 0;
        for (const vram_tim& t : tims)
            found += vram_match_tim(ix, t).kind != vram_match_kind::absent;
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_Match5000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
