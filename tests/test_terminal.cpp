// The terminal monitor's pieces: each encoder on tiny frames whose channels all differ (a
// red/blue swap or a wrong level fails), the query of the terminal over a pseudo-terminal the
// test answers, and whole runs of qivo on such a fake terminal.
#include "helpers.h"
#include "pc/monitor/monitors.h"
#include "pc/monitor/term.h"
#include "pc/monitor/tty.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// A frame of colour words 0RRRRRGGGGGBBBBB, stored little-endian as in display memory.
struct test_frame {
    // Width and height in pixels. Two bytes per pixel make a row 2 * w bytes long, with no padding
    // between rows.
    int w, h;
    std::vector<uint8_t> bytes;
    // Takes the words row by row from the top left; the caller must pass width * height of them,
    // since the count is not checked here. The low byte goes first: word(3, 9, 17) is 3377, or
    // 0x0D31, and is stored as 31 0D.
    test_frame(int width, int height, const std::vector<uint16_t>& words) : w(width), h(height)
    {
        for (uint16_t v : words)
            bytes.push_back(static_cast<uint8_t>(v)), bytes.push_back(static_cast<uint8_t>(v >> 8));
    }
    mon_frame frame() const
    {
        // The frame points into bytes rather than copying it, so it is usable only while this
        // test_frame lives and the vector is not resized. The last value is the row pitch in
        // bytes.
        return {bytes.data(), w, h, 2 * w};
    }
};

// Packs three 5-bit levels, red highest. Nothing is masked, so each level must be 0-31; a larger
// one would spill into the neighbouring channel.
uint16_t word(unsigned r5, unsigned g5, unsigned b5)
{
    return static_cast<uint16_t>(r5 << 10 | g5 << 5 | b5);
}

// 5-bit levels whose 8-bit values all differ: (3, 9, 17) and (30, 22, 12).
const uint16_t LEFT = word(3, 9, 17), RIGHT = word(30, 22, 12);
// The same two colours in 8 bits: each level is shifted up by 3 and its top bits fill the gap, v
// << 3 | v >> 2. So 17 gives 136 + 4 = 140 and 30 gives 240 + 7 = 247.
const std::vector<uint8_t> LEFT_RGB = {24, 74, 140}, RIGHT_RGB = {247, 181, 99};

// Checks the conversion at the frame's own size first, so that a failure in the scaled picture
// points to the repeating and not to the colours.
TEST(TerminalImage, ConvertsByTheSharedRuleAndScalesByRepeating)
{
    test_frame f(2, 1, {LEFT, RIGHT});
    mon_frame m = f.frame();
    term_image img = term_image_of(&m);
    std::vector<uint8_t> want = LEFT_RGB;
    want.insert(want.end(), RIGHT_RGB.begin(), RIGHT_RGB.end());
    EXPECT_EQ(img.rgb, want);
    term_image big = term_image_scaled(img, 3);
    ASSERT_EQ(big.width_px, 6);
    ASSERT_EQ(big.height_px, 3);
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 6; x++) {
            // Three bytes per pixel, 6 pixels per row of the enlarged picture. At scale 3 the
            // columns 0-2 repeat the left source pixel and 3-5 the right one, on all three rows.
            const uint8_t* p = &big.rgb[3 * static_cast<size_t>(y * 6 + x)];
            EXPECT_EQ(std::vector<uint8_t>(p, p + 3), x < 3 ? LEFT_RGB : RIGHT_RGB)
                << "(" << x << "," << y << ")";
        }
}

// The scale is the smaller of the two whole quotients, but at least 1. For 1279 x 1000, 1279 / 320
// gives 3 and 1000 / 200 gives 5, so 3; for 1920 x 1080 the quotients are 6 and 5, so 5.
TEST(TerminalImage, FitScaleIsTheLargestWholeFactorOrOne)
{
    // Only the size matters for the fit, so the pixel bytes are left empty.
    term_image img;
    img.width_px = 320, img.height_px = 200;
    const struct {
        int w, h, want;
    } rows[] = {
        {0,    0,    1}, // the terminal does not say
        {1280, 0,    1},
        {300,  900,  1}, // smaller than the frame
        {640,  400,  2},
        {1279, 1000, 3},
        {1280, 599,  2}, // height decides
        {1920, 1080, 5},
    };
    for (const auto& r : rows)
        EXPECT_EQ(term_fit_scale(img, r.w, r.h), r.want) << r.w << "x" << r.h;
}

// One character cell shows two pixels, one above the other: the upper half block is painted in the
// foreground colour and the rest of the cell shows the background. Two rows of pixels therefore
// need a single row of cells.
TEST(TerminalBlocks, UpperPixelIsForegroundLowerIsBackground)
{
    // 2 x 2, four different colours, drawn into 2 x 1 cells at scale 1.
    const uint16_t bl = word(1, 20, 7), br = word(16, 0, 31);
    // Rows from the top: LEFT and RIGHT above, bl and br below. The left cell must pair LEFT with
    // bl, whose levels (1, 20, 7) become 8, 165, 57; the right cell pairs RIGHT with br, which
    // becomes 132, 0, 255.
    test_frame f(2, 2, {LEFT, RIGHT, bl, br});
    mon_frame m = f.frame();
    std::string out = term_blocks_encode(term_image_of(&m), 2, 1);
    EXPECT_NE(out.find("\x1b[38;2;24;74;140;48;2;8;165;57m\xe2\x96\x80"), std::string::npos) << out;
    EXPECT_NE(out.find("\x1b[38;2;247;181;99;48;2;132;0;255m\xe2\x96\x80"), std::string::npos)
        << out;
    EXPECT_LT(out.find("38;2;24;74;140"), out.find("38;2;247;181;99")); // left cell first
}

// The escapes of a kitty graphics transmission: control keys and payload of each.
struct kitty_chunk {
    // Control keys with their values kept as text, so that the tests can compare exactly what was
    // sent.
    std::map<std::string, std::string> keys;
    std::string payload;
};

// Walks the output from one ESC _ G to the next and splits each escape into its key=value list and
// the base64 text after the semicolon. Anything between the escapes is passed over, so cursor
// moves and the like do not disturb the result.
std::vector<kitty_chunk> kitty_chunks(const std::string& s)
{
    std::vector<kitty_chunk> out;
    size_t at = 0;
    while ((at = s.find("\x1b_G", at)) != std::string::npos) {
        // The first semicolon after the start may belong to a later escape when this one has no
        // payload; taking the smaller of semi and end below keeps the control text inside this
        // escape.
        size_t semi = s.find(';', at), end = s.find("\x1b\\", at);
        kitty_chunk c;
        std::string control = s.substr(at + 3, std::min(semi, end) - at - 3);
        for (size_t i = 0; i < control.size();) {
            // After the last pair no comma is found and comma is npos; the length passed to substr
            // is then huge and gets cut at the end of the string, which yields the whole last
            // value.
            size_t comma = control.find(',', i), eq = control.find('=', i);
            c.keys[control.substr(i, eq - i)] = control.substr(eq + 1, comma - eq - 1);
            i = comma == std::string::npos ? control.size() : comma + 1;
        }
        if (semi < end)
            c.payload = s.substr(semi + 1, end - semi - 1);
        out.push_back(c);
        at = end + 2;
    }
    return out;
}

// Decodes base64 by collecting 6 bits per character and giving out a byte as soon as 8 are there.
// Four characters give three bytes; bits left over at the end, fewer than 8, are dropped as
// padding.
std::vector<uint8_t> unbase64(const std::string& s)
{
    std::vector<uint8_t> out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : s) {
        const char* ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        // strchr also finds the terminating zero of the alphabet, so a zero character has to be
        // ruled out first or it would count as digit 64.
        const char* p = c ? std::strchr(ALPHABET, c) : nullptr;
        if (!p)
            break; // '=' padding
        // Bits already given out stay in the upper part of acc and are shifted out in time; they
        // do no harm because the cast to a byte below keeps just the low 8 bits.
        acc = acc << 6 | static_cast<uint32_t>(p - ALPHABET), bits += 6;
        if (bits >= 8)
            bits -= 8, out.push_back(static_cast<uint8_t>(acc >> bits));
    }
    return out;
}

// A 2 x 1 frame at scale 2 makes 4 x 2 pixels, hence s=4 and v=2. The 24 bytes of RGB take 32
// base64 characters, so one escape with m=0 must hold it all.
TEST(TerminalKitty, SendsTheScaledFrameAsExact24BitRGB)
{
    test_frame f(2, 1, {LEFT, RIGHT});
    mon_frame m = f.frame();
    term_image img = term_image_scaled(term_image_of(&m), 2);
    std::vector<kitty_chunk> c = kitty_chunks(term_kitty_encode(img));
    ASSERT_EQ(c.size(), 1u);
    // The whole map is compared, so an extra key fails the test just as a missing or wrong one
    // does.
    const std::map<std::string, std::string> want = {
        {"a", "T"                           },
        {"f", "24"                          },
        {"s", "4"                           },
        {"v", "2"                           },
        {"i", std::to_string(KITTY_IMAGE_ID)},
        {"q", "2"                           },
        {"C", "1"                           },
        {"m", "0"                           },
    };
    EXPECT_EQ(c[0].keys, want);
    std::vector<uint8_t> row;
    // One scaled row: each source pixel twice side by side. The same row then comes a second time,
    // as scaling repeats in height too.
    for (const auto* px : {&LEFT_RGB, &LEFT_RGB, &RIGHT_RGB, &RIGHT_RGB})
        row.insert(row.end(), px->begin(), px->end());
    std::vector<uint8_t> both = row;
    both.insert(both.end(), row.begin(), row.end());
    EXPECT_EQ(unbase64(c[0].payload), both);
}

// Sizes are chosen around the chunk limit. 32 x 32 pixels are 3072 bytes and exactly 4096
// characters, which must not produce an empty second chunk; 320 x 200 are 192000 bytes or 256000
// characters, 62.5 chunks, so 63.
TEST(TerminalKitty, ChunksHoldAtMost4096BytesAndOnlyTheLastSaysM0)
{
    const struct {
        int w, h;
        size_t chunks;
    } rows[] = {
        {1,   1,   1 }, // 3 bytes, one padded quantum
        {32,  32,  1 }, // exactly 4096 base64 bytes
        {41,  25,  2 }, // 3075 bytes: 4100 base64 bytes, 4 in the second chunk
        {320, 200, 63},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.w) + "x" + std::to_string(r.h));
        term_image img;
        img.width_px = r.w, img.height_px = r.h;
        // i * 7 alone repeats after 256 bytes, and a full chunk holds 3072 bytes, or 12 times 256,
        // so full chunks would look alike. The i / 251 term shifts the pattern, so that a lost or
        // swapped chunk shows in the final comparison.
        for (int i = 0; i < 3 * r.w * r.h; i++)
            img.rgb.push_back(static_cast<uint8_t>(i * 7 + i / 251));
        std::vector<kitty_chunk> c = kitty_chunks(term_kitty_encode(img));
        // Fatal on purpose: with a wrong number of chunks the checks of the single chunks below
        // would mean little.
        ASSERT_EQ(c.size(), r.chunks);
        std::string all;
        for (size_t i = 0; i < c.size(); i++) {
            EXPECT_LE(c[i].payload.size(), 4096u) << "chunk " << i;
            // Each payload must be whole groups of four characters, so that it can be decoded on
            // its own; a split inside a group would break that even if the joined text were right.
            EXPECT_EQ(c[i].payload.size() % 4, 0u) << "chunk " << i;
            // The map's [] adds an empty m when the key is missing, so a chunk without it fails
            // here as "" and not with an exception.
            EXPECT_EQ(c[i].keys["m"], i + 1 < c.size() ? "1" : "0") << "chunk " << i;
            // The first chunk carries the keys; the others only m.
            EXPECT_EQ(c[i].keys.size(), i == 0 ? 8u : 1u) << "chunk " << i;
            all += c[i].payload;
        }
        EXPECT_EQ(unbase64(all), img.rgb);
    }
}

// A sixel picture decoded: raster attributes, the registers (percentages) and the register of
// each pixel (-1 where no sixel set it).
struct sixel_picture {
    // The parameters between ESC P and the q, as text.
    std::string introducer;
    int raster_w = 0, raster_h = 0;
    // Register number to its four definition values: the colour system, where 2 means RGB, then
    // the three components.
    std::map<int, std::vector<int>> registers;
    int width = 0, height = 0;
    std::vector<int> pixels;
};

// Replays the sixel stream on a grid the size of the raster attributes. Three variables carry the
// state: the selected register, the column x and the band of six rows. Returns false on a bad
// frame around the data, an unexpected character or a sixel outside the picture, so a picture
// drawn larger than it declares does not pass.
bool decode_sixel(const std::string& s, sixel_picture* p)
{
    size_t q = s.find('q');
    // The stream has to begin with ESC P and end with ESC \; the size is checked before the last
    // two characters are compared, as the subtraction would wrap on a shorter string.
    if (s.rfind("\x1bP", 0) != 0 || q == std::string::npos || s.size() < 2 ||
        s.compare(s.size() - 2, 2, "\x1b\\") != 0)
        return false;
    p->introducer = s.substr(2, q - 2);
    size_t i = q + 1, end = s.size() - 2;
    // Reads decimal digits from i on and leaves i at the first other character. With no digit
    // there it gives 0, which is how an omitted parameter is read.
    auto number = [&] {
        int v = 0;
        while (i < end && s[i] >= '0' && s[i] <= '9')
            v = v * 10 + (s[i++] - '0');
        return v;
    };
    // Reads a list separated by semicolons. It holds at least one value, so the v[0] used for
    // colour selection below exists in any case.
    auto numbers = [&] {
        std::vector<int> v{number()};
        while (i < end && s[i] == ';')
            i++, v.push_back(number());
        return v;
    };
    if (s[i] == '"') {
        i++;
        std::vector<int> ra = numbers();
        if (ra.size() != 4)
            return false;
        // The first two of the four values describe the pixel's aspect ratio; the last two are
        // width and height. Without this part the size stays 0 x 0 and the first sixel with a bit
        // set is refused.
        p->raster_w = ra[2], p->raster_h = ra[3];
        p->width = ra[2], p->height = ra[3];
        p->pixels.assign(static_cast<size_t>(p->width * p->height), -1);
    }
    int colour = 0, x = 0, band = 0;
    while (i < end) {
        char c = s[i];
        if (c == '#') {
            i++;
            std::vector<int> v = numbers();
            // Five values, as in #1;2;9;29;55, define register 1 and also select it; a single one,
            // as in #1, just selects it.
            if (v.size() == 5)
                p->registers[v[0]] = {v[1], v[2], v[3], v[4]};
            colour = v[0];
        } else if (c == '$') {
            // Back to the left edge of the same band, so that another colour can fill its pixels
            // there.
            i++, x = 0;
        } else if (c == '-') {
            // On to the next band, six rows further down, again from the left edge.
            i++, x = 0, band++;
        } else if (c == '!' || (c >= '?' && c <= '~')) {
            // A plain character paints one column. After an exclamation mark come a count and the
            // character to repeat: !5~ paints five columns.
            int count = 1;
            if (c == '!')
                i++, count = number(), c = s[i];
            i++;
            // The character minus '?' is a 6-bit mask with the top row in bit 0: '~' gives 63, all
            // six rows, and '?' gives 0, which moves x on without painting. Rows that are not
            // painted keep what another colour put there.
            for (int k = 0; k < count; k++, x++)
                for (int bit = 0; bit < 6; bit++)
                    if ((c - '?') >> bit & 1) {
                        // In a picture 7 high, band 1 may use bit 0 alone: bit 1 would be row 7,
                        // outside the rows 0-6, and decoding fails.
                        int y = band * 6 + bit;
                        if (x >= p->width || y >= p->height)
                            return false;
                        p->pixels[static_cast<size_t>(y * p->width + x)] = colour;
                    }
        } else {
            return false;
        }
    }
    return true;
}

// Two colours need two registers, and the height of 7 forces a second band of just one row.
// Swapping the colours in that row shows whether the band is drawn from its own pixels and not
// from those above.
TEST(TerminalSixel, OwnColoursAsRegistersRoundedToTheNearestPercent)
{
    if (!term_sixel_ready())
        GTEST_SKIP() << "libsixel cannot be loaded";
    // 2 x 7: a second band of sixels below the first, the two colours swapped there.
    std::vector<uint16_t> words;
    for (int y = 0; y < 7; y++)
        words.push_back(y < 6 ? LEFT : RIGHT), words.push_back(y < 6 ? RIGHT : LEFT);
    test_frame f(2, 7, words);
    mon_frame m = f.frame();
    std::string out;
    ASSERT_TRUE(term_sixel_encode(term_image_of(&m), &out));
    sixel_picture p;
    ASSERT_TRUE(decode_sixel(out, &p)) << out;
    EXPECT_EQ(p.introducer, "0;1");
    EXPECT_EQ(p.raster_w, 2);
    EXPECT_EQ(p.raster_h, 7);
    EXPECT_EQ(p.registers.size(), 2u);
    // Adds nearly half of 255 before dividing, which rounds to the nearest percent. For 140 this
    // is 14127 / 255 = 55, where cutting off the fraction would give 54.
    auto percent = [](int v8) { return (v8 * 100 + 127) / 255; };
    for (int y = 0; y < 7; y++)
        for (int x = 0; x < 2; x++) {
            SCOPED_TRACE(std::string("(") + std::to_string(x) + "," + std::to_string(y) + ")");
            int reg = p.pixels[static_cast<size_t>(y * 2 + x)];
            // A pixel that no sixel painted holds -1, which is no register, so holes in the
            // picture fail here as well as undefined colours.
            ASSERT_TRUE(p.registers.count(reg));
            const std::vector<int>& r = p.registers[reg];
            // LEFT belongs at x = 0 in rows 0-5 and at x = 1 in row 6; the two comparisons agree
            // in exactly these cases.
            const std::vector<uint8_t>& want = (x == 0) == (y < 6) ? LEFT_RGB : RIGHT_RGB;
            EXPECT_EQ(r[0], 2); // RGB, in percent
            for (int ch = 0; ch < 3; ch++)
                EXPECT_EQ(r[1 + ch], percent(want[static_cast<size_t>(ch)])) << "channel " << ch;
        }
}

// The frame has twice as many colours as a sixel picture may use here, so the encoder has to
// choose. The exact palette is not fixed by the test, just its size and that the whole picture is
// covered.
TEST(TerminalSixel, MoreThan256ColoursAreReducedTo256)
{
    if (!term_sixel_ready())
        GTEST_SKIP() << "libsixel cannot be loaded";
    // 32 x 16: 512 different colours, red across, green and blue down.
    std::vector<uint16_t> words;
    // Red alone tells the 32 columns apart and green the 16 rows, so no colour repeats. Green
    // reaches 30 and blue runs from 31 down to 16, all within 5 bits.
    for (unsigned y = 0; y < 16; y++)
        for (unsigned x = 0; x < 32; x++)
            words.push_back(word(x, 2 * y, 31 - y));
    test_frame f(32, 16, words);
    mon_frame m = f.frame();
    std::string out;
    ASSERT_TRUE(term_sixel_encode(term_image_of(&m), &out));
    sixel_picture p;
    ASSERT_TRUE(decode_sixel(out, &p));
    EXPECT_LE(p.registers.size(), 256u);
    // The lower bound catches a reduction that is far too coarse, which the upper bound alone
    // would let pass.
    EXPECT_GT(p.registers.size(), 64u);
    for (size_t i = 0; i < p.pixels.size(); i++)
        ASSERT_TRUE(p.registers.count(p.pixels[i])) << "pixel " << i << " has no colour";
}

// The far end of a pseudo-terminal: what the program writes to its terminal, and replies.
struct fake_terminal {
    // The test owns both ends: it plays the terminal on master, while the code under test reads
    // and writes slave. Holding slave open here also keeps reads on master from failing between
    // two uses.
    int master = -1, slave = -1;
    // All output so far. expect() adds to it and searches it from the start, so a needle that has
    // already arrived is found at once, without waiting.
    std::string seen;
    fake_terminal()
    {
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
            ADD_FAILURE() << "openpty failed";
    }
    ~fake_terminal()
    {
        if (slave >= 0)
            close(slave);
        if (master >= 0)
            close(master);
    }
    // Reads what the program writes until needle has been seen, for at most 5 s.
    bool expect(const std::string& needle)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (seen.find(needle) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            // Waits in slices of 20 ms, so that the deadline is looked at again even when the
            // program writes nothing.
            pollfd p = {master, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            char buf[4096];
            ssize_t k = read(master, buf, sizeof buf);
            if (k <= 0)
                return false;
            seen.append(buf, static_cast<size_t>(k));
        }
        return true;
    }
    // Replies in pieces of at most piece bytes, a few ms apart, so the reader sees them split.
    void reply(const std::string& s, size_t piece = 4096)
    {
        for (size_t at = 0; at < s.size(); at += piece) {
            std::string part = s.substr(at, piece);
            // What is written to master arrives at slave as if typed on the keyboard, which is
            // also how a real terminal's replies reach a program.
            ASSERT_EQ(write(master, part.data(), part.size()), static_cast<ssize_t>(part.size()));
            if (piece < s.size())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
};

// The reply of a terminal that knows the kitty protocol, for image 31, the number the query sends
// as i=31.
const char KITTY_OK[] = "\x1b_Gi=31;OK\x1b\\";

// Each row plays one terminal: its reply, how finely it is cut up, and what the query must make of
// it. Replies must be taken out of the input while typed keys stay, in their order; even the arrow
// key ESC [ A, which begins like a reply, is kept.
TEST(TerminalQuery, RepliesDecideTheProtocolAndKeysAreKept)
{
    const struct {
        const char* name;
        std::string reply;
        size_t piece;
        // Whether the query also asks for the size of the text area. The reply gives height before
        // width, so 4;600;800 must come out as 800 wide and 600 high.
        bool ask_size;
        // The expected findings. Sixel comes from attribute 4 in the DA1 reply, as a whole number
        // between semicolons; da1 says whether that reply came at all.
        bool kitty, sixel, da1;
        int px_w, px_h;
        std::string kept;
        int max_w = 0, max_h = 0; // the largest sixel picture
    } rows[] = {
        {"kitty",                        std::string(KITTY_OK) + "\x1b[?62;22c",           4096, false, true,                                                                       false,                                                 true,                   0,                                   0,                       ""                                                     },
        {"sixel attribute",              "\x1b[?63;1;2;4;6;9;15;22c",                      4096, false, false,                                                                      true,                                                  true,                   0,                                   0,                       ""                                                     },
        {"neither: 14 and 64 are not 4", "\x1b[?64;14;22c",                                4096, false, false,                                                                      false,                                                 true,                   0,                                   0,
         ""                                                                                                                                                                                                                                                                                                                                                                             },
        {"kitty refuses",                "\x1b_Gi=31;ENOTSUPPORTED:no\x1b\\\x1b[?62c",     4096, false, false,                                                                      false,
         true,                                                                                                                                                                                                                                                     0,                                   0,                       ""                                                     },
        {"split across reads",           std::string(KITTY_OK) + "\x1b[?62;4c",            1,    false, true,                                                                       true,                                                  true,                   0,
         0,                                                                                                                                                                                                                                                                                                                      ""                                                     },
        {"text area size",               "\x1b[4;600;800t\x1b[?62c",                       2,    true,  false,                                                                      false,                                                 true,                   800,                                 600,                     ""                                                     },
        {"keys typed meanwhile",         std::string("x") + KITTY_OK + "y\x1b[A\x1b[?62c", 3,    false, true,
         false,                                                                                                                                                                                                                            true,                   0,                                   0,                       "xy\x1b[A"                                             },
        {"largest sixel picture",        "\x1b[?2;0;1000;800S\x1b[?63;4c",                 5,    false, false,                                                                      true,                                                  true,                   0,
         0,                                                                                                                                                                                                                                                                                                                      "",                                                      1000, 800},
        {"largest sixel picture refused",                           "\x1b[?2;3;0S\x1b[?62c",                                                                           4096,                                                 false,     false, false, true,
         0,                                            0,                                                               ""                                                                                                                                                                                                                                                                                                                                                                              },
        {"no reply within the time-out",                            "",                                                                            4096,                                                   false,                           false,                      false,                    false,           0,                    0,""},
        {"a key but no reply",                            "q",                                                                            4096,                                                             false,                                    false,                               false,                   false, 0, 0,                                             "q"                                                                                                                                                                                                                                                                                                                                                                                                                                                                                },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        fake_terminal t;
        // Raw mode comes first, or the terminal line would hold back replies that have no newline
        // and echo them into seen.
        ASSERT_TRUE(tty_raw_begin(t.slave));
        term_answer a;
        auto start = std::chrono::steady_clock::now();
        // term_query blocks until it is answered or times out, so it runs in its own thread while
        // this one acts as the terminal. The answer is read only after join(), so it needs no
        // lock.
        std::thread asker([&] {
            a = term_query(t.slave, {true, r.ask_size, true}, TERM_QUERY_MS);
        });
        bool asked = t.expect("\x1b[c");
        if (asked)
            t.reply(r.reply, r.piece);
        // Joined before any ASSERT can leave the function: destroying a thread that is still
        // joinable ends the whole test program. Raw mode is ended before the checks for a similar
        // reason, as it must not outlast the row.
        asker.join();
        auto took = std::chrono::steady_clock::now() - start;
        tty_raw_end();
        ASSERT_TRUE(asked) << "no DA1 request, got: " << t.seen;
        // The kitty query is a 1 x 1 image that is only checked, before the DA1 request.
        EXPECT_EQ(t.seen.find("\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\"), 0u);
        EXPECT_EQ(t.seen.find("\x1b[14t") != std::string::npos, r.ask_size);
        EXPECT_NE(t.seen.find("\x1b[?2;1;0S"), std::string::npos);
        // The DA1 request is 3 bytes and must be the last thing sent. Terminals answer in order,
        // so its reply tells that the answers to the earlier requests have come or will not come.
        EXPECT_EQ(t.seen.size() - t.seen.rfind("\x1b[c"), 3u);
        EXPECT_EQ(a.kitty, r.kitty);
        EXPECT_EQ(a.sixel, r.sixel);
        EXPECT_EQ(a.da1, r.da1);
        EXPECT_EQ(a.px_w, r.px_w);
        EXPECT_EQ(a.px_h, r.px_h);
        EXPECT_EQ(a.kept, r.kept);
        EXPECT_EQ(a.sixel_max_w, r.max_w);
        EXPECT_EQ(a.sixel_max_h, r.max_h);
        // Without a DA1 reply the query must use its whole time, even when a key has arrived, as a
        // slow terminal could still answer.
        if (!r.da1) {
            EXPECT_GE(took, std::chrono::milliseconds(TERM_QUERY_MS));
        }
    }
}

// qivo run on a fake terminal: the pseudo-terminal is its controlling terminal (/dev/tty),
// standard output goes to a file.
struct fake_run {
    // The parent's end of the pseudo-terminal, closed by the destructor.
    int master = -1;
    // The child still to be reaped, or -1 once finish() has collected it.
    pid_t pid = -1;
    std::string seen;
    fake_run(const std::string& tim, const std::vector<std::string>& env, const std::string& out,
             winsize ws)
    {
        // The child's environment is built from ours without what would steer the choice of
        // protocol, so that the result does not depend on where the tests run. TERM= is matched
        // with its equals sign, so that TERMINFO, for one, is kept.
        std::vector<std::string> vars;
        for (char** e = environ; *e; e++) {
            std::string v = *e;
            if (v.rfind("TMUX", 0) != 0 && v.rfind("TERM=", 0) != 0 && v.rfind("QIVO_", 0) != 0)
                vars.push_back(v);
        }
        vars.push_back("QIVO_DISPLAY=terminal");
        vars.insert(vars.end(), env.begin(), env.end());
        // forkpty makes the new terminal the child's controlling terminal and its standard input,
        // output and error. ws is the size the child gets from TIOCGWINSZ.
        pid = forkpty(&master, nullptr, nullptr, &ws);
        if (pid == 0) {
            int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            // Moves just standard output to the file; input and error stay on the terminal, so
            // seen holds what goes to the terminal and not the report.
            dup2(fd, 1);
            // The arrays point into vars, prog and arg, which stay in place until execve replaces
            // the process. Both lists must end with a null pointer.
            std::vector<char*> envp, argv;
            for (auto& v : vars)
                envp.push_back(v.data());
            envp.push_back(nullptr);
            std::string prog = bin("qivo"), arg = tim;
            argv = {prog.data(), arg.data(), nullptr};
            execve(prog.c_str(), argv.data(), envp.data());
            // Reached only when execve fails. _exit leaves without running the test program's own
            // exit handlers in the child, and finish() then gives 127.
            _exit(127);
        }
        if (pid < 0)
            ADD_FAILURE() << "forkpty failed";
    }
    // A child already running on the pty master.
    fake_run(int pty_master, pid_t child) : master(pty_master), pid(child)
    {
    }
    ~fake_run()
    {
        // The check matters: kill() with -1 would signal all processes we may signal, and a child
        // that was already reaped may have passed its number on. The waitpid after the kill leaves
        // no zombie behind.
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (master >= 0)
            close(master);
    }
    // Reads until needle has been seen since from, for at most 10 s.
    bool expect(const std::string& needle, size_t from = 0)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Starting at from leaves out earlier output, so that a second picture can be told from
        // the first. Tests pass the size of seen, noted before they trigger the next step.
        while (seen.find(needle, from) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            pollfd p = {master, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            char buf[65536];
            ssize_t k = read(master, buf, sizeof buf);
            // On Linux the read fails once the child has closed its end of the terminal; nothing
            // more can come, so there is no point in waiting for the deadline.
            if (k <= 0)
                return false;
            seen.append(buf, static_cast<size_t>(k));
        }
        return true;
    }
    void send(const std::string& s)
    {
        ASSERT_EQ(write(master, s.data(), s.size()), static_cast<ssize_t>(s.size()));
    }
    // The exit status after reading the rest of the output; -1 when it did not end in 10 s.
    int finish()
    {
        // Reading goes on while waiting for the end: a child whose output nobody takes would block
        // on the full terminal buffer and not get to its exit.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            int st = 0;
            pollfd p = {master, POLLIN, 0};
            ssize_t k = 0;
            char buf[65536];
            if (poll(&p, 1, 10) > 0 && (k = read(master, buf, sizeof buf)) > 0)
                seen.append(buf, static_cast<size_t>(k));
            else if (k < 0) // the program closed the terminal: it is ending
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // WNOHANG makes this a look and not a wait, so the output is read between looks. After
            // a time-out pid is kept, and the destructor kills the child.
            if (waitpid(pid, &st, WNOHANG) == pid) {
                pid = -1;
                // What it wrote last may still be in the pty.
                pollfd q = {master, POLLIN, 0};
                while (poll(&q, 1, 50) > 0 && (k = read(master, buf, sizeof buf)) > 0)
                    seen.append(buf, static_cast<size_t>(k));
                // An ending by signal becomes 128 plus its number, as shells report it, so a crash
                // cannot pass for status 0.
                return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            }
        }
        return -1;
    }
};

// The request for the terminal's primary attributes. Seeing it tells a test that the query has
// been sent in full, since it comes last.
const char DA1_QUERY[] = "\x1b[c";
// Attributes 62 and 22, without 4: a terminal that answers but offers no sixel.
const char DA1_PLAIN[] = "\x1b[?62;22c";
// The upper half block U+2580 in UTF-8, the character the blocks encoder draws with; its presence
// shows that this way of drawing was chosen.
const char UPPER_HALF[] = "\xe2\x96\x80";

std::string sample(const char* name)
{
    return std::string(QIVO_SRC) + "/samples/" + name;
}

// Runs the whole program for each kind of answer and looks for the start of the expected picture,
// which holds both the protocol and the scaled size. With pictures limited to 700 x 500, 700 / 320
// and 500 / 200 both give 2, hence 640 x 400.
TEST(TerminalMonitor, AutoDrawsInWhatTheTerminalAnswers)
{
    // 100 x 40 cells of 10 x 20 pixels: kitty fits scale 3 (960 x 600 of 1000 x 800), sixel
    // keeps the last row free (780 high) and fits scale 3 too.
    winsize ws = {40, 100, 1000, 800};
    const struct {
        const char* name;
        std::string reply;
        std::string drawn;
        bool needs_sixel;
    } rows[] = {
        {"kitty",                           std::string(KITTY_OK) + DA1_PLAIN, "\x1b_Ga=T,f=24,s=960,v=600,i=31,q=2,C=1,m=1;",
         false                                                                                                                      },
        {"sixel",                           "\x1b[?63;4c",                     "\x1bP0;1q\"1;1;960;600",                       true },
        {"sixel, pictures up to 700 x 500", "\x1b[?2;0;700;500S\x1b[?63;4c",
         "\x1bP0;1q\"1;1;640;400",                                                                                             true },
        {"neither",                         DA1_PLAIN,                         UPPER_HALF,                                     false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        if (r.needs_sixel && !term_sixel_ready()) {
            std::printf("libsixel cannot be loaded: sixel row left out\n");
            continue;
        }
        temp_dir dir;
        fake_run run(sample("rings8.tim"), {"TERM=xterm-256color"}, dir.file("out"), ws);
        ASSERT_TRUE(run.expect(DA1_QUERY)) << run.seen;
        EXPECT_NE(run.seen.find("\x1b_Gi=31,s=1,v=1,a=q"), std::string::npos);
        // Marks the end of the query, so that the search for the picture does not look at what was
        // sent before the reply.
        size_t asked = run.seen.size();
        run.send(r.reply);
        ASSERT_TRUE(run.expect(r.drawn, asked)) << r.drawn;
        // Taken when the start of the picture has been seen. The rest of it may still be on the
        // way and lands in after, which is why the checks below search there and do not compare
        // the text whole.
        size_t drawn = run.seen.size();
        run.send("k");
        EXPECT_EQ(run.finish(), 0);
        std::string after = run.seen.substr(drawn);
        if (std::string(r.name) == "kitty") {
            EXPECT_NE(after.find(KITTY_DELETE), std::string::npos) << "image not deleted";
        }
        // Text mode 3: the alternate screen left, the screen cleared, the cursor home.
        EXPECT_NE(after.find("\x1b[?1049l"), std::string::npos);
        EXPECT_NE(after.find("\x1b[2J\x1b[H"), std::string::npos);
        // The program's report went to standard output, which is the file and not the terminal.
        EXPECT_NE(read_file(dir.file("out")).size(), 0u);
    }
}

// Half blocks must appear without the test sending any reply. The rows show that TMUX counts even
// when TERM names a kitty, and that asking for auto by name does not bring the query back.
TEST(TerminalMonitor, NoQueryInsideAMultiplexerOrOnTheConsole)
{
    winsize ws = {40, 100, 1000, 800};
    const struct {
        const char* term;
        const char* more; // another variable, or ""
    } rows[] = {
        {"TERM=tmux-256color",  ""                            },
        {"TERM=screen",         ""                            },
        {"TERM=xterm-256color", "TMUX=/tmp/tmux-1/default,1,0"},
        {"TERM=linux",          ""                            },
        {"TERM=xterm-kitty",    "TMUX=/tmp/tmux-1/default,1,0"},
        {"TERM=screen.xterm",   "QIVO_TERMINAL=auto"          },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.term) + " " + r.more);
        std::vector<std::string> env = {r.term};
        if (*r.more)
            env.push_back(r.more);
        temp_dir dir;
        fake_run run(sample("ball4.tim"), env, dir.file("out"), ws);
        ASSERT_TRUE(run.expect(UPPER_HALF));
        run.send("k");
        EXPECT_EQ(run.finish(), 0);
        // The starts of the possible requests and pictures: DA1, kitty, sixel, text area size and
        // largest sixel picture. The message leaves out the escape character, so that a failure
        // does not act on the terminal the tests run in.
        for (const char* esc : {"\x1b[c", "\x1b_G", "\x1bP", "\x1b[14t", "\x1b[?2;1;0S"})
            EXPECT_EQ(run.seen.find(esc), std::string::npos) << "sent " << esc + 1;
    }
}

// The key arrives in front of the DA1 reply, so the query reads it and has to hand it on to the
// wait for a key. No other key is sent, so the run ends with status 0 only if that one was kept.
TEST(TerminalMonitor, AKeyTypedDuringTheQueryEndsTheWait)
{
    winsize ws = {40, 100, 1000, 800};
    temp_dir dir;
    fake_run run(sample("ball4.tim"), {"TERM=xterm"}, dir.file("out"), ws);
    ASSERT_TRUE(run.expect(DA1_QUERY));
    run.send(std::string("x") + DA1_PLAIN);
    EXPECT_EQ(run.finish(), 0) << "the key typed during the query did not end the wait";
    EXPECT_NE(run.seen.find(UPPER_HALF), std::string::npos);
    // Never echoed: the terminal was raw while the replies came.
    EXPECT_EQ(run.seen.find("62;22c"), std::string::npos);
    EXPECT_EQ(run.seen.find('x'), std::string::npos);
}

// Replies that miss the time-out arrive while the program is already waiting for a key. They must
// be recognised as replies and dropped, or the picture would vanish at once.
TEST(TerminalMonitor, ALateReplyIsNoKey)
{
    winsize ws = {40, 100, 1000, 800};
    temp_dir dir;
    fake_run run(sample("ball4.tim"), {"TERM=xterm"}, dir.file("out"), ws);
    ASSERT_TRUE(run.expect(DA1_QUERY));
    // No answer within the time-out: half blocks; then the answers come after all.
    ASSERT_TRUE(run.expect(UPPER_HALF));
    run.send(std::string(KITTY_OK) + DA1_PLAIN + "\x1b[4;800;1000t");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Zero means that the child is still running, 300 ms after the late replies were sent.
    EXPECT_EQ(waitpid(run.pid, nullptr, WNOHANG), 0) << "a late reply ended the wait";
    // A key typed right behind a late answer, read with it, is the key.
    run.send(std::string(KITTY_OK) + "k");
    EXPECT_EQ(run.finish(), 0);
}

// The terminal monitor driven directly in a child whose controlling terminal is a pty: the
// frame memory changes during the wait and the terminal is sent the new frame.
TEST(TerminalMonitor, RedrawsWhenTheFrameChanges)
{
    // Through this pipe the parent tells the child when to change the frame, so that the change
    // comes after the first picture has been seen and not at a guessed moment.
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    int master = -1;
    winsize ws = {40, 100, 0, 0}; // pixel size unknown: scale 1, asked with CSI 14 t
    pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(go[1]);
        // Naming the protocol leaves out the kitty query; the DA1 request still comes, because the
        // pixel size has to be asked for. TMUX is removed so that the test also works inside tmux.
        setenv("QIVO_TERMINAL", "kitty", 1);
        setenv("TERM", "xterm-kitty", 1);
        unsetenv("TMUX");
        // Static, so that the memory outlives this block: the detached thread writes to it, and
        // the frame m points into it.
        static test_frame f(2, 1, {LEFT, RIGHT});
        mon_frame m = f.frame();
        if (!mon_terminal.enter_graphics(&m))
            _exit(100);
        // wait_key keeps this thread busy, so another one changes the picture. It copies into the
        // existing bytes; assigning a new vector could move the memory away from under m.
        std::thread([&] {
            char c;
            if (read(go[0], &c, 1) == 1) {
                std::vector<uint8_t> next = test_frame(2, 1, {RIGHT, LEFT}).bytes;
                std::copy(next.begin(), next.end(), f.bytes.begin());
            }
        }).detach();
        int key = mon_terminal.wait_key(&m);
        mon_terminal.leave_graphics();
        mon_terminal.shutdown();
        // The key becomes the exit status, which lets the parent check that the wait returned the
        // key it sent.
        _exit(key);
    }
    close(go[0]);
    // From here on run owns the terminal and the child and cleans up both, also when an ASSERT
    // leaves early.
    fake_run run(master, pid);
    ASSERT_TRUE(run.expect(DA1_QUERY));
    run.send("\x1b[?62c"); // no size: scale 1
    ASSERT_TRUE(run.expect("\x1b_Ga=T,f=24,s=2,v=1,"));
    // Waits for the end of the first picture, so that the position noted next lies behind it and
    // what is found after it belongs to the second.
    ASSERT_TRUE(run.expect("\x1b\\", run.seen.find("\x1b_Ga=T")));
    size_t first = run.seen.size();
    // Wakes the child's thread, which swaps the two pixels. The redraw has to follow from the
    // changed memory alone, as no key is sent.
    ASSERT_EQ(write(go[1], "g", 1), 1);
    ASSERT_TRUE(run.expect("\x1b_Ga=T,f=24,s=2,v=1,", first)) << "not redrawn";
    ASSERT_TRUE(run.expect("\x1b\\", run.seen.find("\x1b_Ga=T", first)));
    // Starts at the second picture, so c[0] is its first escape. Two pixels are 6 bytes, or 8
    // characters, and fit into it whole.
    std::vector<kitty_chunk> c = kitty_chunks(run.seen.substr(run.seen.find("\x1b_Ga=T", first)));
    ASSERT_FALSE(c.empty());
    std::vector<uint8_t> want = RIGHT_RGB;
    want.insert(want.end(), LEFT_RGB.begin(), LEFT_RGB.end());
    EXPECT_EQ(unbase64(c[0].payload), want);
    run.send("k");
    EXPECT_EQ(run.finish(), 'k');
    // Held open until the child has ended; closing it earlier would end the read in the child's
    // thread without changing the frame.
    close(go[1]);
}

// Each row gives a setting, a window size and the terminal's reply. A reported size of 640 x 400
// and a known one of 700 x 500 both lead to scale 2; with no size at all the picture stays 320 x
// 200.
TEST(TerminalMonitor, SettingPicksTheProtocol)
{
    const struct {
        const char* name;
        std::string setting;
        // Rows, columns, then width and height in pixels; zeros in the last two mean that the
        // system does not know the pixel size.
        winsize ws;
        std::string reply;   // to the query, when one is expected
        std::string message; // said on the terminal
        std::string drawn;
    } rows[] = {
  // Named: no kitty query; the pixel size asked for only when TIOCGWINSZ has none.
        {"kitty, size from CSI 14 t",
         "QIVO_TERMINAL=kitty",                                 {40, 100, 0, 0},
         "\x1b[4;400;640t\x1b[?62c",                                                      "",
         "\x1b_Ga=T,f=24,s=640,v=400,"                                                                                     },
        {"kitty, size unknown",
         "QIVO_TERMINAL=kitty",                                 {40, 100, 0, 0},
         DA1_PLAIN,                                                                       "",
         "\x1b_Ga=T,f=24,s=320,v=200,"                                                                                     },
        {"kitty, size from TIOCGWINSZ",
         "QIVO_TERMINAL=kitty",                                 {40, 100, 700, 500},
         "",                                                                              "",
         "\x1b_Ga=T,f=24,s=640,v=400,"                                                                                     },
        {"blocks",                      "QIVO_TERMINAL=blocks", {40, 100, 1000, 800}, "", "", UPPER_HALF                   },
        {"unknown value",
         "QIVO_TERMINAL=pixels",                                {40, 100, 1000, 800},
         std::string(KITTY_OK) + DA1_PLAIN,
         "QIVO_TERMINAL=pixels is not auto, kitty, sixel or blocks: taken as auto\r\n",       "\x1b_Ga=T,f=24,s=960,v=600,"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        temp_dir dir;
        fake_run run(sample("rings8.tim"), {"TERM=xterm", r.setting}, dir.file("out"), r.ws);
        // An empty reply stands for a row in which no query is expected; the end of the loop
        // checks that none was sent.
        if (!r.reply.empty()) {
            ASSERT_TRUE(run.expect(DA1_QUERY)) << run.seen;
            // The unknown value is taken as auto, so in that row alone the kitty query must be
            // there; a named protocol needs no such question.
            bool named = r.setting != "QIVO_TERMINAL=pixels";
            EXPECT_EQ(run.seen.find("\x1b_Gi=31,s=1,v=1,a=q") == std::string::npos, named);
            run.send(r.reply);
        }
        ASSERT_TRUE(run.expect(r.drawn)) << run.seen.substr(0, 200);
        run.send("k");
        EXPECT_EQ(run.finish(), 0);
        if (!r.message.empty()) {
            // Position 0: the message comes before anything else on the terminal, the query
            // included.
            EXPECT_EQ(run.seen.find(r.message), 0u) << run.seen.substr(0, 200);
        }
        if (r.reply.empty()) {
            EXPECT_EQ(run.seen.find(DA1_QUERY), std::string::npos);
        }
    }
}

} // namespace
