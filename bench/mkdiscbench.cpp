// Makes the disc-naming benchmark's input: mkdiscbench FILE MIB COUNT writes a raw image of
// 2352-byte Mode 2 Form 1 sectors, MIB MiB, holding an ISO 9660 tree of 20 folders of 40 files
// each over random bytes with COUNT TIMs spread through the files.
#include "tim/cdsector.h"
#include "tim/writer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Writes a synthetic disc image sector by sector, with the ISO 9660 tree built first in memory
// because its records need the file positions worked out beforehand. The volume descriptor points
// to the root, the root to the folders, and each folder to equal, consecutive runs of sectors.
// Sectors past the tree get random bytes overlaid with copies of one TIM, and each is then wrapped
// as a raw sector. The generator's seed is fixed, so equal arguments give an equal image.
constexpr uint32_t SECTOR = 2048;
constexpr unsigned FOLDERS = 20, FILES = 40;

// Stores v little-endian and then big-endian in eight bytes, as ISO 9660 wants: 18 becomes 12 00
// 00 00 00 00 00 12 in hex.
void both32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = uint8_t(v >> (8 * i)), p[7 - i] = uint8_t(v >> (8 * i));
}

// Writes one directory record and returns its length, which callers add to find the next one. A
// pad byte after an even-length name keeps the length even: a 9-character name gives 42, a
// 10-character one 44.
size_t record(uint8_t* p, const std::string& name, uint32_t lba, uint32_t size, bool dir)
{
    size_t n = 33 + name.size() + (name.size() % 2 == 0 ? 1 : 0);
    std::memset(p, 0, n);
    p[0] = uint8_t(n);
    both32(p + 2, lba);
    both32(p + 10, size);
    p[25] = dir ? 2 : 0;
    p[32] = uint8_t(name.size());
    std::memcpy(p + 33, name.data(), name.size());
    return n;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: mkdiscbench FILE MIB COUNT\n");
        return 2;
    }
    const uint64_t sectors = (std::strtoull(argv[2], nullptr, 10) << 20) / CD_RAW_BYTES;
    const unsigned count = static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10));
    // LBA 16 the volume, 17 the set's end, 18 the root, then one sector per folder, then files.
    const uint32_t first_file = 19 + FOLDERS;
    const uint64_t file_sectors = (sectors - first_file) / (FOLDERS * FILES);
    // At least 839 sectors are needed, one for each of the 800 files after the 39 of the tree.
    // This also stops the run when the subtraction above has wrapped, before its result is used.
    if (sectors < first_file + FOLDERS * FILES) {
        std::fprintf(stderr, "mkdiscbench: too small\n");
        return 2;
    }
    // Holds only the tree, so at() is valid just for LBAs below first_file.
    std::vector<uint8_t> user(size_t(first_file) * SECTOR, 0);
    auto at = [&](uint32_t lba) { return user.data() + size_t(lba) * SECTOR; };
    uint8_t* pvd = at(16);
    pvd[0] = 1;
    std::memcpy(pvd + 1, "CD001", 5);
    pvd[6] = 1;
    std::memset(pvd + 8, ' ', 64);
    std::memcpy(pvd + 40, "BENCH", 5);
    both32(pvd + 80, uint32_t(sectors));
    // The logical block size, little-endian: 8 * 256 = 2048.
    pvd[128] = 0, pvd[129] = 8;
    record(pvd + 156, std::string(1, '\0'), 18, SECTOR, true);
    at(17)[0] = 255;
    std::memcpy(at(17) + 1, "CD001", 5);
    // A one-byte name of 0 stands for the folder itself and 1 for its parent; the root is its own
    // parent. The explicit length is needed to keep the zero byte in the string.
    size_t pos = record(at(18), std::string(1, '\0'), 18, SECTOR, true);
    pos += record(at(18) + pos, std::string(1, '\1'), 18, SECTOR, true);
    for (unsigned d = 0; d < FOLDERS; d++) {
        char name[16];
        std::snprintf(name, sizeof name, "DIR%02u", d);
        pos += record(at(18) + pos, name, 19 + d, SECTOR, true);
        size_t q = record(at(19 + d), std::string(1, '\0'), 19 + d, SECTOR, true);
        q += record(at(19 + d) + q, std::string(1, '\1'), 18, SECTOR, true);
        // The folder must fit its single sector: 2 * 34 + 40 * 42 = 1748 of 2048 bytes.
        for (unsigned f = 0; f < FILES; f++) {
            std::snprintf(name, sizeof name, "F%02u.BIN;1", f);
            uint32_t lba = uint32_t(first_file + (d * FILES + f) * file_sectors);
            q += record(at(19 + d) + q, name, lba, uint32_t(file_sectors * SECTOR), false);
        }
    }

    std::mt19937_64 rng(700);
    tim_image t;
    t.flags = 8 | 1;
    t.clut_dy = 480, t.clut_w = 256, t.clut_h = 1;
    for (unsigned e = 0; e < 256; e++)
        t.clut.push_back(tim_entry(e, e * 3, e * 7));
    t.pic_dx = 320, t.w_units = 64, t.h = 64;
    for (unsigned b = 0; b < 2u * t.w_units * t.h; b++)
        t.data.push_back(static_cast<uint8_t>(rng()));
    const std::vector<uint8_t> tim = tim_encode(t);
    // A COUNT of 0 would divide by zero, so the step is then the whole stream.
    const uint64_t stream = sectors * SECTOR, step = count ? stream / count : stream;

    FILE* out = std::fopen(argv[1], "wb");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    std::vector<uint8_t> raw(CD_RAW_BYTES), data(SECTOR);
    for (uint64_t s = 0; s < sectors; s++) {
        if (s < first_file) {
            std::memcpy(data.data(), at(uint32_t(s)), SECTOR);
        } else {
            for (uint32_t i = 0; i < SECTOR; i += 8) {
                uint64_t r = rng();
                std::memcpy(data.data() + i, &r, 8);
            }
            // The TIMs at evenly spread stream offsets (past the tree), each moved by an odd
            // amount.
            for (uint64_t k = 0; k < count; k++) {
                uint64_t o = first_file * uint64_t{SECTOR} + k * step + 2 * k + 1;
                uint64_t lo = s * SECTOR, hi = lo + SECTOR;
                // A TIM that would run past the stream's end is left out whole, so the image can
                // hold fewer than COUNT.
                if (o + tim.size() <= lo || o >= hi || o + tim.size() > stream)
                    continue;
                for (uint64_t b = std::max(o, lo); b < std::min(o + tim.size(), hi); b++)
                    data[size_t(b - lo)] = tim[size_t(b - o)];
            }
        }
        std::memset(raw.data(), 0, raw.size());
        cd_write_header(raw.data(), int32_t(s), 2);
        // The four-byte subheader is stored twice, so the submode goes into both copies.
        raw[CD_SUBHEADER_OFF + 2] = raw[CD_SUBHEADER_OFF + 6] = CD_SUBMODE_DATA;
        std::memcpy(raw.data() + CD_FORM1_USER_OFF, data.data(), SECTOR);
        cd_sector_mend(raw.data(), CdKind::mode2_form1);
        if (std::fwrite(raw.data(), 1, raw.size(), out) != raw.size()) {
            std::perror(argv[1]);
            return 1;
        }
    }
    // Buffered bytes may only reach the disk at the close, so its failure counts as a failed run.
    return std::fclose(out) == 0 ? 0 : 1;
}
