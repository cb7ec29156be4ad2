// The picture value against the viewer's reader: the same CLUT entries, pixels, missing bytes
// and short-file rule, for every mode and every length a file can be cut to; and pictures of
// one size read side by side, which a shared buffer or a cache would mix up.
#include "helpers.h"
#include "qivo.h"
#include "tim/picture.h"
#include "tim/vram.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <thread>

namespace {

// Small pictures of every mode with all-different bytes, so a swap or an off-by-one shows.
std::vector<tim_image> fixtures()
{
    auto ramp = [](size_t n, uint8_t seed) {
        std::vector<uint8_t> v(n);
        for (size_t i = 0; i < n; i++)
            v[i] = static_cast<uint8_t>(seed + 37 * i + (i >> 3));
        return v;
    };
    std::vector<tim_image> out;
    for (uint32_t mode = 0; mode < 4; mode++) {
        tim_image t;
        t.flags = mode | (mode < 2 ? TIM_FLAG_CLUT : 0);
        t.w_units = mode == 3 ? 4 : 3; // 24-bit: 8 bytes a row, 2 pixels and 2 spare bytes
        t.h = 3;
        t.pic_dx = static_cast<uint16_t>(64 * mode), t.pic_dy = 7;
        if (mode < 2) {
            uint32_t n = mode == 0 ? 32 : 256; // two palettes of 16, one of 256
            for (uint32_t i = 0; i < n; i++)
                t.clut.push_back(static_cast<uint16_t>(0x8000 * (i % 3 == 0) + 977 * i));
            t.clut_w = 16, t.clut_h = static_cast<uint16_t>(n / 16);
        }
        t.data = ramp(2 * size_t{t.w_units} * t.h, static_cast<uint8_t>(mode * 50 + 1));
        t.trailing = {0xAA, 0xBB};
        out.push_back(t);
    }
    // A CLUT beside a direct-colour mode, and an odd CLUT length with its spare byte.
    tim_image odd = out[2];
    odd.flags |= TIM_FLAG_CLUT;
    odd.clut = {0x1234, 0x5678};
    odd.clut_len_bytes = 12 + 4 + 1;
    odd.clut_pad = {0x5A};
    out.push_back(odd);
    return out;
}

struct viewer_read {
    std::vector<uint8_t> pixels; // indices, or the colour words' bytes with STP in bit 15
    std::vector<uint8_t> rgb24;
    std::vector<uint16_t> clut;
    uint64_t missing = 0;
};

viewer_read readByViewer(const std::vector<uint8_t>& bytes)
{
    resetALL();
    static uint8_t none;
    FILE* f =
        fmemopen(bytes.empty() ? &none : const_cast<uint8_t*>(bytes.data()), bytes.size(), "rb");
    EXPECT_EQ(loadTIMf(f, "t.tim", LOAD_QUIET | LOAD_EXACT), LOAD_OK);
    std::fclose(f);
    viewer_read r;
    size_t px = size_t{TIMinfo.width} * TIMinfo.height;
    size_t elem = TIMinfo.pmode < 2 ? 1 : 2;
    if (TIMinfo.pixels) {
        const uint8_t* p = static_cast<const uint8_t*>(TIMinfo.pixels);
        r.pixels.assign(p, p + px * elem);
    }
    if (TIMinfo.rgb24)
        r.rgb24.assign(TIMinfo.rgb24, TIMinfo.rgb24 + px * 3);
    for (uint32_t i = 0; i < TIMinfo.clutEntries; i++)
        r.clut.push_back(clutENTRY(i));
    r.missing = TIMmissing;
    resetALL();
    return r;
}

viewer_read readByPicture(const tim_picture& p)
{
    viewer_read r;
    const uint32_t w = tim_picture_width(p), h = tim_picture_height(p);
    const uint32_t mode = tim_picture_mode(p);
    for (uint32_t y = 0; y < h && tim_picture_has_pixels(p); y++) {
        if (mode < 2) {
            std::vector<uint8_t> row(w);
            tim_picture_indices(p, y, row.data());
            r.pixels.insert(r.pixels.end(), row.begin(), row.end());
        } else if (mode == 2) {
            std::vector<uint16_t> row(w);
            tim_picture_words(p, y, row.data());
            for (uint16_t v : row) {
                uint16_t c = static_cast<uint16_t>(tim_screen_word(v) | (v & TIM_STP));
                r.pixels.push_back(static_cast<uint8_t>(c));
                r.pixels.push_back(static_cast<uint8_t>(c >> 8));
            }
        } else {
            std::vector<uint8_t> row(3 * size_t{w});
            tim_picture_rgb24(p, y, row.data());
            r.rgb24.insert(r.rgb24.end(), row.begin(), row.end());
            std::vector<uint16_t> words(w);
            tim_picture_colours(p, 0, y, words.data());
            for (uint16_t c : words) {
                r.pixels.push_back(static_cast<uint8_t>(c));
                r.pixels.push_back(static_cast<uint8_t>(c >> 8));
            }
        }
    }
    for (uint32_t i = 0; i < p.clut_entries; i++)
        r.clut.push_back(tim_picture_clut_entry(p, i));
    r.missing = p.missing;
    return r;
}

TEST(Picture, AgreesWithTheViewerAtEveryLength)
{
    for (const tim_image& t : fixtures()) {
        const std::vector<uint8_t> whole = tim_encode(t);
        for (size_t len = 1; len <= whole.size(); len++) {
            std::vector<uint8_t> bytes(whole.begin(), whole.begin() + static_cast<long>(len));
            SCOPED_TRACE("flags " + std::to_string(t.flags) + ", " + std::to_string(len) + " of " +
                         std::to_string(whole.size()) + " bytes");
            tim_picture p = tim_picture_from_bytes(bytes.data(), bytes.size());
            ASSERT_EQ(p.status, TIM_PICTURE_OK);
            viewer_read v = readByViewer(bytes), q = readByPicture(p);
            EXPECT_EQ(q.clut, v.clut);
            EXPECT_EQ(q.pixels, v.pixels);
            if (tim_picture_mode(p) == 3) {
                EXPECT_EQ(q.rgb24, v.rgb24);
            }
            EXPECT_EQ(q.missing, v.missing);
            EXPECT_EQ((p.rec.problems & TIM_TRUNCATED) != 0, v.missing > 0);
        }
    }
}

TEST(Picture, KeepsWhatOnlyTheBytesHold)
{
    std::vector<tim_image> all = fixtures();
    const tim_image& odd = all.back();
    std::vector<uint8_t> bytes = tim_encode(odd);
    tim_picture p = tim_picture_from_bytes(bytes.data(), bytes.size());
    EXPECT_EQ(p.clut_entries, 2u);
    EXPECT_TRUE(p.has_clut_pad);
    EXPECT_EQ(p.clut_pad, 0x5A);
    EXPECT_EQ(p.after, (std::vector<uint8_t>{0xAA, 0xBB}));
    EXPECT_TRUE(p.size_known);
    EXPECT_EQ(p.rec.problems & (TIM_TRAILING | TIM_CLUT_LENGTH), TIM_TRAILING | TIM_CLUT_LENGTH);
    EXPECT_EQ(p.data, odd.data);

    // Palettes are runs of 16 entries as stored; palette 1 of the 4-bit fixture is entries 16-31.
    tim_picture p4 = tim_picture_from_bytes(tim_encode(all[0]).data(), tim_encode(all[0]).size());
    ASSERT_EQ(tim_picture_palettes(p4), 2u);
    uint16_t words[16];
    tim_picture_palette(p4, 1, words);
    EXPECT_EQ(std::vector<uint16_t>(words, words + 16),
              std::vector<uint16_t>(all[0].clut.begin() + 16, all[0].clut.end()));
}

TEST(Picture, RefusesWhatIsNotATimAndWhatPassesTheBound)
{
    const uint8_t zero[4] = {0, 0, 0, 0};
    EXPECT_EQ(tim_picture_from_bytes(zero, 4).status, TIM_PICTURE_NOT_TIM);
    EXPECT_EQ(tim_picture_from_bytes(zero, 0).status, TIM_PICTURE_NOT_TIM);
    // An endless stream of 10h bytes: a 15-bit picture of 4112 x 4112 words fits the bound and
    // is read whole; the stream is then cut after the kept bytes, never read to its end.
    uint64_t served = 0;
    tim_picture p = tim_picture_read([&](uint8_t* dst, size_t n) {
        std::memset(dst, 0x10, n);
        served += n;
        return n;
    });
    EXPECT_EQ(p.status, TIM_PICTURE_OK);
    EXPECT_FALSE(p.size_known);
    EXPECT_TRUE(p.after_cut);
    EXPECT_LE(served, 8 + 12 + 2 * 4112ull * 4112 + TIM_PICTURE_AFTER_MAX + 1 + (1 << 20));
    // A 4-bit picture of 65535 x 65535 units decodes past the bound: no pixel data is read.
    tim_image big;
    big.w_units = 65535, big.h = 65535;
    std::vector<uint8_t> head = tim_encode(big);
    tim_picture q = tim_picture_from_bytes(head.data(), head.size());
    EXPECT_EQ(q.status, TIM_PICTURE_TOO_LARGE);
    EXPECT_FALSE(tim_picture_has_pixels(q));
    EXPECT_TRUE(q.data.empty());
}

TEST(Picture, KeptAsStoredGivesTheFileBackAtEveryLength)
{
    std::vector<tim_image> all = fixtures();
    // Mode 5 (no pixels to decode) with a CLUT, and a CLUT whose rectangle (16 x 2 words)
    // reaches past its length (4 entries) into the pixel block's header and data.
    tim_image mode5 = all[1];
    mode5.flags = 5 | TIM_FLAG_CLUT;
    all.push_back(mode5);
    tim_image wide = all[0];
    wide.clut.resize(4);
    all.push_back(wide);
    for (const tim_image& t : all) {
        const std::vector<uint8_t> whole = tim_encode(t);
        for (size_t len = 1; len <= whole.size(); len++) {
            std::vector<uint8_t> bytes(whole.begin(), whole.begin() + static_cast<long>(len));
            SCOPED_TRACE("flags " + std::to_string(t.flags) + ", " + std::to_string(len) + " of " +
                         std::to_string(whole.size()) + " bytes");
            tim_picture viewer = tim_picture_from_bytes(bytes.data(), bytes.size());
            tim_picture kept =
                tim_picture_from_bytes(bytes.data(), bytes.size(), {.keep_stored = true});
            EXPECT_EQ(tim_picture_has_pixels(kept), tim_picture_has_pixels(viewer));
            EXPECT_EQ(kept.missing, viewer.missing);
            std::vector<uint8_t> back(len + 8, 0xEE);
            ASSERT_EQ(tim_picture_stored(kept, 0, back.size(), back.data()), len);
            back.resize(len);
            EXPECT_EQ(back, bytes);
            // The blocks a VRAM loader takes: those of the bytes themselves.
            std::vector<uint8_t> clut;
            vram_tim a = vram_tim_of(tim_describe(bytes.data(), bytes.size()), bytes),
                     b = vram_tim_of(kept, &clut);
            EXPECT_EQ(b.truncated, a.truncated);
            auto same = [](const vram_block& x, const vram_block& y) {
                return x.x == y.x && x.y == y.y && x.w_units == y.w_units && x.h == y.h &&
                       x.len_bytes == y.len_bytes &&
                       (x.len_bytes == 0 || std::memcmp(x.data, y.data, x.len_bytes) == 0);
            };
            EXPECT_TRUE(same(b.pixels, a.pixels));
            ASSERT_EQ(b.clut.has_value(), a.clut.has_value());
            if (a.clut) {
                EXPECT_TRUE(same(*b.clut, *a.clut));
            }
        }
    }
}

TEST(Picture, PicturesOfOneSizeStayApartInOneProcessAndInThreads)
{
    // Same sizes, different palettes, positions and pixels: each must read as it does alone.
    std::vector<std::vector<uint8_t>> files;
    for (int k = 0; k < 64; k++) {
        tim_image t = fixtures()[static_cast<size_t>(k % 4)];
        t.pic_dx = static_cast<uint16_t>(k);
        for (auto& b : t.data)
            b = static_cast<uint8_t>(b * 7 + k);
        for (auto& c : t.clut)
            c = static_cast<uint16_t>(c + k);
        files.push_back(tim_encode(t));
    }
    std::vector<viewer_read> alone;
    for (const auto& f : files)
        alone.push_back(readByPicture(tim_picture_from_bytes(f.data(), f.size())));
    std::vector<std::vector<viewer_read>> got(4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < got.size(); t++)
        threads.emplace_back([&, t] {
            for (const auto& f : files)
                got[t].push_back(readByPicture(tim_picture_from_bytes(f.data(), f.size())));
        });
    for (auto& th : threads)
        th.join();
    for (size_t t = 0; t < got.size(); t++)
        for (size_t k = 0; k < files.size(); k++) {
            EXPECT_EQ(got[t][k].pixels, alone[k].pixels) << "thread " << t << ", file " << k;
            EXPECT_EQ(got[t][k].clut, alone[k].clut) << "thread " << t << ", file " << k;
        }
}

} // namespace
