// The save-state readers: containers (gzip, RZIP, RASTATE) unwrapped, then the emulator's own
// layout walked with every length checked against the bytes there are.
#include "state.h"

#include "io/names.h"

#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

// Containers inside containers: RZIP around RASTATE around the state is the deepest in use.
constexpr int MAX_DEPTH = 4;
// liblzma may use this much for its dictionary; an xz stream that needs more is refused.
constexpr uint64_t XZ_MEMLIMIT = 96u << 20;

uint32_t le32(const uint8_t* p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

uint64_t le64(const uint8_t* p)
{
    return uint64_t{le32(p)} | uint64_t{le32(p + 4)} << 32;
}

bool starts(const uint8_t* p, size_t n, std::string_view s)
{
    return n >= s.size() && std::memcmp(p, s.data(), s.size()) == 0;
}

std::string num(uint64_t v)
{
    return std::to_string(v);
}

// Where needle first occurs in p[0, n), or n.
size_t find(const uint8_t* p, size_t n, std::string_view needle)
{
    const uint8_t* at = std::search(p, p + n, needle.begin(), needle.end(),
                                    [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); });
    return static_cast<size_t>(at - p);
}

const std::string_view GZIP_MAGIC("\x1f\x8b\x08", 3);
const std::string_view RZIP_MAGIC("#RZIPv\x01#", 8);
const std::string_view RASTATE_MAGIC("RASTATE\x01", 8);
const std::string_view DUCC_MAGIC("DUCC", 4); // u32 0x43435544, little-endian
const std::string_view PCSXR_FAMILY("STv", 3);
const std::string_view PCSXR_MAGIC("STv4 PCSXR", 10);
const std::string_view EPSXE_MAGIC("ePSXe", 5);
const std::string_view MEDNAFEN_MAGIC("MDFNSVST", 8);
const std::string_view NOCASH_MAGIC("NO$PSX SNAPSHOT", 15);
const std::string_view REDUX_MAGIC("PCSX-Redux SaveState", 20);

// zlib's inflate (window_bits 15: a zlib stream, 31: gzip) of src into out, at most cap bytes.
// False with why on a damaged or short stream, or one inflating past cap.
bool inflate_to(const uint8_t* src, size_t n, int window_bits, size_t cap,
                std::vector<uint8_t>& out, std::string& why)
{
    z_stream z{};
    if (inflateInit2(&z, window_bits) != Z_OK) {
        why = "zlib cannot start";
        return false;
    }
    out.clear();
    z.next_in = const_cast<uint8_t*>(src);
    size_t left_in = n;
    // Grow by doubling from a guess at the size rather than claim the cap at once.
    size_t step = std::min<size_t>(cap, std::max<size_t>(64u << 10, n <= cap / 4 ? 4 * n : cap));
    uint8_t probe;
    for (;;) {
        // Full: one more byte of output means the stream is larger than allowed.
        bool full = out.size() == cap;
        size_t have = out.size();
        if (full) {
            z.next_out = &probe, z.avail_out = 1;
        } else {
            out.resize(std::min(cap, have + step));
            step = std::min(cap, 2 * step);
            z.next_out = out.data() + have;
            z.avail_out = static_cast<uInt>(out.size() - have);
        }
        uInt chunk = static_cast<uInt>(std::min<size_t>(left_in, 1u << 30));
        z.avail_in = chunk;
        int ret = inflate(&z, Z_NO_FLUSH);
        left_in -= chunk - z.avail_in;
        if (!full)
            out.resize(out.size() - z.avail_out);
        if (full && z.avail_out == 0) {
            why = "inflates past " +
                  (cap % (1u << 20) == 0 ? num(cap >> 20) + " MiB" : num(cap) + " bytes");
            break;
        }
        if (ret == Z_STREAM_END) {
            inflateEnd(&z);
            return true;
        }
        if (ret != Z_OK && ret != Z_BUF_ERROR) {
            why = std::string("damaged (") + (z.msg ? z.msg : "inflate failed") + ")";
            break;
        }
        if (left_in == 0 && z.avail_out != 0) {
            why = "the stream ends early";
            break;
        }
    }
    inflateEnd(&z);
    return false;
}

struct reader {
    state_part part;
    state_result r;

    bool fail(const std::string& why)
    {
        r.status = state_status::bad;
        r.why = why;
        return false;
    }
    // The part found at p, of its full size.
    bool take(const uint8_t* p, size_t len)
    {
        r.bytes.assign(p, p + len);
        r.status = state_status::ok;
        return true;
    }

    bool any(const uint8_t* p, size_t n, int depth);
    bool gzip(const uint8_t* p, size_t n, int depth);
    bool rzip(const uint8_t* p, size_t n, int depth);
    bool rastate(const uint8_t* p, size_t n, int depth);
    bool duckstation(const uint8_t* p, size_t n);
    bool duckstation_data(const uint8_t* p, size_t n);
    bool pcsxr(const uint8_t* p, size_t n);
    bool epsxe(const uint8_t* p, size_t n);
    bool mednafen(const uint8_t* p, size_t n);
    bool nocash(const uint8_t* p, size_t n);
    bool redux(const uint8_t* p, size_t n);
};

bool reader::any(const uint8_t* p, size_t n, int depth)
{
    if (depth > MAX_DEPTH)
        return fail("containers nested more than " + num(MAX_DEPTH) + " deep");
    if (starts(p, n, GZIP_MAGIC))
        return gzip(p, n, depth);
    if (starts(p, n, RZIP_MAGIC))
        return rzip(p, n, depth);
    if (starts(p, n, RASTATE_MAGIC))
        return rastate(p, n, depth);
    r.recognised = true;
    if (starts(p, n, DUCC_MAGIC))
        return duckstation(p, n);
    // Every pcsxr version starts "STvN" and names itself in the first 32 bytes.
    if (starts(p, n, PCSXR_FAMILY) &&
        find(p, std::min<size_t>(n, 32), "PCSX") < std::min<size_t>(n, 32))
        return pcsxr(p, n);
    if (starts(p, n, EPSXE_MAGIC))
        return epsxe(p, n);
    if (starts(p, n, MEDNAFEN_MAGIC))
        return mednafen(p, n);
    if (starts(p, n, NOCASH_MAGIC))
        return nocash(p, n);
    // A bare protobuf has no signature: only inside a container is it looked at.
    if (depth > 0 && n > 0 && p[0] == 0x0A && redux(p, n))
        return true;
    if (r.status == state_status::bad)
        return false;
    r.recognised = false;
    r.status = state_status::not_a_state;
    r.why = depth == 0 ? "not a save state (expected DuckStation, PCSX-Redux, pcsxr, ePSXe, "
                         "Mednafen or no$psx)"
                       : "a compressed stream holding no save state known";
    return false;
}

bool reader::gzip(const uint8_t* p, size_t n, int depth)
{
    std::vector<uint8_t> out;
    std::string why;
    if (!inflate_to(p, n, 15 + 16, STATE_MAX_INFLATE, out, why))
        return fail("gzip: " + why);
    return any(out.data(), out.size(), depth + 1);
}

// "#RZIPv" 01 "#", u32 chunk size, u64 total size, then chunks of a u32 length and a zlib stream
// that inflates to at most the chunk size.
bool reader::rzip(const uint8_t* p, size_t n, int depth)
{
    if (n < 20)
        return fail("RZIP: a header of 20 bytes expected, " + num(n) + " there");
    uint64_t chunk = le32(p + 8), total = le64(p + 12);
    if (chunk == 0 || chunk > STATE_MAX_INFLATE)
        return fail("RZIP: a chunk size of 1 to 32 MiB expected, " + num(chunk) + " there");
    if (total > STATE_MAX_INFLATE)
        return fail("RZIP: total size " + num(total) + " is over 32 MiB");
    std::vector<uint8_t> out, piece;
    // zlib inflates at most about 1,032 times; a header claiming more gets no more memory.
    out.reserve(static_cast<size_t>(std::min<uint64_t>(total, uint64_t{n} * 1032)));
    size_t at = 20;
    while (out.size() < total) {
        if (n - at < 4)
            return fail("RZIP: ends after " + num(out.size()) + " of its " + num(total) + " bytes");
        uint64_t len = le32(p + at);
        at += 4;
        if (len > n - at)
            return fail("RZIP: a chunk at " + num(at - 4) + " claims " + num(len) +
                        " bytes, more than the file holds");
        std::string why;
        if (!inflate_to(p + at, static_cast<size_t>(len), 15, static_cast<size_t>(chunk), piece,
                        why))
            return fail("RZIP: the chunk at " + num(at - 4) + ": " + why);
        if (piece.size() > total - out.size())
            return fail("RZIP: chunks inflate past the total size " + num(total));
        out.insert(out.end(), piece.begin(), piece.end());
        at += static_cast<size_t>(len);
        if (piece.empty())
            return fail("RZIP: an empty chunk at " + num(at - 4 - len));
    }
    return any(out.data(), out.size(), depth + 1);
}

// "RASTATE" 01, then blocks of a 4-byte ID and a u32 size, each padded to 8 bytes; the core's
// own state is block "MEM ".
bool reader::rastate(const uint8_t* p, size_t n, int depth)
{
    size_t at = 8;
    while (n - at >= 8) {
        std::string id(reinterpret_cast<const char*>(p + at), 4);
        uint64_t len = le32(p + at + 4);
        at += 8;
        if (len > n - at)
            return fail("RASTATE: block \"" + io_shown_name(id) + "\" claims " + num(len) +
                        " bytes, more than the file holds");
        if (id == "MEM ")
            return any(p + at, static_cast<size_t>(len), depth + 1);
        if (id == "END ")
            break;
        at += static_cast<size_t>(std::min<uint64_t>((len + 7) & ~uint64_t{7}, n - at));
    }
    return fail("RASTATE: no block \"MEM \" (the core's state)");
}

// A 216-byte header: "DUCC", version at 4, compression at 200 (0 none, 1 zlib, 2 zstd, 3 xz),
// compressed size at 204, uncompressed size at 208, data offset at 212.
bool reader::duckstation(const uint8_t* p, size_t n)
{
    r.emulator = "DuckStation";
    if (n < 216)
        return fail("DuckStation: a 216-byte header expected, " + num(n) + " bytes there");
    uint32_t method = le32(p + 200);
    uint64_t packed = le32(p + 204), size = le32(p + 208), offset = le32(p + 212);
    if (method > 3)
        return fail("DuckStation: compression " + num(method) + " unknown (0-3 expected)");
    if (size > STATE_MAX_INFLATE)
        return fail("DuckStation: data of " + num(size) + " bytes, over 32 MiB");
    if (method == 0)
        packed = size;
    if (offset > n || packed > n - offset)
        return fail("DuckStation: data of " + num(packed) + " bytes at " + num(offset) +
                    " claims more than the file's " + num(n));
    const uint8_t* src = p + offset;
    size_t len = static_cast<size_t>(packed);
    if (method == 0)
        return duckstation_data(src, len);
    std::vector<uint8_t> out;
    if (method == 1) {
        std::string why;
        if (!inflate_to(src, len, 15, static_cast<size_t>(size), out, why))
            return fail("DuckStation: deflate: " + why);
    } else if (method == 2) {
        out.resize(static_cast<size_t>(size));
        size_t got = ZSTD_decompress(out.data(), out.size(), src, len);
        if (ZSTD_isError(got))
            return fail(std::string("DuckStation: zstd: ") + ZSTD_getErrorName(got));
        out.resize(got);
    } else {
        out.resize(static_cast<size_t>(size));
        uint64_t limit = XZ_MEMLIMIT;
        size_t in_pos = 0, out_pos = 0;
        lzma_ret ret = lzma_stream_buffer_decode(&limit, 0, nullptr, src, &in_pos, len, out.data(),
                                                 &out_pos, out.size());
        if (ret != LZMA_OK)
            return fail(std::string("DuckStation: xz: ") +
                        (ret == LZMA_BUF_ERROR        ? "inflates past its size, or ends early"
                         : ret == LZMA_MEMLIMIT_ERROR ? "needs too much memory"
                                                      : "damaged"));
        out.resize(out_pos);
    }
    if (out.size() != size)
        return fail("DuckStation: data inflates to " + num(out.size()) + " bytes, not the " +
                    num(size) + " its header says");
    return duckstation_data(out.data(), out.size());
}

// The VRAM follows the marker u32 8 "GPU-VRAM"; the RAM the marker u32 3 "Bus", a u32 RAM size
// and 60 bytes of access times.
bool reader::duckstation_data(const uint8_t* p, size_t n)
{
    if (part == state_part::vram) {
        size_t at = find(p, n, std::string_view("\x08\0\0\0GPU-VRAM", 12));
        if (at == n)
            return fail("DuckStation: no marker \"GPU-VRAM\"");
        at += 12;
        if (n - at < STATE_VRAM_BYTES)
            return fail("DuckStation: 1048576 bytes of VRAM expected after \"GPU-VRAM\", " +
                        num(n - at) + " there");
        return take(p + at, STATE_VRAM_BYTES);
    }
    size_t at = find(p, n, std::string_view("\x03\0\0\0Bus", 7));
    if (at == n)
        return fail("DuckStation: no marker \"Bus\"");
    at += 7;
    if (n - at < 64)
        return fail("DuckStation: the RAM size and access times expected after \"Bus\"");
    uint64_t size = le32(p + at);
    at += 64;
    if (size < STATE_RAM_BYTES || size > n - at)
        return fail("DuckStation: RAM of " + num(size) + " bytes after \"Bus\" (2 MiB or more, " +
                    num(n - at) + " there)");
    return take(p + at, STATE_RAM_BYTES);
}

// pcsxr 1.9.94: "STv4 PCSXR" at 0 (32 bytes), u32 0x8b410008 at 32; RAM at 0x9025; the GPU
// block at 0x29B341 (u32 1, the status word, 256 control words), then the VRAM.
bool reader::pcsxr(const uint8_t* p, size_t n)
{
    r.emulator = "pcsxr";
    constexpr size_t RAM_AT = 0x9025, GPU_AT = 0x29B341, VRAM_AT = 0x29B749;
    if (!starts(p, n, PCSXR_MAGIC) || n < 36 || le32(p + 32) != 0x8b410008)
        return fail("pcsxr: \"STv4 PCSXR\" and 0x8b410008 at 32 expected (version 1.9.94)");
    if (n < VRAM_AT + STATE_VRAM_BYTES)
        return fail("pcsxr: " + num(VRAM_AT + STATE_VRAM_BYTES) + " bytes or more expected, " +
                    num(n) + " there");
    if (le32(p + GPU_AT) != 1)
        return fail("pcsxr: the GPU block's version 1 expected at 0x29b341");
    return part == state_part::vram ? take(p + VRAM_AT, STATE_VRAM_BYTES)
                                    : take(p + RAM_AT, STATE_RAM_BYTES);
}

// "ePSXe" at 0; from 64 sections of a 3-character tag and a u32 length, zero bytes between
// them allowed. The VRAM is the last 1 MiB of "GPU", the RAM the first 2 MiB of "MEM".
bool reader::epsxe(const uint8_t* p, size_t n)
{
    r.emulator = "ePSXe";
    const char* want = part == state_part::vram ? "GPU" : "MEM";
    size_t at = 64;
    while (at < n) {
        if (p[at] == 0) {
            at++;
            continue;
        }
        if (n - at < 7)
            return fail("ePSXe: a section header cut short at " + num(at));
        for (int i = 0; i < 3; i++)
            if (p[at + i] < 0x20 || p[at + i] > 0x7e)
                return fail("ePSXe: a 3-character section tag expected at " + num(at));
        std::string tag(reinterpret_cast<const char*>(p + at), 3);
        uint64_t len = le32(p + at + 3);
        at += 7;
        if (len > n - at)
            return fail("ePSXe: section " + io_shown_name(tag) + " claims " + num(len) +
                        " bytes, more than the file holds");
        if (tag == want) {
            size_t need = part == state_part::vram ? STATE_VRAM_BYTES : STATE_RAM_BYTES;
            if (len < need)
                return fail("ePSXe: section " + io_shown_name(tag) + " of " + num(len) +
                            " bytes, " + num(need) + " or more expected");
            return part == state_part::vram ? take(p + at + len - need, need) : take(p + at, need);
        }
        at += static_cast<size_t>(len);
    }
    return fail(std::string("ePSXe: no section ") + want);
}

// "MDFNSVST" at 0, the total length at 20 (bit 31: values big-endian), a preview of W x H x 3
// bytes (u32 W and H at 24 and 28) from 32; then sections of a 32-byte name and a u32 size, each
// a run of variables: a u8 name length, the name, a u32 size, the value.
bool reader::mednafen(const uint8_t* p, size_t n)
{
    r.emulator = "Mednafen";
    if (n < 32)
        return fail("Mednafen: a 32-byte header expected, " + num(n) + " bytes there");
    uint32_t word = le32(p + 20);
    bool big = (word & 0x80000000u) != 0;
    uint64_t total = word & 0x7fffffffu;
    if (total > n || total < 32)
        return fail("Mednafen: a total length of " + num(total) + " bytes, the file holds " +
                    num(n));
    uint64_t preview = uint64_t{le32(p + 24)} * le32(p + 28) * 3;
    if (preview > total - 32)
        return fail("Mednafen: a preview of " + num(preview) + " bytes, more than the state");
    const char* want_section = part == state_part::vram ? "GPU" : "MAIN";
    std::string_view want_var = part == state_part::vram ? "&GPURAM[0][0]" : "MainRAM.data8";
    size_t need = part == state_part::vram ? STATE_VRAM_BYTES : STATE_RAM_BYTES;
    size_t end = static_cast<size_t>(total);
    size_t at = 32 + static_cast<size_t>(preview);
    while (end - at >= 36) {
        char name[33] = {};
        std::memcpy(name, p + at, 32);
        uint64_t len = le32(p + at + 32);
        at += 36;
        if (len > end - at)
            return fail("Mednafen: section " + io_shown_name(name) + " claims " + num(len) +
                        " bytes, more than the state holds");
        size_t sec_end = at + static_cast<size_t>(len);
        if (std::strcmp(name, want_section) != 0) {
            at = sec_end;
            continue;
        }
        while (sec_end - at >= 1) {
            size_t nl = p[at];
            if (sec_end - at < 1 + nl + 4)
                return fail("Mednafen: a variable cut short in section " + io_shown_name(name));
            std::string_view var(reinterpret_cast<const char*>(p + at + 1), nl);
            uint64_t vlen = le32(p + at + 1 + nl);
            at += 1 + nl + 4;
            if (vlen > sec_end - at)
                return fail("Mednafen: variable " + std::string(var) + " claims " + num(vlen) +
                            " bytes, more than its section holds");
            if (var == want_var) {
                if (vlen < need || (part == state_part::vram && vlen != need))
                    return fail("Mednafen: " + std::string(var) + " of " + num(vlen) + " bytes, " +
                                num(need) + " expected");
                take(p + at, need);
                if (big && part == state_part::vram)
                    for (size_t i = 0; i + 1 < need; i += 2)
                        std::swap(r.bytes[i], r.bytes[i + 1]);
                return true;
            }
            at += static_cast<size_t>(vlen);
        }
        return fail("Mednafen: no variable " + std::string(want_var) + " in section " +
                    io_shown_name(name));
    }
    return fail(std::string("Mednafen: no section ") + want_section);
}

// "NO$PSX SNAPSHOT" at 0; chunks from 0x40 of a 4-byte ID, a u32 version and a u32 size.
bool reader::nocash(const uint8_t* p, size_t n)
{
    r.emulator = "no$psx";
    const char* want = part == state_part::vram ? "VRAM" : "MRAM";
    size_t need = part == state_part::vram ? STATE_VRAM_BYTES : STATE_RAM_BYTES;
    size_t at = 0x40;
    while (at <= n && n - at >= 12) {
        std::string id(reinterpret_cast<const char*>(p + at), 4);
        uint64_t len = le32(p + at + 8);
        at += 12;
        if (len > n - at)
            return fail("no$psx: chunk " + io_shown_name(id) + " claims " + num(len) +
                        " bytes, more than the file holds");
        if (id == want) {
            if (len < need || (part == state_part::vram && len != need))
                return fail("no$psx: chunk " + io_shown_name(id) + " of " + num(len) + " bytes, " +
                            num(need) + " expected");
            return take(p + at, need);
        }
        at += static_cast<size_t>(len);
    }
    return fail(std::string("no$psx: no chunk ") + want);
}

// A protobuf message's fields, one at a time.
struct proto {
    const uint8_t* p;
    size_t n, at = 0;
    bool bad = false;

    bool varint(uint64_t& v)
    {
        v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (at >= n)
                return false;
            uint8_t b = p[at++];
            v |= uint64_t{b & 0x7fu} << shift;
            if (!(b & 0x80))
                return true;
        }
        return false;
    }
    // The next field: its number, wire type, and for length-delimited ones the bytes; false at
    // the end (bad set when the message is malformed).
    bool next(uint64_t& field, unsigned& type, const uint8_t*& data, size_t& len, uint64_t& value)
    {
        if (at >= n)
            return false;
        uint64_t key;
        if (!varint(key))
            return !(bad = true);
        field = key >> 3, type = static_cast<unsigned>(key & 7);
        uint64_t skip = 0;
        switch (type) {
        case 0:
            if (!varint(value))
                return !(bad = true);
            return true;
        case 1: skip = 8; break;
        case 5: skip = 4; break;
        case 2:
            if (!varint(skip))
                return !(bad = true);
            break;
        default: return !(bad = true);
        }
        if (skip > n - at)
            return !(bad = true);
        data = p + at, len = static_cast<size_t>(skip);
        at += len;
        return true;
    }
    // The first length-delimited field number f, or false.
    bool find(uint64_t f, const uint8_t*& data, size_t& len)
    {
        uint64_t field, value;
        unsigned type;
        while (next(field, type, data, len, value))
            if (field == f && type == 2)
                return true;
        return false;
    }
};

// gzip of a protobuf message: field 1 the info (1: "PCSX-Redux SaveState v4", 2: version 4),
// field 3.1 the 8 MiB RAM buffer, field 5.3 the VRAM.
bool reader::redux(const uint8_t* p, size_t n)
{
    const uint8_t* info;
    size_t info_len;
    proto top{p, n};
    if (!top.find(1, info, info_len))
        return false;
    proto in{info, info_len};
    const uint8_t* magic;
    size_t magic_len;
    if (!in.find(1, magic, magic_len) || !starts(magic, magic_len, REDUX_MAGIC))
        return false;
    r.emulator = "PCSX-Redux";
    r.recognised = true;
    uint64_t version = 0, field, value = 0;
    unsigned type;
    const uint8_t* d;
    size_t len;
    proto in2{info, info_len};
    while (in2.next(field, type, d, len, value))
        if (field == 2 && type == 0)
            version = value;
    if (version != 4)
        return fail("PCSX-Redux: version " + num(version) + ", 4 expected");
    uint64_t outer = part == state_part::vram ? 5 : 3, inner = part == state_part::vram ? 3 : 1;
    proto all{p, n};
    const uint8_t* msg;
    size_t msg_len;
    if (!all.find(outer, msg, msg_len))
        return fail(all.bad ? "PCSX-Redux: the message is damaged"
                            : "PCSX-Redux: no field " + num(outer) +
                                  (part == state_part::vram ? " (gpu)" : " (memory)"));
    proto sub{msg, msg_len};
    if (!sub.find(inner, d, len))
        return fail("PCSX-Redux: no field " + num(outer) + "." + num(inner) +
                    (part == state_part::vram ? " (vram)" : " (ram)"));
    size_t want = part == state_part::vram ? STATE_VRAM_BYTES : 8u << 20;
    if (len != want)
        return fail("PCSX-Redux: field " + num(outer) + "." + num(inner) + " of " + num(len) +
                    " bytes, " + num(want) + " expected");
    return take(d, part == state_part::vram ? STATE_VRAM_BYTES : STATE_RAM_BYTES);
}

} // namespace

bool state_signature(const uint8_t* p, size_t n)
{
    for (std::string_view s : {GZIP_MAGIC, RZIP_MAGIC, RASTATE_MAGIC, DUCC_MAGIC, PCSXR_FAMILY,
                               EPSXE_MAGIC, MEDNAFEN_MAGIC, NOCASH_MAGIC})
        if (starts(p, n, s))
            return true;
    return false;
}

state_result state_read(const uint8_t* p, size_t n, state_part part)
{
    reader rd{part, {}};
    rd.any(p, n, 0);
    if (rd.r.status != state_status::ok)
        rd.r.bytes.clear();
    return rd.r;
}
