// The test images' builder.
#include "cdbuild.h"

#include <cstring>
#include <memory>

std::vector<uint8_t> cd_build_sector(CdKind kind, int32_t lba, std::span<const uint8_t> user,
                                     uint8_t submode, uint8_t file, uint8_t channel)
{
    std::vector<uint8_t> raw(CD_RAW_BYTES, 0);
    uint8_t mode = kind == CdKind::mode1 ? 1 : kind == CdKind::mode0 ? 0 : 2;
    cd_write_header(raw.data(), lba, mode);
    if (mode == 2) {
        uint8_t sm = uint8_t((submode & ~CD_SUBMODE_FORM2) |
                             (kind == CdKind::mode2_form2 ? CD_SUBMODE_FORM2 : 0));
        uint8_t sh[4] = {file, channel, sm, 0};
        std::memcpy(raw.data() + 16, sh, 4);
        std::memcpy(raw.data() + 20, sh, 4);
    }
    size_t uo = cd_user_offset(kind), un = cd_user_bytes(kind);
    if (!user.empty())
        std::memcpy(raw.data() + uo, user.data(), std::min(un, user.size()));
    if (kind == CdKind::mode2_form2)
        raw[CD_FORM2_EDC_OFF] = 1; // a stored EDC, so mend computes one
    cd_sector_mend(raw.data(), kind);
    return raw;
}

size_t CdBuilder::add(CdKind kind, std::span<const uint8_t> user)
{
    size_t first = sectors_.size(), un = cd_user_bytes(kind);
    for (size_t o = 0; o < user.size(); o += un) {
        auto part = user.subspan(o, std::min(un, user.size() - o));
        sectors_.push_back({cd_build_sector(kind, lba_++, part), kind});
    }
    return first;
}

size_t CdBuilder::fill(CdKind kind, size_t n, uint8_t byte)
{
    size_t first = sectors_.size();
    std::vector<uint8_t> user(cd_user_bytes(kind), byte);
    for (size_t i = 0; i < n; i++)
        sectors_.push_back(
            {cd_build_sector(kind, lba_++, user,
                             kind == CdKind::mode2_form2 ? CD_SUBMODE_AUDIO : CD_SUBMODE_DATA),
             kind});
    return first;
}

uint64_t CdBuilder::sector_offset(CdFormat f, size_t i)
{
    return uint64_t(i) * cd_format_stride(f);
}

std::vector<uint8_t> CdBuilder::image(CdFormat f) const
{
    if (f == CdFormat::plain)
        return stream();
    std::vector<uint8_t> img;
    for (size_t i = 0; i < sectors_.size(); i++) {
        const auto& r = sectors_[i].raw;
        if (f == CdFormat::mode2_2336) {
            img.insert(img.end(), r.begin() + 16, r.end());
            continue;
        }
        img.insert(img.end(), r.begin(), r.end());
        if (f == CdFormat::raw2448)
            for (size_t j = 0; j < CD_SUBCHANNEL_BYTES; j++)
                img.push_back(j < 12 ? 0xFF : uint8_t(i * 13 + j));
    }
    return img;
}

std::vector<uint8_t> CdBuilder::stream() const
{
    std::vector<uint8_t> s;
    for (const auto& sec : sectors_) {
        if (sec.kind != CdKind::mode1 && sec.kind != CdKind::mode2_form1)
            continue;
        auto b = sec.raw.begin() + long(cd_user_offset(sec.kind));
        s.insert(s.end(), b, b + CD_USER_BYTES);
    }
    return s;
}

std::vector<uint8_t> cd_pattern(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = uint8_t(i * 7 + seed + (i >> 8));
    return v;
}

CdReader::ReadFn cd_trickle(const std::vector<uint8_t>& img, size_t step)
{
    auto pos = std::make_shared<size_t>(0);
    auto turn = std::make_shared<size_t>(0);
    return [&img, step, pos, turn](uint8_t* buf, size_t n) -> int64_t {
        size_t want = step ? step : 1 + (*turn)++ % 7;
        size_t k = std::min({n, want, img.size() - *pos});
        if (k)
            std::memcpy(buf, img.data() + *pos, k);
        *pos += k;
        return int64_t(k);
    };
}

std::vector<uint8_t> cd_read_all(CdReader& r, size_t chunk)
{
    std::vector<uint8_t> out, buf(chunk);
    while (size_t n = r.read(buf.data(), buf.size()))
        out.insert(out.end(), buf.begin(), buf.begin() + long(n));
    return out;
}
