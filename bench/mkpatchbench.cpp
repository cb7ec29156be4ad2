// Makes the patch benchmark's input: mkpatchbench IMAGE MIB COUNT DIR writes a raw image of
// 2352-byte Mode 2 sectors (Form 1 data, every eighth sector Form 2) of about MIB MiB with COUNT
// TIMs in its data, each across a sector boundary, and DIR/STEM_OFFSET.tim for each with some
// pixels changed, as timscan would name them.
#include "tim/cdsector.h"
#include "tim/writer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: mkpatchbench IMAGE MIB COUNT DIR\n");
        return 2;
    }
    const uint64_t sectors = (std::strtoull(argv[2], nullptr, 10) << 20) / CD_RAW_BYTES;
    const unsigned count = static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10));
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

    // The data stream: random bytes with the TIMs spread evenly, each starting 1000 bytes
    // before a sector's end.
    const uint64_t data_sectors = sectors - sectors / 8;
    const uint64_t step = data_sectors / (count + 1);
    std::vector<uint64_t> at;
    for (unsigned i = 1; i <= count; i++)
        at.push_back((i * step + 1) * CD_USER_BYTES - 1000);

    std::string stem = std::filesystem::path(argv[1]).stem().string();
    std::filesystem::create_directories(argv[4]);
    FILE* f = std::fopen(argv[1], "wb");
    if (!f) {
        std::perror(argv[1]);
        return 1;
    }
    std::vector<uint8_t> raw(CD_RAW_BYTES), user(CD_USER_BYTES);
    uint64_t data = 0; // data sectors written
    size_t next = 0;
    for (uint64_t s = 0; s < sectors; s++) {
        bool form2 = s % 8 == 7;
        std::fill(raw.begin(), raw.end(), 0);
        cd_write_header(raw.data(), static_cast<int32_t>(s), 2);
        uint8_t sub[4] = {
            1, 0, uint8_t(form2 ? CD_SUBMODE_AUDIO | CD_SUBMODE_FORM2 : CD_SUBMODE_DATA), 0};
        std::memcpy(raw.data() + CD_SUBHEADER_OFF, sub, 4);
        std::memcpy(raw.data() + CD_SUBHEADER_OFF + 4, sub, 4);
        if (form2) {
            std::memset(raw.data() + CD_FORM1_USER_OFF, 0x5A, CD_FORM2_USER_BYTES);
            cd_sector_mend(raw.data(), CdKind::mode2_form2);
        } else {
            for (uint8_t& b : user)
                b = static_cast<uint8_t>(rng());
            uint64_t lo = data * CD_USER_BYTES, hi = lo + CD_USER_BYTES;
            for (size_t k = next; k < at.size() && at[k] < hi; k++) {
                // This sector holds a part of TIM k.
                uint64_t b = std::max(at[k], lo), e = std::min(at[k] + tim.size(), hi);
                if (b < e)
                    std::memcpy(user.data() + (b - lo), tim.data() + (b - at[k]), e - b);
                if (at[k] == b) {
                    // The TIM's first byte: its file offset names its edited copy.
                    uint64_t off = s * CD_RAW_BYTES + CD_FORM1_USER_OFF + (b - lo);
                    char name[64];
                    std::snprintf(name, sizeof name, "/%s_%08llx.tim", stem.c_str(),
                                  static_cast<unsigned long long>(off));
                    std::vector<uint8_t> edited = tim;
                    for (size_t p = 0; p < 64; p++)
                        edited[edited.size() - 1 - p * 61] ^= 0x55;
                    tim_save(std::string(argv[4]) + name, edited);
                }
                if (at[k] + tim.size() <= hi)
                    next = k + 1;
            }
            std::memcpy(raw.data() + CD_FORM1_USER_OFF, user.data(), CD_USER_BYTES);
            cd_sector_mend(raw.data(), CdKind::mode2_form1);
            data++;
        }
        if (std::fwrite(raw.data(), 1, raw.size(), f) != raw.size()) {
            std::perror(argv[1]);
            return 1;
        }
    }
    return std::fclose(f) == 0 ? 0 : 1;
}
