// The four pixel decoders on 1024 x 512 pictures, in bytes of file data per second.
#include "qivo.h"
#include "tim/writer.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// The file holds bare picture data with no TIM header, so mode and size are set by hand, after
// resetALL and before openTIM. Each timed pass covers the reset, opening, decoding and closing.
void decode(benchmark::State& state, uint32_t mode, uint16_t w_units, void (*decoder)(void))
{
    const uint16_t rows = 512;
    std::vector<uint8_t> data(size_t{w_units} * 2 * rows);
    uint32_t seed = 12345;
    for (uint8_t& b : data) {
        seed = seed * 1103515245 + 12345;
        b = static_cast<uint8_t>(seed >> 16);
    }
    char path[] = "/tmp/qivo-bench-XXXXXX";
    int fd = mkstemp(path);
    close(fd);
    tim_save(path, data);

    for (auto _ : state) {
        resetALL();
        TIMinfo.pmode = static_cast<int32_t>(mode);
        TIMinfo.picW = w_units;
        TIMinfo.picH = rows;
        openTIM(path);
        decoder();
        std::fclose(TIMf);
        benchmark::DoNotOptimize(TIMinfo.pixels);
    }
    resetALL();
    unlink(path);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

} // namespace

// Widths are in 16-bit units, chosen to give 1024 pixels a row: 256 units are 512 bytes at two
// pixels each, and 1536 units are 3072 bytes at three bytes a pixel.
BENCHMARK_CAPTURE(decode, 4bit, 0, 256, readPIC_4bit);
BENCHMARK_CAPTURE(decode, 8bit, 1, 512, readPIC_8bit);
BENCHMARK_CAPTURE(decode, 15bit, 2, 1024, readPIC_15bit);
BENCHMARK_CAPTURE(decode, 24bit, 3, 1536, readPIC_24bit);

BENCHMARK_MAIN();
