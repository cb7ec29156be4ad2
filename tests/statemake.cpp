// The state writers of statemake.h, field by field as each layout places them.
#include "statemake.h"

#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdlib>
#include <cstring>

// Overwrites four bytes already in the buffer, low byte first, so 59 becomes 3B 00 00 00. Indexing
// does not grow or check the vector, so at + 4 must not exceed its size.
void state_put32(bytes_t& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

void state_append32(bytes_t& b, uint32_t v)
{
    // The buffer has to grow first, because state_put32 writes only into bytes that exist; the
    // four new ones then start at size - 4.
    b.resize(b.size() + 4);
    state_put32(b, b.size() - 4, v);
}

void state_append(bytes_t& b, const std::string& s)
{
    b.insert(b.end(), s.begin(), s.end());
}

void state_append(bytes_t& b, const bytes_t& s)
{
    b.insert(b.end(), s.begin(), s.end());
}

namespace {

bytes_t deflate_with(const bytes_t& raw, int window_bits)
{
    z_stream z{};
    // window_bits also picks the wrapper: 15 gives a zlib stream, and 16 added to it a gzip one.
    if (deflateInit2(&z, 9, Z_DEFLATED, window_bits, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        std::abort();
    // With room for the worst case, a single Z_FINISH call can take all the input and end the
    // stream, so any other result aborts.
    bytes_t out(deflateBound(&z, raw.size()));
    z.next_in = const_cast<uint8_t*>(raw.data());
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END)
        std::abort();
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// A protobuf key and, for a length-delimited field, its length.
void key(bytes_t& b, uint32_t field, uint32_t type)
{
    // The field number sits above the three type bits: field 3 of type 2 gives 0x1A.
    uint64_t v = uint64_t{field} << 3 | type;
    do {
        uint8_t byte = v & 0x7f;
        v >>= 7;
        b.push_back(static_cast<uint8_t>(byte | (v ? 0x80 : 0)));
    } while (v);
}

// Writes seven bits at a time, lowest first, with the top bit set while more follow: 1024 becomes
// 80 08. Testing at the end of the loop makes zero still write one byte.
void varint(bytes_t& b, uint64_t v)
{
    do {
        uint8_t byte = v & 0x7f;
        v >>= 7;
        b.push_back(static_cast<uint8_t>(byte | (v ? 0x80 : 0)));
    } while (v);
}

void field_bytes(bytes_t& b, uint32_t field, const bytes_t& data)
{
    key(b, field, 2);
    varint(b, data.size());
    state_append(b, data);
}

void field_varint(bytes_t& b, uint32_t field, uint64_t v)
{
    key(b, field, 0);
    varint(b, v);
}

// A 32-byte Mednafen section name and its size, then its variables.
void section(bytes_t& b, const std::string& name, const bytes_t& vars)
{
    // A shorter name keeps zeros up to byte 32; a longer one would be copied past the end of this
    // buffer.
    bytes_t n(32, 0);
    std::memcpy(n.data(), name.data(), name.size());
    state_append(b, n);
    state_append32(b, static_cast<uint32_t>(vars.size()));
    state_append(b, vars);
}

void variable(bytes_t& b, const std::string& name, const bytes_t& value)
{
    // The length is a single byte and no terminator follows, so a name can have at most 255
    // characters; "MainRAM.data8" is preceded by 0D.
    b.push_back(static_cast<uint8_t>(name.size()));
    state_append(b, name);
    state_append32(b, static_cast<uint32_t>(value.size()));
    state_append(b, value);
}

} // namespace

bytes_t gzip_of(const bytes_t& raw)
{
    return deflate_with(raw, 15 + 16);
}

bytes_t zlib_of(const bytes_t& raw)
{
    return deflate_with(raw, 15);
}

bytes_t rzip_of(const bytes_t& raw, uint32_t chunk)
{
    bytes_t b;
    state_append(b, std::string("#RZIPv\x01#", 8));
    state_append32(b, chunk);
    // The total is one 64-bit little-endian number, written as its low half and then its high
    // half.
    state_append32(b, static_cast<uint32_t>(raw.size()));
    state_append32(b, static_cast<uint32_t>(uint64_t{raw.size()} >> 32));
    // The last piece may be shorter: 300 KiB in chunks of 128 KiB gives 128, 128 and 44. Empty
    // input leaves the header alone, and chunk must not be zero or the loop would never advance.
    for (size_t at = 0; at < raw.size(); at += chunk) {
        bytes_t piece(raw.begin() + static_cast<ptrdiff_t>(at),
                      raw.begin() + static_cast<ptrdiff_t>(std::min(raw.size(), at + chunk)));
        bytes_t z = zlib_of(piece);
        state_append32(b, static_cast<uint32_t>(z.size()));
        state_append(b, z);
    }
    return b;
}

bytes_t rastate_of(const bytes_t& raw)
{
    bytes_t b;
    state_append(b, std::string("RASTATE\x01", 8));
    auto block = [&](const std::string& id, const bytes_t& data) {
        state_append(b, id);
        state_append32(b, static_cast<uint32_t>(data.size()));
        state_append(b, data);
        // Zeros pad each block to a multiple of 8, while the stored size counts the data alone.
        // ACHV ends at 8 + 8 + 13 = 29, so RPLY starts at 32.
        b.resize((b.size() + 7) & ~size_t{7});
    };
    block("ACHV", bytes_t(13, 0xAC));
    block("RPLY", bytes_t(5, 0x55));
    block("MEM ", raw);
    block("END ", {});
    return b;
}

bytes_t state_duckstation(const bytes_t& vram, const bytes_t& ram, unsigned method)
{
    // Each marker follows its own 32-bit length. Filler separates "Bus" and the RAM size from the
    // RAM itself, which starts at byte 378 of the unpacked data.
    bytes_t data;
    state_append32(data, 3);
    state_append(data, "CPU");
    state_append(data, bytes_t(300, 0xC0));
    state_append32(data, 3);
    state_append(data, "Bus");
    state_append32(data, static_cast<uint32_t>(ram.size()));
    state_append(data, bytes_t(60, 0x77));
    state_append(data, ram);
    state_append32(data, 3);
    state_append(data, "GPU");
    state_append(data, bytes_t(100, 0x9A));
    state_append32(data, 8);
    state_append(data, "GPU-VRAM");
    state_append(data, vram);
    state_append(data, bytes_t(64, 0x5A));

    // Any method other than 1, 2 or 3 leaves the data as it is, and both sizes in the header are
    // then equal.
    bytes_t packed = data;
    if (method == 1) {
        packed = zlib_of(data);
    } else if (method == 2) {
        packed.resize(ZSTD_compressBound(data.size()));
        packed.resize(ZSTD_compress(packed.data(), packed.size(), data.data(), data.size(), 3));
    } else if (method == 3) {
        packed.resize(lzma_stream_buffer_bound(data.size()));
        // The encoder starts writing at pos and leaves it at the end of its output, which gives
        // the packed size.
        size_t pos = 0;
        if (lzma_easy_buffer_encode(1, LZMA_CHECK_CRC32, nullptr, data.data(), data.size(),
                                    packed.data(), &pos, packed.size()) != LZMA_OK)
            std::abort();
        packed.resize(pos);
    }
    bytes_t b(216, 0);
    std::memcpy(b.data(), "DUCC", 4);
    state_put32(b, 4, 59);
    std::memcpy(b.data() + 8, "TESTGAME", 8);
    state_put32(b, 200, method);
    state_put32(b, 204, static_cast<uint32_t>(packed.size()));
    state_put32(b, 208, static_cast<uint32_t>(data.size()));
    bytes_t shot(64, 0x33); // a screenshot between the header and the data
    state_append(b, shot);
    // This is the offset of the packed data, so it must be taken after the screenshot is appended
    // and before the data is: 216 + 64 = 280.
    state_put32(b, 212, static_cast<uint32_t>(b.size()));
    state_append(b, packed);
    return b;
}

bytes_t state_redux(const bytes_t& vram, const bytes_t& ram, uint32_t version, size_t ram_buffer)
{
    // Messages are built from the inside out, since an enclosing field needs the finished length
    // before its bytes.
    bytes_t info;
    field_bytes(info, 1, bytes_t{'P', 'C', 'S', 'X', '-', 'R', 'e', 'd', 'u', 'x', ' ', 'S',
                                 'a', 'v', 'e', 'S', 't', 'a', 't', 'e', ' ', 'v', '4'});
    field_varint(info, 2, version);
    bytes_t ram_buf = ram;
    ram_buf.resize(std::max(ram_buf.size(), ram_buffer), 0);
    // The buffer ends up exactly ram_buffer bytes long: 2 MiB of RAM in 8 MiB gets 6 MiB of zeros,
    // and RAM longer than the buffer is cut.
    ram_buf.resize(ram_buffer);
    bytes_t memory;
    field_bytes(memory, 1, ram_buf);
    field_bytes(memory, 2, bytes_t(1024, 0x11)); // the scratchpad
    bytes_t gpu;
    field_varint(gpu, 1, 0x14802000);
    field_bytes(gpu, 2, bytes_t(64, 0x22));
    field_bytes(gpu, 3, vram);
    bytes_t msg;
    field_bytes(msg, 1, info);
    field_bytes(msg, 2, bytes_t(40, 0x44)); // registers
    field_bytes(msg, 3, memory);
    field_varint(msg, 4, 7);
    field_bytes(msg, 5, gpu);
    return gzip_of(msg);
}

bytes_t state_pcsxr_raw(const bytes_t& vram, const bytes_t& ram)
{
    bytes_t b(4395011, 0);
    std::memcpy(b.data(), "STv4 PCSXR v1.9.94", 18);
    state_put32(b, 32, 0x8b410008);
    b[36] = 1; // HLE
    // This filler ends at 37 + 36864 = 0x9025, just where the RAM begins.
    std::memset(b.data() + 37, 0x66, 36864);
    std::memcpy(b.data() + 0x9025, ram.data(), std::min<size_t>(ram.size(), 2u << 20));
    state_put32(b, 0x29B341, 1);
    state_put32(b, 0x29B345, 0x14802000);
    // The caps here and on the RAM keep oversized input from running over what follows; short
    // input leaves zeros behind it.
    std::memcpy(b.data() + 0x29B749, vram.data(), std::min<size_t>(vram.size(), 1u << 20));
    return b;
}

bytes_t state_epsxe_raw(const bytes_t& vram, const bytes_t& ram)
{
    bytes_t b(64, 0);
    // The explicit count of 16 carries the zeros inside the literal, and its final one.
    std::memcpy(b.data(), "ePSXe\0\0\0x1.9.25", 16);
    auto sect = [&](const std::string& tag, const bytes_t& data) {
        state_append(b, tag);
        state_append32(b, static_cast<uint32_t>(data.size()));
        state_append(b, data);
    };
    sect("CPU", bytes_t(420, 0xC1));
    // These zeros put the MEM tag at 494 rather than 491, so a reader has to skip them to find it.
    state_append(b, bytes_t(3, 0));
    bytes_t mem = ram;
    state_append(mem, bytes_t(4096, 0xEE)); // the scratchpad after the RAM
    sect("MEM", mem);
    // The VRAM is the tail of its section, starting 2052 bytes into the section's data.
    bytes_t gpu(2052, 0x61); // registers before the VRAM
    state_append(gpu, vram);
    sect("GPU", gpu);
    sect("SPU", bytes_t(100, 0x51));
    return b;
}

bytes_t state_mednafen_raw(const bytes_t& vram, const bytes_t& ram, bool big, uint32_t preview_w,
                           uint32_t preview_h, bool bios_hash)
{
    bytes_t b(32, 0);
    std::memcpy(b.data(), "MDFNSVST", 8);
    state_put32(b, 16, 0x00104401);
    state_put32(b, 24, preview_w);
    state_put32(b, 28, preview_h);
    // Three bytes a pixel; the default size of 0 x 0 adds nothing.
    state_append(b, bytes_t(size_t{preview_w} * preview_h * 3, 0x7F));
    if (bios_hash)
        section(b, "BIOS_HASH", bytes_t(20, 0xB1));
    bytes_t main;
    variable(main, "CPU.GPR", bytes_t(128, 0x12));
    variable(main, "MainRAM.data8", ram);
    variable(main, "ScratchRAM.data8", bytes_t(1024, 0x13));
    section(b, "MAIN", main);
    // The swap works on a copy, so the caller's VRAM stays as it was; an odd last byte is left in
    // place.
    bytes_t stored = vram;
    if (big)
        for (size_t i = 0; i + 1 < stored.size(); i += 2)
            std::swap(stored[i], stored[i + 1]);
    bytes_t gpu;
    variable(gpu, "GPU.DrawMode", bytes_t(4, 0x21));
    variable(gpu, "&GPURAM[0][0]", stored);
    variable(gpu, "GPU.Status", bytes_t(4, 0x22));
    section(b, "GPU", gpu);
    // The total size is known only now. Bit 31 carries the big-endian flag, so the size itself has
    // to stay below 2 GiB.
    state_put32(b, 20, static_cast<uint32_t>(b.size()) | (big ? 0x80000000u : 0));
    return b;
}

bytes_t state_nocash(const bytes_t& vram, const bytes_t& ram)
{
    bytes_t b(0x40, 0);
    std::memcpy(b.data(), "NO$PSX SNAPSHOT", 15);
    auto chunk = [&](const std::string& id, const bytes_t& data) {
        state_append(b, id);
        state_append32(b, 1);
        state_append32(b, static_cast<uint32_t>(data.size()));
        state_append(b, data);
    };
    chunk("MRAM", ram);
    // This length places the VRAM data: with 2 MiB of RAM the BIOS data starts at 0x200058 and
    // ends at 0x289064, and the next 12-byte chunk header leads to 0x289070.
    chunk("BIOS", bytes_t(0x8900C, 0xB0));
    chunk("VRAM", vram);
    chunk("SPUR", bytes_t(512, 0x50));
    return b;
}
