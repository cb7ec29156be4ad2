// The save-state readers over states written from each emulator's layout: the VRAM and RAM
// taken from the right place in every container, and hostile states (truncated, wrong sizes,
// bombs, lengths past the file) refused in one line, never inflated past the bound.
#include "lib/state.h"
#include "statemake.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

namespace {

// Every word and byte different from its neighbours, so a block taken a byte off shows.
bytes_t pattern(size_t n, uint32_t seed)
{
    bytes_t b(n);
    uint32_t x = seed;
    for (uint8_t& v : b) {
        // The product wraps modulo 2^32, which unsigned arithmetic defines, so a seed gives the
        // same bytes on each run. Bits 16 to 23 are kept because the low bits of such a generator
        // repeat after short periods. Seed 1 steps to 0x41C67EA6 and gives 0xC6 as its first byte.
        x = x * 1103515245u + 12345u;
        v = static_cast<uint8_t>(x >> 16);
    }
    return b;
}

// Different seeds keep the two blocks distinguishable: a reader that handed back RAM bytes for
// VRAM would fail the comparison. The sizes differ too, 1048576 bytes here and 2097152 for the
// RAM.
const bytes_t VRAM = pattern(STATE_VRAM_BYTES, 1);
const bytes_t RAM = pattern(STATE_RAM_BYTES, 2);

// One well-formed state: name labels a failure, emulator is the exact string the reader must
// report, and make builds the bytes afresh on each call, so the list itself holds no
// multi-megabyte states.
struct sample {
    const char* name;
    const char* emulator;
    std::function<bytes_t()> make;
};

const std::vector<sample>& samples()
{
    // Built once, on the first call from a running test, when VRAM and RAM are already filled. The
    // lambdas name those globals without capturing them and read them only when make is called.
    static const std::vector<sample> all = [] {
        std::vector<sample> v;
        // The last argument selects the compression: 0 stored, 1 deflate, 2 zstd, 3 xz. The same
        // payload goes through each, so a failure in one row alone points at its decompressor.
        v.push_back(
            {"DuckStation, stored", "DuckStation", [] { return state_duckstation(VRAM, RAM, 0); }});
        v.push_back({"DuckStation, deflate", "DuckStation",
                     [] { return state_duckstation(VRAM, RAM, 1); }});
        v.push_back(
            {"DuckStation, zstd", "DuckStation", [] { return state_duckstation(VRAM, RAM, 2); }});
        v.push_back(
            {"DuckStation, xz", "DuckStation", [] { return state_duckstation(VRAM, RAM, 3); }});
        v.push_back({"PCSX-Redux", "PCSX-Redux", [] { return state_redux(VRAM, RAM); }});
        v.push_back({"pcsxr", "pcsxr", [] { return gzip_of(state_pcsxr_raw(VRAM, RAM)); }});
        v.push_back({"ePSXe", "ePSXe", [] { return gzip_of(state_epsxe_raw(VRAM, RAM)); }});
        // The 40 and 30 give this state a preview, which the reader has to step over before it
        // reaches the blocks.
        v.push_back({"Mednafen, gzip, preview", "Mednafen",
                     [] { return gzip_of(state_mednafen_raw(VRAM, RAM, false, 40, 30)); }});
        // The Beetle rows expect "Mednafen" because the emulator is named by the layout inside the
        // container, not by the wrapper.
        v.push_back({"Beetle, RZIP", "Mednafen",
                     [] { return rzip_of(state_mednafen_raw(VRAM, RAM, false, 0, 0, false)); }});
        v.push_back({"Beetle, RASTATE", "Mednafen",
                     [] { return rastate_of(state_mednafen_raw(VRAM, RAM)); }});
        // Two wrappers, one in the other: the reader must go on unwrapping after the first layer,
        // which the nesting limit tested further down has to leave possible.
        v.push_back({"Beetle, RZIP of RASTATE", "Mednafen",
                     [] { return rzip_of(rastate_of(state_mednafen_raw(VRAM, RAM))); }});
        // The expected bytes are the same VRAM as in the other rows, so the reader must undo the
        // byte order of the state before returning it.
        v.push_back({"Mednafen, big-endian", "Mednafen",
                     [] { return gzip_of(state_mednafen_raw(VRAM, RAM, true)); }});
        v.push_back({"no$psx", "no$psx", [] { return state_nocash(VRAM, RAM); }});
        return v;
    }();
    return all;
}

TEST(State, EveryLayoutGivesItsVramAndRam)
{
    for (const sample& s : samples()) {
        SCOPED_TRACE(s.name);
        bytes_t st = s.make();
        // The signature check sees only the outer bytes, so it must accept the compressed
        // containers as well as the plain layouts.
        ASSERT_TRUE(state_signature(st.data(), st.size()));
        state_result v = state_read(st.data(), st.size(), state_part::vram);
        // A fatal check: the first layout that fails ends the whole test, and later rows are not
        // tried.
        ASSERT_EQ(v.status, state_status::ok) << v.why;
        EXPECT_TRUE(v.recognised);
        EXPECT_EQ(v.emulator, s.emulator);
        // Comparing inside EXPECT_TRUE keeps the block's contents out of the failure message.
        EXPECT_TRUE(v.bytes == VRAM) << "the VRAM is not the words written";
        state_result r = state_read(st.data(), st.size(), state_part::ram);
        ASSERT_EQ(r.status, state_status::ok) << r.why;
        EXPECT_TRUE(r.bytes == RAM) << "the RAM is not the bytes written";
    }
}

TEST(State, TheNoCashVramLiesWhereItsLayoutSays)
{
    bytes_t st = state_nocash(VRAM, RAM);
    // Must be fatal, since the comparison below would otherwise run past the end of a short state.
    // A fixed offset is used because the round trip above would also pass if writer and reader
    // shared the same wrong place.
    ASSERT_GE(st.size(), 0x289070 + STATE_VRAM_BYTES);
    EXPECT_TRUE(std::equal(VRAM.begin(), VRAM.end(), st.begin() + 0x289070));
}

// Not a state: other bytes, and a compressed stream holding something else, are left to the
// caller (a dump, a PNG, a file to scan) without a claim.
TEST(State, OtherBytesAreNotAState)
{
    const std::vector<std::pair<const char*, bytes_t>> rows = {
        {"empty",                   {}                                           },
        {"a raw dump",              VRAM                                         },
        {"a PNG signature",         {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}},
        {"gzip of text",            gzip_of(bytes_t(5000,                          'a'))},
        {"RZIP of text",                         rzip_of(bytes_t(5000,                                                         'a'))},
        {"a bare protobuf",                    {0x0A, 0x02, 0x0A, 0x00}        },
        {"gzip of a protobuf",gzip_of({0x0A, 0x04, 0x0A, 0x02, 'h', 'i'})                  },
    };
    for (const auto& [name, b] : rows) {
        SCOPED_TRACE(name);
        state_result r = state_read(b.data(), b.size(), state_part::vram);
        // This status is distinct from bad: the caller may still try the bytes as something else.
        // A reason is filled in all the same, and no emulator may be claimed.
        EXPECT_EQ(r.status, state_status::not_a_state) << r.why;
        EXPECT_FALSE(r.recognised);
        EXPECT_FALSE(r.why.empty());
        EXPECT_TRUE(r.bytes.empty());
    }
}

// A stream that inflates past the bound (or past what it claims) stops at the bound.
bytes_t zeros_gzip(size_t n)
{
    return gzip_of(bytes_t(n, 0));
}

TEST(State, HostileStatesAreOneLine)
{
    // One 16-bit word short, 1048574 bytes, so a size check that is only approximate would let it
    // through.
    bytes_t small_vram = pattern(STATE_VRAM_BYTES - 2, 3);
    bytes_t duck = state_duckstation(VRAM, RAM, 0);
    bytes_t duck_claims = duck;
    // Offset 208 holds the data size. The size of the whole file cannot fit after the 216-byte
    // header, so this claim is too large by at least the header.
    state_put32(duck_claims, 208, static_cast<uint32_t>(duck.size())); // more than the file
    bytes_t duck_huge = duck;
    // 33 MiB is also more than the file holds, yet the row below expects the "over 32 MiB" line,
    // so the bound has to be tested before the file's length.
    state_put32(duck_huge, 208, 33u << 20);
    bytes_t duck_method = duck;
    state_put32(duck_method, 200, 4);
    bytes_t duck_zstd = state_duckstation(VRAM, RAM, 2);
    bytes_t duck_zstd_short = duck_zstd;
    // The payload holds at least 1048576 + 2097152 = 3145728 bytes, so a claim of 1048576 is
    // passed while inflating.
    state_put32(duck_zstd_short, 208, 1u << 20); // the data is larger than its header says
    bytes_t duck_xz_long = state_duckstation(VRAM, RAM, 3);
    state_put32(duck_xz_long, 208, (3u << 20) + 600000);
    // Stored without compression, so the marker stands in plain bytes and can be changed in place.
    bytes_t duck_novram = state_duckstation(VRAM, RAM, 0);
    const std::string marker = "GPU-VRAM";
    auto at = std::search(duck_novram.begin(), duck_novram.end(), marker.begin(), marker.end());
    ASSERT_NE(at, duck_novram.end());
    at[7] = 'X'; // "GPU-VRAX"
    bytes_t pcsxr_other = state_pcsxr_raw(VRAM, RAM);
    // Exactly ten bytes, without the terminating zero. The edit is made on the raw state, and gzip
    // is applied in the row, so the stream itself stays valid.
    std::memcpy(pcsxr_other.data(), "STv3 PCSXR", 10);
    bytes_t pcsxr_gpu = state_pcsxr_raw(VRAM, RAM);
    state_put32(pcsxr_gpu, 0x29B341, 2);
    bytes_t epsxe_claims = state_epsxe_raw(VRAM, RAM);
    // Skips 64 bytes and the three-letter tag to reach the CPU section's length. 0x7fffffff is the
    // largest signed 32-bit value, so adding an offset to it in that type would overflow.
    state_put32(epsxe_claims, 64 + 3, 0x7fffffff);
    bytes_t epsxe_tag = state_epsxe_raw(VRAM, RAM);
    epsxe_tag[64 + 7 + 420 + 3] = 0x01; // a tag after the zero bytes that is not text
    bytes_t med = state_mednafen_raw(VRAM, RAM);
    bytes_t med_total = med;
    // One byte more than there is, the smallest claim that must be refused.
    state_put32(med_total, 20, static_cast<uint32_t>(med.size() + 1));
    bytes_t med_preview = state_mednafen_raw(VRAM, RAM, false, 0, 0);
    // 100000 x 100000 is 10000000000, which wraps to 1410065408 in 32 bits, so the preview's size
    // has to be checked in a wider type.
    state_put32(med_preview, 24, 100000), state_put32(med_preview, 28, 100000);
    bytes_t rz = rzip_of(state_mednafen_raw(VRAM, RAM));
    bytes_t rz_total = rz;
    state_put32(rz_total, 12, 33u << 20);
    bytes_t rz_chunk = rzip_of(state_mednafen_raw(VRAM, RAM), 1u << 20);
    state_put32(rz_chunk, 8, 4096); // chunks inflate past the chunk size the header gives
    bytes_t rz_claims = rz;
    state_put32(rz_claims, 20, 0x7fffffff);
    bytes_t ra = rastate_of(state_mednafen_raw(VRAM, RAM));
    bytes_t ra_claims = ra;
    state_put32(ra_claims, 12, 0x7fffffff);
    bytes_t ra_nomem = ra;
    ra_nomem[8 + 8 + 16 + 8 + 8] = 'X'; // "MEM " -> "XEM "
    bytes_t nc_claims = state_nocash(VRAM, RAM);
    state_put32(nc_claims, 0x40 + 8, 0x7fffffff);
    bytes_t redux_gz = state_redux(VRAM, RAM);
    bytes_t gz_damaged = redux_gz;
    // XOR with a non-zero value changes each of the 40 bytes whatever it held; the range starts
    // well past the fixed gzip header.
    for (size_t i = 100; i < 140; i++)
        gz_damaged[i] ^= 0x5A;

    struct row {
        const char* name;
        bytes_t bytes;
        state_part part;
        const char* why; // a part of the line
        // True when the layout was identified before the refusal. Faults in an outer gzip, RZIP or
        // RASTATE wrapper give false, as the state inside has not been reached.
        bool recognised;
    };
    std::vector<row> rows;
    rows.push_back({"DuckStation, a short header", bytes_t(duck.begin(), duck.begin() + 100),
                    state_part::vram, "216-byte header", true});
    rows.push_back({"DuckStation, data past the file", duck_claims, state_part::vram,
                    "claims more than the file", true});
    rows.push_back(
        {"DuckStation, data over 32 MiB", duck_huge, state_part::vram, "over 32 MiB", true});
    rows.push_back({"DuckStation, compression 4", duck_method, state_part::vram,
                    "compression 4 unknown", true});
    rows.push_back(
        {"DuckStation, zstd larger than said", duck_zstd_short, state_part::vram, "zstd", true});
    rows.push_back(
        {"DuckStation, xz smaller than said", duck_xz_long, state_part::vram, "not the", true});
    rows.push_back({"DuckStation, no GPU-VRAM marker", duck_novram, state_part::vram,
                    "no marker \"GPU-VRAM\"", true});
    rows.push_back(
        {"pcsxr of another version", gzip_of(pcsxr_other), state_part::vram, "STv4 PCSXR", true});
    rows.push_back({"pcsxr, the GPU block's version", gzip_of(pcsxr_gpu), state_part::vram,
                    "GPU block", true});
    // This input also carries the altered GPU version, but the length line is expected, so the
    // size check must come first.
    rows.push_back({"pcsxr, short",
                    gzip_of(bytes_t(pcsxr_gpu.begin(), pcsxr_gpu.begin() + 0x29B749)),
                    state_part::vram, "bytes or more expected", true});
    rows.push_back({"ePSXe, a section past the file", gzip_of(epsxe_claims), state_part::vram,
                    "section CPU claims", true});
    rows.push_back({"ePSXe, a tag that is not text", gzip_of(epsxe_tag), state_part::vram,
                    "section tag expected", true});
    rows.push_back(
        {"Mednafen, total past the file", med_total, state_part::vram, "total length", true});
    rows.push_back(
        {"Mednafen, a preview past the state", med_preview, state_part::ram, "preview", true});
    rows.push_back({"Mednafen, a wrong VRAM size", state_mednafen_raw(small_vram, RAM),
                    state_part::vram, "1048576 expected", true});
    rows.push_back({"Mednafen, a short RAM", state_mednafen_raw(VRAM, bytes_t(100, 1)),
                    state_part::ram, "2097152 expected", true});
    rows.push_back({"RZIP, total over 32 MiB", rz_total, state_part::vram, "over 32 MiB", false});
    rows.push_back({"RZIP, a chunk past its chunk size", rz_chunk, state_part::vram,
                    "inflates past 4096 bytes", false});
    rows.push_back(
        {"RZIP, a chunk past the file", rz_claims, state_part::vram, "more than the file", false});
    rows.push_back({"RASTATE, a block past the file", ra_claims, state_part::vram,
                    "more than the file", false});
    rows.push_back({"RASTATE without MEM", ra_nomem, state_part::vram, "no block \"MEM \"", false});
    rows.push_back(
        {"no$psx, a chunk past the file", nc_claims, state_part::ram, "chunk MRAM claims", true});
    rows.push_back({"no$psx, a wrong VRAM size", state_nocash(small_vram, RAM), state_part::vram,
                    "1048576 expected", true});
    rows.push_back({"PCSX-Redux of version 5", state_redux(VRAM, RAM, 5), state_part::vram,
                    "version 5, 4 expected", true});
    rows.push_back({"PCSX-Redux, a wrong VRAM size", state_redux(small_vram, RAM), state_part::vram,
                    "1048574 bytes", true});
    // 2 MiB equals STATE_RAM_BYTES, yet it is refused: this layout's buffer must be 8388608 bytes.
    rows.push_back({"PCSX-Redux, a 2 MiB RAM buffer", state_redux(VRAM, RAM, 4, 2u << 20),
                    state_part::ram, "8388608 expected", true});
    rows.push_back({"gzip, damaged", gz_damaged, state_part::vram, "gzip: ", false});
    rows.push_back({"gzip, cut short", bytes_t(redux_gz.begin(), redux_gz.begin() + 2000),
                    state_part::vram, "ends early", false});
    rows.push_back(
        {"a gzip bomb", zeros_gzip(40u << 20), state_part::vram, "inflates past 32 MiB", false});
    // Five layers around ten bytes: no size limit is near, so only the nesting depth can cause the
    // refusal.
    rows.push_back({"an RZIP of RZIPs", rzip_of(rzip_of(rzip_of(rzip_of(rzip_of(bytes_t(10, 1)))))),
                    state_part::vram, "nested", false});
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        state_result got = state_read(r.bytes.data(), r.bytes.size(), r.part);
        EXPECT_EQ(got.status, state_status::bad);
        EXPECT_NE(got.why.find(r.why), std::string::npos) << got.why;
        EXPECT_EQ(got.why.find('\n'), std::string::npos);
        EXPECT_EQ(got.recognised, r.recognised) << got.why;
        EXPECT_TRUE(got.bytes.empty());
    }
}

// Cut anywhere, a state is refused (never read past its end, never taken as whole); the cuts
// run through each layout's headers and into its data.
TEST(State, TruncatedAnywhereIsRefused)
{
    for (const sample& s : samples()) {
        SCOPED_TRACE(s.name);
        bytes_t st = s.make();
        std::vector<size_t> cuts;
        // Steps of 7 give up to 43 cuts, from 0 to 294, at changing alignments within the headers.
        // The loop after it adds 23 evenly spaced cuts through the data.
        for (size_t c = 0; c < 300 && c < st.size(); c += 7)
            cuts.push_back(c);
        for (size_t k = 1; k < 24; k++)
            cuts.push_back(st.size() * k / 24);
        cuts.push_back(st.size() - 1);
        for (size_t c : cuts) {
            // An exact-size copy rather than a shorter length over the full state, so a memory
            // checker can notice a read past the cut.
            bytes_t cut(st.begin(), st.begin() + static_cast<ptrdiff_t>(c));
            for (state_part part : {state_part::vram, state_part::ram}) {
                state_result r = state_read(cut.data(), cut.size(), part);
                if (r.status == state_status::ok) {
                    // Only a cut past the part asked for may still give it, and then exactly.
                    const bytes_t& want = part == state_part::vram ? VRAM : RAM;
                    EXPECT_TRUE(r.bytes == want) << "cut at " << c;
                    continue;
                }
                EXPECT_FALSE(r.why.empty()) << "cut at " << c;
                EXPECT_TRUE(r.bytes.empty());
            }
        }
        bytes_t none;
        // An empty vector's data() may be null, so a zero length must be refused without touching
        // the pointer.
        EXPECT_NE(state_read(none.data(), 0, state_part::vram).status, state_status::ok);
    }
}

} // namespace
