// The PNG import and png2tim: libpng's transformation paths on PNGs made here, the errors,
// the import rule, the editor path, the text chunk path and the program as a user runs it.
#include "helpers.h"
#include "lib/pngimport.h"
#include "lib/timimport.h"
#include "pngmake.h"
#include "roundtrip.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace {

namespace fs = std::filesystem;

using rgba = std::array<uint8_t, 4>;

// Samples are listed unpacked in row order, one value per channel, even at depths below 8 bits:
// picture(2, 1, 2, 8, {1, 2, 3, 1, 2, 4}) is two RGB pixels. A caller may pass an empty list and
// append the samples afterwards, so nothing here checks the count against width, height and colour
// type.
pngmake_image picture(uint32_t w, uint32_t h, int colour_type, int depth,
                      std::vector<uint16_t> samples)
{
    pngmake_image p;
    p.width = w, p.height = h, p.colour_type = colour_type, p.depth = depth;
    p.samples = std::move(samples);
    return p;
}

// A failed import is recorded with EXPECT, because gtest's ASSERT macros cannot be used in a
// function that returns a value. The test therefore goes on with whatever picture the import left,
// and the error text in the log tells why the later checks fail too.
imported_png import_ok(const std::vector<uint8_t>& bytes)
{
    imported_png out;
    std::string error;
    EXPECT_TRUE(pngfile_import(bytes.data(), bytes.size(), &out, &error)) << error;
    return out;
}

// Works on RGBA pictures, four bytes a pixel. An indexed import holds one byte a pixel, so passing
// one here would join four neighbouring pixels into one. The i + 3 bound drops an incomplete last
// group, so a wrong byte count shows as a missing pixel and not as a read past the end.
std::vector<rgba> pixels_of(const imported_png& p)
{
    std::vector<rgba> px;
    for (size_t i = 0; i + 3 < p.pixels.size(); i += 4)
        px.push_back({p.pixels[i], p.pixels[i + 1], p.pixels[i + 2], p.pixels[i + 3]});
    return px;
}

// The TIM for a PNG made here, through the conversion rules.
import_result convert(const pngmake_image& p, const import_options& o = {})
{
    // The picture makes the whole trip through the PNG encoder and the libpng import before the
    // conversion, so these tests see what a real file would give. A refused conversion is not
    // checked here: it comes back as text in the result's error, which callers test before they
    // look at the TIM.
    import_result r;
    imported_png png = import_ok(pngmake_encode(p));
    tim_from_png(png, o, &r);
    return r;
}

// TIM words are little-endian, so the bytes 1F 80 read as 0x801F. The index counts words, not
// bytes, and is not checked: the caller must keep 2 * i + 1 below the size.
uint16_t word_at(const std::vector<uint8_t>& data, size_t i)
{
    return static_cast<uint16_t>(data[2 * i] | data[2 * i + 1] << 8);
}

// An odd last byte is left out, because the bound asks for both bytes of a word.
std::vector<uint16_t> words_of(const std::vector<uint8_t>& data)
{
    std::vector<uint16_t> w;
    for (size_t i = 0; 2 * i + 1 < data.size(); i++)
        w.push_back(word_at(data, i));
    return w;
}

// A palette PNG: entry i is (r, g, b) = (8i, 255 - 8i, 4i + 1), all alpha 255.
pngmake_image indexed(uint32_t w, uint32_t h, unsigned entries, std::vector<uint16_t> idx,
                      int depth = 8)
{
    // The casts wrap at 256, so entry 32 is (0, 255, 129) and entry 64 is the same colour as entry
    // 0. Tests with 256 entries must therefore not rely on all colours being different. The
    // indices are not checked against the entry count, which lets a test build a PNG whose pixels
    // point past its PLTE.
    pngmake_image p = picture(w, h, 3, depth, std::move(idx));
    for (unsigned i = 0; i < entries; i++) {
        p.plte.push_back(static_cast<uint8_t>(8 * i));
        p.plte.push_back(static_cast<uint8_t>(255 - 8 * i));
        p.plte.push_back(static_cast<uint8_t>(4 * i + 1));
    }
    return p;
}

// The word the conversion should give for entry i of indexed(): the same wrap at 256, then the top
// five bits of each channel. Entry 1 is (8, 247, 5), so the levels are 1, 30 and 0 and the word is
// 0x03C1. Red and green levels add up to 31, so no entry is black and the special word for opaque
// black stays out of these tests. Change both functions together.
uint16_t plte_word(unsigned i)
{
    return tim_entry(((8 * i) & 255) >> 3, ((255 - 8 * i) & 255) >> 3, ((4 * i + 1) & 255) >> 3);
}

// The last line gets its newline as well, so the text has the same form however many lines are
// given.
std::string text_chunk(const std::vector<std::string>& lines)
{
    std::string s;
    for (auto& l : lines)
        s += l + "\n";
    return s;
}

// Four digits a word with the high digit first and nothing between words, unlike the byte order in
// the TIM: {0x1234, 0xAB} gives 123400ab. The buffer holds the four digits and the closing zero.
std::string hex_words(const std::vector<uint16_t>& words)
{
    std::string s;
    char buf[5];
    for (uint16_t w : words) {
        std::snprintf(buf, sizeof buf, "%04x", w);
        s += buf;
    }
    return s;
}

// Runs png2tim with standard error joined to standard output.
run_result png2tim(const std::vector<std::string>& args, const std::string& cwd)
{
    // After -c and its script, sh takes the next argument as $0 and the rest as $@, so the
    // program's path and arguments reach it without being parsed again by the shell. With exec the
    // program replaces the shell, so the status the test sees is the program's own.
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1",
                                     bin("tools/png2tim")};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, {}, "/dev/null", 60, cwd);
}

std::vector<std::string> names(const std::string& dir)
{
    // The order of directory_iterator is unspecified, hence the sort. Dot files and directories
    // are listed too, so a temporary file left behind by the program makes a comparison with the
    // expected names fail.
    std::vector<std::string> n;
    for (auto& e : fs::directory_iterator(dir))
        n.push_back(e.path().filename().string());
    std::sort(n.begin(), n.end());
    return n;
}

} // namespace

// --- libpng's transformation paths --------------------------------------------------------------

TEST(PngImport, EveryColourTypeAndDepthBecomesRgba)
{
    struct row {
        const char* name;
        pngmake_image png;
        std::vector<rgba> want;
    };
    pngmake_image grey16_trns = picture(2, 1, 0, 16, {0x0107, 0x0108});
    grey16_trns.trns_grey = 0x0107; // the whole 16-bit value matches, not its high byte
    pngmake_image grey8_trns = picture(2, 1, 0, 8, {7, 8});
    grey8_trns.trns_grey = 7;
    pngmake_image rgb_trns = picture(2, 1, 2, 8, {1, 2, 3, 1, 2, 4});
    rgb_trns.trns_rgb = std::array<uint16_t, 3>{1, 2, 3};
    // The two reds differ in their low byte alone, 0x1000 and 0x1001. If the tRNS colour were
    // compared after the samples are cut to 8 bits, both pixels would come out transparent; just
    // the first may.
    pngmake_image rgb16_trns =
        picture(2, 1, 2, 16, {0x1000, 0x2000, 0x3000, 0x1001, 0x2000, 0x3000});
    rgb16_trns.trns_rgb = std::array<uint16_t, 3>{0x1000, 0x2000, 0x3000};
    // Shallow greys are stretched to the full range: times 255 for 1 bit, 85 for 2 bits and 17 for
    // 4 bits, so 9 of 15 becomes 153. Samples of 16 bits keep their high byte without rounding:
    // 0x12FF becomes 0x12 and not 0x13. Without tRNS or an alpha channel the alpha is 255.
    const row rows[] = {
        {"grey 1-bit",
         picture(3,                                  1,                                   0, 1, {0, 1, 0}),
         {{0, 0, 0, 255}, {255, 255, 255, 255}, {0, 0, 0, 255}}},
        {"grey 2-bit",
         picture(4,                             1,                          0, 2, {0, 1, 2, 3}),
         {{0, 0, 0, 255}, {85, 85, 85, 255}, {170, 170, 170, 255}, {255, 255, 255, 255}}},
        {"grey 4-bit",
         picture(3,                                  1,                                        0, 4, {1, 9, 15}),
         {{17, 17, 17, 255}, {153, 153, 153, 255}, {255, 255, 255, 255}}},
        {"grey 8-bit",                    picture(2,                          1, 0, 8, {3, 200}), {{3, 3, 3, 255}, {200, 200, 200, 255}}},
        {"grey 16-bit",
         picture(2,                                  1,                                   0, 16, {0x12FF, 0xAB00}),
         {{0x12, 0x12, 0x12, 255}, {0xAB, 0xAB, 0xAB, 255}}},
        {"grey + alpha 8-bit",
         picture(2,                            1,                 4, 8, {10, 0, 20, 128}),
         {{10, 10, 10, 0}, {20, 20, 20, 128}}},
        {"grey + alpha 16-bit",          picture(1, 1,          4, 16, {0x5678, 0x9ABC}), {{0x56, 0x56, 0x56, 0x9A}}},
        {"RGB 8-bit",                    picture(2,                              1,                           2, 8, {1, 2, 3, 4, 5, 6}), {{1, 2, 3, 255}, {4, 5, 6, 255}}},
        {"RGB 16-bit",         picture(1,                                  1,                                   2, 16, {0x0102, 0x0304, 0x0506}), {{1, 3, 5, 255}}},
        {"RGBA 8-bit",                   picture(1,                     1,                              6, 8, {9, 8, 7, 6}), {{9, 8, 7, 6}}},
        {"RGBA 16-bit",
         picture(1,                                  1,                                         6, 16, {0xFF00, 0x1100, 0x2200, 0x33FF}),
         {{0xFF, 0x11, 0x22, 0x33}}},
        {"tRNS grey 8-bit",                    grey8_trns,                      {{7, 7, 7, 0}, {8, 8, 8, 255}}                                           },
        {"tRNS grey 16-bit", grey16_trns,  {{1, 1, 1, 0}, {1, 1, 1, 255}}                                   },
        {"tRNS RGB 8-bit",                   rgb_trns,                     {{1, 2, 3, 0}, {1, 2, 4, 255}}                             },
        {"tRNS RGB 16-bit",           rgb16_trns,  {{0x10, 0x20, 0x30, 0}, {0x10, 0x20, 0x30, 255}}      },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        imported_png p = import_ok(pngmake_encode(r.png));
        // No row has colour type 3, so each must come back as RGBA bytes and not as indices;
        // pixels_of below depends on that.
        EXPECT_FALSE(p.indexed);
        EXPECT_EQ(p.width, r.png.width);
        EXPECT_EQ(pixels_of(p), r.want);
    }
}

TEST(PngImport, InterlacedReadsAsPlain)
{
    // 11 x 9 uses all seven Adam7 passes, some of them partly.
    std::vector<uint16_t> s;
    for (unsigned i = 0; i < 11 * 9 * 4; i++)
        s.push_back(static_cast<uint16_t>(i * 37 % 256));
    pngmake_image plain = picture(11, 9, 6, 8, s), laced = plain;
    laced.interlaced = true;
    std::vector<uint8_t> a = pngmake_encode(plain), b = pngmake_encode(laced);
    // If the encoder ignored the interlace flag, both files would be equal and the comparison
    // below would pass without testing anything.
    ASSERT_NE(a, b);
    imported_png pa = import_ok(a), pb = import_ok(b);
    EXPECT_EQ(pb.pixels, pa.pixels);
    // Equal results could both be wrong in the same way, so the first two pixels are also checked
    // against the samples: multiples of 37 modulo 256, the eighth being 259 - 256 = 3.
    EXPECT_EQ(std::vector<uint8_t>(pa.pixels.begin(), pa.pixels.begin() + 8),
              (std::vector<uint8_t>{0, 37, 74, 111, 148, 185, 222, 3}));
    // Palette pictures too: indices at 2 bits, interlaced.
    pngmake_image pal = indexed(11, 9, 4, {}, 2), pal_laced;
    for (unsigned i = 0; i < 99; i++)
        pal.samples.push_back(static_cast<uint16_t>(i * 7 % 4));
    // The copy is taken after the samples are filled in; taken at the declaration it would have
    // none.
    pal_laced = pal;
    pal_laced.interlaced = true;
    EXPECT_EQ(import_ok(pngmake_encode(pal_laced)).pixels, import_ok(pngmake_encode(pal)).pixels);
}

TEST(PngImport, PaletteKeepsIndicesAndTakesAlphaFromTrns)
{
    for (int depth : {1, 2, 4, 8}) {
        SCOPED_TRACE(depth);
        unsigned entries = 1u << depth;
        std::vector<uint16_t> idx;
        for (unsigned i = 0; i < 9; i++) // 9 wide: a row ends inside a byte
            idx.push_back(static_cast<uint16_t>((i * 5 + 1) % entries));
        pngmake_image p = indexed(9, 1, entries, idx, depth);
        // tRNS may be shorter than PLTE, and the entries it does not reach are opaque. Two values
        // fit even the 1-bit palette with its two entries, and from 2 bits up entry 2 shows the
        // default of 255.
        p.trns_alpha = {0, 128};
        imported_png got = import_ok(pngmake_encode(p));
        ASSERT_TRUE(got.indexed);
        // The import unpacks indices to one byte a pixel at each depth, so the bytes can be
        // compared directly with the samples. At 1 bit the nine pixels fill one byte and a single
        // bit of the next.
        EXPECT_EQ(std::vector<uint16_t>(got.pixels.begin(), got.pixels.end()), idx);
        ASSERT_EQ(got.palette.size(), entries);
        EXPECT_EQ(got.palette[0], (rgba{0, 255, 1, 0}));
        EXPECT_EQ(got.palette[1], (rgba{8, 247, 5, 128}));
        if (entries > 2) {
            EXPECT_EQ(got.palette[2], (rgba{16, 239, 9, 255}));
        }
    }
}

TEST(PngImport, TimTextBeforeOrAfterIdatPlainOrCompressed)
{
    for (bool compressed : {false, true})
        for (bool after : {false, true}) {
            SCOPED_TRACE(std::to_string(compressed) + std::to_string(after));
            pngmake_image p = picture(1, 1, 2, 8, {1, 2, 3});
            // The fields after the text say whether the chunk is compressed and whether it comes
            // after IDAT. A chunk with another keyword stands first, so an import that took the
            // first text it met would return the wrong one.
            p.texts = {
                {"Comment", "not this",        false,      false},
                {"TIM",     "id=0x00000010\n", compressed, after}
            };
            imported_png got = import_ok(pngmake_encode(p));
            EXPECT_TRUE(got.has_tim_text);
            EXPECT_EQ(got.tim_text, "id=0x00000010\n");
        }
    imported_png none = import_ok(pngmake_encode(picture(1, 1, 2, 8, {1, 2, 3})));
    EXPECT_FALSE(none.has_tim_text);
}

// --- Bad input -----------------------------------------------------------------------------------

namespace {

// The samples vary so that the compressed stream is long enough to be cut or damaged in the middle
// by the cases below.
std::vector<uint8_t> good_png()
{
    std::vector<uint16_t> s;
    for (unsigned i = 0; i < 16 * 16 * 3; i++)
        s.push_back(static_cast<uint16_t>(i * 131 % 256));
    return pngmake_encode(picture(16, 16, 2, 8, s));
}

// One broken PNG and the piece of the message it must cause. The same list drives the library test
// and the program test, so a case added to bad_pngs() is checked in both.
struct bad_case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* says; // part of the one line
};

std::vector<bad_case> bad_pngs()
{
    std::vector<bad_case> cases;
    const std::vector<uint8_t> good = good_png();
    // The offsets point at a chunk's length field. From there the type is at +4, the data at +8
    // and the CRC right after the data, which is what the arithmetic below builds on.
    const size_t ihdr = pngmake_find_chunk(good, "IHDR"), idat = pngmake_find_chunk(good, "IDAT");
    cases.push_back({"empty", {}, "not a PNG"});
    cases.push_back({"a TIM", tim_encode(tim_image{}), "not a PNG"});
    cases.push_back(
        {"signature only", std::vector<uint8_t>(good.begin(), good.begin() + 8), "ends early"});
    std::vector<uint8_t> b = good;
    b[ihdr + 8] ^= 1; // IHDR width, CRC left as it was
    cases.push_back({"IHDR CRC", b, "CRC"});
    b = good;
    // Steps over the 8 bytes of length and type and then the data, to reach the first CRC byte.
    // The two low bytes of the length are enough, because the IDAT of this 16 x 16 picture is far
    // shorter than 65536 bytes.
    b[idat + 8 + (uint32_t{b[idat + 2]} << 8 | b[idat + 3])] ^= 0x40; // the CRC itself
    cases.push_back({"IDAT CRC", b, "CRC"});
    b = good;
    // Offset 10 is the third data byte, just behind the two-byte zlib header. With the CRC
    // corrected the chunk itself looks intact, so the error has to come from decompression;
    // without that step this case would repeat the CRC one.
    b[idat + 10] ^= 0xFF; // inside the zlib stream, the CRC made right again
    pngmake_fix_crc(b, idat);
    cases.push_back({"zlib stream", b, "corrupt PNG"});
    // The cut at +30 leaves the chunk's 8 header bytes and 22 bytes of its data, so the file ends
    // inside a chunk that has already been started.
    cases.push_back(
        {"IDAT cut",
         std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(idat + 30)),
         "ends early"});
    b = good;
    // IEND carries no data, so it is exactly 12 bytes: length, type and CRC. The picture data
    // before it is complete, yet the file must still be refused.
    b.resize(b.size() - 12); // no IEND
    cases.push_back({"no IEND", b, "ends early"});
    // A tEXt chunk that declares 100 MB in a file of a few hundred bytes: refused before
    // libpng allocates the chunk.
    pngmake_image t = picture(1, 1, 2, 8, {1, 2, 3});
    t.texts = {
        {"TIM", "id=0x00000010\n"}
    };
    b = pngmake_encode(t);
    const size_t text = pngmake_find_chunk(b, "tEXt");
    // The length becomes 0x06000060, a little over 100 million. The chunk's CRC no longer matters,
    // because the length alone already reaches past the end of the file.
    b[text] = 0x06, b[text + 3] = 0x60;
    cases.push_back({"chunk beyond the file", b, "ends early"});
    // 60000 x 60000: 14 GB of RGBA, in a file of a few hundred bytes.
    b = good;
    for (size_t f : {ihdr + 8, ihdr + 12}) {
        // Writes 0x0000EA60, which is 60000, big-endian into width and then height. The CRC is
        // made right afterwards, so the refusal comes from the size and not from a damaged header.
        b[f] = 0, b[f + 1] = 0, b[f + 2] = 0xEA, b[f + 3] = 0x60;
    }
    pngmake_fix_crc(b, ihdr);
    cases.push_back({"huge IHDR", b, "pixel bound"});
    // Three entries make 0 to 2 the valid indices, and the last pixel uses 3. At 8 bits a pixel
    // the file can store such an index, so the import has to compare pixels with the palette size
    // itself.
    pngmake_image p = indexed(4, 1, 3, {0, 1, 2, 3});
    cases.push_back(
        {"index beyond PLTE", pngmake_encode(p), "palette index 3 beyond the 3 entries"});
    return cases;
}

} // namespace

TEST(PngImport, BadInputGivesOneLineAndNoPicture)
{
    for (const bad_case& c : bad_pngs()) {
        SCOPED_TRACE(c.name);
        imported_png out;
        // The width is set beforehand to a value no case produces, so the zero expected below
        // proves that a failed import clears the result and does not just leave it untouched.
        out.width = 99;
        std::string error;
        EXPECT_FALSE(pngfile_import(c.bytes.data(), c.bytes.size(), &out, &error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        // The program puts its own prefix before this text and ends the line itself; a newline
        // inside would break the rule of one line for each failed file.
        EXPECT_EQ(error.find('\n'), std::string::npos);
        EXPECT_EQ(out.width, 0u);
        EXPECT_TRUE(out.pixels.empty());
    }
}

TEST(Png2tim, BadInputExitsOneAndLeavesTheOldFile)
{
    temp_dir dir;
    const std::vector<uint8_t> old = tim_encode(tim_image{});
    for (const bad_case& c : bad_pngs()) {
        SCOPED_TRACE(c.name);
        write_file(dir.file("in.png"), c.bytes);
        // The old TIM is written afresh for each case, so damage done in one case cannot hide or
        // cause a failure in the next. Its name is the default output for in.png, which puts it in
        // the way of the conversion.
        write_file(dir.file("in.tim"), old);
        run_result r = png2tim({"in.png"}, dir.path);
        EXPECT_EQ(r.status, 1);
        // rfind with position 0 looks at the start of the string alone, so this is a test for the
        // prefix.
        EXPECT_EQ(r.out.rfind("png2tim: in.png: ", 0), 0u) << r.out;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
        EXPECT_EQ(read_file(dir.file("in.tim")), old);
        // The exact list of names also catches a temporary file that a failed run did not remove.
        EXPECT_EQ(names(dir.path), (std::vector<std::string>{"in.png", "in.tim"}));
    }
}

// --- The import rule -------------------------------------------------------------------------

TEST(ImportRule, AlphaClassesAndBlack)
{
    // Alpha sorts a pixel into one of three classes: 0 to 126 gives the transparent word 0x0000,
    // 127 to 254 gives the colour with bit 15 set, and 255 gives the colour alone. Visible black
    // becomes 0x8000, because 0x0000 would make it transparent. Black is judged after the cut to
    // five bits, so (7, 7, 7) counts as black while (8, 16, 24) keeps levels 1, 2 and 3.
    struct row {
        uint8_t r, g, b, a;
        uint16_t want;
    } rows[] = {
        {255,     0,  0,  0,   0x0000     },
        {255,     0,  0,  1,   0x0000     },
        {255,     0,  0,  126, 0x0000     },
        {255,     0,  0,  127, 0x801F     },
        {255,     0,  0,  254, 0x801F     },
        {255,     0,  0,  255, 0x001F     },
        {0,       0,  0,  255, 0x8000     },
        {0,       0,  0,  128, 0x8000     },
        {0,       0,  0,  0,   0x0000     },
        {7,       7,  7,  255, 0x8000     },
        {8,       16, 24, 255, tim_entry(1, 2, 3)},
        {0,     0,       255,         255,       0x7C00        },
        {0, 255,   0,     200,0x83E0},
    };
    for (const row& r : rows)
        EXPECT_EQ(tim_word_of(r.r, r.g, r.b, r.a), r.want)
            << int{r.r} << "," << int{r.g} << "," << int{r.b} << "," << int{r.a};
    // Every 5-bit level survives the export's v << 3 | v >> 2, in each channel.
    for (unsigned v = 0; v < 32; v++) {
        // The top five bits of the widened value are v again: 17 becomes 136 | 4 = 140, and 140 >>
        // 3 is 17. An export followed by an import therefore loses no level. Level 0 in the first
        // check is the exception, since all three channels are then 0 and opaque black has its own
        // word.
        auto e = static_cast<uint8_t>(v << 3 | v >> 2);
        EXPECT_EQ(tim_word_of(e, 0, 0, 255), v ? v : 0x8000);
        EXPECT_EQ(tim_word_of(0, e, 255, 255), v << 5 | 0x7C00);
        EXPECT_EQ(tim_word_of(255, 0, e, 254), 0x801F | v << 10);
    }
}

TEST(ImportRule, ThresholdAndStpOptions)
{
    // RGBA: transparent, soft edge (alpha 100), half (128), opaque red, opaque black, black 50.
    pngmake_image p = picture(6, 1, 6, 8, {255, 0, 0, 0,   0, 255, 0, 100, 0, 0, 255, 128,
                                           255, 0, 0, 255, 0, 0,   0, 255, 0, 0, 0,   50});
    struct row {
        const char* name;
        import_options o;
        std::vector<uint16_t> want;
    };
    import_options thr, thr100, all, black, clear;
    // A threshold replaces the three classes by two: alpha below it is transparent, alpha at or
    // above it is an opaque colour without bit 15. The two values test both sides: 100 is below
    // 128, so the green pixel vanishes, but it meets a threshold of 100 and stays as 0x03E0. Blue
    // at alpha 128 loses its bit 15 in both rows.
    thr.alpha_threshold = 128;
    thr100.alpha_threshold = 100;
    clear.black_transparent = true;
    // Setting bit 15 on all colours must not touch transparent pixels: 0x0000 with the bit set
    // would turn into visible black. So red becomes 0x801F while the first two pixels and the last
    // stay 0.
    all.stp_all = true;
    // This row equals the default one, because opaque black is stored as 0x8000 already; it checks
    // that the option does not spread to other colours.
    black.stp_black = true;
    const row rows[] = {
        {"default",       {},     {0x0000, 0x0000, 0xFC00, 0x001F, 0x8000, 0x0000}},
        {"threshold 128", thr,    {0x0000, 0x0000, 0x7C00, 0x001F, 0x8000, 0x0000}},
        {"threshold 100", thr100, {0x0000, 0x03E0, 0x7C00, 0x001F, 0x8000, 0x0000}},
        {"stp on all",    all,    {0x0000, 0x0000, 0xFC00, 0x801F, 0x8000, 0x0000}},
        {"stp on black",  black,  {0x0000, 0x0000, 0xFC00, 0x001F, 0x8000, 0x0000}},
        {"black clear",   clear,  {0x0000, 0x0000, 0xFC00, 0x001F, 0x0000, 0x0000}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        import_result res = convert(p, r.o);
        ASSERT_TRUE(res.error.empty()) << res.error;
        EXPECT_EQ(res.tim.flags, 2u);
        EXPECT_EQ(words_of(res.tim.data), r.want);
    }
}

// --- PNGs from editors -------------------------------------------------------------------------

// The smallest mode that holds the picture: a 256-entry PLTE whose pixels use only indices
// below 16 is 4-bit, and the entries it drops are said; a grey picture of few levels too.
TEST(EditorPath, SmallestModeThatHoldsThePicture)
{
    pngmake_image p = indexed(4, 1, 256, {0, 15, 3, 7});
    import_result r = convert(p);
    ASSERT_TRUE(r.error.empty()) << r.error;
    EXPECT_EQ(r.tim.flags, 8u);
    // In 4-bit data the left pixel sits in the low nibble: indices 0 and 15 make 0xF0, and 3 and 7
    // make 0x73.
    EXPECT_EQ(r.tim.data, (std::vector<uint8_t>{0xF0, 0x73}));
    EXPECT_EQ(r.notes, std::vector<std::string>{"PLTE entries 16-255 dropped: no pixel uses them"});
    struct row {
        const char* what;
        unsigned levels;
        uint32_t flags;
    } rows[] = {
        {"2 levels",   2,   8 | 0},
        {"16 levels",  16,  8 | 0},
        {"17 levels",  17,  8 | 1},
        {"256 levels", 256, 8 | 1},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.what);
        std::vector<uint16_t> s;
        // The step is an integer division: 2 levels give 0 and 255, 16 give steps of 17, and 17
        // give steps of 15 up to 240. The 256 pixels are enough for each level to occur. Even
        // after the cut to five bits, 17 levels remain 17 different words and 256 levels remain
        // 32, both too many for 16 entries.
        for (unsigned i = 0; i < 256; i++)
            s.push_back(static_cast<uint16_t>(i % w.levels * (255 / (w.levels - 1))));
        import_result g = convert(picture(16, 16, 0, 8, s));
        ASSERT_TRUE(g.error.empty()) << g.error;
        EXPECT_EQ(g.tim.flags, w.flags);
    }
}

TEST(EditorPath, PaletteSizeChoosesTheMode)
{
    struct row {
        unsigned entries;
        uint32_t flags, clut_w;
    } rows[] = {
        {2,   8 | 0, 16 },
        {16,  8 | 0, 16 },
        {17,  8 | 1, 256},
        {256, 8 | 1, 256}
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.entries);
        // Index 0 used, the last entry used, and an odd width.
        pngmake_image p = indexed(3, 2, r.entries, {0, uint16_t(r.entries - 1), 1, 1, 0, 0});
        import_result res = convert(p);
        ASSERT_TRUE(res.error.empty()) << res.error;
        EXPECT_EQ(res.tim.flags, r.flags);
        EXPECT_EQ(res.tim.clut_w, r.clut_w);
        EXPECT_EQ(res.tim.clut_h, 1);
        EXPECT_EQ(res.tim.clut_dx, 0);
        EXPECT_EQ(res.tim.clut_dy, 480);
        ASSERT_EQ(res.tim.clut.size(), r.clut_w);
        // The CLUT is filled up to the 16 or 256 entries of its mode, and the places past the
        // PNG's own palette hold 0.
        for (unsigned i = 0; i < r.clut_w; i++)
            ASSERT_EQ(res.tim.clut[i], i < r.entries ? plte_word(i) : 0) << i;
        EXPECT_EQ(res.tim.h, 2);
        ASSERT_EQ(res.notes.size(), 1u);
        EXPECT_NE(res.notes[0].find("padded"), std::string::npos);
        if (r.entries <= 16) { // 4 pixels a row, left in the low nibble, index 0 as padding
            EXPECT_EQ(res.tim.w_units, 1);
            uint8_t last = static_cast<uint8_t>(r.entries - 1);
            // The rows are 0, last, 1 and 1, 0, 0, each with index 0 added as a fourth pixel. With
            // 16 entries, last is 15 and the first byte is 0xF0. At 8 bits, below, the same
            // padding makes four bytes a row, which is two units.
            EXPECT_EQ(res.tim.data, (std::vector<uint8_t>{uint8_t(last << 4), 1, 1, 0}));
        } else {
            EXPECT_EQ(res.tim.w_units, 2);
            EXPECT_EQ(res.tim.data,
                      (std::vector<uint8_t>{0, uint8_t(r.entries - 1), 1, 0, 1, 0, 0, 0}));
        }
    }
    // A colour picture without a palette goes to 15-bit even when it has a single colour. There a
    // pixel is one unit, so an odd width needs no padding and no note.
    import_result rgb = convert(picture(1, 1, 2, 8, {1, 2, 3}));
    EXPECT_EQ(rgb.tim.flags, 2u);
    EXPECT_TRUE(rgb.notes.empty());
}

TEST(EditorPath, ExactPaletteFromColoursOrTheCount)
{
    // 32 grey levels 8 apart, and 32 with the low 3 bits set: 32 colours after 5 bits, 64
    // before; a transparent pixel last, which must take index 0.
    std::vector<uint16_t> s;
    // Pixels i and i + 32 differ in the low three bits alone, such as 8 and 15, so they must share
    // one entry. Counted before the cut to five bits there would be 64 greys and the message for
    // 4-bit further down would name another number.
    for (unsigned i = 0; i < 64; i++) {
        uint16_t v = static_cast<uint16_t>((i % 32) * 8 + (i >= 32 ? 7 : 0));
        s.insert(s.end(), {v, v, v, 255});
    }
    // The colour under a transparent pixel must not count: (50, 60, 70) with alpha 0 becomes the
    // word 0x0000. It stands last in the picture and still has to get index 0, which moves the
    // greys up to entries 1 to 32.
    s.insert(s.end(), {50, 60, 70, 0});
    pngmake_image p = picture(65, 1, 6, 8, s);
    import_options eight;
    eight.bpp = 8;
    import_result r = convert(p, eight);
    ASSERT_TRUE(r.error.empty()) << r.error;
    EXPECT_EQ(r.tim.flags, 9u);
    EXPECT_EQ(r.tim.clut[0], 0x0000);
    EXPECT_EQ(r.tim.clut[1], 0x8000); // grey 0 is opaque black
    EXPECT_EQ(r.tim.clut[2], tim_entry(1, 1, 1));
    EXPECT_EQ(r.tim.clut[32], tim_entry(31, 31, 31));
    EXPECT_EQ(r.tim.clut[33], 0);
    // 65 pixels at one byte each are padded to 66, since a row is a whole number of 16-bit units.
    ASSERT_EQ(r.tim.data.size(), 66u);
    for (unsigned i = 0; i < 64; i++)
        EXPECT_EQ(r.tim.data[i], i % 32 + 1) << i;
    EXPECT_EQ(r.tim.data[64], 0);
    import_options four;
    // The 32 greys and the transparent word make 33, more than 16 entries hold. Without the option
    // to quantize, the conversion stops and must not reduce the colours unasked.
    four.bpp = 4;
    r = convert(p, four);
    EXPECT_EQ(r.error, "33 colours do not fit a 16-entry palette (--quantize reduces them)");
}

TEST(EditorPath, QuantizeKeepsTransparentAtIndexZero)
{
    // 60 colours and a transparent border: 4-bit needs libimagequant.
    const uint32_t w = 12, h = 7;
    std::vector<uint16_t> s;
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) {
            // The first row and the first column are transparent. The colour values still vary
            // along them, so a quantizer that looked at colour and forgot alpha would not map the
            // border to one index.
            bool clear = x == 0 || y == 0;
            s.insert(s.end(), {uint16_t(x * 20), uint16_t(y * 36), uint16_t((x * y * 9) % 256),
                               uint16_t(clear ? 0 : 255)});
        }
    for (bool dither : {false, true}) {
        SCOPED_TRACE(dither);
        import_options o;
        o.bpp = 4, o.quantize = true, o.dither = dither;
        import_result r = convert(picture(w, h, 6, 8, s), o);
        ASSERT_TRUE(r.error.empty()) << r.error;
        ASSERT_EQ(r.tim.clut.size(), 16u);
        EXPECT_EQ(r.tim.clut[0], 0x0000);
        std::set<uint16_t> distinct(r.tim.clut.begin(), r.tim.clut.end());
        // A palette that had collapsed to a few colours would still pass the index checks below,
        // so a minimum of different words is asked for.
        EXPECT_GT(distinct.size(), 8u);
        for (uint32_t y = 0; y < h; y++)
            for (uint32_t x = 0; x < w; x++) {
                size_t i = y * w + x;
                // Even pixels are in the low nibble and odd ones in the high nibble. Counting i
                // across rows works because 12 pixels are exactly three units, so no padding lies
                // between rows.
                unsigned ix = r.tim.data[i / 2] >> (i % 2 ? 4 : 0) & 15;
                // The equality tests both directions: a border pixel must have index 0, and an
                // opaque pixel must not have it, or it would turn transparent.
                EXPECT_EQ(ix == 0, x == 0 || y == 0) << x << "," << y;
            }
    }
}

TEST(EditorPath, TwentyFourBitKeepsEightBitsAndPadsRows)
{
    // 16-bit RGB, 3 wide: 9 bytes a row, padded to 5 units.
    pngmake_image p = picture(3, 2, 2, 16, {});
    // The high byte varies and the low byte is 0xFF, so a conversion that rounded would give a
    // value one higher than the plain high byte expected below.
    for (unsigned i = 0; i < 18; i++)
        p.samples.push_back(static_cast<uint16_t>((i * 29 + 7) << 8 | 0xFF));
    import_options o;
    o.bpp = 24;
    import_result r = convert(p, o);
    ASSERT_TRUE(r.error.empty());
    EXPECT_EQ(r.tim.flags, 3u);
    EXPECT_EQ(r.tim.w_units, 5);
    std::vector<uint8_t> want;
    for (unsigned y = 0; y < 2; y++) {
        for (unsigned i = 0; i < 9; i++)
            want.push_back(static_cast<uint8_t>((y * 9 + i) * 29 + 7));
        want.push_back(0);
    }
    EXPECT_EQ(r.tim.data, want);
    ASSERT_EQ(r.notes.size(), 1u);
    EXPECT_EQ(r.notes[0], "width 3 padded on the right to 10 bytes a row");
    // Even widths need no padding.
    EXPECT_TRUE(convert(picture(2, 1, 2, 8, {1, 2, 3, 4, 5, 6}), o).notes.empty());
}

TEST(EditorPath, TransparentIndex)
{
    pngmake_image p = indexed(4, 1, 4, {0, 1, 2, 3});
    import_options o;
    o.transparent_index = 2;
    import_result r = convert(p, o);
    ASSERT_TRUE(r.error.empty());
    EXPECT_EQ(r.tim.clut[1], plte_word(1));
    EXPECT_EQ(r.tim.clut[2], 0x0000);
    // In 15-bit output no palette is left, so the option has to act on the pixels: the one with
    // index 2 becomes the word 0.
    o.bpp = 16;
    r = convert(p, o);
    EXPECT_EQ(words_of(r.tim.data),
              (std::vector<uint16_t>{plte_word(0), plte_word(1), 0, plte_word(3)}));
    // The limit is the 16 entries of the TIM's palette and not the PNG's four, which makes 16 the
    // first index refused. Setting bpp back to 0 lets the conversion choose 4-bit again.
    o.bpp = 0, o.transparent_index = 16;
    EXPECT_EQ(convert(p, o).error, "--transparent-index 16 is beyond the 16-entry palette");
    o.transparent_index = 0;
    EXPECT_NE(convert(picture(1, 1, 2, 8, {1, 2, 3}), o).error.find("needs a palette"),
              std::string::npos);
    // A 24-bit pixel is plain red, green and blue with no word left over to mean transparent, so
    // the option is refused even though this PNG has a palette.
    o.bpp = 24;
    EXPECT_NE(convert(p, o).error.find("24-bit"), std::string::npos);
}

TEST(EditorPath, PositionsAndTheirLines)
{
    // 8 pixels at 4 bits are two units, so the picture covers 2 x 2 units of VRAM, which is the
    // size the notes below quote.
    pngmake_image p = indexed(8, 2, 16, std::vector<uint16_t>(16, 1));
    struct row {
        const char* name;
        std::optional<std::array<uint16_t, 2>> org, clut;
        std::vector<std::string> notes;
    };
    // The limits are tested from both sides. 1022 + 2 = 1024 and 510 + 2 = 512 just fit and give
    // no note, as do 1008 + 16 and 511 + 1 for the CLUT; one step further gives one. The CLUT past
    // the right edge is put at 1024, a multiple of 16, so that the alignment note does not appear
    // as well.
    const row rows[] = {
        {"defaults",          {},            {},          {}         },
        {        "at the edges",
         std::array<uint16_t, 2>{1022, 510},
         std::array<uint16_t,                           2>{1008, 511},
         {}},
        {                                                                    "CLUT x 8",
         {},
         std::array<uint16_t,                             2>{8, 0},
         {"CLUT x 8 is not a multiple of 16: the console cannot address it"}},
        {   "pixels past x",
         std::array<uint16_t,                2>{1023, 0},
         {},
         {"the pixels at 1023,0 (2 x 2 units) do not fit the 1024 x 512 VRAM"}},
        { "pixels past y",
         std::array<uint16_t,                2>{0, 511},
         {},
         {"the pixels at 0,511 (2 x 2 units) do not fit the 1024 x 512 VRAM"}},
        {  "CLUT past x",
         {},
         std::array<uint16_t,                             2>{1024, 0},
         {"the CLUT at 1024,0 (16 x 1) does not fit the 1024 x 512 VRAM"}},
        {      "CLUT past y",
         {},
         std::array<uint16_t,                             2>{0, 512},
         {"the CLUT at 0,512 (16 x 1) does not fit the 1024 x 512 VRAM"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        import_options o;
        o.org = r.org, o.clut = r.clut;
        // A bad position is a note and not an error: the conversion still succeeds and the TIM
        // keeps the position as given. Setting one of the two positions leaves the other at its
        // default.
        import_result res = convert(p, o);
        EXPECT_EQ(res.notes, r.notes);
        auto org = r.org.value_or(std::array<uint16_t, 2>{0, 0});
        auto clut = r.clut.value_or(std::array<uint16_t, 2>{0, 480});
        EXPECT_EQ(res.tim.pic_dx, org[0]);
        EXPECT_EQ(res.tim.pic_dy, org[1]);
        EXPECT_EQ(res.tim.clut_dx, clut[0]);
        EXPECT_EQ(res.tim.clut_dy, clut[1]);
    }
}

TEST(EditorPath, TooWideForATim)
{
    // 65536 pixels of 15-bit colour: one unit more than W holds; 4-bit (the smallest mode of a
    // grey picture of two levels, chosen by itself) holds it.
    pngmake_image p = picture(65536, 1, 0, 1, {});
    import_options o;
    o.bpp = 16;
    EXPECT_NE(convert(p, o).error.find("larger than a TIM holds"), std::string::npos);
    o.bpp = 0;
    import_result r = convert(p, o);
    EXPECT_TRUE(r.error.empty()) << r.error;
    // Four pixels share a unit at 4 bits, so 65536 / 4 = 16384 units.
    EXPECT_EQ(r.tim.w_units, 16384);
}

// --- The text chunk --------------------------------------------------------------------------

namespace {

// How tim2png shows a word, alpha mode black or semi: each channel v << 3 | v >> 2.
rgba shown(uint16_t w, bool semi = false)
{
    // The alphas are picked so that the import rule finds the way back to the same word. In black
    // mode 0x801F becomes red with alpha 254 and 0x8000 becomes black with alpha 255; in semi mode
    // both get alpha 128. The word 0 has alpha 0 in both.
    auto level = [](unsigned v) { return static_cast<uint8_t>(v << 3 | v >> 2); };
    uint8_t a = 255;
    if (w == 0)
        a = 0;
    else if (semi && (w & 0x8000))
        a = 128;
    else if (!semi && (w & 0x8000) && (w & 0x7FFF))
        a = 254;
    return {level(w & 31), level(w >> 5 & 31), level(w >> 10 & 31), a};
}

// Replaces PLTE and tRNS together and writes one alpha for each word, so the two lists keep the
// same length and an index finds its colour and alpha at the same entry.
void set_plte(pngmake_image& p, const std::vector<uint16_t>& words, bool semi = false)
{
    p.plte.clear(), p.trns_alpha.clear();
    for (uint16_t w : words) {
        rgba c = shown(w, semi);
        p.plte.insert(p.plte.end(), {c[0], c[1], c[2]});
        p.trns_alpha.push_back(c[3]);
    }
}

// Words with every class: 0x0000, 0x8000, STP on colours, plain colours.
std::vector<uint16_t> mixed_words(size_t n, unsigned seed)
{
    // The values are fixed for a given size and seed, so a failure can be repeated. n must be at
    // least 1, because the first word is written without a check; the two words with bit 15 are
    // placed when there are at least three.
    std::vector<uint16_t> w(n);
    for (size_t i = 0; i < n; i++)
        w[i] = static_cast<uint16_t>((i * 2654435761u + seed * 40503u) >> 7);
    w[0] = 0x0000;
    if (n > 2)
        w[1] = 0x8000, w[2] = 0x801F;
    return w;
}

} // namespace

TEST(TimText, ParsesWhatTim2pngWrites)
{
    tim_text t;
    ASSERT_TRUE(
        tim_text_parse(text_chunk({"id=0x00000010", "flag=0x00000009", "clut=0,480,256,2",
                                   "pixels=320,0,160,200", "palette=1", "alpha=black",
                                   "clutdata=" + hex_words(std::vector<uint16_t>(512, 0xBEEF))}),
                       &t));
    EXPECT_EQ(t.id_word, 0x10u);
    EXPECT_EQ(t.flag, 9u);
    EXPECT_TRUE(t.has_clut);
    EXPECT_EQ(t.clut_y, 480);
    EXPECT_EQ(t.clut_w, 256);
    EXPECT_EQ(t.clut_h, 2);
    EXPECT_EQ(t.pix_x, 320);
    EXPECT_EQ(t.pix_w_units, 160);
    EXPECT_EQ(t.pix_h, 200);
    EXPECT_EQ(t.palette, 1u);
    // 256 x 2 entries make 512 words; the last one is read to show that the list was taken to its
    // end.
    ASSERT_EQ(t.clutdata.size(), 512u);
    EXPECT_EQ(t.clutdata[511], 0xBEEF);
    // Any order, unknown keys and lines without '=' ignored.
    ASSERT_TRUE(tim_text_parse(text_chunk({"pixels=1,2,3,4", "future=7", "what", "alpha=semi",
                                           "flag=0x3", "id=0xABCD0210"}),
                               &t));
    EXPECT_EQ(t.id_word, 0xABCD0210u);
    EXPECT_EQ(t.pix_y, 2);
    // The second parse writes into the same tim_text, so this also shows that nothing of the first
    // chunk's CLUT survives.
    EXPECT_FALSE(t.has_clut);
}

TEST(TimText, RefusedAsAWhole)
{
    const std::string ok_pixels = "pixels=0,0,4,4";
    // Each row has one fault in a chunk that would otherwise do, so a refusal points at that rule.
    // The counts matter: 33 words are one more than 16 x 2 entries, palette 2 is the third of two,
    // and a clutlen of 44 is 12 + 32 bytes, which leaves no odd byte for a clutpad. Without
    // clutdata a PLTE shows 16 of the 32 entries, and the rest would be lost.
    struct row {
        const char* name;
        std::vector<std::string> lines;
    } rows[] = {
        {"no id",                               {"flag=0x00000002", ok_pixels}                                     },
        {"ID byte not 10h",                     {"id=0x00000011", "flag=0x00000002", ok_pixels}                    },
        {"no pixels",                           {"id=0x00000010", "flag=0x00000002"}                               },
        {"id not hex",                          {"id=0x0000001g", "flag=0x00000002", ok_pixels}                    },
        {"id without 0x",                       {"id=00000010", "flag=0x00000002", ok_pixels}                      },
        {"flag too long",                       {"id=0x10", "flag=0x000000002", ok_pixels}                         },
        {"three numbers",                       {"id=0x10", "flag=0x2", "pixels=0,0,4"}                            },
        {"five numbers",                        {"id=0x10", "flag=0x2", "pixels=0,0,4,4,4"}                        },
        {"beyond 16 bits",                      {"id=0x10", "flag=0x2", "pixels=0,0,65536,4"}                      },
        {"sign",                                {"id=0x10", "flag=0x2", "pixels=0,-0,4,4"}                         },
        {"twice",                               {"id=0x10", "flag=0x2", ok_pixels, ok_pixels}                      },
        {"mode 4",                              {"id=0x10", "flag=0x4", ok_pixels}                                 },
        {"alpha unknown",                       {"id=0x10", "flag=0x2", ok_pixels, "alpha=half"}                   },
        {"CLUT flag without clut",              {"id=0x10", "flag=0x8", ok_pixels}                                 },
        {"clut without the flag",               {"id=0x10", "flag=0x0", "clut=0,0,16,1", ok_pixels}                },
        {"clutdata long",
         {"id=0x10", "flag=0x8", "clut=0,0,16,2", ok_pixels,
          "clutdata=" + hex_words(std::vector<uint16_t>(33, 1))}                                                   },
        {"clutfrom with a folder",
         {"id=0x10", "flag=0x8", "clut=0,0,16,2", ok_pixels, "clutfrom=../x.png"}                                  },
        {"clutpad for an even length",
         {"id=0x10", "flag=0x8", "clut=0,0,16,1", "clutlen=44", ok_pixels, "clutpad=00"}                           },
        {"clutdata not hex",                    {"id=0x10", "flag=0x8", "clut=0,0,1,1", ok_pixels, "clutdata=00x0"}},
        {"more than PLTE shows",                {"id=0x10", "flag=0x8", "clut=0,0,16,2", ok_pixels}                },
        {"CLUT beside 15-bit without clutdata",
         {"id=0x10", "flag=0xa", "clut=0,0,16,1", ok_pixels}                                                       },
        {"palette beyond",
         {"id=0x10", "flag=0x8", "clut=0,0,16,2", ok_pixels, "palette=2",
          "clutdata=" + hex_words(std::vector<uint16_t>(32, 1))}                                                   },
    };
    for (const row& r : rows) {
        tim_text t;
        EXPECT_FALSE(tim_text_parse(text_chunk(r.lines), &t)) << r.name;
    }
}

// An edit of the PLTE shown: an entry no pixel uses changes nothing; a used one is a colour
// the TIM's palette lacks (one line, or --extend gives it an unused entry); every other palette
// stays as stored.
TEST(TimText, FourBitWithThreePalettesAndAnEditedPlte)
{
    // 48 words are three palettes of 16. The PNG shows the middle one, entries 16 to 31, and the
    // other two exist in clutdata alone.
    const std::vector<uint16_t> clut = mixed_words(48, 1);
    pngmake_image p = picture(4, 2, 3, 4, {0, 1, 15, 14, 3, 0, 7, 8});
    std::vector<uint16_t> shown_pal(clut.begin() + 16, clut.begin() + 32);
    set_plte(p, shown_pal);
    p.texts = {
        {"TIM",
         text_chunk({"id=0x00000010", "flag=0x00000008", "clut=16,481,16,3", "pixels=64,32,1,2",
                     "palette=1", "alpha=black", "clutdata=" + hex_words(clut)})}
    };
    // The mask flips the five bits that survive the import. A change in the low three bits would
    // vanish in the conversion and prove nothing.
    p.plte[3 * 5] ^= 0xF8; // entry 5's red: no pixel uses it
    import_result r = convert(p);
    ASSERT_TRUE(r.error.empty()) << r.error;
    EXPECT_TRUE(r.notes.empty());
    EXPECT_TRUE(r.from_text);
    EXPECT_EQ(r.tim.clut, clut);
    EXPECT_EQ(r.tim.flags, 8u);
    EXPECT_EQ(r.tim.clut_dx, 16);
    EXPECT_EQ(r.tim.clut_dy, 481);
    EXPECT_EQ(r.tim.clut_h, 3);
    EXPECT_EQ(r.tim.pic_dx, 64);
    EXPECT_EQ(r.tim.pic_dy, 32);
    // The indices in pairs, low nibble first: 0 and 1 make 0x10, 15 and 14 make 0xEF, 3 and 0 make
    // 0x03, 7 and 8 make 0x87.
    EXPECT_EQ(r.tim.data, (std::vector<uint8_t>{0x10, 0xEF, 0x03, 0x87}));

    // A used entry edited in the PLTE (entry 7's green, the pixel at 2,1) is a recolouring:
    // the entry takes the colour, the indices stay.
    p.plte[3 * 7 + 1] ^= 0xF8;
    r = convert(p);
    ASSERT_TRUE(r.error.empty()) << r.error;
    std::vector<uint16_t> want = clut;
    // Entry 7 has its three bytes at 21 to 23 of the PLTE and is word 16 + 7 = 23 of the whole
    // CLUT. The alpha from tRNS takes part, as it decides on bit 15.
    want[16 + 7] = tim_word_of(p.plte[21], p.plte[22], p.plte[23], p.trns_alpha[7]);
    EXPECT_EQ(r.tim.clut, want);
    EXPECT_EQ(r.tim.data, (std::vector<uint8_t>{0x10, 0xEF, 0x03, 0x87}));
    ASSERT_EQ(r.notes.size(), 1u);
    EXPECT_EQ(r.notes[0], "recoloured in the picture: " + r.recoloured);
    char line[64];
    std::snprintf(line, sizeof line, "palette 1 entry 7 = 0x%04x (#%02x%02x%02x%02x)", want[23],
                  p.plte[21], p.plte[22], p.plte[23], p.trns_alpha[7]);
    EXPECT_EQ(r.recoloured, line);
}

// An editor's recolouring (every pixel of an index now one colour the palette lacks) is a
// CLUT-entry edit when the original picture is known: the indexed PNG's own indices, or the TIM
// given (timpatch's replaced TIM, --palette-from). A new colour on only some pixels of an index,
// or without the original picture, is refused unless --extend or --quantize.
TEST(TimText, RecolouringIsAPaletteEdit)
{
    const std::vector<uint16_t> clut = mixed_words(48, 1);
    // Index 0 stands at pixels 0 and 5, while the others occur once. The cases below need both: an
    // index that changes as a whole and one that changes in part.
    const std::vector<uint16_t> idx = {0, 1, 15, 14, 3, 0, 7, 8};
    tim_image t;
    t.flags = 8;
    t.clut_dx = 16, t.clut_dy = 481, t.clut_w = 16, t.clut_h = 3, t.clut = clut;
    t.pic_dx = 64, t.pic_dy = 32, t.w_units = 1, t.h = 2;
    t.data = tim_pack4(std::vector<uint8_t>(idx.begin(), idx.end()));
    const std::vector<uint8_t> bytes = tim_encode(t);
    // The options hold a pointer to this picture, so it has to live as long as the conversions
    // that use it.
    const tim_picture original = tim_picture_from_bytes(bytes.data(), bytes.size());
    const std::string chunk =
        text_chunk({"id=0x00000010", "flag=0x00000008", "clut=16,481,16,3", "pixels=64,32,1,2",
                    "palette=1", "alpha=black", "clutdata=" + hex_words(clut)});
    const rgba blue = {0, 0, 255, 255}, red = {255, 0, 0, 255};
    const uint16_t blue_word = tim_entry(0, 0, 31), red_word = tim_entry(31, 0, 0);
    // The picture as RGBA through palette 1, pixel k in colour[k] when given.
    auto flat = [&](std::vector<std::pair<size_t, rgba>> colour) {
        // The picture is built as RGBA, so the PNG carries no indices. The conversion has to get
        // them by matching colours against palette 1 or from the original picture, which the rows
        // switch on and off.
        pngmake_image p = picture(4, 2, 6, 8, {});
        for (size_t k = 0; k < idx.size(); k++) {
            rgba c = shown(clut[16 + idx[k]]);
            for (auto& [at, v] : colour)
                if (at == k)
                    c = v;
            p.samples.insert(p.samples.end(), c.begin(), c.end());
        }
        p.texts = {
            {"TIM", chunk}
        };
        return p;
    };
    // Pixel 6 is at 2,1 and pixel 5 at 1,1 in this picture 4 wide. Recolouring pixel 5 alone
    // cannot be an edit of entry 0, because pixel 0 still shows the old colour. With --extend the
    // new colour goes to entry 2, the lowest index that no pixel uses, and entry 0 stays.
    const struct {
        const char* name;
        std::vector<std::pair<size_t, rgba>> colour; // pixel index, its new colour
        bool layout, extend;
        std::vector<std::pair<unsigned, uint16_t>> entries; // palette 1's entries changed
        std::string error;
    } rows[] = {
        {"index 7 recoloured, the original known", {{6, blue}},          true, false, {{7, blue_word}}, ""},
        {"both pixels of index 0",                 {{0, red}, {5, red}}, true, false, {{0, red_word}},  ""},
        {"indices 7 and 8 in two colours",
         {{6, blue}, {7, red}},
         true,                                                                 false,
         {{7, blue_word}, {8, red_word}},
         ""                                                                                               },
        {"the original unknown",
         {{6, blue}},
         false,                                                                false,
         {},
         "1 colour is not in palette 1 of the TIM (the first at 2,1): --quantize takes the "
         "nearest, --extend adds them"                                                                    },
        {"one of two pixels of index 0",
         {{5, red}},
         true,                                                                 false,
         {},
         "1 colour is not in palette 1 of the TIM (the first at 1,1): --quantize takes the "
         "nearest, --extend adds them"                                                                    },
        {"one of two pixels of index 0, --extend", {{5, red}},           true, true,  {{2, red_word}},  ""},
    };
    for (const auto& row : rows) {
        import_options o;
        o.layout_tim = row.layout ? &original : nullptr;
        o.extend = row.extend;
        import_result r = convert(flat(row.colour), o);
        EXPECT_EQ(r.error, row.error) << row.name;
        // The rows with an error have no TIM to compare.
        if (!row.error.empty())
            continue;
        std::vector<uint16_t> want = clut;
        for (auto [i, w] : row.entries)
            want[16 + i] = w;
        EXPECT_EQ(r.tim.clut, want) << row.name;
        std::vector<uint8_t> data = t.data;
        if (row.extend)
            data[2] = 0x23; // the pixel at 1,1 (the high nibble) takes entry 2
        EXPECT_EQ(r.tim.data, data) << row.name;
        // A colour added by --extend is not reported as a recolouring, so in these rows the text
        // is empty exactly when that option is on.
        EXPECT_EQ(r.recoloured.empty(), row.extend) << row.name << ": " << r.recoloured;
    }
}

TEST(TimText, WordsComeBackInBothAlphaModes)
{
    // 15-bit, 3 wide, every class of word, with a CLUT beside it that only clutdata holds.
    const std::vector<uint16_t> words = mixed_words(9, 2), clut = mixed_words(5, 3);
    // The PNG and the chunk must name the same alpha mode, as the same word is shown with a
    // different alpha in each: a colour with bit 15 has alpha 254 in one and 128 in the other.
    for (bool semi : {false, true}) {
        SCOPED_TRACE(semi);
        pngmake_image p = picture(3, 3, 6, 8, {});
        for (uint16_t w : words) {
            rgba c = shown(w, semi);
            p.samples.insert(p.samples.end(), c.begin(), c.end());
        }
        p.texts = {
            {"TIM",
             text_chunk({"id=0x00000010", "flag=0x0000000a", "clut=0,500,5,1", "pixels=1023,3,3,3",
                         semi ? "alpha=semi" : "alpha=black", "clutdata=" + hex_words(clut)})}
        };
        import_result r = convert(p);
        ASSERT_TRUE(r.error.empty());
        EXPECT_EQ(words_of(r.tim.data), words);
        EXPECT_EQ(r.tim.clut, clut);
        EXPECT_EQ(r.tim.flags, 10u);
        // Positions are kept and still said when they leave VRAM.
        ASSERT_EQ(r.notes.size(), 1u);
        EXPECT_NE(r.notes[0].find("pixels at 1023,3"), std::string::npos);
    }
}

TEST(TimText, TwentyFourBitKeepsItsWidthAndHeaderWord)
{
    // W = 4: 8 bytes a row, two pixels and two spare bytes (0: the chunk records none); every
    // channel has its low bits set. The first word and the flag word come back as stored.
    pngmake_image p = picture(
        2, 2, 2, 8, {0x07, 0xF9, 0x13, 0x81, 0x42, 0xFF, 0x00, 0x01, 0x02, 0xFE, 0xFD, 0xFC});
    // The low bits of the flag word give mode 3 and no CLUT; the bits above them have no part in
    // the layout and still have to be kept. The text is compressed and placed after IDAT, so the
    // import has to read to the end of the PNG before it converts.
    p.texts = {
        {"TIM", text_chunk({"id=0xabcd0310", "flag=0x0028f603", "pixels=5,6,4,2", "alpha=opaque"}),
         true, true}
    };
    import_result r = convert(p);
    ASSERT_TRUE(r.error.empty());
    EXPECT_TRUE(r.notes.empty());
    // The encoded bytes are compared and not the fields, which fixes the header words, the block
    // length and the order of the parts at once.
    std::vector<uint8_t> tim = tim_encode(r.tim);
    const std::vector<uint8_t> want = {
        0x10, 0x03, 0xCD, 0xAB,                         // ID, version, upper half
        0x03, 0xF6, 0x28, 0x00,                         // flag: 24-bit, junk bits kept
        0x1C, 0x00, 0x00, 0x00,                         // pixel block length 12 + 16
        0x05, 0x00, 0x06, 0x00, 0x04, 0x00, 0x02, 0x00, // DX, DY, W, H
        0x07, 0xF9, 0x13, 0x81, 0x42, 0xFF, 0x00, 0x00, // row 0 and two spare bytes
        0x00, 0x01, 0x02, 0xFE, 0xFD, 0xFC, 0x00, 0x00, // row 1
    };
    EXPECT_EQ(tim, want);
}

TEST(TimText, IgnoredWhenBrokenKeptAtAnotherSize)
{
    pngmake_image p = indexed(4, 1, 2, {0, 1, 1, 0});
    // The chunk lacks its pixels line, so it is refused as a whole. That costs a note and not the
    // conversion: the PNG is then treated as one that came from an editor.
    p.texts = {
        {"TIM", "id=0x10\nflag=0x8\n"}
    };
    import_result res = convert(p);
    ASSERT_TRUE(res.error.empty());
    EXPECT_EQ(res.notes, std::vector<std::string>{"its TIM text chunk does not parse: ignored"});
    EXPECT_FALSE(res.from_text);
    EXPECT_EQ(res.tim.pic_dx, 0); // editor defaults
    EXPECT_EQ(res.tim.clut_dy, 480);
    // Another size: the chunk's layout, the picture's size, one note.
    p.texts = {
        {"TIM", text_chunk({"id=0x10", "flag=0x28", "clut=0,0,16,1", "pixels=320,0,2,1"})}
    };
    res = convert(p);
    ASSERT_TRUE(res.error.empty()) << res.error;
    // Two units at 4 bits are 8 pixels, while the picture is 4 wide. Position and flag word, with
    // its extra bit 0x20, come from the chunk, and the width becomes one unit.
    EXPECT_EQ(res.notes,
              std::vector<std::string>{"its TIM text chunk describes 8 x 1 pixels, the picture "
                                       "is 4 x 1: the layout kept, the size the picture's"});
    EXPECT_TRUE(res.from_text);
    EXPECT_EQ(res.tim.flags, 0x28u);
    EXPECT_EQ(res.tim.pic_dx, 320);
    EXPECT_EQ(res.tim.clut_dy, 0);
    EXPECT_EQ(res.tim.w_units, 1);
    // Another --bpp keeps the chunk's positions but not its layout.
    p.texts = {
        {"TIM", text_chunk({"id=0x10", "flag=0x08", "clut=32,7,16,1", "pixels=320,9,1,1"})}
    };
    import_options o;
    o.bpp = 16;
    res = convert(p, o);
    // from_text stays false although the position comes from the chunk: it tells whether the
    // layout was taken, and a change to 15-bit discards that. The four pixels now need four units.
    EXPECT_FALSE(res.from_text);
    EXPECT_EQ(res.tim.flags, 2u);
    EXPECT_EQ(res.tim.pic_dx, 320);
    EXPECT_EQ(res.tim.pic_dy, 9);
    EXPECT_EQ(res.tim.w_units, 4);
}

TEST(TimText, EightBitWithTwoPalettesInZtxt)
{
    // 512 entries: 2048 hex digits, more than tEXt is used for.
    const std::vector<uint16_t> clut = mixed_words(512, 4);
    pngmake_image p = picture(6, 1, 3, 8, {0, 255, 1, 128, 2, 3});
    // The alpha mode used for the PLTE has to match the alpha=semi line in the chunk. The pixels
    // use entries 0, 1 and 2, which mixed_words fills with the transparent word, black with bit 15
    // and red with bit 15, so each of these classes passes through the import.
    set_plte(p, std::vector<uint16_t>(clut.begin(), clut.begin() + 256), true);
    p.texts = {
        {"TIM",
         text_chunk({"id=0x00000010", "flag=0x00000009", "clut=0,480,256,2", "pixels=0,0,3,1",
                     "palette=0", "alpha=semi", "clutdata=" + hex_words(clut)}),
         true}
    };
    import_result r = convert(p);
    ASSERT_TRUE(r.error.empty());
    EXPECT_EQ(r.tim.clut, clut);
    EXPECT_EQ(r.tim.data, (std::vector<uint8_t>{0, 255, 1, 128, 2, 3}));
}

// --- The program -----------------------------------------------------------------------------

namespace {

// Encoded once on first use and shared by the tests after that. Four pixels fill one 4-bit unit
// exactly, so the conversion has no padding to report and the expected output holds no extra line.
const std::vector<uint8_t>& small_png()
{
    static const std::vector<uint8_t> png = pngmake_encode(indexed(4, 1, 2, {0, 1, 1, 0}));
    return png;
}

} // namespace

TEST(Png2tim, NamesAndReportLines)
{
    temp_dir dir;
    write_file(dir.file("a.png"), small_png());
    write_file(dir.file("b.v2.PNG"), small_png());
    // The last extension alone is replaced, in either case, so b.v2.PNG becomes b.v2.tim and not
    // b.tim.
    run_result r = png2tim({"a.png", "b.v2.PNG"}, dir.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(
        r.out,
        std::string("a.png -> a.tim: 4-bit, 4 x 1 pixels at 0,0, CLUT 16 x 1 at 0,480\n"
                    "b.v2.PNG -> b.v2.tim: 4-bit, 4 x 1 pixels at 0,0, CLUT 16 x 1 at 0,480\n"));
    // A second name that ends in .TIM is taken as the output and not as another input. The bytes
    // must equal those of the run with the default name.
    r = png2tim({"a.png", "c.TIM"}, dir.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir.file("c.TIM")), read_file(dir.file("a.tim")));
    // A PNG without a chunk takes its layout from the TIM of --palette-from, and says so.
    r = png2tim({"--palette-from", "a.tim", "--quantize", "a.png", "d.tim"}, dir.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("a.png -> d.tim: 4-bit, 4 x 1 pixels at 0,0, CLUT 16 x 1 at 0,480, "
                         "layout from a.tim\n"),
              std::string::npos)
        << r.out;
    fs::remove(dir.file("d.tim"));
    // Neither folder exists yet, so the program has to create both. One input is given by its full
    // path, and its TIM must still land in the output folder under the bare file name.
    r = png2tim({"-q", "-o", "out/sub", "a.png", dir.file("b.v2.PNG")}, dir.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(names(dir.file("out/sub")), (std::vector<std::string>{"a.tim", "b.v2.tim"}));
    EXPECT_EQ(names(dir.path),
              (std::vector<std::string>{"a.png", "a.tim", "b.v2.PNG", "b.v2.tim", "c.TIM", "out"}));
}

TEST(Png2tim, NeverOverAnInputOrAnotherKindOfFile)
{
    temp_dir dir;
    write_file(dir.file("a.png"), small_png());
    // Its default output name is its own name, so a conversion would overwrite the source.
    write_file(dir.file("pic.tim"), small_png()); // a PNG named .tim
    write_file(dir.file("notes.tim"), {'h', 'i', '\n'});
    write_file(dir.file("empty.tim"), {});
    fs::create_directory(dir.file("dir.tim"));
    const std::vector<uint8_t> old_tim = tim_encode(tim_image{});
    write_file(dir.file("old.tim"), old_tim);
    // The rows run in order in one folder and build on each other: the row with a.png twice leaves
    // the a.tim that the last check compares with. Existing targets are judged by their content:
    // notes.tim and empty.tim have the right extension and are still kept, whereas old.tim holds a
    // real TIM and may be replaced.
    struct row {
        std::vector<std::string> args;
        int status;
        std::string out;
    } rows[] = {
        {{"pic.tim"},                1, "png2tim: pic.tim: is an input: not written\n"                   },
        {{"a.png", "notes.tim"},
         1,                             "png2tim: notes.tim: exists and is not a TIM file: not written\n"},
        {{"a.png", "empty.tim"},
         1,                             "png2tim: empty.tim: exists and is not a TIM file: not written\n"},
        {{"a.png", "dir.tim"},       1, "png2tim: dir.tim: exists and is not a file: not written\n"      },
        {{"a.png", "a.png"},
         1,                             "a.png -> a.tim: 4-bit, 4 x 1 pixels at 0,0, CLUT 16 x 1 at 0,480\n"
         "png2tim: a.tim: was written from another input of this run: not written\n"          },
        {{"-q", "a.png", "old.tim"}, 0, ""                                                               },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.args[0] + " " + r.args.back());
        run_result res = png2tim(r.args, dir.path);
        EXPECT_EQ(res.status, r.status);
        // Standard output ends lines in CR LF, standard error in LF.
        std::string out = res.out;
        out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
        EXPECT_EQ(out, r.out);
    }
    EXPECT_EQ(read_file(dir.file("pic.tim")), small_png());
    EXPECT_EQ(read_file(dir.file("notes.tim")), (std::vector<uint8_t>{'h', 'i', '\n'}));
    EXPECT_TRUE(read_file(dir.file("empty.tim")).empty());
    EXPECT_EQ(read_file(dir.file("old.tim")), read_file(dir.file("a.tim"))); // a TIM is replaced
}

TEST(Png2tim, SeveralInputsOneBad)
{
    temp_dir dir;
    write_file(dir.file("a.png"), small_png());
    write_file(dir.file("bad.png"), {'x'});
    write_file(dir.file("c.png"), small_png());
    // Two bad inputs stand between two good ones. The run must go on past both, convert c.png and
    // still end with status 1.
    run_result r = png2tim({"-q", "a.png", "bad.png", "missing.png", "c.png"}, dir.path);
    EXPECT_EQ(r.status, 1);
    // The comparison stops at the words about opening the file, so the rest of that line is left
    // free. The newline count below makes sure that nothing else was printed.
    EXPECT_EQ(
        r.out.rfind("png2tim: bad.png: not a PNG file\npng2tim: missing.png: couldn't open", 0), 0u)
        << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2);
    EXPECT_EQ(names(dir.path),
              (std::vector<std::string>{"a.png", "a.tim", "bad.png", "c.png", "c.tim"}));
}

TEST(Png2tim, NotesGoToStandardErrorUnlessQuiet)
{
    temp_dir dir;
    write_file(dir.file("w.png"), pngmake_encode(indexed(3, 1, 2, {0, 1, 1})));
    run_result r = png2tim({"--clut", "8,0", "w.png"}, dir.path);
    EXPECT_EQ(r.status, 0);
    // The order is fixed as well: the padding note, then the position note, then the report line.
    // The report gives the PNG's width of 3 and not the padded 4.
    EXPECT_EQ(r.out,
              "png2tim: w.png: width 3 padded on the right to 4 pixels\n"
              "png2tim: w.png: CLUT x 8 is not a multiple of 16: the console cannot address it\n" +
                  std::string("w.png -> w.tim: 4-bit, 3 x 1 pixels at 0,0, CLUT 16 x 1 at 8,0\n"));
    EXPECT_EQ(png2tim({"-q", "--clut", "8,0", "w.png"}, dir.path).out, "");
}

TEST(Png2tim, UsageHelpAndVersion)
{
    temp_dir dir;
    write_file(dir.file("a.png"), small_png());
    // Status 2 stands for a wrong command line, apart from the 1 used for files that fail. Most
    // rows name a file that exists and converts, so the refusal comes from the option and not from
    // the input.
    struct row {
        std::vector<std::string> args;
        int status;
    } rows[] = {
        {{},                                    2},
        {{"--bogus", "a.png"},                  2},
        {{"--bpp", "15", "a.png"},              2},
        {{"--org", "1,x", "a.png"},             2},
        {{"--org", "1", "a.png"},               2},
        {{"--clut", "65536,0", "a.png"},        2},
        {{"--black", "grey", "a.png"},          2},
        {{"--quantize", "--extend", "a.png"},   2},
        {{"--alpha-threshold", "257", "a.png"}, 2},
        {{"-h"},                                0},
        {{"-V"},                                0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.args.empty() ? "" : r.args[0]);
        run_result res = png2tim(r.args, dir.path);
        EXPECT_EQ(res.status, r.status);
        if (r.status == 2) {
            EXPECT_NE(res.out.find("(see --help)\n"), std::string::npos) << res.out;
        }
    }
    std::string help = png2tim({"--help"}, dir.path).out;
    for (const char* opt :
         {"--output-dir", "--bpp", "--quantize", "--dither", "--alpha-threshold", "--stp-black",
          "--stp-all", "--transparent-index", "--org", "--clut", "--quiet", "--version", "--extend",
          "--normalise", "--palette-from", "--black"})
        EXPECT_NE(help.find(opt), std::string::npos) << opt;
    EXPECT_EQ(png2tim({"-V"}, dir.path).out, std::string("png2tim 1.0\n"));
    // No a.tim may appear: a wrong option has to stop the run before any input is converted.
    EXPECT_EQ(names(dir.path), std::vector<std::string>{"a.png"});
}

TEST(Png2tim, FailedWriteLeavesNothing)
{
    // Past a file size limit of 512 bytes the write fails; the old TIM stays, no temporary file.
    temp_dir dir;
    // Even at 4 bits a pixel, 64 x 64 pixels take 2048 bytes, so the TIM passes the limit in
    // whichever mode is chosen. The PNG is written by the test itself, outside the limit.
    std::vector<uint16_t> s(64 * 64 * 3, 77);
    write_file(dir.file("big.png"), pngmake_encode(picture(64, 64, 2, 8, s)));
    const std::vector<uint8_t> old = tim_encode(tim_image{});
    write_file(dir.file("big.tim"), old);
    // The limit is set in the child shell and kept across exec, so the test process is not
    // affected. A write past it raises SIGXFSZ, which by default ends the process; the status 1
    // and the message expected below mean that the program outlives the signal and handles the
    // failed write.
    std::vector<std::string> argv = {"/bin/sh", "-c", "ulimit -f 1 && exec \"$0\" \"$@\" 2>&1",
                                     bin("tools/png2tim"), "big.png"};
    run_result r = run_program(argv, {}, "/dev/null", 20, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.rfind("png2tim: big.tim: couldn't write", 0), 0u) << r.out;
    EXPECT_EQ(read_file(dir.file("big.tim")), old);
    EXPECT_EQ(names(dir.path), (std::vector<std::string>{"big.png", "big.tim"}));
}

TEST(Png2tim, OptionsReachTheConversion)
{
    // RGBA 5 x 1: transparent, alpha 200 red, opaque green, opaque black, opaque blue.
    temp_dir dir;
    write_file(dir.file("in.png"),
               pngmake_encode(picture(5, 1, 6, 8, {9, 9,   9, 0, 255, 0,   0, 200, 0,   255,
                                                   0, 255, 0, 0, 0,   255, 0, 0,   255, 255})));
    auto le16 = [](const std::vector<uint8_t>& b, size_t at) {
        return static_cast<unsigned>(b[at] | b[at + 1] << 8);
    };
    struct row {
        std::vector<std::string> args;
        // Offsets follow the TIM layout: 8 bytes of ID and flag, then a block with its length at
        // 8, DX, DY, W and H at 12 to 18 and its data from 20. With a CLUT that first block is the
        // CLUT, so the same offsets show its header and entries. The 8-bit row reads the low half
        // of the length, 12 + 512 = 524 bytes.
        size_t at;                  // a 16-bit field of the TIM written
        std::vector<unsigned> want; // the words from there on
    } rows[] = {
  // 15-bit: the pixels start at byte 20.
        {{},                                         20, {0x0000, 0x801F, 0x03E0, 0x8000, 0x7C00}                 },
        {{"--alpha-threshold", "201"},               20, {0x0000, 0x0000, 0x03E0, 0x8000, 0x7C00}                 },
        {{"--black", "transparent"},                 20, {0x0000, 0x801F, 0x03E0, 0x0000, 0x7C00}                 },
        {{"--stp-all"},                              20, {0x0000, 0x801F, 0x83E0, 0x8000, 0xFC00}                 },
        {{"--org", "5,6"},                           12, {5, 6, 5, 1}                                             },
 // 4-bit: CLUT header at 12 (DX, DY, W, H), entries from 20 in order of appearance.
        {{"--bpp", "4", "--clut", "32,7"},
         12,                                             {32, 7, 16, 1, 0x0000, 0x801F, 0x03E0, 0x8000, 0x7C00, 0}},
        {{"--bpp", "4", "--transparent-index", "2"}, 20, {0x0000, 0x801F, 0x0000, 0x8000}                         },
        {{"--bpp", "8", "--quantize", "--dither"},   8,  {12 + 512}                                               },
 // 24-bit: W = 8 units (15 bytes and one spare), then R, G, B.
        {{"--bpp", "24"},                            16, {8, 1, 0x0909, 0xFF09}                                   },
    };
    for (const row& r : rows) {
        std::string name;
        for (const std::string& a : r.args)
            name += a + " ";
        SCOPED_TRACE(name);
        std::vector<std::string> args = r.args;
        // The common arguments go last, behind the options under test. Each row writes the same
        // out.tim, which is allowed because the file there is a TIM from the row before.
        args.insert(args.end(), {"-q", "in.png", "out.tim"});
        run_result res = png2tim(args, dir.path);
        ASSERT_EQ(res.status, 0) << res.out;
        std::vector<uint8_t> tim = read_file(dir.file("out.tim"));
        // A file that is too short must stop the test here, since le16 reads without a bounds
        // check.
        ASSERT_GE(tim.size(), r.at + 2 * r.want.size());
        for (size_t i = 0; i < r.want.size(); i++)
            EXPECT_EQ(le16(tim, r.at + 2 * i), r.want[i]) << i;
    }
}
