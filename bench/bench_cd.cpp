// CD sectors: EDC and parity throughput, and the image reader against a plain copy of the same
// bytes (what reading costs anyway).
#include "tim/cdimage.h"
#include "tim/cdsector.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr size_t IMAGE_SECTORS = 32 * 1024; // 73.5 MiB of 2352-byte sectors

// The fixed seed gives the same bytes on each run. Only whole 8-byte words are written: with n =
// 20 the loop fills bytes 0 to 15 and the last four stay zero.
std::vector<uint8_t> random_bytes(size_t n)
{
    std::vector<uint8_t> v(n);
    std::mt19937_64 rng(1);
    for (size_t i = 0; i + 8 <= n; i += 8) {
        uint64_t x = rng();
        std::memcpy(v.data() + i, &x, 8);
    }
    return v;
}

// Mode 2 with one Form 2 sector in eight (as XA audio sits between data), or Mode 1.
const std::vector<uint8_t>& image(CdFormat f, bool xa)
{
    // Each slot is filled on the first call for it and kept until the program ends, so the
    // returned reference stays valid and benchmarks with the same arguments share one image. The
    // callers fetch it before their timed loops.
    static std::vector<uint8_t> imgs[2][2];
    auto& img = imgs[f == CdFormat::raw2448][xa];
    if (!img.empty())
        return img;
    size_t stride = cd_format_stride(f);
    // One slot of Form 2 size per sector, whatever its kind; a sector with less user data copies
    // the start of its slot and skips the rest.
    auto user = random_bytes(IMAGE_SECTORS * CD_FORM2_USER_BYTES);
    img.resize(IMAGE_SECTORS * stride);
    for (size_t i = 0; i < IMAGE_SECTORS; i++) {
        uint8_t* raw = img.data() + i * stride;
        CdKind k = !xa ? CdKind::mode1 : i % 8 == 7 ? CdKind::mode2_form2 : CdKind::mode2_form1;
        cd_write_header(raw, int32_t(i), xa ? 2 : 1);
        if (xa) {
            uint8_t sm =
                k == CdKind::mode2_form2 ? CD_SUBMODE_AUDIO | CD_SUBMODE_FORM2 : CD_SUBMODE_DATA;
            // The same four subheader bytes twice in a row, as XA sectors hold them, placed after
            // the 12 sync and 4 header bytes.
            uint8_t sh[8] = {1, 0, sm, 0, 1, 0, sm, 0};
            std::memcpy(raw + 16, sh, 8);
        }
        std::memcpy(raw + cd_user_offset(k), user.data() + i * CD_FORM2_USER_BYTES,
                    cd_user_bytes(k));
        // Must follow the header, subheader and user data, because EDC and parity are computed
        // from those bytes.
        cd_sector_mend(raw, k);
        if (stride > CD_RAW_BYTES)
            std::memset(raw + CD_RAW_BYTES, 0xFF, stride - CD_RAW_BYTES);
    }
    return img;
}

void BM_Edc(benchmark::State& st)
{
    auto buf = random_bytes(CD_MODE1_EDC_OFF);
    for (auto _ : st)
        benchmark::DoNotOptimize(cd_edc(buf.data(), buf.size()));
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(buf.size()));
}
BENCHMARK(BM_Edc);

void BM_EccCompute(benchmark::State& st)
{
    auto raw = random_bytes(CD_RAW_BYTES);
    for (auto _ : st) {
        cd_ecc_compute(raw.data());
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(CD_RAW_BYTES));
    st.SetLabel("bytes of whole sectors");
}
BENCHMARK(BM_EccCompute);

void BM_SectorMend(benchmark::State& st)
{
    auto raw = random_bytes(CD_RAW_BYTES);
    cd_write_header(raw.data(), 0, 2);
    // Random bytes could have the Form 2 bit set in the submode; a zero subheader agrees with the
    // Form 1 kind passed below.
    std::memset(raw.data() + 16, 0, 8);
    for (auto _ : st) {
        cd_sector_mend(raw.data(), CdKind::mode2_form1);
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(int64_t(st.iterations()));
    st.SetLabel("Form 1 sectors (EDC + P + Q)");
}
BENCHMARK(BM_SectorMend);

// The floor: copying the image through 1 MiB reads into a 12 MiB window, as the scanner does.
void BM_CopyFloor(benchmark::State& st)
{
    const auto& img = image(CdFormat::raw2352, true);
    std::vector<uint8_t> window(12 << 20);
    for (auto _ : st) {
        size_t w = 0;
        for (size_t o = 0; o < img.size(); o += 1 << 20) {
            size_t n = std::min<size_t>(1 << 20, img.size() - o);
            // Twelve 1 MiB chunks fill the window and the thirteenth starts over at 0. The last
            // chunk of the 73.5 MiB image is 512 KiB.
            if (w + n > window.size())
                w = 0;
            std::memcpy(window.data() + w, img.data() + o, n);
            w += n;
        }
        benchmark::DoNotOptimize(window.data());
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(img.size()));
}
BENCHMARK(BM_CopyFloor);

// The reader over a read function (1 MiB a call, from memory), its stream into the window.
void reader_bench(benchmark::State& st, CdFormat f, bool xa, bool check_edc)
{
    const auto& img = image(f, xa);
    std::vector<uint8_t> window(12 << 20);
    for (auto _ : st) {
        size_t pos = 0;
        CdReaderOptions opt;
        opt.check_edc = check_edc;
        CdReader r(
            [&](uint8_t* buf, size_t n) -> int64_t {
                // A call may give less than was asked for; once pos reaches the end of the image
                // the result is 0.
                n = std::min({n, size_t(1) << 20, img.size() - pos});
                std::memcpy(buf, img.data() + pos, n);
                pos += n;
                return int64_t(n);
            },
            opt);
        size_t w = 0;
        for (;;) {
            // Room for a full 1 MiB is required before each read, although w then advances only by
            // the bytes that came. At the wrap the reader gets its current stream position, before
            // older window bytes are overwritten.
            if (w + (1 << 20) > window.size()) {
                w = 0;
                r.release(r.stream_pos());
            }
            size_t n = r.read(window.data() + w, 1 << 20);
            if (!n)
                break;
            w += n;
        }
        if (r.stats().damaged)
            st.SkipWithError("damaged sectors in a clean image");
        benchmark::DoNotOptimize(window.data());
    }
    // Counts the raw image bytes, not the bytes the reader delivered, so the rate compares
    // directly with BM_CopyFloor.
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(img.size()));
}
BENCHMARK_CAPTURE(reader_bench, mode1_2352, CdFormat::raw2352, false, false);
BENCHMARK_CAPTURE(reader_bench, xa_2352, CdFormat::raw2352, true, false);
BENCHMARK_CAPTURE(reader_bench, xa_2448, CdFormat::raw2448, true, false);
BENCHMARK_CAPTURE(reader_bench, xa_2352_check_edc, CdFormat::raw2352, true, true);

// A patcher's one pass over an image in memory: headers only, nothing copied.
void BM_Place(benchmark::State& st)
{
    const auto& img = image(CdFormat::raw2352, true);
    std::vector<CdQuery> q;
    // Query i starts 100 bytes into the user data of sector i * 300 + 5, which begins at byte 24
    // of a Mode 2 sector. For i = 0 that is 5 * 2352 + 124 = 11884. These sector numbers leave 1
    // or 5 when divided by 8, so each start lies in a Form 1 sector.
    for (size_t i = 0; i < 100; i++)
        q.push_back({(i * 300 + 5) * CD_RAW_BYTES + 24 + 100, 50000});
    for (auto _ : st) {
        auto pl = cd_place(img.data(), img.size(), {}, q);
        benchmark::DoNotOptimize(pl.data());
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(img.size()));
    st.SetLabel("100 queries");
}
BENCHMARK(BM_Place);

} // namespace

BENCHMARK_MAIN();
