// Makes the tree's seed corpus, in the harness's layout (sector LBA 16 + k is bytes 512 k on):
// a whole small tree with folders, a SYSTEM.CNF, XA attributes and a file of two extents, and
// the same tree made to loop, point past its volume and nest. Usage: mkcorpus_iso DIR
#include "iso_harness.h"

#include "tim/iso9660.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// lba and size are written as given and never checked against the seed's bytes, which lets a seed
// point anywhere.
struct rec {
    std::string name;
    uint32_t lba, size;
    uint8_t flags = 0;
    uint16_t xa = 0; // XA attributes, 0 for none
};

// ISO 9660's both-endian number: little-endian in the first 4 bytes, big-endian in the next 4. 28
// becomes 1C 00 00 00 00 00 00 1C.
void both32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = uint8_t(v >> (8 * i)), p[7 - i] = uint8_t(v >> (8 * i));
}

// Writes one directory record and returns its length, where the next one starts. The 33 fixed
// bytes and the name are padded to an even length: SUB takes 36, DEEP 38. The XA attributes add 14
// bytes after the padding, so A.TIM;1 takes 40 + 14 = 54. Bytes not set here must already be zero.
size_t put(uint8_t* p, const rec& r)
{
    size_t n = 33 + r.name.size() + (r.name.size() % 2 == 0 ? 1 : 0);
    size_t su = n;
    if (r.xa)
        n += 14;
    p[0] = uint8_t(n);
    both32(p + 2, r.lba);
    both32(p + 10, r.size);
    p[25] = r.flags;
    p[32] = uint8_t(r.name.size());
    std::memcpy(p + 33, r.name.data(), r.name.size());
    if (r.xa) {
        p[su + 4] = uint8_t(r.xa >> 8), p[su + 5] = uint8_t(r.xa);
        p[su + 6] = 'X', p[su + 7] = 'A';
    }
    return n;
}

// Six sectors, LBA 16 to 21, so at() takes only these. Extents from LBA 23 on fall in the zero
// sectors that the harness adds, up to LBA 29.
struct seed {
    std::vector<uint8_t> b = std::vector<uint8_t>(6 * ISO_HARNESS_SECTOR_BYTES, 0);
    uint8_t* at(uint32_t lba)
    {
        return b.data() + (lba - ISO_PVD_LBA) * ISO_HARNESS_SECTOR_BYTES;
    }
    // A directory opens with its own record (name byte 0) and its parent's (name byte 1); the root
    // is its own parent. All the records must fit in 512 bytes, and the zero byte after the last
    // one ends the list.
    void dir(uint32_t lba, uint32_t parent, const std::vector<rec>& recs)
    {
        size_t pos = put(at(lba), {std::string(1, '\0'), lba, 2048, ISO_FLAG_DIRECTORY});
        pos += put(at(lba) + pos, {std::string(1, '\1'), parent, 2048, ISO_FLAG_DIRECTORY});
        for (const rec& r : recs)
            pos += put(at(lba) + pos, r);
    }
};

seed base(uint32_t root_lba = 18)
{
    seed s;
    uint8_t* p = s.at(16);
    p[0] = 1;
    std::memcpy(p + 1, "CD001", 5);
    p[6] = 1;
    std::memcpy(p + 40, "SEED", 4);
    both32(p + 80, 28);
    p[128] = 0, p[129] = 8;
    put(p + 156, {std::string(1, '\0'), root_lba, 2048, ISO_FLAG_DIRECTORY});
    return s;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: mkcorpus_iso DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    int n = 0;
    bool ok = true;
    auto save = [&](const seed& s) {
        char name[32];
        std::snprintf(name, sizeof name, "/seed-%03d.bin", n++);
        FILE* f = std::fopen((dir + name).c_str(), "wb");
        ok = ok && f && std::fwrite(s.b.data(), 1, s.b.size(), f) == s.b.size();
        // fclose comes before ok in the chain, so an opened file is closed even after a failure,
        // and an error on closing counts too.
        ok = f && std::fclose(f) == 0 && ok;
    };
    // Sectors 18, 19 and 20 are written the same way each time; only where SUB and DEEP point
    // changes. The two BIG.BIN;1 records are one file of 2048 + 100 bytes, joined by the
    // multi-extent flag.
    auto tree = [](seed& s, uint32_t sub_lba, uint32_t deep_lba) {
        s.dir(18, 18,
              {
                  {"SYSTEM.CNF;1", 21,   30                                 },
                  {             "BIG.BIN;1",            23, 2048,               ISO_FLAG_MULTI_EXTENT},
                  {             "BIG.BIN;1",            25,  100                                   },
                  { "MOVIE.STR;1",          26,             4096, 0, XA_ATTR_FORM2 | XA_ATTR_INTERLEAVED},
                  {             "SUB",       sub_lba, 2048,                  ISO_FLAG_DIRECTORY}
        });
        s.dir(19, 18,
              {
                  {"A.TIM;1", 24, 500,         0,         XA_ATTR_FORM1},
                  {"DEEP",         deep_lba,      2048, ISO_FLAG_DIRECTORY}
        });
        s.dir(20, 19,
              {
                  {"EMPTY.;1", 0, 0}
        });
        std::memcpy(s.at(21), "BOOT = cdrom:\\SLUS_005.94;1\r\n", 29);
    };
    seed whole = base();
    tree(whole, 19, 20);
    save(whole);
    seed loop = base();
    tree(loop, 19, 18); // DEEP is the root again
    save(loop);
    seed far = base();
    tree(far, 4000000, 20); // SUB past the volume
    save(far);
    // A reader going through in one pass meets sector 19 before the root at 20 has named it as a
    // directory.
    seed behind = base(20); // the root after its child
    behind.dir(20, 20,
               {
                   {"KID", 19, 2048, ISO_FLAG_DIRECTORY}
    });
    behind.dir(19, 20,
               {
                   {"X.BIN;1", 24, 10}
    });
    save(behind);
    save(seed()); // no volume
    return ok ? 0 : 1;
}
