// The loop tim2png X.tim X.png && png2tim X.png Y.tim through the built programs, on fixtures
// of every pixel mode and on the bundled samples: Y is X byte for byte in every alpha mode and
// for every palette exported (--clut N, --all-cluts); with --normalise its normal form. Then
// the PNG as an editor leaves it (a PLTE re-sorted, a flatten to RGBA, one pixel changed, a
// crop, a colour the palette lacks), through the import in process.
#include "helpers.h"
#include "roundtrip.h"

#include <gtest/gtest.h>

#include "lib/pngimport.h"
#include "lib/timimport.h"
#include "tim/record.h"
#include "tim/textchunk.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <unistd.h>
#include <zlib.h>

namespace {

uint16_t mixed(unsigned i, unsigned seed)
{
    static const uint16_t fixed[] = {0x0000, 0x8000, 0x801F, 0x7FFF, 0x0400};
    return i < 5 ? fixed[(i + seed) % 5] : static_cast<uint16_t>((i * 2654435761u + seed) >> 9);
}

std::vector<uint16_t> clut_words(unsigned n, unsigned seed)
{
    std::vector<uint16_t> w;
    for (unsigned i = 0; i < n; i++)
        w.push_back(mixed(i, seed));
    return w;
}

std::vector<uint8_t> bytes(size_t n, unsigned seed)
{
    std::vector<uint8_t> b;
    for (size_t i = 0; i < n; i++)
        b.push_back(static_cast<uint8_t>((i * 197 + seed * 31) >> 1));
    return b;
}

struct fixture {
    const char* name;
    std::vector<uint8_t> tim;
};

std::vector<fixture> fixtures()
{
    std::vector<fixture> f;
    tim_image t;
    // 4-bit, three palettes, 12 x 3, odd W.
    t.flags = 8 | 0, t.clut_dx = 32, t.clut_dy = 481, t.clut_w = 16, t.clut_h = 3;
    t.clut = clut_words(48, 1);
    t.pic_dx = 64, t.pic_dy = 32, t.w_units = 3, t.h = 3, t.data = bytes(18, 1);
    f.push_back({"4-bit, three palettes", tim_encode(t)});
    // 4-bit without a CLUT.
    t = {};
    t.flags = 0, t.w_units = 1, t.h = 2, t.data = bytes(4, 2);
    f.push_back({"4-bit, no CLUT", tim_encode(t)});
    // 8-bit, two palettes, 6 x 5, junk in flag bits 4-31, the CLUT length 4 bytes long
    // (pixels start later), trailing bytes.
    t = {};
    t.flags = 0x0028F600 | 8 | 1, t.clut_w = 256, t.clut_h = 2, t.clut = clut_words(512, 2);
    t.clut.insert(t.clut.end(), {0x1234, 0x5678});
    t.clut_len_bytes = 12 + 2 * 514;
    t.pic_dx = 320, t.w_units = 3, t.h = 5, t.data = bytes(30, 3);
    t.pic_len_bytes = 0;
    std::vector<uint8_t> b = tim_encode(t);
    b.insert(b.end(), {1, 2, 3});
    f.push_back({"8-bit, two palettes, odd lengths", b});
    // 8-bit with a short CLUT of 100 entries.
    t = {};
    t.flags = 8 | 1, t.clut_w = 100, t.clut_h = 1, t.clut = clut_words(100, 3);
    t.w_units = 2, t.h = 2, t.data = bytes(8, 4);
    for (uint8_t& v : t.data)
        v = static_cast<uint8_t>(v % 100);
    f.push_back({"8-bit, 100 entries", tim_encode(t)});
    // 15-bit words of every class, odd W, version 1 and a CLUT beside it.
    t = {};
    t.version = 1, t.id_high = 0x0102;
    t.flags = 8 | 2, t.clut_dx = 5, t.clut_dy = 500, t.clut_w = 3, t.clut_h = 2;
    t.clut = clut_words(6, 4);
    t.pic_dx = 1000, t.w_units = 5, t.h = 3, t.data = tim_pack15(clut_words(15, 5));
    f.push_back({"15-bit, CLUT beside", tim_encode(t)});
    // 24-bit: W 3 (no spare byte), 4 (two) and 5 (one); spare bytes set, low bits set.
    for (uint16_t w : {uint16_t{3}, uint16_t{4}, uint16_t{5}}) {
        t = {};
        t.flags = 3, t.pic_dy = 7, t.w_units = w, t.h = 2, t.data = bytes(4u * w, w);
        f.push_back({w == 3 ? "24-bit W 3" : w == 4 ? "24-bit W 4" : "24-bit W 5", tim_encode(t)});
    }
    // 4-bit, three palettes with colours at several indices (0x0000 at 0, 7 and 15; 0x7FFF at 3
    // and 9) that the pixels use each.
    t = {};
    t.flags = 8 | 0, t.clut_dx = 16, t.clut_dy = 490, t.clut_w = 16, t.clut_h = 3;
    t.clut = clut_words(48, 7);
    for (unsigned p = 0; p < 3; p++) {
        t.clut[16 * p + 0] = t.clut[16 * p + 7] = t.clut[16 * p + 15] = 0x0000;
        t.clut[16 * p + 3] = t.clut[16 * p + 9] = 0x7FFF;
    }
    t.w_units = 2, t.h = 3;
    for (unsigned i = 0; i < 24; i++)
        t.data.push_back(static_cast<uint8_t>((i * 7 % 16) | (15 - i % 16) << 4));
    f.push_back({"4-bit, duplicate colours", tim_encode(t)});
    // 4-bit, an odd CLUT length: one byte between the entries and the pixel block.
    t = {};
    t.flags = 8, t.clut_w = 16, t.clut_h = 1, t.clut = clut_words(16, 8);
    t.clut_len_bytes = 12 + 32 + 1, t.clut_pad = {0xA5};
    t.w_units = 1, t.h = 2, t.data = bytes(4, 8);
    f.push_back({"4-bit, odd CLUT length", tim_encode(t)});
    // 8-bit, a CLUT length under 12: the fixed 256 entries follow, junk flag bits beside it.
    t = {};
    t.flags = 0xFFFFFFF0u | 8 | 1, t.clut_w = 256, t.clut_h = 1, t.clut = clut_words(256, 9);
    t.clut_len_bytes = 4;
    t.w_units = 2, t.h = 1, t.data = bytes(4, 9);
    f.push_back({"8-bit, CLUT length 4", tim_encode(t)});
    // 15-bit with STP on some words of every colour class, 70,000 bytes after it: the chunk
    // keeps the first 64 KiB of them.
    t = {};
    t.flags = 2, t.w_units = 3, t.h = 2,
    t.data = tim_pack15({0x8000, 0x0000, 0xFFFF, 0x7FFF, 0x801F, 0x001F});
    t.pic_len_bytes = 7;
    b = tim_encode(t);
    b.resize(b.size() + 70000, 0x5A);
    f.push_back({"15-bit, 70000 bytes after it", b});
    for (const char* s : {"ball4.tim", "rings8.tim", "sky15.tim", "card24.tim"})
        f.push_back({s, read_file(std::string(QIVO_SRC) + "/samples/" + s)});
    return f;
}

unsigned palettes_of(const std::vector<uint8_t>& tim)
{
    return tim_describe(tim.data(), tim.size()).palettes;
}

// The bytes that come back from png, or empty with *why.
std::optional<std::vector<uint8_t>> back_from(const std::string& png, const std::string& out,
                                              const std::vector<std::string>& extra,
                                              std::string* why)
{
    std::vector<std::string> args{bin("tools/png2tim"), "-q"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {png, out});
    run_result r = run_program(args);
    if (r.status != 0) {
        *why = "png2tim exit " + std::to_string(r.status) + ": " + r.out;
        return std::nullopt;
    }
    return read_file(out);
}

} // namespace

TEST(RoundTrip, EveryByteBackInEveryAlphaModeAndPalette)
{
    temp_dir dir;
    for (const fixture& f : fixtures()) {
        SCOPED_TRACE(f.name);
        ASSERT_FALSE(f.tim.empty());
        write_file(dir.file("x.tim"), f.tim);
        auto want = roundtrip_expected(f.tim);
        ASSERT_TRUE(want);
        const unsigned palettes = palettes_of(f.tim);
        for (const char* mode : {"black", "semi", "opaque"}) {
            SCOPED_TRACE(mode);
            std::string why;
            auto back = roundtrip_run(QIVO_BIN, dir.file("x.tim"), mode, dir.path, &why);
            ASSERT_TRUE(back) << why;
            EXPECT_EQ(*back, *want);
            // Each palette exported alone, and all at once.
            for (unsigned n = 1; n < palettes; n++) {
                SCOPED_TRACE("--clut " + std::to_string(n));
                run_result r =
                    run_program({bin("tools/tim2png"), "-q", "--alpha", mode, "--clut",
                                 std::to_string(n), dir.file("x.tim"), dir.file("n.png")});
                ASSERT_EQ(r.status, 0) << r.out;
                back = back_from(dir.file("n.png"), dir.file("n.tim"), {}, &why);
                ASSERT_TRUE(back) << why;
                EXPECT_EQ(*back, *want);
            }
            if (palettes > 1) {
                run_result r =
                    run_program({bin("tools/tim2png"), "-q", "--alpha", mode, "--all-cluts", "-o",
                                 dir.file("all"), dir.file("x.tim")});
                ASSERT_EQ(r.status, 0) << r.out;
                for (unsigned n = 0; n < palettes; n++) {
                    SCOPED_TRACE("--all-cluts, palette " + std::to_string(n));
                    back = back_from(dir.file("all/x_clut" + std::to_string(n) + ".png"),
                                     dir.file("n.tim"), {}, &why);
                    ASSERT_TRUE(back) << why;
                    EXPECT_EQ(*back, *want);
                }
            }
        }
        // --normalise: the normal form (of a CLUT whose length holds its W x H entries).
        auto normal = roundtrip_normalised(f.tim, loop_alpha::lossless);
        if (!normal)
            continue;
        std::string why;
        auto back =
            roundtrip_run(QIVO_BIN, dir.file("x.tim"), "black", dir.path, &why, {"--normalise"});
        ASSERT_TRUE(back) << why;
        EXPECT_EQ(*back, *normal);
    }
}

// The expectation itself, on a fixture whose every exception shows.
TEST(RoundTrip, ExpectationNormalisesWhatIsNotKept)
{
    tim_image t;
    t.flags = 0xF0 | 3, t.w_units = 2, t.h = 1, t.data = {1, 2, 3, 4};
    t.pic_len_bytes = 99;
    std::vector<uint8_t> x = tim_encode(t);
    x.push_back(0xEE);
    EXPECT_EQ(roundtrip_expected(x), x);
    auto y = roundtrip_normalised(x, loop_alpha::lossless);
    ASSERT_TRUE(y);
    t.flags = 3, t.pic_len_bytes = {}, t.data = {1, 2, 3, 0};
    EXPECT_EQ(*y, tim_encode(t));
    // 15-bit, opaque: STP is gone except on black, which shows as 0x8000.
    t = {};
    t.flags = 2, t.w_units = 4, t.h = 1, t.data = tim_pack15({0x0000, 0x8000, 0x801F, 0x001F});
    y = roundtrip_normalised(tim_encode(t), loop_alpha::opaque);
    t.data = tim_pack15({0x8000, 0x8000, 0x001F, 0x001F});
    EXPECT_EQ(*y, tim_encode(t));
    // Blocks that are not whole: no promise.
    std::vector<uint8_t> cut = tim_encode(t);
    cut.pop_back();
    EXPECT_FALSE(roundtrip_expected(cut));
    // Past the chunk's bound the bytes after the pixel block are cut.
    std::vector<uint8_t> long_tail = tim_encode(t);
    const size_t end = long_tail.size();
    long_tail.resize(end + TIM_TEXT_TRAILING_MAX + 5, 1);
    EXPECT_EQ(roundtrip_expected(long_tail)->size(), end + TIM_TEXT_TRAILING_MAX);
}

// --- The PNG as an editor leaves it ----------------------------------------------------------

namespace {

// tim2png's PNG of tim, decoded.
imported_png exported(const std::vector<uint8_t>& tim, const std::vector<std::string>& opts)
{
    temp_dir dir;
    write_file(dir.file("x.tim"), tim);
    std::vector<std::string> args{bin("tools/tim2png"), "-q"};
    args.insert(args.end(), opts.begin(), opts.end());
    args.insert(args.end(), {dir.file("x.tim"), dir.file("x.png")});
    run_result r = run_program(args);
    EXPECT_EQ(r.status, 0) << r.out;
    std::vector<uint8_t> bytes = read_file(dir.file("x.png"));
    imported_png png;
    std::string error;
    EXPECT_TRUE(pngfile_import(bytes.data(), bytes.size(), &png, &error)) << error;
    return png;
}

// The PLTE in another order (reversed), the pixels following it, as an editor re-sorts it.
imported_png resorted(imported_png p)
{
    std::reverse(p.palette.begin(), p.palette.end());
    uint8_t top = static_cast<uint8_t>(p.palette.size() - 1);
    for (uint8_t& i : p.pixels)
        i = static_cast<uint8_t>(top - i);
    return p;
}

// The picture as RGBA, as an editor saves it when told to.
imported_png flattened(imported_png p)
{
    if (!p.indexed)
        return p;
    std::vector<uint8_t> rgba;
    for (uint8_t i : p.pixels)
        rgba.insert(rgba.end(), p.palette[i].begin(), p.palette[i].end());
    p.pixels = rgba;
    p.indexed = false;
    p.palette.clear();
    return p;
}

std::vector<uint8_t> imported(const imported_png& p, const import_options& o, import_result* r)
{
    EXPECT_TRUE(tim_from_png(p, o, r)) << r->error;
    return tim_encode(r->tim);
}

fixture fixture_named(const std::string& name)
{
    for (const fixture& f : fixtures())
        if (f.name == name)
            return f;
    ADD_FAILURE() << name;
    return {};
}

} // namespace

// Re-sorted and flattened PNGs of every palette of the multi-palette fixtures come back byte
// for byte: the pixels are mapped to the TIM's indices, never the TIM to the PNG's.
TEST(EditorLoop, ResortedAndFlattenedPalettesComeBackExactly)
{
    for (const char* name : {"4-bit, three palettes", "8-bit, two palettes, odd lengths",
                             "4-bit, duplicate colours", "8-bit, 100 entries", "rings8.tim"}) {
        fixture f = fixture_named(name);
        const unsigned palettes = palettes_of(f.tim);
        for (const char* mode : {"black", "semi", "opaque"})
            for (unsigned n = 0; n < palettes; n++) {
                SCOPED_TRACE(std::string(name) + ", " + mode + ", palette " + std::to_string(n));
                imported_png png = exported(f.tim, {"--alpha", mode, "--clut", std::to_string(n)});
                struct edit {
                    const char* what;
                    imported_png p;
                } edits[] = {
                    {"as exported", png           },
                    {"re-sorted",   resorted(png) },
                    {"flattened",   flattened(png)},
                };
                for (const edit& e : edits) {
                    SCOPED_TRACE(e.what);
                    import_result r;
                    EXPECT_EQ(imported(e.p, {}, &r), *roundtrip_expected(f.tim));
                    EXPECT_TRUE(r.notes.empty()) << r.notes[0];
                }
            }
    }
}

// One pixel painted in another colour of the palette: that pixel changes, nothing else; a
// colour the palette lacks fails in one line unless --quantize or --extend.
TEST(EditorLoop, EditsOfOnePixel)
{
    fixture f = fixture_named("4-bit, three palettes");
    tim_image t;
    // The fixture as written: 4-bit 12 x 3, palette 2 shown.
    imported_png png = flattened(exported(f.tim, {"--clut", "2"}));
    const uint8_t* c = &png.pixels[4 * 0];
    // Pixel 5 takes pixel 0's colour.
    std::copy(c, c + 4, &png.pixels[4 * 5]);
    import_result r;
    std::vector<uint8_t> got = imported(png, {}, &r);
    std::vector<uint8_t> want = f.tim;
    // Pixel 5 is the high nibble of data byte 2; its index becomes pixel 0's (low nibble of 0).
    const size_t data = want.size() - 18;
    want[data + 2] = static_cast<uint8_t>((want[data + 2] & 0x0F) | (want[data] & 0x0F) << 4);
    EXPECT_EQ(got, want);

    // A colour no entry of palette 2 shows.
    imported_png odd = png;
    odd.pixels[4 * 7 + 0] = 1, odd.pixels[4 * 7 + 1] = 2, odd.pixels[4 * 7 + 2] = 3;
    odd.pixels[4 * 7 + 3] = 255;
    odd.pixels[4 * 13 + 0] = 250, odd.pixels[4 * 13 + 3] = 255;
    EXPECT_FALSE(tim_from_png(odd, {}, &r));
    EXPECT_EQ(r.error, "2 colours are not in palette 2 of the TIM (the first at 7,0): "
                       "--quantize takes the nearest, --extend adds them");
    import_options q;
    q.quantize = true;
    ASSERT_TRUE(tim_from_png(odd, q, &r)) << r.error;
    EXPECT_EQ(tim_encode(r.tim).size(), f.tim.size());
    // --extend: all 16 entries of the palette are in use here, so it cannot.
    import_options x;
    x.extend = true;
    EXPECT_FALSE(tim_from_png(odd, x, &r));
    EXPECT_NE(r.error.find("--extend: 2 new colours"), std::string::npos) << r.error;
}

// --extend gives a new colour an entry no pixel uses, said in one note; the other palettes stay.
TEST(EditorLoop, ExtendTakesUnusedEntries)
{
    tim_image t;
    t.flags = 8, t.clut_w = 16, t.clut_h = 2, t.clut = clut_words(32, 3);
    t.w_units = 1, t.h = 1, t.data = tim_pack4({1, 2, 1, 2});
    std::vector<uint8_t> x = tim_encode(t);
    imported_png png = flattened(exported(x, {"--clut", "1"}));
    png.pixels[4 * 3 + 0] = 0xF8, png.pixels[4 * 3 + 1] = 0, png.pixels[4 * 3 + 2] = 0;
    png.pixels[4 * 3 + 3] = 255;
    import_options o;
    o.extend = true;
    import_result r;
    std::vector<uint8_t> got = imported(png, o, &r);
    // Entry 0 of palette 1 (the lowest no pixel uses) is now pure red, and pixel 3 uses it.
    t.clut[16] = 0x001F;
    t.data = tim_pack4({1, 2, 1, 0});
    EXPECT_EQ(got, tim_encode(t));
    ASSERT_EQ(r.notes.size(), 1u);
    EXPECT_EQ(r.notes[0], "new colour #f80000ff as entry 0 of palette 1");
}

// A PNG cropped or padded in the editor keeps the chunk's mode, positions, header words and
// CLUT block; the size is the picture's, and one note says so.
TEST(EditorLoop, CroppedAndPaddedKeepTheLayout)
{
    fixture f = fixture_named("8-bit, two palettes, odd lengths");
    imported_png png = exported(f.tim, {"--clut", "1"});
    ASSERT_EQ(png.width, 6u);
    struct row {
        const char* what;
        uint32_t width, height;
    } rows[] = {
        {"cropped", 4, 2},
        {"padded",  8, 6},
    };
    for (const row& rw : rows) {
        SCOPED_TRACE(rw.what);
        imported_png p = png;
        p.width = rw.width, p.height = rw.height;
        p.pixels.assign(size_t{rw.width} * rw.height, 0);
        for (uint32_t y = 0; y < rw.height; y++)
            for (uint32_t x0 = 0; x0 < rw.width; x0++)
                p.pixels[y * rw.width + x0] = x0 < 6 && y < 5 ? png.pixels[y * 6 + x0] : 0;
        import_result r;
        ASSERT_TRUE(tim_from_png(p, {}, &r)) << r.error;
        ASSERT_EQ(r.notes.size(), 1u);
        EXPECT_EQ(r.notes[0], "its TIM text chunk describes 6 x 5 pixels, the picture is " +
                                  std::to_string(rw.width) + " x " + std::to_string(rw.height) +
                                  ": the layout kept, the size the picture's");
        tim_record got = tim_describe(tim_encode(r.tim).data(), tim_encode(r.tim).size());
        tim_record was = tim_describe(f.tim.data(), f.tim.size());
        EXPECT_EQ(got.flag, was.flag);
        EXPECT_EQ(got.pixels.x, was.pixels.x);
        EXPECT_EQ(got.clut->length, was.clut->length);
        EXPECT_EQ(got.clut->y, was.clut->y);
        EXPECT_EQ(got.width, rw.width);
        EXPECT_EQ(got.height, rw.height);
        // Palette 0, never shown, stays as stored.
        ASSERT_EQ(r.tim.clut.size(), 514u);
        EXPECT_EQ(std::vector<uint16_t>(r.tim.clut.begin(), r.tim.clut.begin() + 256),
                  clut_words(256, 2));
    }
}

// A PNG without a chunk takes the layout and palette N of the TIM given (timpatch's way in).
TEST(EditorLoop, PaletteFromTheTimGiven)
{
    fixture f = fixture_named("4-bit, three palettes");
    imported_png png = flattened(exported(f.tim, {"--clut", "1"}));
    png.has_tim_text = false, png.tim_text.clear();
    import_options o;
    const tim_picture given = tim_picture_from_bytes(f.tim.data(), f.tim.size());
    o.layout_tim = &given;
    o.layout_palette = 1;
    import_result r;
    std::vector<uint8_t> got = imported(png, o, &r);
    EXPECT_EQ(got, f.tim);
    o.layout_palette = 3;
    EXPECT_FALSE(tim_from_png(png, o, &r));
    EXPECT_EQ(r.error, "--palette-from: no palette 3 [3 palettes]");
}

// --- Hostile input: each reproduction of a trial that once cost gigabytes ------------------

namespace {

void put_be32(std::vector<uint8_t>& b, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(static_cast<uint8_t>(v >> s));
}

// One PNG chunk with its CRC.
std::vector<uint8_t> chunk(const char* type, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> c;
    c.reserve(12 + data.size());
    put_be32(c, static_cast<uint32_t>(data.size()));
    for (int i = 0; i < 4; i++)
        c.push_back(static_cast<uint8_t>(type[i]));
    for (uint8_t v : data)
        c.push_back(v);
    uLong crc = crc32(0, c.data() + 4, static_cast<uInt>(4 + data.size()));
    put_be32(c, static_cast<uint32_t>(crc));
    return c;
}

// A zlib stream of raw followed by extra zero bytes (compressed in pieces, so that a large
// tail costs the test little memory).
std::vector<uint8_t> zlib_with_tail(const std::vector<uint8_t>& raw, uint64_t extra)
{
    z_stream z{};
    deflateInit(&z, 9);
    std::vector<uint8_t> out(1 << 16), result;
    std::vector<uint8_t> zeros(1 << 20, 0);
    auto pump = [&](const uint8_t* in, size_t n, int flush) {
        z.next_in = const_cast<Bytef*>(in);
        z.avail_in = static_cast<uInt>(n);
        do {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            deflate(&z, flush);
            result.insert(result.end(), out.data(), out.data() + (out.size() - z.avail_out));
        } while (z.avail_out == 0);
    };
    pump(raw.data(), raw.size(), Z_NO_FLUSH);
    for (uint64_t left = extra; left > 0;) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(left, zeros.size()));
        pump(zeros.data(), n, Z_NO_FLUSH);
        left -= n;
    }
    pump(nullptr, 0, Z_FINISH);
    deflateEnd(&z);
    return result;
}

// A 1 x 1 RGB PNG (one red pixel) with the chunks given before IDAT and extra zero bytes
// inflated past its one row.
std::vector<uint8_t> one_pixel_png(const std::vector<std::vector<uint8_t>>& before,
                                   uint64_t extra_inflated = 0)
{
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<uint8_t> ihdr;
    put_be32(ihdr, 1);
    put_be32(ihdr, 1);
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    for (const auto& c : std::vector<std::vector<uint8_t>>{chunk("IHDR", ihdr)})
        png.insert(png.end(), c.begin(), c.end());
    for (const auto& c : before)
        png.insert(png.end(), c.begin(), c.end());
    std::vector<uint8_t> idat = chunk("IDAT", zlib_with_tail({0, 0xF8, 0, 0}, extra_inflated));
    std::vector<uint8_t> iend = chunk("IEND", {});
    png.insert(png.end(), idat.begin(), idat.end());
    png.insert(png.end(), iend.begin(), iend.end());
    return png;
}

// A zTXt chunk of key whose text inflates to n bytes of 'a'.
std::vector<uint8_t> ztxt_bomb(const std::string& key, uint64_t n)
{
    std::vector<uint8_t> data(key.begin(), key.end());
    data.insert(data.end(), {0, 0});
    std::vector<uint8_t> z = zlib_with_tail({'a'}, n - 1);
    data.insert(data.end(), z.begin(), z.end());
    return chunk("zTXt", data);
}

// png2tim IN OUT as a child: its status, output and peak memory.
run_result png2tim_run(const std::vector<std::string>& args, const std::string& stdin_path)
{
    std::vector<std::string> argv{bin("tools/png2tim")};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, {}, stdin_path);
}

// What a small picture's run may take beyond a run that does nothing (a child's peak counts
// what it had before exec too, so each test measures that first).
constexpr long SMALL_RUN_KB = 16 * 1024;

long idle_kb()
{
    return run_program({bin("tools/png2tim"), "--version"}).max_rss_kb;
}

// The one-pixel picture as png2tim makes it: 15-bit, red.
const std::vector<uint8_t> RED_TIM = [] {
    tim_image t;
    t.flags = 2, t.w_units = 1, t.h = 1, t.data = tim_pack15({0x001F});
    return tim_encode(t);
}();

} // namespace

// Text chunks are bounded as a whole: every chunk but the first "TIM" is read past without
// being inflated, and a TIM chunk that inflates past the bound is refused with a note (the
// later ones are not tried).
TEST(Hostile, ManyCompressedTextChunks)
{
    temp_dir dir;
    std::vector<std::vector<uint8_t>> chunks;
    chunks.push_back(ztxt_bomb("TIM", TIM_TEXT_MAX_BYTES + 1));
    for (int i = 0; i < 20; i++)
        chunks.push_back(ztxt_bomb(i % 2 ? "TIM" : "Comment", 8u << 20));
    write_file(dir.file("bomb.png"), one_pixel_png(chunks));
    run_result r = png2tim_run({dir.file("bomb.png"), dir.file("bomb.tim")}, "/dev/null");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_LT(r.max_rss_kb, idle_kb() + SMALL_RUN_KB);
    EXPECT_EQ(read_file(dir.file("bomb.tim")), RED_TIM);
    imported_png png;
    std::string error;
    std::vector<uint8_t> bytes = read_file(dir.file("bomb.png"));
    ASSERT_TRUE(pngfile_import(bytes.data(), bytes.size(), &png, &error)) << error;
    EXPECT_FALSE(png.has_tim_text);
    EXPECT_NE(png.text_note.find("does not inflate within"), std::string::npos) << png.text_note;
}

// Reading stops at IEND: a PNG followed by 256 MiB (a sparse file) and endless zeros on standard
// input both cost what a small picture costs.
TEST(Hostile, BytesAfterIendAndEndlessInput)
{
    temp_dir dir;
    std::vector<uint8_t> png = one_pixel_png({});
    write_file(dir.file("tail.png"), png);
    ASSERT_EQ(truncate(dir.file("tail.png").c_str(), 256 << 20), 0);
    run_result r = png2tim_run({dir.file("tail.png"), dir.file("tail.tim")}, "/dev/null");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_LT(r.max_rss_kb, idle_kb() + SMALL_RUN_KB);
    EXPECT_EQ(read_file(dir.file("tail.tim")), RED_TIM);
    r = png2tim_run({"-", dir.file("zero.tim")}, "/dev/zero");
    EXPECT_EQ(r.status, 1);
    EXPECT_LT(r.max_rss_kb, idle_kb() + SMALL_RUN_KB);
    // 64 MiB inflated past the one row: the picture is read, the rest never inflated whole.
    write_file(dir.file("long.png"), one_pixel_png({}, uint64_t{64} << 20));
    r = png2tim_run({dir.file("long.png"), dir.file("long.tim")}, "/dev/null");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_LT(r.max_rss_kb, idle_kb() + SMALL_RUN_KB);
    EXPECT_EQ(read_file(dir.file("long.tim")), RED_TIM);
}

// png2tim holds the decoded picture and the TIM, not two copies of either: 2048 x 2048 RGBA
// (16 MiB decoded, an 8 MiB TIM).
TEST(Hostile, PeakMemoryIsThePictureAndTheOutput)
{
    temp_dir dir;
    tim_image t;
    t.flags = 2, t.w_units = 2048, t.h = 2048;
    t.data.assign(size_t{2048} * 2048 * 2, 0);
    for (size_t i = 0; i < t.data.size(); i += 2)
        t.data[i] = static_cast<uint8_t>(i >> 9), t.data[i + 1] = 0x7C;
    write_file(dir.file("big.tim"), tim_encode(t));
    run_result a =
        run_program({bin("tools/tim2png"), "-q", dir.file("big.tim"), dir.file("big.png")});
    ASSERT_EQ(a.status, 0) << a.out;
    run_result r = png2tim_run({"-q", dir.file("big.png"), dir.file("back.tim")}, "/dev/null");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(dir.file("back.tim")), tim_encode(t));
    EXPECT_LT(r.max_rss_kb, idle_kb() + (16 + 8 + 4) * 1024) << r.max_rss_kb - idle_kb();
}

// tim2png records the entries the file holds, not what the CLUT's rectangle says: a 104-byte
// TIM whose CLUT says 16384 x 8192 gives a small PNG, and the loop is still exact.
TEST(Hostile, ClutRectangleLargerThanTheFile)
{
    temp_dir dir;
    tim_image t;
    t.flags = 8, t.clut_w = 16384, t.clut_h = 8192, t.clut = clut_words(16, 4);
    t.clut_len_bytes = 12 + 32;
    t.w_units = 5, t.h = 4, t.data = bytes(40, 4);
    std::vector<uint8_t> x = tim_encode(t);
    ASSERT_EQ(x.size(), 104u);
    write_file(dir.file("x.tim"), x);
    std::string why;
    auto back = roundtrip_run(QIVO_BIN, dir.file("x.tim"), "black", dir.path, &why);
    ASSERT_TRUE(back) << why;
    EXPECT_EQ(*back, x);
    EXPECT_LT(read_file(dir.path + "/loop.png").size(), 1024u);
    // A length word that claims 2 Gi entries in the same 104 bytes: nothing to fear either.
    x[8] = 0xF0, x[9] = 0xFF, x[10] = 0xFF, x[11] = 0x7F;
    write_file(dir.file("y.tim"), x);
    run_result r = run_program({bin("tools/tim2png"), "-q", dir.file("y.tim"), dir.file("y.png")});
    EXPECT_LT(r.max_rss_kb, idle_kb() + SMALL_RUN_KB);
    EXPECT_LT(read_file(dir.file("y.png")).size(), 1024u);
}

// --all-cluts records a large CLUT once: 512 palettes of a 16 x 512 CLUT, each PNG after the
// first naming palette 0's; any of them still loops back exactly.
TEST(Hostile, AllClutsGrowWithThePalettesNotWithTheirSquare)
{
    temp_dir dir;
    tim_image t;
    t.flags = 8, t.clut_w = 16, t.clut_h = 512, t.clut = clut_words(16 * 512, 5);
    t.w_units = 2, t.h = 2, t.data = bytes(8, 5);
    std::vector<uint8_t> x = tim_encode(t);
    write_file(dir.file("x.tim"), x);
    run_result r = run_program(
        {bin("tools/tim2png"), "-q", "--all-cluts", "-o", dir.file("all"), dir.file("x.tim")});
    ASSERT_EQ(r.status, 0) << r.out;
    uint64_t rest = 0;
    for (unsigned n = 1; n < 512; n++)
        rest += read_file(dir.file("all/x_clut" + std::to_string(n) + ".png")).size();
    EXPECT_LT(rest, 511u * 600) << "every PNG repeats the CLUT";
    std::string why;
    auto back = back_from(dir.file("all/x_clut300.png"), dir.file("back.tim"), {}, &why);
    ASSERT_TRUE(back) << why;
    EXPECT_EQ(*back, x);
    // Without palette 0's PNG beside it: one line, nothing written.
    std::filesystem::remove(dir.file("all/x_clut0.png"));
    r = run_program(
        {bin("tools/png2tim"), "-q", dir.file("all/x_clut300.png"), dir.file("no.tim")});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(std::filesystem::exists(dir.file("no.tim")));
}

// One bound for both sides: a CLUT whose record would pass it is a failure tim2png says in one
// line, never a chunk png2tim would drop.
TEST(Hostile, ChunkBoundFailsInOneLine)
{
    temp_dir dir;
    tim_image t;
    const uint32_t entries = static_cast<uint32_t>(TIM_TEXT_MAX_BYTES / 4 + 1024);
    t.flags = 8, t.clut_w = 1024, t.clut_h = static_cast<uint16_t>(entries / 1024);
    t.clut.assign(size_t{t.clut_w} * t.clut_h, 0x1234);
    t.w_units = 1, t.h = 1, t.data = {1, 2};
    write_file(dir.file("x.tim"), tim_encode(t));
    run_result r = run_program({bin("tools/tim2png"), "-q", dir.file("x.tim"), dir.file("x.png")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              crlf(" : TIM text chunk too large [more than " + std::to_string(TIM_TEXT_MAX_BYTES) +
                   " bytes] [" + dir.file("x.tim") + "]\n"));
    EXPECT_FALSE(std::filesystem::exists(dir.file("x.png")));
}

// "-" is standard input and output; after "--" a file named "-".
TEST(Hostile, DashIsStandardInputAndOutput)
{
    temp_dir dir;
    fixture f = fixture_named("4-bit, three palettes");
    write_file(dir.file("x.tim"), f.tim);
    // tim2png x.tim -: the PNG on standard output, the report on standard error.
    run_result r = run_program({bin("tools/tim2png"), dir.file("x.tim"), "-"}, {}, "/dev/null", 20,
                               "", dir.file("report.txt"));
    ASSERT_EQ(r.status, 0);
    ASSERT_GT(r.out.size(), 8u);
    EXPECT_EQ(r.out.substr(0, 4), "\x89PNG");
    write_file(dir.file("x.png"), std::vector<uint8_t>(r.out.begin(), r.out.end()));
    std::vector<uint8_t> report = read_file(dir.file("report.txt"));
    EXPECT_NE(std::string(report.begin(), report.end()).find(" : - written"), std::string::npos);
    // tim2png - out.png, png2tim - OUT and png2tim IN -.
    r = run_program({bin("tools/tim2png"), "-q", "-", dir.file("y.png")}, {}, dir.file("x.tim"));
    EXPECT_EQ(r.status, 0) << r.out;
    r = run_program({bin("tools/png2tim"), "-q", "-", dir.file("y.tim")}, {}, dir.file("y.png"));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(dir.file("y.tim")), f.tim);
    r = run_program({bin("tools/png2tim"), dir.file("x.png"), "-"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(std::vector<uint8_t>(r.out.begin(), r.out.end()), f.tim);
    // After "--", "-" is a file of that name.
    r = run_program({bin("tools/png2tim"), "-q", "--", "-", "z.tim"}, {}, "/dev/null", 20,
                    dir.path);
    EXPECT_EQ(r.status, 1);
    write_file(dir.file("-"), read_file(dir.file("x.png")));
    r = run_program({bin("tools/png2tim"), "-q", "--", "-", "z.tim"}, {}, "/dev/null", 20,
                    dir.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir.file("z.tim")), f.tim);
}
