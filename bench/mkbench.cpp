// Makes the benchmarks' inputs: mkbench DIR writes bench8.tim, a 1024 x 512 8-bit picture, and
// bench8.raw, the same 524,288 pixel bytes alone (the export), and view15.tim and view24.tim,
// 1024 x 512 pictures of 15 and 24 bits, larger than the screen both ways so the viewer cuts them.
// mkbench DIR batch writes instead DIR/tNNNN.tim, 1,000 small textures of the four pixel modes, as
// a game's folder holds them; mkbench DIR sizes writes DIR/WxH_B.tim, one picture of each pixel
// mode B (4, 8, 15, 24) at each of the single-picture sizes, 64 x 64 to 1024 x 512.
#include "tim/writer.h"

#include <cstdio>
#include <string>

// Builds synthetic TIM pictures in memory and saves them, so that repeated runs give the
// benchmarks the same input. Each builder fills a tim_image with flags, a CLUT for the 4-bit and
// 8-bit modes, pixel data and a width in 16-bit words; main chooses the builders by its second
// argument, encodes each result and stops at the first failed write. The noise comes from a linear
// congruential generator with a constant seed or one computed from the arguments, and its high
// bits are taken because the low ones repeat after short periods.
static const unsigned W = 1024, H = 512;

static tim_image bench8()
{
    tim_image t;
    // Bit 3 marks a CLUT and the low bits hold the pixel mode, 1 for 8-bit.
    t.flags = 8 | 1;
    t.clut_dy = 480, t.clut_w = 256, t.clut_h = 1;
    for (unsigned i = 0; i < 256; i++)
        t.clut.push_back(tim_entry(i & 31, (i * 7) & 31, (i >> 3) & 31));
    // Noise with some runs: neither trivially compressible nor pure entropy.
    uint32_t seed = 2024;
    for (unsigned y = 0; y < H; y++)
        for (unsigned x = 0; x < W; x++) {
            seed = seed * 1103515245 + 12345;
            // The seed's top three bits add 0 to 7. The sum wraps at a byte: the last corner gives
            // (127 + 63) * 3 = 570 before noise, stored as 58.
            t.data.push_back(static_cast<uint8_t>((x / 8 + y / 8) * 3 + (seed >> 29)));
        }
    // The width counts 16-bit words, and one word holds two 8-bit pixels, so 1024 pixels make 512
    // units.
    t.pic_dx = 320, t.w_units = W / 2, t.h = H;
    return t;
}

static tim_image view15()
{
    tim_image t;
    t.flags = 2;
    std::vector<uint16_t> words;
    uint32_t seed = 2024;
    for (unsigned y = 0; y < H; y++)
        for (unsigned x = 0; x < W; x++) {
            seed = seed * 1103515245 + 12345;
            // Dividing by 33 and 17 keeps red and green within five bits: 1023 / 33 = 31 and 511 /
            // 17 = 30.
            words.push_back(tim_entry(x / 33, y / 17, (x + y) / 8 + (seed >> 30)));
        }
    t.w_units = W, t.h = H;
    t.data = tim_pack15(words);
    return t;
}

// Texture n of the batch: 64 x 64 4-bit or 8-bit, 32 x 32 15-bit or 24-bit, by turns.
static tim_image small(unsigned n)
{
    tim_image t;
    t.flags = n % 4;
    // Each n has a seed of its own, so the textures differ from one another yet come out the same
    // on each run.
    uint32_t seed = n * 7919 + 1;
    auto next = [&seed] {
        seed = seed * 1103515245 + 12345;
        return seed >> 16;
    };
    unsigned side = t.flags < 2 ? 64 : 32;
    if (t.flags < 2) {
        t.flags |= 8;
        // The CLUT bit is already set here, so 4-bit reads as 8 and 8-bit as 9; a test against 0
        // would never match.
        unsigned entries = t.flags == 8 ? 16 : 256;
        t.clut_dy = 480, t.clut_w = static_cast<uint16_t>(entries), t.clut_h = 1;
        for (unsigned i = 0; i < entries; i++)
            t.clut.push_back(tim_entry(i & 31, next() & 31, (i >> 3) & 31, i % 5 == 1));
    }
    std::vector<uint8_t> px;
    for (unsigned y = 0; y < side; y++)
        for (unsigned x = 0; x < side; x++)
            px.push_back(static_cast<uint8_t>((x / 4 + y / 4) * 5 + (next() & 3)));
    // The mask drops the CLUT bit, leaving the pixel mode 0 to 3.
    switch (t.flags & 7) {
    case 0: t.w_units = static_cast<uint16_t>(side / 4), t.data = tim_pack4(px); break;
    case 1: t.w_units = static_cast<uint16_t>(side / 2), t.data = px; break;
    case 2: {
        std::vector<uint16_t> words;
        for (uint8_t v : px)
            words.push_back(tim_entry(v & 31, v >> 3, 31 - (v & 31), v % 9 == 0));
        t.w_units = static_cast<uint16_t>(side), t.data = tim_pack15(words);
        break;
    }
    default:
        for (uint8_t v : px)
            t.data.insert(t.data.end(),
                          {v, static_cast<uint8_t>(255 - v), static_cast<uint8_t>(v * 3)});
        // Three bytes a pixel is one and a half words: 32 pixels take 48 units, or 96 bytes a row.
        t.w_units = static_cast<uint16_t>(side * 3 / 2);
        break;
    }
    // Sixteen columns, 64 words apart, are used in turn. The widest texture is 48 words, so the
    // last column, at 960, ends at 1008, inside the 1024 words of a VRAM row.
    t.pic_dx = static_cast<uint16_t>(n % 16 * 64), t.h = static_cast<uint16_t>(side);
    return t;
}

static tim_image view24()
{
    tim_image t;
    t.flags = 3;
    uint32_t seed = 2024;
    for (unsigned y = 0; y < H; y++)
        for (unsigned x = 0; x < W; x++) {
            seed = seed * 1103515245 + 12345;
            t.data.push_back(static_cast<uint8_t>(x / 4));
            t.data.push_back(static_cast<uint8_t>(y / 2));
            // Red and green each reach exactly 255 at the far edge. Blue reaches 1534 / 6 = 255
            // before noise, so there the noise can wrap it to a small value.
            t.data.push_back(static_cast<uint8_t>((x + y) / 6 + (seed >> 29)));
        }
    t.w_units = W * 3 / 2, t.h = H;
    return t;
}

// A picture of pixel mode `mode` and w x h pixels: smooth ramps with noise, a texture's worth of
// detail, neither trivially compressible nor pure entropy.
static tim_image sized(unsigned mode, unsigned w, unsigned h)
{
    tim_image t;
    t.flags = mode;
    // The seed mixes size and mode, so a given picture has the same bytes whichever others are
    // made before it.
    uint32_t seed = w * 31 + h * 7 + mode;
    auto next = [&seed] {
        seed = seed * 1103515245 + 12345;
        return seed >> 16;
    };
    if (mode < 2) {
        t.flags |= 8;
        unsigned entries = mode == 0 ? 16 : 256;
        t.clut_dy = 480, t.clut_w = static_cast<uint16_t>(entries), t.clut_h = 1;
        for (unsigned i = 0; i < entries; i++)
            t.clut.push_back(tim_entry(i & 31, (i * 7) & 31, (i >> 3) & 31, i == 1));
    }
    std::vector<uint8_t> px;
    std::vector<uint16_t> words;
    for (unsigned y = 0; y < h; y++)
        for (unsigned x = 0; x < w; x++) {
            // The ramp runs from 0 to 63 + 31 = 94 at every size, since both terms are scaled by
            // the picture's own width and height.
            unsigned ramp = x * 64 / w + y * 32 / h, noise = next() & 3;
            switch (mode) {
            // Ramp and noise can reach 15 + 3 = 18, which the mask wraps to 2 so that the index
            // stays within the 16 entries.
            case 0: px.push_back(static_cast<uint8_t>((ramp / 6 + noise) & 15)); break;
            case 1: px.push_back(static_cast<uint8_t>(ramp * 2 + noise)); break;
            case 2: words.push_back(tim_entry(x * 32 / w, y * 32 / h, (ramp + noise) / 3)); break;
            default:
                px.insert(px.end(),
                          {static_cast<uint8_t>(x * 256 / w), static_cast<uint8_t>(y * 256 / h),
                           static_cast<uint8_t>(ramp * 2 + noise * 3)});
                break;
            }
        }
    switch (mode) {
    // Four 4-bit pixels share a word, so w must be a multiple of 4, as all widths in main's table
    // are.
    case 0: t.w_units = static_cast<uint16_t>(w / 4), t.data = tim_pack4(px); break;
    case 1: t.w_units = static_cast<uint16_t>(w / 2), t.data = px; break;
    case 2: t.w_units = static_cast<uint16_t>(w), t.data = tim_pack15(words); break;
    default: t.w_units = static_cast<uint16_t>(w * 3 / 2), t.data = px; break;
    }
    t.h = static_cast<uint16_t>(h);
    return t;
}

int main(int argc, char** argv)
{
    // With no second argument this stays empty and selects the four large files; any other unknown
    // word is refused with the usage text and exit code 2.
    std::string what = argc == 3 ? argv[2] : "";
    if (argc != 2 && !(argc == 3 && (what == "batch" || what == "sizes"))) {
        std::fprintf(stderr, "usage: mkbench DIR [batch|sizes]\n");
        return 2;
    }
    std::string dir = argv[1];
    if (what == "sizes") {
        static const unsigned sizes[][2] = {
            {64,   64 },
            {256,  256},
            {640,  480},
            {1024, 512}
        };
        // Indexed by pixel mode, so mode 3 at 640 x 480 is named 640x480_24.tim.
        static const unsigned bits[] = {4, 8, 15, 24};
        for (const auto& s : sizes)
            for (unsigned mode = 0; mode < 4; mode++) {
                std::string name = dir + "/" + std::to_string(s[0]) + "x" + std::to_string(s[1]) +
                                   "_" + std::to_string(bits[mode]) + ".tim";
                if (!tim_save(name, tim_encode(sized(mode, s[0], s[1])))) {
                    std::fprintf(stderr, "mkbench: cannot write to %s\n", dir.c_str());
                    return 1;
                }
            }
        return 0;
    }
    if (what == "batch") {
        for (unsigned n = 0; n < 1000; n++) {
            // The slash is part of the name: "/t0999.tim" takes 11 bytes with its terminator.
            char name[16];
            std::snprintf(name, sizeof name, "/t%04u.tim", n);
            if (!tim_save(dir + name, tim_encode(small(n)))) {
                std::fprintf(stderr, "mkbench: cannot write to %s\n", dir.c_str());
                return 1;
            }
        }
        return 0;
    }
    // Kept in a variable because its pixel bytes are also saved alone as bench8.raw, which must
    // match the picture in bench8.tim.
    tim_image t8 = bench8();
    if (!tim_save(dir + "/bench8.tim", tim_encode(t8)) || !tim_save(dir + "/bench8.raw", t8.data) ||
        !tim_save(dir + "/view15.tim", tim_encode(view15())) ||
        !tim_save(dir + "/view24.tim", tim_encode(view24()))) {
        std::fprintf(stderr, "mkbench: cannot write to %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
