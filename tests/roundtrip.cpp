// See roundtrip.h.
#include "roundtrip.h"

#include "helpers.h"

#include "tim/record.h"
#include "tim/textchunk.h"

#include <algorithm>

namespace {

// Works out from a TIM's bytes what a loop through PNG must return, and runs that loop with the
// built programs. roundtrip_normalised rebuilds the file block by block, copying what is kept and
// recomputing the flag word and block lengths; roundtrip_expected only cuts the trailing bytes.
// Both give nullopt when the blocks are not whole, and roundtrip_run gives it when a program
// fails. The byte readers check no bounds, so their callers test sizes first.
uint32_t le16(const std::vector<uint8_t>& b, uint64_t at)
{
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8;
}

uint32_t le32(const std::vector<uint8_t>& b, uint64_t at)
{
    return le16(b, at) | le16(b, at + 2) << 16;
}

// Low byte first, upper half of v dropped: 524 (0x20C) becomes 0C 02 00 00.
void put32(std::vector<uint8_t>& out, uint64_t v)
{
    for (int i = 0; i < 4; i++)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Clears bit 15, except that a word with no colour bits becomes 0x8000: 0xFFFF gives 0x7FFF,
// 0x0000 gives 0x8000.
uint16_t opaque_word(uint32_t w)
{
    return static_cast<uint16_t>((w & 0x7FFF) ? (w & 0x7FFF) : 0x8000);
}

} // namespace

std::optional<std::vector<uint8_t>> roundtrip_normalised(const std::vector<uint8_t>& tim,
                                                         loop_alpha alpha)
{
    const uint64_t size = tim.size();
    if (size < 8 || tim[0] != 0x10)
        return std::nullopt;
    const uint32_t flag = le32(tim, 4), mode = flag & 7;
    if (mode > 3)
        return std::nullopt;
    std::vector<uint8_t> out(tim.begin(), tim.begin() + 4);
    // Keeps the mode and the bit that announces a CLUT block.
    put32(out, flag & 15);
    uint64_t pos = 8;
    if (flag & 8) {
        if (pos + 12 > size)
            return std::nullopt;
        // 64-bit on purpose: 65535 x 65535 entries of two bytes would overflow 32 bits.
        const uint64_t len = le32(tim, pos),
                       entries = uint64_t{le16(tim, pos + 8)} * le16(tim, pos + 10);
        // A length larger than the entries need is accepted; the normal form then writes the exact
        // one.
        if (len < 12 + 2 * entries || pos + 12 + 2 * entries > size)
            return std::nullopt;
        put32(out, 12 + 2 * entries);
        // From pos + 4, as the old length field has just been replaced.
        out.insert(out.end(), tim.begin() + static_cast<long>(pos + 4),
                   tim.begin() + static_cast<long>(pos + 12 + 2 * entries));
        // Only entries that a 4-bit or 8-bit index can reach are changed; further ones stay as
        // they are.
        const uint64_t shown = mode == 0 ? 16 : 256;
        if (alpha == loop_alpha::opaque && mode <= 1)
            for (uint64_t i = 0; i < entries && i < shown; i++) {
                // The entries were appended last, so they are counted back from the end of out.
                uint64_t at = out.size() - 2 * entries + 2 * i;
                uint16_t w = opaque_word(le16(out, at));
                out[at] = static_cast<uint8_t>(w), out[at + 1] = static_cast<uint8_t>(w >> 8);
            }
        // Steps by the length the file declares, not the shortened one, since that is where its
        // pixel block starts.
        pos += len;
    }
    if (pos + 12 > size)
        return std::nullopt;
    // The width counts 16-bit units, whatever the mode. The size comes from width and height; the
    // block's own length field is not consulted.
    const uint64_t w_units = le16(tim, pos + 8), h = le16(tim, pos + 10);
    const uint64_t bytes = 2 * w_units * h;
    if (pos + 12 + bytes > size)
        return std::nullopt;
    put32(out, 12 + bytes);
    // Taken before the insert: the 8 bytes of position and size come first, then the pixels.
    const size_t data = out.size() + 8;
    out.insert(out.end(), tim.begin() + static_cast<long>(pos + 4),
               tim.begin() + static_cast<long>(pos + 12 + bytes));
    if (mode == 3) {
        // Whole 3-byte pixels only: 5 units are 10 bytes, 9 of them used, so byte 9 of each row is
        // zeroed.
        const uint64_t used = 2 * w_units / 3 * 3;
        for (uint64_t y = 0; y < h; y++)
            for (uint64_t x = used; x < 2 * w_units; x++)
                out[data + y * 2 * w_units + x] = 0;
    }
    // In this mode the pixels are colour words themselves, so every one is changed, not just CLUT
    // entries.
    if (mode == 2 && alpha == loop_alpha::opaque)
        for (uint64_t i = 0; i < bytes; i += 2) {
            uint16_t w = opaque_word(le16(out, data + i));
            out[data + i] = static_cast<uint8_t>(w),
                       out[data + i + 1] = static_cast<uint8_t>(w >> 8);
        }
    return out;
}

std::optional<std::vector<uint8_t>> roundtrip_expected(const std::vector<uint8_t>& tim)
{
    // Whole blocks: the file itself, its bytes after the pixel block up to the chunk's bound.
    tim_record rec = tim_describe(tim.data(), tim.size());
    if (!tim_is_tim(tim.data(), tim.size()) || rec.mode > 3 || (rec.problems & TIM_TRUNCATED))
        return std::nullopt;
    // A file that ends before the bound is expected back whole; a longer one loses what lies past
    // it.
    uint64_t keep = std::min<uint64_t>(tim.size(), rec.end + TIM_TEXT_TRAILING_MAX);
    return std::vector<uint8_t>(tim.begin(), tim.begin() + static_cast<long>(keep));
}

std::optional<std::vector<uint8_t>> roundtrip_run(const std::string& bin_dir,
                                                  const std::string& tim_path,
                                                  const std::string& alpha_mode,
                                                  const std::string& work, std::string* why,
                                                  const std::vector<std::string>& png2tim_args)
{
    const std::string png = work + "/loop.png", back = work + "/loop.tim";
    // The names are the same for each loop, so a leftover file could pass for this loop's result.
    // Two loops must not share a work folder at once.
    std::remove(png.c_str());
    std::remove(back.c_str());
    run_result a = run_program({bin_dir + "/tools/tim2png", "--alpha", alpha_mode, tim_path, png});
    // Also catches a program that did not start (-1) or was killed at the deadline (137).
    if (a.status != 0) {
        *why = "tim2png exit " + std::to_string(a.status);
        return std::nullopt;
    }
    std::vector<std::string> args{bin_dir + "/tools/png2tim", "-q"};
    args.insert(args.end(), png2tim_args.begin(), png2tim_args.end());
    args.insert(args.end(), {png, back});
    run_result b = run_program(args);
    if (b.status != 0) {
        *why = "png2tim exit " + std::to_string(b.status);
        return std::nullopt;
    }
    return read_file(back);
}
