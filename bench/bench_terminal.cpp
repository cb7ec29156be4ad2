// One redraw of the terminal monitor per protocol, for the 320 x 200 screen: what a resize or
// a change of the frame costs before the terminal gets the bytes. A 256-colour frame (a palette
// picture) and a 15-bit gradient of several thousand colours, which sixel reduces to 256.
#include "pc/monitor/term.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr int W = 320, H = 200;

std::vector<uint8_t> frame_bytes(bool many_colours)
{
    std::vector<uint8_t> b;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            unsigned r = many_colours ? x * 31 / (W - 1) : (x / 20) * 2;
            unsigned g = many_colours ? y * 31 / (H - 1) : (y / 25) * 4;
            unsigned bl = many_colours ? (x + y) * 31 / (W + H - 2) : ((x + y) / 40) & 3;
            unsigned v = r << 10 | g << 5 | bl;
            b.push_back(static_cast<uint8_t>(v)), b.push_back(static_cast<uint8_t>(v >> 8));
        }
    return b;
}

void run(benchmark::State& state, int protocol, bool many)
{
    std::vector<uint8_t> b = frame_bytes(many);
    mon_frame f{b.data(), W, H, 2 * W};
    const int scale = static_cast<int>(state.range(0));
    size_t bytes = 0;
    if (protocol == 2 && !term_sixel_ready()) {
        state.SkipWithError("libsixel cannot be loaded");
        return;
    }
    for (auto _ : state) {
        term_image img = term_image_of(&f);
        std::string out;
        if (protocol == 0)
            out = term_blocks_encode(img, 200, 60);
        else if (protocol == 1)
            out = term_kitty_encode(term_image_scaled(img, scale));
        else
            term_sixel_encode(term_image_scaled(img, scale), &out);
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["out_KiB"] = static_cast<double>(bytes) / 1024;
}

void blocks(benchmark::State& s)
{
    run(s, 0, false);
}
void kitty(benchmark::State& s)
{
    run(s, 1, false);
}
void sixel_palette(benchmark::State& s)
{
    run(s, 2, false);
}
void sixel_15bit(benchmark::State& s)
{
    run(s, 2, true);
}

} // namespace

BENCHMARK(blocks)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(kitty)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(sixel_palette)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(sixel_15bit)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
