// The TIM reader: header report, palette and the four pixel decoders. Every block is read
// once, in file order, from where the previous one ended; nothing seeks.
#include "qivo.h"

#include "../pc/dos.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>

TIMINFO TIMinfo;
FILE* TIMf;
uint64_t TIMmissing;

// Once the stream has ended no further read is attempted; what is still asked for is counted
// as missing and filled by the unit rule at memory speed.
static bool TIMended;
// Palette entries that readCLUT lets the palette reader take from the block.
static uint32_t clutEntries = UINT32_MAX;

static const char* const MARK[2] = {"-   ", "TRUE"};

// Reads up to len bytes from TIMf into dst and returns how many it got.
static size_t readTIM(void* dst, size_t len)
{
    size_t got = 0;
    if (!TIMended && len > 0) {
        got = std::fread(dst, 1, len, TIMf);
        if (got < len)
            TIMended = true;
    }
    TIMmissing += len - got;
    return got;
}

// Reads and drops len bytes (the part of a block no reader wants).
static void skipTIM(uint64_t len)
{
    static uint8_t sink[16384];
    while (len > 0 && !TIMended) {
        size_t n = len < sizeof sink ? static_cast<size_t>(len) : sizeof sink;
        readTIM(sink, n);
        len -= n;
    }
    TIMmissing += len;
}

// Copies the unit at dst over the next count - 1 units, doubling the copied run each time.
static void fillUNITS(uint8_t* dst, size_t count, size_t unit)
{
    if (unit == 1) {
        std::memset(dst + 1, dst[0], count - 1);
        return;
    }
    size_t have = unit, total = count * unit;
    while (have < total) {
        size_t n = have < total - have ? have : total - have;
        std::memcpy(dst + have, dst, n);
        have += n;
    }
}

// Reads count units of unit bytes into dst. A unit the file does not hold whole keeps, for each
// byte it did not get, the byte of the unit before it: `last` (zero before the first read)
// carries that unit from call to call of the same reader.
static void readUNITS(uint8_t* dst, size_t count, size_t unit, uint8_t* last)
{
    if (count == 0)
        return;
    size_t want = count * unit;
    size_t got = readTIM(dst, want);
    if (got == want) {
        std::memcpy(last, dst + want - unit, unit);
        return;
    }
    size_t whole = got / unit;
    if (whole > 0)
        std::memcpy(last, dst + (whole - 1) * unit, unit);
    std::memcpy(last, dst + whole * unit, got % unit);
    std::memcpy(dst + whole * unit, last, unit);
    fillUNITS(dst + whole * unit, count - whole, unit);
}

// One header word, little-endian. Bytes the file does not hold read as zero.
static uint32_t readWORD(void)
{
    uint8_t b[4] = {0, 0, 0, 0};
    readTIM(b, 4);
    return static_cast<uint32_t>(b[0] | b[1] << 8 | b[2] << 16) | static_cast<uint32_t>(b[3]) << 24;
}

// The two words after a block's length, each pair with its first field in the low half: DX and
// DY, then W and H. Printed as read, stored unchanged.
static void readRECT(uint32_t* dx, uint32_t* dy, uint32_t* w, uint32_t* h)
{
    uint32_t v = readWORD();
    *dx = v & 0xFFFF;
    *dy = v >> 16;
    std::printf("         DX = %4d", static_cast<int>(*dx));
    std::printf("        DY = %4d\n", static_cast<int>(*dy));
    v = readWORD();
    *w = v & 0xFFFF;
    *h = v >> 16;
    std::printf("      WIDTH = %4d", static_cast<int>(*w));
    std::printf("    HEIGHT = %4d\n", static_cast<int>(*h));
}

int openTIM(const char* name)
{
    TIMf = dos_fopen(name, "rb");
    TIMended = false;
    TIMmissing = 0;
    clutEntries = UINT32_MAX;
    if (!TIMf)
        return 0;
    // A buffer of our own: given none, the C library keeps its 4 KiB whatever size is asked.
    static char buffer[1 << 16];
    std::setvbuf(TIMf, buffer, _IOFBF, sizeof buffer);
    return 1;
}

int closeTIM(void)
{
    return std::fclose(TIMf);
}

void resetTIM(void)
{
    std::free(TIMinfo.pixels);
    TIMinfo = TIMINFO{};
}

void readID(void)
{
    uint32_t w = readWORD();
    TIMinfo.id = static_cast<uint8_t>(w);
    TIMinfo.version = static_cast<uint8_t>(w >> 8);
    std::printf("       ID      = 0x%02x [%d]\n", TIMinfo.id, TIMinfo.id);
    std::printf("       Version = 0x%02x [%d]\n", TIMinfo.version, TIMinfo.version);
}

void readFLAG(void)
{
    uint32_t w = readWORD();
    int32_t mode = static_cast<int32_t>(w & 7);
    int32_t cf = static_cast<int32_t>(w >> 3 & 1);
    std::printf(" : FLAG informations\n");
    std::printf("       4bit = ");
    std::printf("%s", MARK[mode == 0]);
    std::printf("      8bit = ");
    std::printf("%s\n", MARK[mode == 1]);
    std::printf("      15bit = ");
    std::printf("%s", MARK[mode == 2]);
    std::printf("     24bit = ");
    std::printf("%s", MARK[mode == 3]);
    std::printf("       CTS = ");
    std::printf(cf ? "CLUT used\n" : "direct TRUECOLOR used\n");
    TIMinfo.pmode = mode;
    TIMinfo.cf = cf;
}

void readCLUT(void)
{
    uint32_t len_bytes = readWORD();
    std::printf(" : CLUT informations [%dbytes]\n", static_cast<int32_t>(len_bytes));
    readRECT(&TIMinfo.clutDX, &TIMinfo.clutDY, &TIMinfo.clutW, &TIMinfo.clutH);

    // The block length says where the pixel block begins: a CLUT of several palettes, a short
    // one, or one beside a direct-colour mode all end there. A length under 12 cannot be
    // right; then the palette is the fixed 16 or 256 entries and the pixel block follows it.
    bool sized = len_bytes >= 12;
    clutEntries = sized ? (len_bytes - 12) / 2 : UINT32_MAX;
    uint64_t rest_bytes = sized ? len_bytes - 12 : 0;
    if (TIMinfo.pmode == 0) {
        readPAL_4bit();
        rest_bytes -= sized ? 2 * (clutEntries < 16 ? clutEntries : 16) : 0;
    } else if (TIMinfo.pmode == 1) {
        readPAL_8bit();
        rest_bytes -= sized ? 2 * (clutEntries < 256 ? clutEntries : 256) : 0;
    }
    skipTIM(rest_bytes);
}

// Palette 0 of the CLUT, at most count entries; the unit is one 2-byte entry.
static void readPAL(TIMPAL* pal, uint32_t count)
{
    std::printf(" : PAL informations..\n");
    if (clutEntries < count)
        count = clutEntries;
    uint8_t raw[512], last[2] = {0, 0};
    readUNITS(raw, count, 2, last);
    for (uint32_t i = 0; i < count; i++) {
        unsigned v = static_cast<unsigned>(raw[2 * i] | raw[2 * i + 1] << 8);
        pal[i].r = static_cast<uint8_t>(v & 31);
        pal[i].g = static_cast<uint8_t>(v >> 5 & 31);
        pal[i].b = static_cast<uint8_t>(v >> 10 & 31);
    }
}

void readPAL_4bit(void)
{
    readPAL(TIMinfo.pal4, 16);
}

void readPAL_8bit(void)
{
    readPAL(TIMinfo.pal8, 256);
}

void readDATA(void)
{
    uint32_t len_bytes = readWORD();
    std::printf(" : PIXEL information [%dbytes]\n", static_cast<int32_t>(len_bytes));
    readRECT(&TIMinfo.picDX, &TIMinfo.picDY, &TIMinfo.picW, &TIMinfo.picH);

    switch (TIMinfo.pmode) {
    case 0: readPIC_4bit(); break;
    case 1: readPIC_8bit(); break;
    case 2: readPIC_15bit(); break;
    case 3: readPIC_24bit(); break;
    }
    if (TIMmissing > 0)
        std::printf(" : TIMfile ends early [%" PRIu64 " bytes missing]\n", TIMmissing);
}

// Sets the picture's size and allocates its buffer: elem_bytes per pixel, the size taken in
// 64 bits against the bound. Returns the buffer, or null when it is empty or cannot be had.
static uint8_t* allocPIC(uint32_t width_px, size_t elem_bytes)
{
    TIMinfo.width = width_px;
    TIMinfo.height = TIMinfo.picH;
    uint64_t size_bytes = uint64_t{width_px} * TIMinfo.height * elem_bytes;
    if (size_bytes == 0 || size_bytes > TIM_MAX_PIXEL_BYTES)
        return nullptr;
    TIMinfo.pixels = dos_malloc(static_cast<size_t>(size_bytes));
    return static_cast<uint8_t*>(TIMinfo.pixels);
}

// The bound refused the buffer, or malloc did: nothing of the pixel data is read.
static bool noBuffer(void)
{
    return TIMinfo.pixels == nullptr && uint64_t{TIMinfo.width} * TIMinfo.height > 0;
}

void readPIC_4bit(void)
{
    size_t row_bytes = size_t{TIMinfo.picW} * 2;
    uint8_t* dst = allocPIC(TIMinfo.picW * 4, 1);
    if (!dst)
        return;
    // The low nibble is the left pixel.
    static uint8_t chunk[1 << 16];
    uint8_t last[1] = {0};
    size_t left = row_bytes * TIMinfo.height;
    while (left > 0) {
        size_t n = left < sizeof chunk ? left : sizeof chunk;
        readUNITS(chunk, n, 1, last);
        for (size_t i = 0; i < n; i++) {
            dst[2 * i] = chunk[i] & 15;
            dst[2 * i + 1] = static_cast<uint8_t>(chunk[i] >> 4);
        }
        dst += 2 * n;
        left -= n;
    }
}

void readPIC_8bit(void)
{
    uint8_t* dst = allocPIC(TIMinfo.picW * 2, 1);
    if (!dst)
        return;
    uint8_t last[1] = {0};
    readUNITS(dst, size_t{TIMinfo.width} * TIMinfo.height, 1, last);
}

void readPIC_15bit(void)
{
    uint8_t* dst = allocPIC(TIMinfo.picW, 2);
    if (!dst)
        return;
    // The file's words are as large as the colour words: read in place, then turn each.
    // File: red in bits 0-4, blue in 10-14; colour word: red in 10-14, blue in 0-4.
    size_t count = size_t{TIMinfo.width} * TIMinfo.height;
    uint8_t last[2] = {0, 0};
    readUNITS(dst, count, 2, last);
    uint16_t* out = static_cast<uint16_t*>(TIMinfo.pixels);
    for (size_t i = 0; i < count; i++) {
        unsigned v = static_cast<unsigned>(dst[2 * i] | dst[2 * i + 1] << 8);
        out[i] = static_cast<uint16_t>((v & 31) << 10 | (v & 0x3E0) | (v >> 10 & 31));
    }
}

// The colour word of the R, G, B bytes in bits 0-7, 8-15 and 16-23 of v.
static inline uint16_t word24(uint64_t v)
{
    return static_cast<uint16_t>((v & 0xF8) << 7 | (v >> 6 & 0x3E0) | (v >> 19 & 0x1F));
}

// Eight bytes from p, the first in the low bits.
static inline uint64_t bytes64(const uint8_t* p)
{
    return uint64_t{p[0]} | uint64_t{p[1]} << 8 | uint64_t{p[2]} << 16 | uint64_t{p[3]} << 24 |
           uint64_t{p[4]} << 32 | uint64_t{p[5]} << 40 | uint64_t{p[6]} << 48 |
           uint64_t{p[7]} << 56;
}

// One row of width_px R, G, B pixels into colour words, eight pixels (24 bytes) at a time so
// the bytes are taken three words at once rather than one by one.
static void rowPIC_24bit(const uint8_t* row, size_t width_px, uint16_t* dst)
{
    size_t x = 0;
    for (; x + 8 <= width_px; x += 8, row += 24) {
        uint64_t a = bytes64(row), b = bytes64(row + 8), c = bytes64(row + 16);
        dst[x] = word24(a);
        dst[x + 1] = word24(a >> 24);
        dst[x + 2] = word24(a >> 48 | b << 16);
        dst[x + 3] = word24(b >> 8);
        dst[x + 4] = word24(b >> 32);
        dst[x + 5] = word24(b >> 56 | c << 8);
        dst[x + 6] = word24(c >> 16);
        dst[x + 7] = word24(c >> 40);
    }
    for (; x < width_px; x++, row += 3)
        dst[x] = word24(uint64_t{row[0]} | uint64_t{row[1]} << 8 | uint64_t{row[2]} << 16);
}

void readPIC_24bit(void)
{
    // A row is 2 x W bytes holding 2 x W / 3 pixels of R, G, B; the bytes left at the end of
    // a row are read and dropped without touching the unit carried from pixel to pixel.
    size_t row_bytes = size_t{TIMinfo.picW} * 2;
    size_t width_px = row_bytes / 3, spare_bytes = row_bytes % 3;
    uint16_t* dst = reinterpret_cast<uint16_t*>(allocPIC(static_cast<uint32_t>(width_px), 2));
    if (noBuffer() || row_bytes == 0)
        return;
    static uint8_t row[65535 * 2];
    uint8_t last[3] = {0, 0, 0}, spare[2];
    for (uint32_t y = 0; y < TIMinfo.height; y++) {
        readUNITS(row, width_px, 3, last);
        readTIM(spare, spare_bytes);
        if (!dst)
            continue;
        rowPIC_24bit(row, width_px, dst);
        dst += width_px;
    }
}
