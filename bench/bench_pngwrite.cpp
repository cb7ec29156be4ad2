// The PNG writer on TIM-like pictures, beside libpng as tim2png used it (level 3): a batch of
// small textures like mkbench's (64 x 64 4-bit and 8-bit indexed, 32 x 32 RGBA and RGB, by
// turns) and one 1024 x 512 RGBA picture, in pictures per second, with the bytes written as
// a counter.
#include "io/pngfile.h"
#include "io/pngwrite.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// The palette pointers in im aim into plte and trns of the same object. Moving a picture keeps the
// vectors' buffers and so the pointers; a copy would leave its pointers on the source's buffers
// and must not outlive it.
struct picture {
    pngw_image im;
    std::vector<uint8_t> rows, plte, trns;
};

// Row callback for both encoders, with ctx the picture itself. Rows lie back to back without
// padding, so rows must hold height times the row size: a 64-pixel 4-bit row is 32 bytes, and y =
// 2 copies bytes 64 to 95.
void rows_fn(void* ctx, uint32_t y, uint8_t* row)
{
    const picture* p = static_cast<const picture*>(ctx);
    size_t n = pngw_row_bytes(p->im);
    std::copy(p->rows.begin() + long(n * y), p->rows.begin() + long(n * (y + 1)), row);
}

// Texture n: the pixel formula of mkbench's batch, in the colour type tim2png gives it.
picture small(unsigned n)
{
    picture p;
    uint32_t seed = n * 7919 + 1;
    auto next = [&seed] {
        seed = seed * 1103515245 + 12345;
        // The upper half is used because the low bits of a generator modulo 2^32 repeat after
        // short periods.
        return seed >> 16;
    };
    unsigned mode = n % 4, side = mode < 2 ? 64 : 32;
    p.im.width = p.im.height = side;
    std::vector<uint8_t> px;
    if (mode < 2) {
        unsigned entries = mode == 0 ? 16 : 256;
        for (unsigned i = 0; i < entries; i++) {
            // Each channel is a 5-bit value shifted to 8 bits, so it is a multiple of 8 up to 248.
            // Entry 200 has red (200 & 31) << 3 = 64 and blue 25 << 3 = 200.
            p.plte.insert(p.plte.end(), {static_cast<uint8_t>((i & 31) << 3),
                                         static_cast<uint8_t>((next() & 31) << 3),
                                         static_cast<uint8_t>((i >> 3 & 31) << 3)});
            p.trns.push_back(i % 5 == 1 ? 254 : 255);
        }
    }
    // Each 4 x 4 block shares a base value and the noise adds 0 to 3. The largest sum at side 64
    // is (15 + 15) * 5 + 3 = 153, so the byte never wraps.
    for (unsigned y = 0; y < side; y++)
        for (unsigned x = 0; x < side; x++)
            px.push_back(static_cast<uint8_t>((x / 4 + y / 4) * 5 + (next() & 3)));
    switch (mode) {
    case 0:
        p.im.color = PNGW_INDEXED, p.im.bit_depth = 4;
        // Two pixels per byte, the left one in the high nibble as PNG orders them; values 37 and
        // 38 give 0x56. The even side keeps px[i + 1] in range.
        for (size_t i = 0; i < px.size(); i += 2)
            p.rows.push_back(static_cast<uint8_t>((px[i] & 15) << 4 | (px[i + 1] & 15)));
        break;
    case 1: p.im.color = PNGW_INDEXED, p.im.bit_depth = 8, p.rows = px; break;
    case 2:
        p.im.color = PNGW_RGBA;
        // For v = 9 the pixel is 72, 8, 176 with alpha 254, since 9 divides v.
        for (uint8_t v : px)
            p.rows.insert(p.rows.end(),
                          {static_cast<uint8_t>((v & 31) << 3), static_cast<uint8_t>((v >> 3) << 3),
                           static_cast<uint8_t>((31 - (v & 31)) << 3),
                           static_cast<uint8_t>(v % 9 == 0 ? 254 : 255)});
        break;
    default:
        p.im.color = PNGW_RGB;
        for (uint8_t v : px)
            p.rows.insert(p.rows.end(),
                          {v, static_cast<uint8_t>(255 - v), static_cast<uint8_t>(v * 3)});
        break;
    }
    // Pointers are taken only now that the vectors have stopped growing, as an insert could move
    // their storage. Three bytes make an entry: 48 bytes are 16 entries.
    if (!p.plte.empty()) {
        p.im.plte = p.plte.data(), p.im.plte_entries = static_cast<int>(p.plte.size() / 3);
        p.im.trns = p.trns.data(), p.im.trns_entries = static_cast<int>(p.trns.size());
    }
    p.im.text_key = "TIM";
    p.im.text = "id=0x00000010\nflag=0x00000008\npixels=0,0,16,64\nalpha=black\n";
    return p;
}

// Built on the first call and shared from then on, so both encoders get the same 100 pictures, 25
// of each kind.
const std::vector<picture>& batch()
{
    static std::vector<picture> pictures = [] {
        std::vector<picture> v;
        for (unsigned n = 0; n < 100; n++)
            v.push_back(small(n));
        return v;
    }();
    return pictures;
}

void ours_batch(benchmark::State& state)
{
    int level = static_cast<int>(state.range(0));
    std::vector<uint8_t> out;
    size_t bytes = 0;
    for (auto _ : state) {
        // Restarted on each pass, so the counter reports one batch however many iterations run.
        bytes = 0;
        for (const picture& p : batch()) {
            // The cast only fits the callback's void pointer; rows_fn reads the picture and never
            // writes it.
            if (pngw_encode(&out, p.im, rows_fn, const_cast<picture*>(&p), level) != PNGW_OK) {
                state.SkipWithError("not written");
                return;
            }
            bytes += out.size();
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * batch().size()));
    state.counters["bytes"] = static_cast<double>(bytes);
}

// libpng into a memory stream, as pngfile_write does it.
void libpng_batch(benchmark::State& state)
{
    size_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        for (const picture& p : batch()) {
            char* buf = nullptr;
            size_t len = 0;
            FILE* f = open_memstream(&buf, &len);
            pngfile_info info;
            info.width = p.im.width, info.height = p.im.height;
            info.color = p.im.color == PNGW_RGB    ? PNGFILE_RGB
                         : p.im.color == PNGW_RGBA ? PNGFILE_RGBA
                                                   : PNGFILE_INDEXED;
            info.bit_depth = p.im.bit_depth;
            info.plte = p.im.plte, info.plte_entries = p.im.plte_entries;
            info.trns = p.im.trns, info.trns_entries = p.im.trns_entries;
            info.text_key = p.im.text_key, info.text = p.im.text;
            bool ok = pngfile_write(f, info, rows_fn, const_cast<picture*>(&p));
            // Closing the stream brings buf and len up to date, so len is read only afterwards.
            // The buffer belongs to the caller and is freed before the result is tested, on
            // failure too.
            std::fclose(f);
            std::free(buf);
            if (!ok) {
                state.SkipWithError("not written");
                return;
            }
            bytes += len;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * batch().size()));
    state.counters["bytes"] = static_cast<double>(bytes);
}

// A 1024 x 512 RGBA picture of 15-bit colours with some noise, as view15 exports.
void ours_large(benchmark::State& state)
{
    // Static, so the 2 MB of pixels are made once and serve every level.
    static picture p = [] {
        picture q;
        q.im.width = 1024, q.im.height = 512, q.im.color = PNGW_RGBA;
        uint32_t seed = 2024;
        for (unsigned y = 0; y < 512; y++)
            for (unsigned x = 0; x < 1024; x++) {
                seed = seed * 1103515245 + 12345;
                // Red and green rise in steps across and down the picture. Blue follows the
                // diagonal with noise of 0 to 3 from the top two seed bits, and the mask wraps it:
                // a sum of 32 becomes 256, then 0.
                q.rows.insert(q.rows.end(),
                              {static_cast<uint8_t>(x / 33 << 3), static_cast<uint8_t>(y / 17 << 3),
                               static_cast<uint8_t>(((x + y) / 8 + (seed >> 30)) << 3 & 0xf8),
                               255});
            }
        return q;
    }();
    std::vector<uint8_t> out;
    for (auto _ : state)
        if (pngw_encode(&out, p.im, rows_fn, &p, static_cast<int>(state.range(0))) != PNGW_OK)
            state.SkipWithError("not written");
    // Items are pixels here, whereas the batches count pictures.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1024 * 512);
    state.counters["bytes"] = static_cast<double>(out.size());
}

} // namespace

// Each argument is a separate run and reaches the function as state.range(0).
BENCHMARK(ours_batch)
    ->Arg(PNGW_LEVEL_SMALLEST)
    ->Arg(10)
    ->Arg(PNGW_LEVEL_FAST)
    ->Arg(PNGW_LEVEL_AUTO)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(libpng_batch)->Unit(benchmark::kMillisecond);
BENCHMARK(ours_large)
    ->Arg(PNGW_LEVEL_SMALLEST)
    ->Arg(PNGW_LEVEL_FAST)
    ->Arg(PNGW_LEVEL_AUTO)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
