// TIM writer: little-endian words, block lengths filled in unless the caller set them.
#include "writer.h"

#include <cstdio>

// Numbers wider than a byte reach the output through here, low byte first whatever the host's byte
// order; bits of v above the low 16 are dropped.
static void put16(std::vector<uint8_t>& out, unsigned v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

static void put32(std::vector<uint8_t>& out, uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

std::vector<uint8_t> tim_encode(const tim_image& t)
{
    std::vector<uint8_t> out;
    out.push_back(t.id);
    out.push_back(t.version);
    put16(out, t.id_high);
    put32(out, t.flags);
    if (t.flags & TIM_FLAG_CLUT) {
        // A length set by the caller is written as it is, even if it disagrees with the entries.
        // The default for 16 entries is 12 + 32 = 44 and leaves clut_pad out.
        put32(out, t.clut_len_bytes.value_or(
                       static_cast<uint32_t>(TIM_BLOCK_HEADER_BYTES + 2 * t.clut.size())));
        put16(out, t.clut_dx);
        put16(out, t.clut_dy);
        put16(out, t.clut_w);
        put16(out, t.clut_h);
        for (uint16_t e : t.clut)
            put16(out, e);
        out.insert(out.end(), t.clut_pad.begin(), t.clut_pad.end());
    }
    put32(out,
          t.pic_len_bytes.value_or(static_cast<uint32_t>(TIM_BLOCK_HEADER_BYTES + t.data.size())));
    put16(out, t.pic_dx);
    put16(out, t.pic_dy);
    put16(out, t.w_units);
    put16(out, t.h);
    out.insert(out.end(), t.data.begin(), t.data.end());
    out.insert(out.end(), t.trailing.begin(), t.trailing.end());
    return out;
}

bool tim_save(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Closing comes first so that the file is closed even after a short write, and a failure to
    // flush buffered bytes also returns false.
    return std::fclose(f) == 0 && ok;
}

std::vector<uint8_t> tim_pack4(const std::vector<uint8_t>& indexes)
{
    std::vector<uint8_t> out((indexes.size() + 1) / 2);
    // An odd count leaves the last high nibble 0: 5 indexes make 3 bytes. The pair 3, 10 packs to
    // 0xA3.
    for (size_t i = 0; i < indexes.size(); i += 2)
        out[i / 2] = tim_byte4(indexes[i], i + 1 < indexes.size() ? indexes[i + 1] : 0);
    return out;
}

std::vector<uint8_t> tim_pack15(const std::vector<uint16_t>& words)
{
    std::vector<uint8_t> out;
    out.reserve(2 * words.size());
    for (uint16_t w : words)
        put16(out, w);
    return out;
}
