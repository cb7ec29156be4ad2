// Makes the scanner's seed corpus: random bytes, TIMs and pieces of TIMs at odd offsets in
// junk, the oddities of real tools, and raw 2352-byte sectors (Mode 1, Mode 2 Form 1 and
// Form 2) holding them, whole and cut. Inputs stay under 4 KiB, the fuzz run's limit.
// Usage: mkcorpus_scan DIR
#include "tim/writer.h"

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

namespace {

std::mt19937 rng(10);

std::vector<uint8_t> junk(size_t n)
{
    std::vector<uint8_t> out(n);
    for (uint8_t& b : out)
        b = static_cast<uint8_t>(rng());
    return out;
}

std::vector<uint8_t> tim(uint32_t flags, uint16_t w_units, uint16_t h)
{
    tim_image t;
    t.flags = flags;
    if (flags & 8) {
        t.clut_w = (flags & 7) == 1 ? 256 : 16, t.clut_h = 1;
        for (unsigned i = 0; i < t.clut_w; i++)
            t.clut.push_back(tim_entry(i, i * 3, i * 5));
    }
    t.pic_dx = 320, t.w_units = w_units, t.h = h;
    t.data = junk(2u * w_units * h);
    return tim_encode(t);
}

// One raw sector: sync, address, mode, subheader for Mode 2; user data from `user`.
std::vector<uint8_t> sector(unsigned lba, int kind, const std::vector<uint8_t>& user)
{
    std::vector<uint8_t> s(2352, 0);
    std::memset(s.data() + 1, 0xFF, 10);
    unsigned f = lba + 150;
    auto bcd = [](unsigned v) { return static_cast<uint8_t>((v / 10) << 4 | v % 10); };
    s[12] = bcd(f / 4500), s[13] = bcd(f / 75 % 60), s[14] = bcd(f % 75);
    s[15] = kind == 0 ? 1 : 2;
    size_t at = kind == 0 ? 16 : 24;
    if (kind != 0)
        s[18] = s[22] = kind == 2 ? 0x24 : 0x08;
    std::memcpy(s.data() + at, user.data(),
                std::min(user.size(), size_t{kind == 2 ? 2324u : 2048u}));
    return s;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: mkcorpus_scan DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    int n = 0;
    auto save = [&](const std::vector<uint8_t>& bytes) {
        char name[32];
        std::snprintf(name, sizeof name, "/seed-%03d.bin", n++);
        return tim_save(dir + name, bytes);
    };
    std::vector<std::vector<uint8_t>> tims = {tim(8 | 0, 3, 5), tim(8 | 1, 2, 2), tim(2, 5, 3),
                                              tim(3, 6, 2), tim(0x0028F609, 2, 2)};
    // Oddities: pixel length off beside a CLUT, a 0 x 0 picture with a CLUT.
    std::vector<uint8_t> odd = tim(8 | 0, 2, 2);
    odd[8 + 44] = 28;
    tims.push_back(odd);
    tims.push_back(tim(8 | 0, 0, 0));

    bool ok = save(junk(4000));
    for (const auto& t : tims) {
        std::vector<uint8_t> file = junk(rng() % 300);
        file.insert(file.end(), t.begin(), t.end());
        std::vector<uint8_t> tail = junk(rng() % 300);
        file.insert(file.end(), tail.begin(), tail.end());
        ok = ok && save(file);
        // Cut inside the header, the CLUT and the pixels.
        for (size_t cut : {size_t{7}, size_t{19}, t.size() / 2, t.size() - 1})
            ok = ok && save(std::vector<uint8_t>(t.begin(), t.begin() + static_cast<long>(cut)));
    }
    // Raw sectors: a TIM across the end of a Form 1 sector, a Form 2 one, then cut or unsynced.
    for (int kind : {0, 1, 2}) {
        std::vector<uint8_t> user = junk(2324);
        std::copy(tims[1].begin(), tims[1].end(), user.end() - 600);
        std::vector<uint8_t> file = sector(0, kind, user);
        std::vector<uint8_t> rest = junk(1200);
        std::copy(tims[2].begin(), tims[2].end(), rest.begin() + 100);
        file.insert(file.end(), rest.begin(), rest.end());
        ok = ok && save(file);
        file.resize(2352 - 100);
        ok = ok && save(file);
    }
    // 2448-byte sectors (raw and 96 bytes of subchannel): one whole with a TIM in it, the next
    // cut inside its user data.
    {
        std::vector<uint8_t> user = junk(2324);
        std::copy(tims[1].begin(), tims[1].end(), user.begin() + 1000);
        std::vector<uint8_t> file = sector(0, 1, user);
        std::vector<uint8_t> sub = junk(96);
        file.insert(file.end(), sub.begin(), sub.end());
        std::vector<uint8_t> next = sector(1, 1, junk(2324));
        file.insert(file.end(), next.begin(), next.begin() + 1500);
        ok = ok && save(file);
    }
    return ok ? 0 : 1;
}
