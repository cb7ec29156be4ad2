// The test images' builder.
#include "cdbuild.h"

#include <algorithm>
#include <cstring>
#include <memory>

// Assembles CD sectors and whole images in memory, and a small MPEG stream, as input for the
// reader under test. Single sectors are framed first, then CdBuilder appends them through add and
// fill, giving each the next address from lba_. The stored raw bytes are the one source for both
// image and stream, so a change made through sectors() before the call shows in either. The free
// functions at the end feed an image to a reader in small pieces, join what it returns, and wrap a
// byte stream in a chosen layout.
std::vector<uint8_t> cd_build_sector(CdKind kind, int32_t lba, std::span<const uint8_t> user,
                                     uint8_t submode, uint8_t file, uint8_t channel)
{
    std::vector<uint8_t> raw(CD_RAW_BYTES, 0);
    uint8_t mode = kind == CdKind::mode1 ? 1 : kind == CdKind::mode0 ? 0 : 2;
    cd_write_header(raw.data(), lba, mode);
    if (mode == 2) {
        uint8_t sm = uint8_t((submode & ~CD_SUBMODE_FORM2) |
                             (kind == CdKind::mode2_form2 ? CD_SUBMODE_FORM2 : 0));
        // The subheader is stored twice in a row, at bytes 16 and 20, so both copies must hold the
        // same four bytes.
        uint8_t sh[4] = {file, channel, sm, 0};
        std::memcpy(raw.data() + 16, sh, 4);
        std::memcpy(raw.data() + 20, sh, 4);
    }
    size_t uo = cd_user_offset(kind), un = cd_user_bytes(kind);
    // Input longer than the kind's user area is cut, and a shorter one leaves the zeros from the
    // allocation. The test for empty keeps a possibly null pointer out of memcpy.
    if (!user.empty())
        std::memcpy(raw.data() + uo, user.data(), std::min(un, user.size()));
    if (kind == CdKind::mode2_form2)
        raw[CD_FORM2_EDC_OFF] = 1; // a stored EDC, so mend computes one
    // Must come last: EDC and parity are computed over bytes written above.
    cd_sector_mend(raw.data(), kind);
    return raw;
}

size_t CdBuilder::add(CdKind kind, std::span<const uint8_t> user)
{
    size_t first = sectors_.size(), un = cd_user_bytes(kind);
    // 5000 bytes as Mode 1 become sectors of 2048, 2048 and 904 bytes. Empty input adds none, and
    // the index returned is then the current size().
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
        // Dropping the 12 sync and 4 header bytes leaves 2336 of the 2352.
        if (f == CdFormat::mode2_2336) {
            img.insert(img.end(), r.begin() + 16, r.end());
            continue;
        }
        img.insert(img.end(), r.begin(), r.end());
        // Past the first 12 bytes the values depend on the sector too: byte 12 of sector 2 is 2 *
        // 13 + 12 = 38.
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
        // Takes the full user area, zero padding included, so 5000 bytes added as Mode 1 come back
        // as 6144.
        s.insert(s.end(), b, b + CD_USER_BYTES);
    }
    return s;
}

std::vector<uint8_t> cd_pattern(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    // i * 7 alone repeats every 256 bytes; i >> 8 shifts each block by one, so v[256] is seed + 1
    // where v[0] is seed.
    for (size_t i = 0; i < n; i++)
        v[i] = uint8_t(i * 7 + seed + (i >> 8));
    return v;
}

// The returned function holds img by reference, so the vector must outlive it.
CdReader::ReadFn cd_trickle(const std::vector<uint8_t>& img, size_t step)
{
    // Shared, so copies of the returned function continue from one position instead of each
    // starting over.
    auto pos = std::make_shared<size_t>(0);
    auto turn = std::make_shared<size_t>(0);
    return [&img, step, pos, turn](uint8_t* buf, size_t n) -> int64_t {
        size_t want = step ? step : 1 + (*turn)++ % 7;
        // At the end of the image this is 0, which reports the end of input.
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
    // A short read doesn't end the loop, only a read of 0.
    while (size_t n = r.read(buf.data(), buf.size()))
        out.insert(out.end(), buf.begin(), buf.begin() + long(n));
    return out;
}

namespace {

// Bits written most significant first, for the MPEG stream below.
struct Bits {
    std::vector<uint8_t> out;
    uint64_t acc = 0;
    int n = 0;
    // Writes the low w bits of v and ignores higher ones, so callers can pass a shifted value
    // unmasked. Bits short of a full byte wait in acc and are not yet in out.
    void put(uint64_t v, int w)
    {
        for (int i = w - 1; i >= 0; i--) {
            acc = acc << 1 | ((v >> i) & 1);
            if (++n == 8) {
                out.push_back(uint8_t(acc));
                acc = 0;
                n = 0;
            }
        }
    }
    void bytes(std::initializer_list<uint8_t> b)
    {
        for (uint8_t x : b)
            put(x, 8);
    }
};

} // namespace

std::vector<uint8_t> cd_tiny_mpeg()
{
    Bits es;
    es.bytes({0, 0, 1, 0xB3}); // sequence header: 352 x 240, 29.97 Hz, 1150 kbit/s
    // The fields here and on the next line add up to 64 bits, so the next start code falls on a
    // byte boundary. The bit rate counts units of 400 bit/s: 2875 * 400 = 1150000.
    es.put(352, 12), es.put(240, 12), es.put(12, 4), es.put(4, 4), es.put(2875, 18);
    es.put(1, 1), es.put(20, 10), es.put(0, 3);
    es.bytes({0, 0, 1, 0xB8}); // group of pictures
    es.put(0, 1), es.put(0, 5), es.put(0, 6), es.put(1, 1), es.put(0, 12), es.put(1, 1);
    es.put(0, 6);
    for (unsigned i = 0; i < 12; i++) {
        es.bytes({0, 0, 1, 0x00}); // an I picture and an empty slice
        es.put(i, 10), es.put(1, 3), es.put(0xFFFF, 16), es.put(0, 3);
        es.bytes({0, 0, 1, 0x01, 0x10});
        for (int k = 0; k < 200; k++)
            es.put(0, 8);
    }
    es.bytes({0, 0, 1, 0xB7});
    const std::vector<uint8_t>& video = es.out;

    std::vector<uint8_t> mpg;
    const size_t pack_bytes = 2324;
    size_t pos = 0;
    // The video is 2580 bytes: 2290 fit in the first pack and 290 in the second. The i < 4
    // condition adds two more packs holding only padding.
    for (unsigned i = 0; pos < video.size() || i < 4; i++) {
        Bits p;
        uint64_t scr = i * 3000;
        p.bytes({0, 0, 1, 0xBA});
        // The clock is split into 3, 15 and 15 bits with marker bits between them.
        p.put(2, 4), p.put(scr >> 30, 3), p.put(1, 1), p.put(scr >> 15, 15), p.put(1, 1);
        p.put(scr, 15), p.put(1, 1), p.put(1, 1), p.put(3528, 22), p.put(1, 1);
        if (i == 0) {
            p.bytes({0, 0, 1, 0xBB, 0, 9});
            p.put(1, 1), p.put(3528, 22), p.put(1, 1), p.put(0, 8), p.put(7, 3), p.put(0x1F, 5);
            p.put(0xFF, 8), p.put(0xE0, 8), p.put(3, 2), p.put(1, 1), p.put(46, 13);
        }
        // The 7 bytes are the video packet's start code, length and the 0x0F byte. In pack 0 that
        // leaves 2324 - 27 - 7 = 2290.
        size_t room = pack_bytes - p.out.size() - 7;
        size_t n = std::min(room, video.size() - pos);
        if (n) {
            // The length counts the 0x0F byte as well, hence n + 1.
            p.bytes({0, 0, 1, 0xE0, uint8_t((n + 1) >> 8), uint8_t(n + 1), 0x0F});
            p.out.insert(p.out.end(), video.begin() + long(pos), video.begin() + long(pos + n));
            pos += n;
        }
        if (p.out.size() < pack_bytes) {
            // The 6 bytes are the padding packet's own start code and length; the second pack has
            // 309 bytes used, so pad is 2009.
            size_t pad = pack_bytes - p.out.size() - 6;
            p.bytes({0, 0, 1, 0xBE, uint8_t(pad >> 8), uint8_t(pad)});
            p.out.insert(p.out.end(), pad, 0xFF);
        }
        mpg.insert(mpg.end(), p.out.begin(), p.out.end());
    }
    return mpg;
}

std::vector<uint8_t> cd_build_image(const std::vector<uint8_t>& stream, CdLayout l, CdFormat f)
{
    // Returned at its exact length; going through the builder would round it up to whole sectors.
    if (f == CdFormat::plain)
        return stream;
    CdBuilder b;
    for (size_t i = 0; i * CD_USER_BYTES < stream.size(); i++) {
        size_t n = std::min(CD_USER_BYTES, stream.size() - i * CD_USER_BYTES);
        std::span<const uint8_t> part(stream.data() + i * CD_USER_BYTES, n);
        b.add(l == CdLayout::mode1 ? CdKind::mode1 : CdKind::mode2_form1, part);
        // Five data sectors give F1 F1 F2 F1 F1 F2 F1. The filler is not part of the data a reader
        // should return.
        if (l == CdLayout::form1_form2 && i % 2 == 1)
            b.fill(CdKind::mode2_form2, 1, 0x5A);
    }
    return b.image(f);
}
