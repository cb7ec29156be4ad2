// The pieces of the emulator test that are bytes: a set of TIMs (every mode, odd widths, CLUTs
// of several rows, blocks over blocks, none past x 1023) with the blob the console program
// uploads them from, and the 2048-byte PS-X EXE header around the program's raw image.
// Usage: psxfixture tims DIR            writes DIR/t00.tim ... and DIR/blob.bin
//        psxfixture exe RAW PC GP OUT   RAW loaded at 0x80010000; PC and GP in hex
#include "tim/writer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

uint32_t seed = 7;

uint16_t next_word()
{
    seed = seed * 1103515245u + 12345u;
    return static_cast<uint16_t>(seed >> 12);
}

std::vector<uint8_t> words(size_t n)
{
    std::vector<uint16_t> w(n);
    for (uint16_t& v : w)
        v = next_word();
    return tim_pack15(w);
}

tim_image picture(uint32_t mode, uint16_t x, uint16_t y, uint16_t w_units, uint16_t h)
{
    tim_image t;
    t.flags = mode;
    t.pic_dx = x, t.pic_dy = y, t.w_units = w_units, t.h = h;
    t.data = words(size_t{w_units} * h);
    return t;
}

tim_image paletted(uint32_t mode, uint16_t cx, uint16_t cy, uint16_t cw, uint16_t ch, uint16_t x,
                   uint16_t y, uint16_t w_units, uint16_t h)
{
    tim_image t = picture(mode, x, y, w_units, h);
    t.flags |= 8;
    t.clut_dx = cx, t.clut_dy = cy, t.clut_w = cw, t.clut_h = ch;
    for (size_t i = 0; i < size_t{cw} * ch; i++)
        t.clut.push_back(next_word());
    return t;
}

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

bool save(const std::string& path, const std::vector<uint8_t>& b)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return static_cast<bool>(out);
}

int tims(const std::string& dir)
{
    const std::vector<tim_image> set = {
        paletted(0, 0, 480, 16, 3, 640, 0, 13, 20),    // 4-bit, three palettes, odd width
        paletted(1, 0, 490, 256, 1, 320, 100, 33, 17), // 8-bit, w x h odd
        picture(2, 100, 200, 51, 9),                   // 15-bit, w x h odd
        picture(3, 500, 300, 45, 11),                  // 24-bit
        picture(2, 110, 205, 7, 5),                    // over the 15-bit picture
        paletted(0, 16, 480, 16, 1, 640, 10, 4, 4),    // a CLUT beside one, pixels over pixels
        picture(2, 1000, 500, 24, 12),                 // up to the right and bottom edges
    };
    std::vector<uint8_t> blob(4, 0);
    put32(blob, 0, static_cast<uint32_t>(set.size()));
    for (size_t i = 0; i < set.size(); i++) {
        std::vector<uint8_t> t = tim_encode(set[i]);
        std::string name = "/t" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".tim";
        if (!save(dir + name, t))
            return 1;
        size_t at = blob.size();
        blob.resize(at + 4);
        put32(blob, at, static_cast<uint32_t>(t.size()));
        blob.insert(blob.end(), t.begin(), t.end());
        blob.resize((blob.size() + 3) & ~size_t{3});
    }
    return save(dir + "/blob.bin", blob) ? 0 : 1;
}

int exe(const std::string& raw_path, uint32_t pc, uint32_t gp, const std::string& out)
{
    std::ifstream in(raw_path, std::ios::binary);
    std::vector<uint8_t> raw((std::istreambuf_iterator<char>(in)), {});
    if (!in.eof() && !in)
        return 1;
    raw.resize((raw.size() + 2047) & ~size_t{2047});
    std::vector<uint8_t> b(2048, 0);
    std::memcpy(b.data(), "PS-X EXE", 8);
    put32(b, 0x10, pc);
    put32(b, 0x14, gp);
    put32(b, 0x18, 0x80010000);                        // load address
    put32(b, 0x1C, static_cast<uint32_t>(raw.size())); // a multiple of 2048
    put32(b, 0x30, 0x801FFF00);                        // stack base
    put32(b, 0x34, 0);
    const char region[] = "Sony Computer Entertainment Inc. for Europe area";
    std::memcpy(b.data() + 0x4C, region, sizeof region - 1);
    b.insert(b.end(), raw.begin(), raw.end());
    return save(out, b) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "tims")
        return tims(argv[2]);
    if (argc == 6 && std::string(argv[1]) == "exe")
        return exe(argv[2], static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 16)),
                   static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 16)), argv[5]);
    std::fprintf(stderr, "usage: psxfixture tims DIR | exe RAW PC GP OUT\n");
    return 2;
}
