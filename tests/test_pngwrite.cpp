// The PNG writer read back by libpng (which checks every CRC and the zlib stream): exact rows,
// PLTE, tRNS, the text chunk either side of the zTXt threshold, the chunk order and the IDAT
// split, the colour type reductions, and failures said as such.
#include "io/pngwrite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <libdeflate.h>
#include <png.h>
#include <string>
#include <vector>

namespace {

// Reads a big-endian number, as PNG stores its lengths: the bytes 00 00 01 02 give 258. The first
// three bytes are widened to uint32_t before the shift, since a byte of 0x80 or more shifted by 24
// would not fit in an int.
uint32_t load32(const uint8_t* p)
{
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// What libpng read, untransformed: the packed rows, PLTE, tRNS and the text chunks.
struct decoded {
    // Stays false unless decode gets to its end, so a picture that libpng gave up on reads as not
    // ok, with all the other fields at their defaults.
    bool ok = false;
    uint32_t width = 0, height = 0;
    int color = -1, depth = 0;
    std::vector<uint8_t> rows; // height x row bytes
    std::vector<uint8_t> plte, trns;
    bool has_key = false;
    // PNG stores the transparent colour as 16-bit samples whatever the depth. For grey only key[0]
    // has a meaning.
    uint16_t key[3] = {};
    std::vector<std::pair<std::string, std::string>> texts;
    // Runs parallel to texts: entry i tells how texts[i] was stored.
    std::vector<int> text_compression;
};

// A cursor over bytes it does not own. The vector has to outlive the libpng read struct that holds
// a pointer to this.
struct reader {
    const std::vector<uint8_t>* png;
    size_t at;
};

void read_fn(png_structp p, png_bytep out, size_t n)
{
    reader* r = static_cast<reader*>(png_get_io_ptr(p));
    // Asking for more than is left ends the decode: png_error does not return but goes through
    // error_fn to the setjmp in decode. So the copy below stays inside the vector, and at never
    // passes its size.
    if (r->at + n > r->png->size())
        png_error(p, "short");
    std::memcpy(out, r->png->data() + r->at, n);
    r->at += n;
}

// libpng requires that an error function does not return. The jump lands at the setjmp in decode
// with the value 1, and the message is dropped.
void error_fn(png_structp p, png_const_charp)
{
    png_longjmp(p, 1);
}

// Warnings count as failures: libpng says "CRC error" or a bad chunk only as a warning for
// ancillary chunks.
bool warned;
void warning_fn(png_structp, png_const_charp)
{
    warned = true;
}

// Reads a whole PNG from memory with no transformations set, so the rows come back as packed in
// the file. A libpng error gives an empty result with ok false; a warning or left-over bytes give
// a filled one with ok false.
decoded decode(const std::vector<uint8_t>& png)
{
    decoded d;
    // The flag is global to this file and outlives a call, so a warning from an earlier picture
    // would fail this one if it were not cleared.
    warned = false;
    png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, error_fn, warning_fn);
    png_infop info = png_create_info_struct(p);
    reader r{&png, 0};
    // setjmp gives 0 when first passed and 1 when error_fn jumps back. The locals changed since
    // then can't be relied on after the jump, so a fresh decoded is returned and not the
    // half-filled d.
    if (setjmp(png_jmpbuf(p))) {
        png_destroy_read_struct(&p, &info, nullptr);
        return decoded{};
    }
    png_set_read_fn(p, &r, read_fn);
    // Ancillary chunks with a bad CRC are an error here, as critical ones are.
    png_set_crc_action(p, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
    // Reads the chunks up to the first IDAT, which is what the size, colour type and row byte
    // getters below depend on.
    png_read_info(p, info);
    d.width = png_get_image_width(p, info);
    d.height = png_get_image_height(p, info);
    d.color = png_get_color_type(p, info);
    d.depth = png_get_bit_depth(p, info);
    // The bytes of a packed row, rounded up: 13 pixels of 1 bit take 2 bytes. The rows are stored
    // end to end with this distance between them.
    size_t rb = png_get_rowbytes(p, info);
    d.rows.resize(rb * d.height);
    for (uint32_t y = 0; y < d.height; y++)
        png_read_row(p, d.rows.data() + rb * y, nullptr);
    // Reads on through IEND. Without it the chunks after the picture would go unchecked, and r.at
    // would not reach the end of the file for the test of ok below.
    png_read_end(p, info);
    png_colorp plte;
    int n;
    if (png_get_PLTE(p, info, &plte, &n))
        for (int i = 0; i < n; i++)
            d.plte.insert(d.plte.end(), {plte[i].red, plte[i].green, plte[i].blue});
    png_bytep trns;
    png_color_16p key;
    // One call serves both forms of tRNS: for a palette picture it gives a list of n alpha values,
    // for grey and RGB a single colour in key. The colour type decides which of the outputs is
    // read.
    if (png_get_tRNS(p, info, &trns, &n, &key)) {
        if (d.color == PNG_COLOR_TYPE_PALETTE) {
            d.trns.assign(trns, trns + n);
        } else {
            d.has_key = true;
            d.key[0] = d.color == PNG_COLOR_TYPE_GRAY ? key->gray : key->red;
            d.key[1] = key->green, d.key[2] = key->blue;
        }
    }
    png_textp text;
    int nt = png_get_text(p, info, &text, nullptr);
    for (int i = 0; i < nt; i++) {
        // The length is passed so that the copy takes in the whole text whatever bytes it holds,
        // and does not stop at a zero. For zTXt this is the text after decompression.
        d.texts.emplace_back(text[i].key, std::string(text[i].text, text[i].text_length));
        d.text_compression.push_back(text[i].compression);
    }
    // The palette, tRNS and text pointers belong to info and die here, so everything had to be
    // copied into d before.
    png_destroy_read_struct(&p, &info, nullptr);
    // The second condition fails a file with bytes after IEND, which libpng would not complain
    // about by itself.
    d.ok = !warned && r.at == png.size();
    return d;
}

// The chunk types in file order, and the data lengths of the IDAT chunks.
struct chunks {
    std::vector<std::string> types;
    std::vector<uint32_t> idat_lengths;
    std::vector<uint8_t> zlib; // the IDAT data joined
};

// Steps through the file by the chunk lengths alone, without checking a CRC. The lengths are taken
// as they stand, so it needs a well-formed file: the tests here call it, directly or through
// filters, only after decode has accepted the same bytes.
chunks walk(const std::vector<uint8_t>& png)
{
    chunks c;
    // The first 8 bytes are the PNG signature. A chunk has 12 bytes besides its data: length, type
    // and CRC, 4 each. The condition makes sure these are there before the length is read.
    for (size_t at = 8; at + 12 <= png.size();) {
        uint32_t n = load32(&png[at]);
        std::string type(reinterpret_cast<const char*>(&png[at + 4]), 4);
        c.types.push_back(type);
        if (type == "IDAT") {
            c.idat_lengths.push_back(n);
            // The zlib stream runs on across the IDAT chunks, and a split can fall anywhere in it,
            // so only the joined data can be decompressed.
            c.zlib.insert(c.zlib.end(), png.begin() + long(at + 8), png.begin() + long(at + 8 + n));
        }
        // IHDR, at 8 with 13 bytes of data, puts the next chunk at 8 + 12 + 13 = 33.
        at += 12 + size_t{n};
    }
    return c;
}

// The filter byte of each row, from the zlib stream.
std::vector<int> filters(const std::vector<uint8_t>& png, size_t row_bytes, uint32_t height)
{
    chunks c = walk(png);
    // Each row of the decompressed stream is one filter byte and then row_bytes filtered bytes, so
    // the size is known beforehand: 60 rows of 120 bytes make 60 * 121 = 7260.
    std::vector<uint8_t> raw((row_bytes + 1) * height);
    libdeflate_decompressor* z = libdeflate_alloc_decompressor();
    size_t got = 0;
    libdeflate_result r =
        libdeflate_zlib_decompress(z, c.zlib.data(), c.zlib.size(), raw.data(), raw.size(), &got);
    libdeflate_free_decompressor(z);
    std::vector<int> out;
    // Since got is passed, libdeflate takes a stream shorter than the buffer as a success, so the
    // size is compared too. An empty result stands for failure, and callers compare the count with
    // the height before they use it.
    if (r != LIBDEFLATE_SUCCESS || got != raw.size())
        return out;
    for (uint32_t y = 0; y < height; y++)
        out.push_back(raw[y * (row_bytes + 1)]);
    return out;
}

// A small generator whose state is the caller's seed, so the same seed gives the same picture on
// each run. The product wraps at 32 bits, and the upper 16 bits are returned because the low ones
// repeat after a short period. A seed of 1 gives 16838.
uint32_t next(uint32_t& seed)
{
    seed = seed * 1103515245 + 12345;
    return seed >> 16;
}

// Rows of row_bytes bytes: a smooth part and some noise, the padding bits of packed rows 0.
std::vector<uint8_t> fixture(const pngw_image& im, uint32_t seed)
{
    size_t rb = pngw_row_bytes(im);
    std::vector<uint8_t> px(rb * im.height);
    unsigned bits = im.color == PNGW_RGB ? 24 : im.color == PNGW_RGBA ? 32 : unsigned(im.bit_depth);
    for (uint32_t y = 0; y < im.height; y++)
        for (size_t i = 0; i < rb; i++)
            px[y * rb + i] = static_cast<uint8_t>(i * 3 + y * 5 + (next(seed) & 7));
    if (bits < 8)
        for (uint32_t y = 0; y < im.height; y++) {
            // The bits in use in the last byte, 0 when it is full. For 13 pixels of 1 bit this is
            // 5, and 0xff00 >> 5 has the low byte 0xf8, which keeps the top five bits and clears
            // the three of padding.
            size_t used = size_t{im.width} * bits % 8;
            if (used)
                px[y * rb + rb - 1] &= static_cast<uint8_t>(0xff00u >> used);
            // With a palette shorter than the depth allows, a packed byte could hold an index past
            // its end, so the row is made all 0: 5 entries at 4 bits are fewer than 16. With a
            // full palette each value is valid and the row stays as it is.
            if (im.color == PNGW_INDEXED) // every index inside the palette
                for (size_t i = 0; i < rb; i++)
                    if (im.plte_entries < (1 << bits))
                        px[y * rb + i] = 0;
        }
    // At 8 bits a byte is one index, so the remainder is enough: with 200 entries 205 becomes 5.
    // With 256 entries nothing changes.
    if (im.color == PNGW_INDEXED && bits == 8)
        for (uint8_t& v : px)
            v = static_cast<uint8_t>(v % im.plte_entries);
    return px;
}

// A count of 0 entries means the picture gets no palette or no tRNS at all, and the test then
// expects the chunk's field in decoded to be empty.
struct type_case {
    const char* name;
    pngw_color color;
    int depth;
    int plte_entries, trns_entries;
    bool key;
};

// Each case is written twice, from rows with junk in the padding bits and from clean ones. The two
// files have to be equal, and the first is then read back and compared field by field.
TEST(PngWrite, EveryColourTypeAndDepthReadsBackExactly)
{
    const type_case cases[] = {
        {"grey 1",          PNGW_GREY,    1, 0,   0,   false},
        {"grey 2",          PNGW_GREY,    2, 0,   0,   false},
        {"grey 4",          PNGW_GREY,    4, 0,   0,   true },
        {"grey 8",          PNGW_GREY,    8, 0,   0,   true },
        {"indexed 1",       PNGW_INDEXED, 1, 2,   1,   false},
        {"indexed 2",       PNGW_INDEXED, 2, 4,   0,   false},
        {"indexed 4",       PNGW_INDEXED, 4, 16,  16,  false},
        {"indexed 4 short", PNGW_INDEXED, 4, 5,   2,   false},
        {"indexed 8",       PNGW_INDEXED, 8, 256, 0,   false},
        {"indexed 8 trns",  PNGW_INDEXED, 8, 200, 100, false},
        {"rgb",             PNGW_RGB,     8, 0,   0,   false},
        {"rgb key",         PNGW_RGB,     8, 0,   0,   true },
        {"rgba",            PNGW_RGBA,    8, 0,   0,   false},
    };
    std::vector<uint8_t> plte(768), trns(256);
    for (size_t i = 0; i < plte.size(); i++)
        plte[i] = static_cast<uint8_t>(i * 7 + 1);
    // The value 255 does turn up, at index 102 (102 * 5 + 1 = 511, or 255 in a byte). A case with
    // 103 entries would therefore read back shorter. The counts used end at indexes 0, 1, 15 and
    // 99.
    for (size_t i = 0; i < trns.size(); i++)
        trns[i] = static_cast<uint8_t>(i * 5 + 1); // no trailing 255 to leave out
    // Widths 1 and 13 leave the last byte of a packed row partly used (13 pixels of 4 bits are 52
    // bits, 4 past a whole byte), while 64 fills whole bytes at every depth.
    for (const type_case& c : cases)
        for (uint32_t width : {1u, 13u, 64u}) {
            SCOPED_TRACE(std::string(c.name) + ", width " + std::to_string(width));
            pngw_image im;
            im.width = width, im.height = 9;
            im.color = c.color, im.bit_depth = c.depth;
            im.plte = c.plte_entries ? plte.data() : nullptr, im.plte_entries = c.plte_entries;
            im.trns = c.trns_entries ? trns.data() : nullptr, im.trns_entries = c.trns_entries;
            im.has_key = c.key;
            // The highest sample the depth can hold, 15 at depth 4 and 255 at depth 8, so the key
            // lies at the edge of its allowed range. The three samples differ, which shows up a
            // swap of channels.
            uint16_t top = static_cast<uint16_t>((1 << c.depth) - 1);
            im.key[0] = top, im.key[1] = 1, im.key[2] = static_cast<uint16_t>(top / 3);
            std::vector<uint8_t> px = fixture(im, width);
            size_t rb = pngw_row_bytes(im);
            // Junk in the bits past the last pixel of a packed row is written as 0 (libpng
            // hides those bits on reading: the bytes must come out as from clean rows).
            std::vector<uint8_t> given = px;
            // The same count of used bits as in fixture. RGB and RGBA give 0 at any width, so for
            // them the given rows equal the clean ones.
            size_t used = size_t{width} * unsigned(c.depth) *
                          (c.color == PNGW_RGB    ? 3
                           : c.color == PNGW_RGBA ? 4
                                                  : 1) %
                          8;
            if (used)
                for (uint32_t y = 0; y < 9; y++)
                    given[y * rb + rb - 1] |= static_cast<uint8_t>(0xffu >> used);
            std::vector<uint8_t> png;
            ASSERT_EQ(pngw_encode_buffer(&png, im, given.data(), rb), PNGW_OK);
            std::vector<uint8_t> clean;
            ASSERT_EQ(pngw_encode_buffer(&clean, im, px.data(), rb), PNGW_OK);
            EXPECT_TRUE(png == clean);
            decoded d = decode(png);
            ASSERT_TRUE(d.ok);
            EXPECT_EQ(d.width, width);
            EXPECT_EQ(d.height, 9u);
            // The writer's colour value is compared directly with libpng's, so the pngw_color
            // values must be PNG's own colour type numbers.
            EXPECT_EQ(d.color, c.color);
            EXPECT_EQ(d.depth, c.depth);
            EXPECT_EQ(d.rows, px);
            EXPECT_EQ(d.plte,
                      std::vector<uint8_t>(plte.begin(), plte.begin() + 3 * c.plte_entries));
            EXPECT_EQ(d.trns, std::vector<uint8_t>(trns.begin(), trns.begin() + c.trns_entries));
            EXPECT_EQ(d.has_key, c.key);
            if (c.key) {
                EXPECT_EQ(d.key[0], im.key[0]);
                if (c.color == PNGW_RGB) {
                    EXPECT_EQ(d.key[1], 1);
                    EXPECT_EQ(d.key[2], im.key[2]);
                }
            }
            EXPECT_TRUE(d.texts.empty());
        }
}

// Rows made so that each filter wins somewhere: sparse ones that every prediction spreads, a copy
// of the row above, a horizontal ramp, the mean of left and above, and a diagonal shift.
TEST(PngWrite, EveryFilterIsExactAndTheHeuristicUsesAllFive)
{
    for (pngw_color color : {PNGW_RGB, PNGW_RGBA}) {
        SCOPED_TRACE(color == PNGW_RGB ? "rgb" : "rgba");
        pngw_image im;
        im.width = 40, im.height = 60, im.color = color;
        // bpp is the distance in bytes to the same channel of the pixel on the left, which is what
        // the PNG filters predict from.
        size_t bpp = color == PNGW_RGB ? 3 : 4, rb = pngw_row_bytes(im);
        std::vector<uint8_t> px(rb * im.height);
        uint32_t seed = 7;
        for (uint32_t y = 0; y < im.height; y++)
            for (size_t i = 0; i < rb; i++) {
                uint8_t& v = px[y * rb + i];
                size_t x = i / bpp;
                // The 60 rows fall into five bands of 12, one for each filter. The bands from the
                // second on read the row above, which exists (y is at least 12) and is already
                // filled because the rows are made from the top down.
                switch (y / 12) {
                case 0: v = next(seed) % 16 == 0; break; // sparse ones: none
                case 1: v = px[(y - 1) * rb + i]; break; // same as above: up
                // Each byte is 37 more than the one a pixel to the left, so Sub leaves a constant.
                // The 128 added on odd rows keeps Up from doing as well.
                case 2: v = static_cast<uint8_t>(x * 37 + i % bpp * 91 + (y % 2) * 128); break;
                case 3:
                    // The 1 added to the mean keeps the row from equalling its prediction: Average
                    // leaves 1 in each byte after the first pixel.
                    v = static_cast<uint8_t>(
                        i < bpp ? 200 : ((px[y * rb + i - bpp] + px[(y - 1) * rb + i]) >> 1) + 1);
                    break;
                default:
                    // The first pixel is random in each row and moves one pixel to the right with
                    // each row below.
                    v = i < bpp ? static_cast<uint8_t>(next(seed))
                                : px[(y - 1) * rb + i - bpp]; // the pixel up-left: Paeth
                    break;
                }
            }
        // Per row by the heuristic, then each filter type for every row.
        for (int way = PNGW_FILTER_HEURISTIC; way <= 4; way++) {
            SCOPED_TRACE("way " + std::to_string(way));
            // Besides the heuristic value, way is the PNG filter type itself: 0 None, 1 Sub, 2 Up,
            // 3 Average, 4 Paeth.
            im.filter = way;
            std::vector<uint8_t> png;
            ASSERT_EQ(pngw_encode_buffer(&png, im, px.data(), rb), PNGW_OK);
            decoded d = decode(png);
            ASSERT_TRUE(d.ok);
            EXPECT_EQ(d.rows, px);
            std::vector<int> used = filters(png, rb, im.height);
            // filters returns an empty list when the stream does not decompress to the expected
            // size, which is told apart here from a wrong choice of filter.
            ASSERT_EQ(used.size(), im.height);
            for (int f = 0; f < 5; f++) {
                bool found = std::find(used.begin(), used.end(), f) != used.end();
                // Checks both ways: a fixed filter must be on some row and no other filter on any,
                // while the heuristic must use each of the five at least once.
                EXPECT_EQ(found, way == PNGW_FILTER_HEURISTIC || way == f) << "filter " << f;
            }
        }
    }
}

TEST(PngWrite, TextChunkIsTextUpToTheThresholdThenCompressed)
{
    struct text_case {
        size_t length;
        const char* type;
        int compression;
    };
    // The lengths sit on both sides of the threshold: PNGW_TEXT_PLAIN bytes are still stored plain
    // and one more is compressed. With a key set, an empty text is still expected to give a chunk.
    const text_case cases[] = {
        {0,                   "tEXt", PNG_TEXT_COMPRESSION_NONE},
        {PNGW_TEXT_PLAIN,     "tEXt", PNG_TEXT_COMPRESSION_NONE},
        {PNGW_TEXT_PLAIN + 1, "zTXt", PNG_TEXT_COMPRESSION_zTXt},
        {200000,              "zTXt", PNG_TEXT_COMPRESSION_zTXt},
    };
    uint8_t plte[6] = {1, 2, 3, 4, 5, 6}, px[2] = {0x40, 0x80};
    for (const text_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.length));
        pngw_image im;
        im.width = 3, im.height = 2, im.color = PNGW_INDEXED, im.bit_depth = 2;
        im.plte = plte, im.plte_entries = 2;
        im.text_key = "TIM";
        // The pattern is 21 characters long without its closing zero, so the remainder by 21 never
        // picks that zero. It holds a newline, a control byte and a byte above 0x7f, which must
        // come through unchanged.
        for (size_t i = 0; i < c.length; i++)
            im.text.push_back(static_cast<char>("id=0x00000010\nflag=\x01\xff"[i % 21]));
        std::vector<uint8_t> png;
        ASSERT_EQ(pngw_encode_buffer(&png, im, px, 1), PNGW_OK);
        decoded d = decode(png);
        ASSERT_TRUE(d.ok);
        ASSERT_EQ(d.texts.size(), 1u);
        EXPECT_EQ(d.texts[0].first, "TIM");
        EXPECT_EQ(d.texts[0].second, im.text);
        EXPECT_EQ(d.text_compression[0], c.compression);
        // The text comes before the picture data, the palette before the text.
        EXPECT_EQ(walk(png).types,
                  (std::vector<std::string>{"IHDR", "PLTE", c.type, "IDAT", "IEND"}));
    }
}

// The heuristic takes, row by row, the filter whose bytes have the least sum of absolute values
// (the first of equal sums), here worked out in plain loops: rows of a few thousand bytes, so
// that sums pass what 16 bits hold.
TEST(PngWrite, HeuristicTakesTheLeastSumOnWideRows)
{
    pngw_image im;
    im.width = 1500, im.height = 40, im.color = PNGW_RGB, im.filter = PNGW_FILTER_HEURISTIC;
    const size_t bpp = 3, rb = pngw_row_bytes(im);
    std::vector<uint8_t> px(rb * im.height);
    uint32_t seed = 9;
    // Noise rows, each followed by one that is the row above plus noise of its own strength:
    // Up then wins with sums around 100,000, Average comes within a third of it, the others lose
    // by far.
    for (uint32_t y = 0; y < im.height; y++)
        for (size_t i = 0; i < rb; i++) {
            uint32_t a = 20 + 2 * y, r = next(seed);
            px[y * rb + i] =
                static_cast<uint8_t>(y % 2 == 0 ? r : px[(y - 1) * rb + i] + r % (2 * a + 1) - a);
        }
    std::vector<int> want;
    std::vector<uint8_t> zeros(rb, 0);
    for (uint32_t y = 0; y < im.height; y++) {
        const uint8_t* x = &px[y * rb];
        const uint8_t* p = y ? &px[(y - 1) * rb] : zeros.data();
        uint64_t best = UINT64_MAX;
        int pick = 0;
        for (int f = 0; f < 5; f++) {
            uint64_t sum = 0;
            for (size_t i = 0; i < rb; i++) {
                int a = i >= bpp ? x[i - bpp] : 0, b = p[i], c = i >= bpp ? p[i - bpp] : 0;
                int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
                int pred[5] = {0, a, b, (a + b) >> 1, pa <= pb && pa <= pc ? a : pb <= pc ? b : c};
                int v = static_cast<int8_t>(static_cast<uint8_t>(x[i] - pred[f]));
                sum += static_cast<uint64_t>(v < 0 ? -v : v);
            }
            if (sum < best)
                best = sum, pick = f;
        }
        want.push_back(pick);
    }
    std::vector<uint8_t> png;
    ASSERT_EQ(pngw_encode_buffer(&png, im, px.data(), rb), PNGW_OK);
    decoded d = decode(png);
    ASSERT_TRUE(d.ok);
    EXPECT_TRUE(d.rows == px);
    EXPECT_EQ(filters(png, rb, im.height), want);
}

// The heuristic's filters are kept only where they make the stream smaller: palette indexes
// at random stay unfiltered, indexes in a ramp (as a generated texture has) are predicted.
TEST(PngWrite, FiltersAreKeptOnlyWhereTheyHelp)
{
    struct trial_case {
        const char* name;
        bool ramp;
        bool filtered;
    };
    const trial_case cases[] = {
        {"random indexes",  false, false},
        {"ramp of indexes", true,  true },
    };
    // All the palette entries are the same colour. Only the indexes matter here, and with 256
    // entries any byte is a valid one.
    std::vector<uint8_t> plte(768, 7);
    for (const trial_case& c : cases) {
        SCOPED_TRACE(c.name);
        pngw_image im;
        im.width = 64, im.height = 64, im.color = PNGW_INDEXED, im.bit_depth = 8;
        im.plte = plte.data(), im.plte_entries = 256;
        std::vector<uint8_t> px(64 * 64);
        uint32_t seed = 3;
        // The ramp rises by 5 every 4 pixels across and every 4 rows down, with noise of 0 to 3 on
        // top. Its highest value is (15 + 15) * 5 + 3 = 153, so it does not wrap.
        for (size_t i = 0; i < px.size(); i++)
            px[i] = static_cast<uint8_t>(c.ramp ? (i % 64 / 4 + i / 64 / 4) * 5 + (next(seed) & 3)
                                                : next(seed));
        std::vector<uint8_t> png;
        ASSERT_EQ(pngw_encode_buffer(&png, im, px.data(), 64), PNGW_OK);
        decoded d = decode(png);
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.rows, px);
        std::vector<int> used = filters(png, 64, 64);
        ASSERT_EQ(used.size(), 64u);
        // True as soon as one row has a filter other than None. The random picture must therefore
        // have None on all 64 rows.
        bool any = std::count(used.begin(), used.end(), 0) < 64;
        EXPECT_EQ(any, c.filtered);
    }
}

// tRNS leaves out its trailing 255s (entries past its end are opaque); with trim_plte the
// palette ends at the highest index used.
TEST(PngWrite, PaletteChunksHoldOnlyWhatIsNeeded)
{
    struct plte_case {
        const char* name;
        std::vector<uint8_t> trns;
        bool trim;
        size_t plte_entries, trns_entries;
    };
    // In "trailing opaque" the last entry below 255 is at index 2, so 3 are kept, with the 255 at
    // index 1 among them because tRNS goes by position. In "trimmed" the palette is cut to 6
    // entries first, which removes the 0 at index 7; then the 255s at 3 to 5 go as well, leaving
    // 3.
    const plte_case cases[] = {
        {"all opaque",        {255, 255, 255, 255, 255, 255, 255, 255}, false, 8, 0},
        {"trailing opaque",   {0, 255, 128, 255, 255, 255, 255, 255},   false, 8, 3},
        {"last entry clear",  {255, 255, 255, 255, 255, 255, 255, 0},   false, 8, 8},
        {"trimmed",           {0, 255, 128, 255, 255, 255, 255, 0},     true,  6, 3},
        {"trimmed, all kept", {0, 1, 2, 3, 4, 5, 6, 7},                 true,  6, 6},
        {"no tRNS, trimmed",  {},                                       true,  6, 0},
    };
    uint8_t plte[24];
    for (int i = 0; i < 24; i++)
        plte[i] = static_cast<uint8_t>(i * 10);
    // 4-bit indexes 0 to 5 (the highest in the last pixel, the low nibble)
    const uint8_t px[2][2] = {
        {0x01, 0x23},
        {0x40, 0x05}
    };
    for (const plte_case& c : cases) {
        SCOPED_TRACE(c.name);
        pngw_image im;
        im.width = 4, im.height = 2, im.color = PNGW_INDEXED, im.bit_depth = 4;
        im.plte = plte, im.plte_entries = 8;
        im.trns = c.trns.data(), im.trns_entries = static_cast<int>(c.trns.size());
        im.trim_plte = c.trim;
        std::vector<uint8_t> png;
        ASSERT_EQ(pngw_encode_buffer(&png, im, &px[0][0], 2), PNGW_OK);
        decoded d = decode(png);
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.plte, std::vector<uint8_t>(plte, plte + 3 * c.plte_entries));
        EXPECT_EQ(d.trns,
                  std::vector<uint8_t>(c.trns.begin(), c.trns.begin() + long(c.trns_entries)));
        // Trimming only shortens the palette and must not renumber it, so the index bytes have to
        // come back as given.
        EXPECT_EQ(d.rows, std::vector<uint8_t>(&px[0][0], &px[0][0] + 4));
    }
}

// Each picture goes through the reduction, the conversion and the writer, is read back and is
// turned into RGBA again. All four bytes are compared, the colour of transparent pixels included,
// which is why two different transparent colours rule out a key.
TEST(PngWrite, ReducesRgbaOnlyWhereNoPixelChanges)
{
    struct reduce_case {
        const char* name;
        std::vector<uint8_t> rgba; // 2 x 2
        // The reductions the caller permits, as flags that can be combined. Without the right one
        // a picture stays RGBA even where the reduction would lose nothing.
        unsigned allowed;
        pngw_color color;
        bool key;
    };
    const reduce_case cases[] = {
        {"all opaque",
         {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 1, 2, 3, 255},
         PNGW_REDUCE_OPAQUE | PNGW_REDUCE_KEY,
         PNGW_RGB,                                        false},
        {"all opaque, nothing allowed",
         {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 1, 2, 3, 255},
         PNGW_REDUCE_NONE,                     PNGW_RGBA,
         false                                                 },
        {"one transparent colour",
         {0, 0, 0, 0, 4, 5, 6, 255, 0, 0, 0, 0, 1, 2, 3, 255},
         PNGW_REDUCE_OPAQUE | PNGW_REDUCE_KEY,
         PNGW_RGB,                                        true },
        {"one transparent colour, key barred",
         {0, 0, 0, 0, 4, 5, 6, 255, 0, 0, 0, 0, 1, 2, 3, 255},
         PNGW_REDUCE_OPAQUE,                   PNGW_RGBA,
         false                                                 },
        {"all transparent",
         {9, 9, 9, 0, 9, 9, 9, 0, 9, 9, 9, 0, 9, 9, 9, 0},
         PNGW_REDUCE_KEY,                      PNGW_RGB,
         true                                                  },
        {"colour transparent and opaque",
         {0, 0, 0, 0, 4, 5, 6, 255, 0, 0, 0, 255, 1, 2, 3, 255},
         PNGW_REDUCE_OPAQUE | PNGW_REDUCE_KEY,
         PNGW_RGBA,                                       false},
        {"two transparent colours",
         {0, 0, 0, 0, 4, 5, 6, 255, 0, 0, 1, 0, 1, 2, 3, 255},
         PNGW_REDUCE_OPAQUE | PNGW_REDUCE_KEY,
         PNGW_RGBA,                                       false},
        {"semi alpha",
         {1, 2, 3, 128, 4, 5, 6, 255, 7, 8, 9, 255, 1, 2, 3, 255},
         PNGW_REDUCE_OPAQUE | PNGW_REDUCE_KEY,
         PNGW_RGBA,                                       false},
        {"semi and transparent",
         {0, 0, 0, 0, 4, 5, 6, 254, 0, 0, 0, 0, 1, 2, 3, 255},
         PNGW_REDUCE_OPAQUE | PNGW_REDUCE_KEY,
         PNGW_RGBA,                                       false},
    };
    for (const reduce_case& c : cases) {
        SCOPED_TRACE(c.name);
        pngw_image im;
        im.width = 2, im.height = 2;
        // This sets only the colour type and the key in im. The pixels are left as they are, so
        // the caller has to convert the rows to match, as is done below. The 8 is the bytes of one
        // row, 2 pixels of 4.
        pngw_reduce_rgba(&im, c.rgba.data(), 8, c.allowed);
        ASSERT_EQ(im.color, c.color);
        ASSERT_EQ(im.has_key, c.key);
        // The written picture shows every pixel as the RGBA did.
        std::vector<uint8_t> rows(pngw_row_bytes(im) * 2), png;
        // The RGBA rows start 8 bytes apart and the RGB rows 6, hence the two offsets for the
        // second row.
        if (im.color == PNGW_RGB) {
            pngw_rgba_to_rgb(c.rgba.data(), 2, rows.data());
            pngw_rgba_to_rgb(c.rgba.data() + 8, 2, rows.data() + 6);
        } else {
            rows = c.rgba;
        }
        ASSERT_EQ(pngw_encode_buffer(&png, im, rows.data(), pngw_row_bytes(im)), PNGW_OK);
        decoded d = decode(png);
        ASSERT_TRUE(d.ok);
        for (size_t i = 0; i < 4; i++) {
            const uint8_t* want = &c.rgba[4 * i];
            uint8_t got[4];
            if (d.color == PNG_COLOR_TYPE_RGB) {
                std::memcpy(got, &d.rows[3 * i], 3);
                // An RGB picture has no alpha of its own: a pixel that equals the key in all three
                // samples is transparent and any other is opaque. An opaque pixel in the key's
                // colour would come out clear here, so such a picture must not be reduced.
                bool keyed =
                    d.has_key && got[0] == d.key[0] && got[1] == d.key[1] && got[2] == d.key[2];
                got[3] = keyed ? 0 : 255;
            } else {
                std::memcpy(got, &d.rows[4 * i], 4);
            }
            EXPECT_EQ(std::vector<uint8_t>(got, got + 4), std::vector<uint8_t>(want, want + 4))
                << "pixel " << i;
        }
    }
}

// A row function that gives a picture of noise (incompressible, so the zlib stream is about
// as large as the rows) without holding it.
void noise_row(void* ctx, uint32_t y, uint8_t* row)
{
    // The context is the image description itself, from which the row length comes, so callers
    // pass &im both as the picture and as the context.
    const pngw_image* im = static_cast<const pngw_image*>(ctx);
    // A hash of the byte's place: no filter finds a pattern in it.
    for (size_t i = 0; i < pngw_row_bytes(*im); i++) {
        // The value depends only on y and i, so a row can be asked for again, in any order, with
        // the same result; the tests rebuild the expected picture that way. The factor 40503 is
        // larger than any row used here, so two places do not share a start value.
        uint32_t h = static_cast<uint32_t>(y * 40503u + i) * 0x9e3779b1u;
        h ^= h >> 15, h *= 0x85ebca77u, h ^= h >> 13;
        row[i] = static_cast<uint8_t>(h >> 24);
    }
}

TEST(PngWrite, ExtremeShapesAndIdatSplits)
{
    struct shape_case {
        uint32_t width, height;
        pngw_color color;
        size_t idat_chunks;
    };
    // The 1 pixel wide pictures have many rows but little data (5000 rows of RGB are 15000 bytes
    // and 5000 filter bytes), so they must stay in one chunk.
    const shape_case cases[] = {
        {1,    1,    PNGW_RGBA, 1},
        {1,    1,    PNGW_RGB,  1},
        {1,    5000, PNGW_RGB,  1},
        {1,    5000, PNGW_RGBA, 1},
        {1000, 700,  PNGW_RGBA, 3}, // 2.8 MB of noise: two whole chunks of
  // 1 MiB and the rest
    };
    for (const shape_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        pngw_image im;
        im.width = c.width, im.height = c.height, im.color = c.color;
        std::vector<uint8_t> png;
        ASSERT_EQ(pngw_encode(&png, im, noise_row, &im, 1), PNGW_OK);
        decoded d = decode(png);
        ASSERT_TRUE(d.ok);
        size_t rb = pngw_row_bytes(im);
        std::vector<uint8_t> want(rb * c.height);
        for (uint32_t y = 0; y < c.height; y++)
            noise_row(&im, y, want.data() + rb * y);
        EXPECT_EQ(d.rows, want);
        chunks ch = walk(png);
        ASSERT_EQ(ch.idat_lengths.size(), c.idat_chunks);
        // Only the last chunk may be short; the ones before it must be exactly full. Writing i + 1
        // on the left leaves out that last chunk.
        for (size_t i = 0; i + 1 < ch.idat_lengths.size(); i++)
            EXPECT_EQ(ch.idat_lengths[i], PNGW_IDAT_BYTES);
        // A stream that ends on a chunk boundary must not be followed by an empty IDAT.
        EXPECT_GT(ch.idat_lengths.back(), 0u);
    }
}

// A ramp with a little noise: the heuristic's filters win, so a picture past the trial's
// 4 MiB is filtered in place from its last row up.
void ramp_row(void* ctx, uint32_t y, uint8_t* row)
{
    const pngw_image* im = static_cast<const pngw_image*>(ctx);
    // Seeded from the row number and not carried over between calls, so a row is the same whenever
    // it is asked for. The 1 added keeps row 0 from starting at 0.
    uint32_t seed = y + 1;
    for (size_t i = 0; i < pngw_row_bytes(*im); i++)
        row[i] = static_cast<uint8_t>(i / 3 + y * (i % 3 + 1) + (next(seed) & 1));
}

TEST(PngWrite, LargePictureIsFilteredInPlaceExactly)
{
    pngw_image im;
    // 1500 * 3 * 1200 = 5,400,000 bytes, past the 4 MiB (4,194,304) named above.
    im.width = 1500, im.height = 1200, im.color = PNGW_RGB; // 5.4 MB of rows
    std::vector<uint8_t> png;
    ASSERT_EQ(pngw_encode(&png, im, ramp_row, &im, 1), PNGW_OK);
    decoded d = decode(png);
    ASSERT_TRUE(d.ok);
    size_t rb = pngw_row_bytes(im);
    std::vector<uint8_t> want(rb * im.height);
    for (uint32_t y = 0; y < im.height; y++)
        ramp_row(&im, y, want.data() + rb * y);
    // This is what catches a wrong order in the filtering: a row is predicted from the unfiltered
    // row above it, so overwriting that row too early would change the decoded picture.
    EXPECT_TRUE(d.rows == want);
    std::vector<int> used = filters(png, rb, im.height);
    ASSERT_EQ(used.size(), im.height);
    // A few rows may do best without a filter, but fewer than 10 of the 1200 shows that the
    // filtered rows were the ones written.
    EXPECT_LT(std::count(used.begin(), used.end(), 0), 10);
}

// Each row a ramp of its own height and slope: the left neighbour predicts, the row above does
// not.
uint8_t ramp_a_row(uint32_t x, uint32_t y, uint32_t& seed)
{
    uint32_t h = (y + 1) * 0x9e3779b1u;
    return static_cast<uint8_t>((h >> 24) + x * (h >> 8 & 3) + (next(seed) & 1));
}

// One row of noise carried down with a drift: only the row above predicts (Up, or Paeth, which
// then takes the byte above nearly everywhere).
uint8_t noise_carried_down(uint32_t x, uint32_t y, uint32_t& seed)
{
    uint32_t h = (x + 1) * 0x9e3779b1u;
    return static_cast<uint8_t>((h >> 24) + y * 3 + (next(seed) & 1));
}

// Past the trial's sample, a picture where one filter type wins everywhere gets one filter type
// on every row but perhaps the first (the trial's bands found it), written in place from the last
// row up and exact.
TEST(PngWrite, SampledTrialFindsTheOneFilterThatWins)
{
    struct win_case {
        const char* name;
        int filter, or_filter; // the one that wins, or another as good
        uint8_t (*byte)(uint32_t x, uint32_t y, uint32_t& seed);
    };
    const win_case cases[] = {
        {"a ramp a row",       1, 1, ramp_a_row        },
        {"noise carried down", 2, 4, noise_carried_down},
    };
    for (const win_case& c : cases) {
        SCOPED_TRACE(c.name);
        pngw_image im;
        im.width = 700, im.height = 400, im.color = PNGW_RGB; // 840 KB of rows
        size_t rb = pngw_row_bytes(im);
        std::vector<uint8_t> px(rb * im.height);
        uint32_t seed = 11;
        for (uint32_t y = 0; y < im.height; y++)
            for (uint32_t x = 0; x < rb; x++)
                px[y * rb + x] = c.byte(x, y, seed);
        for (int level : {PNGW_LEVEL_AUTO, 1, PNGW_LEVEL_FAST}) {
            std::vector<uint8_t> png;
            ASSERT_EQ(pngw_encode_buffer(&png, im, px.data(), rb, level), PNGW_OK);
            decoded d = decode(png);
            ASSERT_TRUE(d.ok);
            EXPECT_TRUE(d.rows == px) << "level " << level;
            std::vector<int> used = filters(png, rb, im.height);
            ASSERT_EQ(used.size(), im.height);
            // Row 0, which has zeros above it, may take a filter of its own (the heuristic's).
            int f = used[1] == c.or_filter ? c.or_filter : c.filter;
            EXPECT_EQ(std::count(used.begin() + 1, used.end(), f), im.height - 1)
                << "level " << level << ", row 1 " << used[1] << ", row 2 " << used[2];
        }
    }
}

TEST(PngWrite, FailuresAreSaid)
{
    uint8_t plte[3] = {}, px[8] = {};
    struct bad_case {
        const char* name;
        pngw_image im;
        pngw_status want;
    };
    // Starts from a picture that can be written, 2 x 2 indexes of 4 bits with one palette entry,
    // and applies one edit, so a refusal comes from that edit. The copy it returns points at the
    // local plte, which outlives the cases.
    auto make = [&](void (*edit)(pngw_image&)) {
        pngw_image im;
        im.width = 2, im.height = 2, im.color = PNGW_INDEXED, im.bit_depth = 4;
        im.plte = plte, im.plte_entries = 1;
        edit(im);
        return im;
    };
    const bad_case cases[] = {
        {"width 0",            make([](pngw_image& i) { i.width = 0; }),                            PNGW_BAD_IMAGE},
        {"height 0",           make([](pngw_image& i) { i.height = 0; }),                           PNGW_BAD_IMAGE},
        {"depth 3",            make([](pngw_image& i) { i.bit_depth = 3; }),                        PNGW_BAD_IMAGE},
        {"rgb depth 4",        make([](pngw_image& i) { i.color = PNGW_RGB, i.plte_entries = 0; }),
         PNGW_BAD_IMAGE                                                                                           },
        {"no palette",         make([](pngw_image& i) { i.plte_entries = 0; }),                     PNGW_BAD_IMAGE},
        {"palette too long",   make([](pngw_image& i) { i.plte_entries = 17; }),                    PNGW_BAD_IMAGE},
        {"tRNS too long",      make([](pngw_image& i) { i.trns = i.plte, i.trns_entries = 2; }),
         PNGW_BAD_IMAGE                                                                                           },
        {"key on indexed",     make([](pngw_image& i) { i.has_key = true; }),                       PNGW_BAD_IMAGE},
        {"key past the depth", make([](pngw_image& i) {
             // At 4 bits the highest sample is 15, so 16 is the first key value that no pixel can
             // have.
             i.color = PNGW_GREY, i.plte_entries = 0, i.has_key = true, i.key[0] = 16;
         }),
         PNGW_BAD_IMAGE                                                                                           },
        {"filter 5",           make([](pngw_image& i) { i.filter = 5; }),                           PNGW_BAD_IMAGE},
        {"text key too long",  make([](pngw_image& i) { i.text_key = std::string(80, 'k'); }),
         PNGW_BAD_IMAGE                                                                                           },
        {"too large",          make([](pngw_image& i) {
             // The depth and palette are made valid for RGBA, so that only the size can be
             // refused: 2^30 pixels of 4 bytes are 2^32 bytes in a single row.
             i.width = 1u << 30, i.color = PNGW_RGBA, i.bit_depth = 8, i.plte_entries = 0;
         }),
         PNGW_TOO_LARGE                                                                                           },
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> png;
        // px holds 8 bytes, far fewer than some of these pictures claim, so they have to be
        // refused before any row is read.
        EXPECT_EQ(pngw_encode_buffer(&png, c.im, px, 1), c.want);
    }
    // The control row: the same picture unedited is written.
    std::vector<uint8_t> png;
    // Shows that the refusals above are due to the edits and not to the base picture. All its
    // indexes are 0, which its single palette entry covers.
    EXPECT_EQ(pngw_encode_buffer(&png, make([](pngw_image&) {}), px, 1), PNGW_OK);

    // A stream that cannot take the bytes (the error shows on a write or on the flush).
    FILE* full = std::fopen("/dev/full", "wb");
    // On Linux this device opens normally and then fails each write as if the disk were full.
    // Where it does not exist the test stops here.
    ASSERT_NE(full, nullptr);
    pngw_image im;
    // The rows are 360,000 bytes of noise, more than stdio usually buffers, so the error comes up
    // while the data is being written.
    im.width = 300, im.height = 300, im.color = PNGW_RGBA;
    EXPECT_EQ(pngw_write(full, im, noise_row, &im, 1), PNGW_WRITE_FAILED);
    std::fclose(full);
    // One pixel makes a file small enough to stay in the stdio buffer, where the writes seem to
    // succeed. Only a flush inside pngw_write can bring out the error before it returns.
    im.width = 1, im.height = 1;
    full = std::fopen("/dev/full", "wb");
    EXPECT_EQ(pngw_write(full, im, noise_row, &im), PNGW_WRITE_FAILED);
    std::fclose(full);
}

// Writes one picture through both outputs, with a text chunk in it so that this path is compared
// too.
TEST(PngWrite, StreamAndMemoryGiveTheSameBytes)
{
    pngw_image im;
    im.width = 50, im.height = 30, im.color = PNGW_RGB, im.text_key = "k", im.text = "v";
    std::vector<uint8_t> mem;
    ASSERT_EQ(pngw_encode(&mem, im, noise_row, &im), PNGW_OK);
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(pngw_write(f, im, noise_row, &im), PNGW_OK);
    // The temporary file started empty, so the position after writing is the size of the PNG. This
    // relies on pngw_write leaving the stream open and placed at the end.
    std::vector<uint8_t> file(static_cast<size_t>(std::ftell(f)));
    // C requires a repositioning between writing to a stream and reading from it, and the reading
    // has to start at the first byte anyway.
    std::rewind(f);
    ASSERT_EQ(std::fread(file.data(), 1, file.size(), f), file.size());
    std::fclose(f);
    EXPECT_EQ(file, mem);
}

} // namespace

namespace {

// Frame f of a 3 x 2 RGB animation: every byte tells its frame, row and place.
void frame_row(void*, uint32_t frame, uint32_t y, uint8_t* row)
{
    for (uint32_t i = 0; i < 9; i++)
        row[i] = static_cast<uint8_t>(frame * 50 + y * 10 + i);
}

} // namespace

// An animation: acTL (frames, looping forever) before the image data; each frame an fcTL with
// the next sequence number, the whole picture at 0,0, its delay, dispose none, blend source;
// frame 0's data in IDAT (what libpng shows), every later frame's in fdAT chunks that carry
// the next sequence number; every frame's stream inflates to exactly its rows.
TEST(PngWrite, AnimationFramesAndSequenceNumbers)
{
    pngw_image im;
    im.width = 3, im.height = 2, im.color = PNGW_RGB, im.filter = 0;
    std::vector<uint8_t> png;
    ASSERT_EQ(pngw_encode_animation(&png, im, 3, frame_row, nullptr, 80, 1000), PNGW_OK);
    EXPECT_EQ(walk(png).types, (std::vector<std::string>{"IHDR", "acTL", "fcTL", "IDAT", "fcTL",
                                                         "fdAT", "fcTL", "fdAT", "IEND"}));
    uint32_t seq = 0;
    uint32_t frame = 0;
    libdeflate_decompressor* z = libdeflate_alloc_decompressor();
    for (size_t at = 8; at + 12 <= png.size();) {
        uint32_t n = load32(&png[at]);
        std::string type(reinterpret_cast<const char*>(&png[at + 4]), 4);
        const uint8_t* d = &png[at + 8];
        if (type == "acTL") {
            EXPECT_EQ(load32(d), 3u);     // num_frames
            EXPECT_EQ(load32(d + 4), 0u); // num_plays: forever
        } else if (type == "fcTL") {
            ASSERT_EQ(n, 26u);
            EXPECT_EQ(load32(d), seq++);
            EXPECT_EQ(load32(d + 4), 3u);
            EXPECT_EQ(load32(d + 8), 2u);
            EXPECT_EQ(load32(d + 12), 0u);
            EXPECT_EQ(load32(d + 16), 0u);
            EXPECT_EQ(d[20] << 8 | d[21], 80);
            EXPECT_EQ(d[22] << 8 | d[23], 1000);
            EXPECT_EQ(d[24], 0); // APNG_DISPOSE_OP_NONE
            EXPECT_EQ(d[25], 0); // APNG_BLEND_OP_SOURCE
        } else if (type == "IDAT" || type == "fdAT") {
            const uint8_t* zs = d;
            size_t zn = n;
            if (type == "fdAT") {
                EXPECT_EQ(load32(d), seq++);
                zs += 4, zn -= 4;
            }
            std::vector<uint8_t> raw(2 * 10), want;
            size_t got = 0;
            ASSERT_EQ(libdeflate_zlib_decompress(z, zs, zn, raw.data(), raw.size(), &got),
                      LIBDEFLATE_SUCCESS);
            for (uint32_t y = 0; y < 2; y++) {
                want.push_back(0);
                std::vector<uint8_t> row(9);
                frame_row(nullptr, frame, y, row.data());
                want.insert(want.end(), row.begin(), row.end());
            }
            EXPECT_EQ(raw, want) << "frame " << frame;
            frame++;
        }
        at += 12 + size_t{n};
    }
    libdeflate_free_decompressor(z);
    EXPECT_EQ(frame, 3u);
    decoded d = decode(png);
    EXPECT_TRUE(d.ok);
    std::vector<uint8_t> first(18);
    frame_row(nullptr, 0, 0, first.data());
    frame_row(nullptr, 0, 1, first.data() + 9);
    EXPECT_EQ(d.rows, first); // what a reader without APNG shows

    // One PLTE serves every frame, so it cannot be trimmed to one frame's indices; no frames
    // is no animation.
    pngw_image indexed;
    const uint8_t plte[6] = {1, 2, 3, 4, 5, 6};
    indexed.width = 1, indexed.height = 1, indexed.color = PNGW_INDEXED, indexed.bit_depth = 8;
    indexed.plte = plte, indexed.plte_entries = 2, indexed.trim_plte = true;
    EXPECT_EQ(pngw_encode_animation(&png, indexed, 2, frame_row, nullptr, 1, 10), PNGW_BAD_IMAGE);
    EXPECT_EQ(pngw_encode_animation(&png, im, 0, frame_row, nullptr, 1, 10), PNGW_BAD_IMAGE);
}
