// The C-header export of a 1024 x 512 8-bit picture, in pixels per second: the text for every
// pixel, the write to a temporary file and the rename over pic.h.
#include "qivo.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

void export8(benchmark::State& state)
{
    const uint32_t w = 1024, h = 512;
    resetALL();
    TIMinfo.pmode = 1;
    TIMinfo.width = w, TIMinfo.height = h;
    auto* px = static_cast<uint8_t*>(std::malloc(size_t{w} * h));
    uint32_t seed = 12345;
    for (size_t i = 0; i < size_t{w} * h; i++) {
        seed = seed * 1103515245 + 12345;
        px[i] = static_cast<uint8_t>(seed >> 16);
    }
    TIMinfo.pixels = px;
    for (int i = 0; i < 256; i++)
        TIMinfo.pal8[i] = {static_cast<uint8_t>(i & 31), static_cast<uint8_t>(i * 7 & 31),
                           static_cast<uint8_t>(i >> 3)};

    char dir[] = "/tmp/qivo-bench-XXXXXX";
    if (!mkdtemp(dir)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    for (auto _ : state) {
        convert_8bit();
        if (convertFailed) {
            state.SkipWithError("pic.h not written");
            break;
        }
    }
    std::filesystem::current_path(cwd);
    std::filesystem::remove_all(dir);
    resetALL();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * w * h);
}

} // namespace

BENCHMARK(export8)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
