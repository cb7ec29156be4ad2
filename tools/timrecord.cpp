// The TIM record: header words read little-endian from byte offsets, sizes in 64 bits.
#include "timrecord.h"

#include <cstring>

// Decodes a TIM header into a record of its fields, derived sizes and problem bits, and renders
// that record as text or JSON. The core parser sees its data only through a read callback, and the
// overload for a memory buffer wraps the bytes in such a callback. Oddities never stop the parse:
// they set bits in the record, and both the comma list and the JSON array turn bit i into entry i
// of this table, so its order must match the bit numbers.
const char* const TIM_PROBLEM_NAMES[TIM_PROBLEM_COUNT] = {
    "truncated", "trailing", "clut-length", "pixel-length", "flag-bits",
    "version",   "vram",     "mode",        "lenient",
};

namespace {

// The JSON keys, each named here only.
namespace key {
constexpr const char* FILE = "file";
constexpr const char* ERROR = "error";
constexpr const char* SIZE = "size";
constexpr const char* ID = "id";
constexpr const char* VERSION = "version";
constexpr const char* FLAG = "flag";
constexpr const char* MODE = "mode";
constexpr const char* BPP = "bpp";
constexpr const char* CLUT = "clut";
constexpr const char* PIXELS = "pixels";
constexpr const char* OFFSET = "offset";
constexpr const char* LENGTH = "length";
constexpr const char* X = "x";
constexpr const char* Y = "y";
constexpr const char* W = "w";
constexpr const char* H = "h";
constexpr const char* ENTRIES = "entries";
constexpr const char* PALETTES = "palettes";
constexpr const char* WIDTH = "width";
constexpr const char* HEIGHT = "height";
constexpr const char* END = "end";
constexpr const char* PROBLEMS = "problems";
constexpr const char* SECTOR = "sector";
} // namespace key

constexpr uint32_t VRAM_W = 1024, VRAM_H = 512;

// One 32-bit word at offset; bytes that are not there read as zero.
uint32_t word(const tim_read_fn& read, uint64_t offset)
{
    uint8_t b[4] = {0, 0, 0, 0};
    // The count returned is ignored: after a short read, the zeros set above stand for the missing
    // bytes.
    read(offset, b, 4);
    // The top byte is widened before its shift, since 0x80 or more shifted by 24 would not fit a
    // signed int.
    return static_cast<uint32_t>(b[0] | b[1] << 8 | b[2] << 16) | static_cast<uint32_t>(b[3]) << 24;
}

// A block header is 12 bytes: the length, then two words holding a pair of 16-bit values each, the
// first in the low half. 0x01E00140 gives x 320, y 480.
tim_block block(const tim_read_fn& read, uint64_t offset)
{
    tim_block b;
    b.offset = offset;
    b.length = word(read, offset);
    uint32_t xy = word(read, offset + 4), wh = word(read, offset + 8);
    b.x = static_cast<uint16_t>(xy), b.y = static_cast<uint16_t>(xy >> 16);
    b.w = static_cast<uint16_t>(wh), b.h = static_cast<uint16_t>(wh >> 16);
    return b;
}

bool outside_vram(const tim_block& b)
{
    // Ending exactly on the edge is allowed: x 1008 with w 16 reaches 1024 and passes, x 1009 does
    // not.
    return uint32_t{b.x} + b.w > VRAM_W || uint32_t{b.y} + b.h > VRAM_H;
}

} // namespace

bool tim_is_tim(const uint8_t* bytes, size_t len)
{
    // The length test comes first, so an empty buffer is not read.
    return len > 0 && bytes[0] == 0x10;
}

tim_record tim_describe(uint64_t size, const tim_read_fn& read)
{
    tim_record r;
    r.size = size;
    uint32_t id_word = word(read, 0);
    r.id = static_cast<uint8_t>(id_word);
    r.version = static_cast<uint8_t>(id_word >> 8);
    r.flag = word(read, 4);
    r.mode = r.flag & 7;

    uint64_t pixel_at = 8;
    // Bit 3 announces a CLUT block, which pushes the pixel block back from offset 8.
    if (r.flag & 8) {
        tim_block c = block(read, 8);
        // Palettes are P entries each (16 for 4-bit, 256 for 8-bit); a stored length under 12
        // cannot be right, and the reader then takes one fixed palette.
        uint32_t per = tim_palette_size(r.mode);
        bool sized = c.length >= 12;
        if (per > 0) {
            r.entries = sized ? (c.length - 12) / 2 : per;
            // Rounded up, so a partial palette counts: 40 entries at 16 each give 3.
            r.palettes = (r.entries + per - 1) / per;
        }
        // The stored length, even one that disagrees with w and h, decides where the pixels start;
        // 44 puts them at 52. Adding in 64 bits keeps a huge length from wrapping to a small
        // offset.
        pixel_at = 8 + (sized ? uint64_t{c.length} : 12 + 2 * uint64_t{per});
        if (c.length != tim_block_bytes(c.w, c.h))
            r.problems |= TIM_CLUT_LENGTH;
        if (outside_vram(c))
            r.problems |= TIM_VRAM;
        r.clut = c;
    }
    r.pixels = block(read, pixel_at);
    const tim_block& p = r.pixels;
    // The end comes from w and h, not the stored length, so a wrong length alone reports neither
    // truncation nor trailing bytes.
    r.end = p.offset + tim_block_bytes(p.w, p.h);
    if (p.length != tim_block_bytes(p.w, p.h))
        r.problems |= TIM_PIXEL_LENGTH;
    if (outside_vram(p))
        r.problems |= TIM_VRAM;

    r.width = static_cast<uint32_t>(tim_width_px(r.mode, p.w));
    // Modes above 3 get height 0, leaving no picture area.
    r.height = r.mode <= 3 ? p.h : 0;

    if (size < r.end)
        r.problems |= TIM_TRUNCATED;
    if (size > r.end)
        r.problems |= TIM_TRAILING;
    // The mode takes bits 0 to 2 and the CLUT flag bit 3; anything higher is reported.
    if (r.flag >> 4)
        r.problems |= TIM_FLAG_BITS;
    if (r.version != 0)
        r.problems |= TIM_VERSION;
    if (r.mode > 3)
        r.problems |= TIM_MODE;
    return r;
}

tim_record tim_describe(const uint8_t* bytes, size_t len)
{
    return tim_describe(len, [bytes, len](uint64_t offset, uint8_t* dst, size_t n) -> size_t {
        if (offset >= len)
            return 0;
        // The check above keeps this subtraction from wrapping; 4 bytes asked at offset 10 of 12
        // yield 2.
        size_t got = n < len - offset ? n : static_cast<size_t>(len - offset);
        std::memcpy(dst, bytes + offset, got);
        return got;
    });
}

// Names come out in bit order: 5 has bits 0 and 2 set and gives "truncated,clut-length". No
// problems give an empty string.
std::string tim_problem_list(uint32_t problems)
{
    std::string out;
    for (int i = 0; i < TIM_PROBLEM_COUNT; i++)
        if (problems & 1u << i) {
            if (!out.empty())
                out += ',';
            out += TIM_PROBLEM_NAMES[i];
        }
    return out;
}

nlohmann::ordered_json tim_json(const std::string& file, const tim_record& r)
{
    using nlohmann::ordered_json;
    auto rect = [](const tim_block& b) {
        ordered_json j;
        j[key::OFFSET] = b.offset;
        j[key::LENGTH] = b.length;
        j[key::X] = b.x;
        j[key::Y] = b.y;
        j[key::W] = b.w;
        j[key::H] = b.h;
        return j;
    };
    // This JSON type keeps insertion order, so the order of these assignments is the order of the
    // keys in the output.
    ordered_json j;
    j[key::FILE] = file;
    j[key::SIZE] = r.size;
    j[key::ID] = r.id;
    j[key::VERSION] = r.version;
    j[key::FLAG] = r.flag;
    j[key::MODE] = r.mode;
    unsigned bpp = tim_bpp(r.mode);
    j[key::BPP] = bpp ? ordered_json(bpp) : ordered_json(nullptr);
    if (r.clut) {
        ordered_json c = rect(*r.clut);
        c[key::ENTRIES] = r.entries;
        c[key::PALETTES] = r.palettes;
        j[key::CLUT] = c;
    } else {
        // Null rather than a missing key, so readers find the same keys in each record.
        j[key::CLUT] = nullptr;
    }
    j[key::PIXELS] = rect(r.pixels);
    j[key::WIDTH] = r.width;
    j[key::HEIGHT] = r.height;
    j[key::END] = r.end;
    // Made an array explicitly, so a record without problems shows [] and not null.
    ordered_json problems = ordered_json::array();
    for (int i = 0; i < TIM_PROBLEM_COUNT; i++)
        if (r.problems & 1u << i)
            problems.push_back(TIM_PROBLEM_NAMES[i]);
    j[key::PROBLEMS] = problems;
    return j;
}

nlohmann::ordered_json tim_json_found(const std::string& file, const tim_record& r, uint64_t offset,
                                      std::optional<uint64_t> sector)
{
    nlohmann::ordered_json j = tim_json(file, r);
    // The place of the find in its container; offsets inside the clut and pixels objects stay
    // relative to the TIM's own start.
    j[key::OFFSET] = offset;
    j[key::SECTOR] = sector ? nlohmann::ordered_json(*sector) : nlohmann::ordered_json(nullptr);
    return j;
}

nlohmann::ordered_json tim_json_error(const std::string& file, const std::string& error)
{
    nlohmann::ordered_json j;
    j[key::FILE] = file;
    j[key::ERROR] = error;
    return j;
}

std::string tim_json_line(const nlohmann::ordered_json& j)
{
    // Indent -1 keeps the record on one line, without a newline at the end. Bytes that are not
    // valid UTF-8, possible in file names, are replaced; the default handler would throw.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}
