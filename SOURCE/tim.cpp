// The TIM reader: header report, palette and the four pixel decoders. Every block is read
// once, in file order, from where the previous one ended; nothing seeks.
#include "qivo.h"

#include "../pc/dos.h"
#include "tim/picture.h"

#include <bit>
#include <cinttypes>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

TIMINFO TIMinfo;
FILE* TIMf;
uint64_t TIMmissing;
unsigned TIMload;

// Once the stream has ended no further read is attempted; what is still asked for is counted
// as missing and filled by the unit rule at memory speed.
static bool TIMended;
static const char* const MARK[2] = {"-   ", "TRUE"};

// Every line of the report goes through here, so LOAD_QUIET silences all of them.
__attribute__((format(printf, 1, 2))) static void report(const char* format, ...)
{
    if (TIMload & LOAD_QUIET)
        return;
    va_list ap;
    va_start(ap, format);
    std::vprintf(format, ap);
    va_end(ap);
}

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
    tim_carry_unit(last, dst, got, want, unit);
    if (got == want)
        return;
    size_t whole = got / unit;
    std::memcpy(dst + whole * unit, last, unit);
    fillUNITS(dst + whole * unit, count - whole, unit);
}

// One header word, little-endian. Bytes the file does not hold read as zero.
static uint32_t readWORD(void)
{
    uint8_t b[4] = {0, 0, 0, 0};
    readTIM(b, 4);
    return tim_le32(b);
}

// The two words after a block's length, each pair with its first field in the low half: DX and
// DY, then W and H. Printed as read, stored unchanged.
static void readRECT(uint32_t* dx, uint32_t* dy, uint32_t* w, uint32_t* h)
{
    uint32_t v = readWORD();
    *dx = v & 0xFFFF;
    *dy = v >> 16;
    report("         DX = %4d", static_cast<int>(*dx));
    report("        DY = %4d\n", static_cast<int>(*dy));
    v = readWORD();
    *w = v & 0xFFFF;
    *h = v >> 16;
    report("      WIDTH = %4d", static_cast<int>(*w));
    report("    HEIGHT = %4d\n", static_cast<int>(*h));
}

// Starts a read of f: the stream state and the count of missing bytes.
static void startTIM(FILE* f)
{
    TIMf = f;
    TIMended = false;
    TIMmissing = 0;
}

int openTIM(const char* name)
{
    startTIM(dos_fopen(name, "rb"));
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
    std::free(TIMinfo.clut);
    std::free(TIMinfo.rgb24);
    TIMinfo = TIMINFO{};
    TIMf = nullptr;
    TIMended = false;
    TIMmissing = 0;
    TIMload = 0;
}

int loadTIMf(FILE* f, const char* name, unsigned how)
{
    TIMload = how;
    startTIM(f);
    if (how & LOAD_TIM_ONLY) {
        // A stream can give one byte back, so pipes are checked without seeking.
        int c = std::getc(TIMf);
        if (c != TIM_ID) {
            report(" : not a TIM file [%s]\n", shownNAME(name).c_str());
            return LOAD_NOT_TIM;
        }
        std::ungetc(c, TIMf);
    }
    report(" : open TIMfile [%s]\n", shownNAME(name).c_str());
    readID();
    readFLAG();
    if (TIMinfo.cf)
        readCLUT();
    readDATA();
    return LOAD_OK;
}

int loadTIM(const char* name, unsigned how)
{
    TIMload = how;
    if (!openTIM(name)) {
        report(" : couldn't open TIMfile [%s]\n", shownNAME(name).c_str());
        return LOAD_NO_FILE;
    }
    int got = loadTIMf(TIMf, name, how);
    closeTIM();
    return got;
}

void readID(void)
{
    uint32_t w = readWORD();
    TIMinfo.idWord = w;
    TIMinfo.id = static_cast<uint8_t>(w);
    TIMinfo.version = static_cast<uint8_t>(w >> 8);
    report("       ID      = 0x%02x [%d]\n", TIMinfo.id, TIMinfo.id);
    report("       Version = 0x%02x [%d]\n", TIMinfo.version, TIMinfo.version);
}

void readFLAG(void)
{
    uint32_t w = readWORD();
    TIMinfo.flag = w;
    int32_t mode = static_cast<int32_t>(w & TIM_FLAG_MODE);
    int32_t cf = (w & TIM_FLAG_CLUT) != 0;
    report(" : FLAG informations\n");
    report("       4bit = ");
    report("%s", MARK[mode == 0]);
    report("      8bit = ");
    report("%s\n", MARK[mode == 1]);
    report("      15bit = ");
    report("%s", MARK[mode == 2]);
    report("     24bit = ");
    report("%s", MARK[mode == 3]);
    report("       CTS = ");
    report(cf ? "CLUT used\n" : "direct TRUECOLOR used\n");
    TIMinfo.pmode = mode;
    TIMinfo.cf = cf;
}

// Reads the block's entries in file order, keeping what the file delivers. Once the file has
// ended every further entry would repeat the same unit, so none is stored: clutENTRY gives
// clutFill for them. The kept entries are bounded like the pixel buffer; past the bound they
// are read and dropped.
static void readENTRIES(uint32_t entries)
{
    constexpr uint32_t CHUNK = 4096;
    static uint8_t raw[2 * CHUNK];
    uint8_t last[2] = {0, 0};
    uint32_t kept = 0, room = 0;
    while (kept < entries && kept < TIM_CLUT_KEPT_MAX && !TIMended) {
        uint64_t n = entries - kept < CHUNK ? entries - kept : CHUNK;
        if (kept + n > TIM_CLUT_KEPT_MAX)
            n = TIM_CLUT_KEPT_MAX - kept;
        if (kept + n > room) {
            uint64_t want = room == 0 ? CHUNK : uint64_t{room} * 2;
            if (want > entries)
                want = entries;
            void* p = std::realloc(TIMinfo.clut, static_cast<size_t>(want) * 2);
            if (!p)
                break;
            TIMinfo.clut = static_cast<uint16_t*>(p);
            room = static_cast<uint32_t>(want);
        }
        readUNITS(raw, static_cast<size_t>(n), 2, last);
        for (uint32_t i = 0; i < n; i++)
            TIMinfo.clut[kept + i] = static_cast<uint16_t>(raw[2 * i] | raw[2 * i + 1] << 8);
        kept += static_cast<uint32_t>(n);
        TIMinfo.clutKept = kept;
    }
    TIMinfo.clutFill = static_cast<uint16_t>(tim_le16(last));
    skipTIM(uint64_t{entries - kept} * 2);
}

uint16_t clutENTRY(uint32_t i)
{
    return i < TIMinfo.clutKept ? TIMinfo.clut[i] : TIMinfo.clutFill;
}

void readCLUT(void)
{
    uint32_t len_bytes = readWORD();
    TIMinfo.clutLen = len_bytes;
    report(" : CLUT informations [%dbytes]\n", static_cast<int32_t>(len_bytes));
    readRECT(&TIMinfo.clutDX, &TIMinfo.clutDY, &TIMinfo.clutW, &TIMinfo.clutH);

    // The block length says where the pixel block begins: a CLUT of several palettes, a short
    // one, or one beside a direct-colour mode all end there. A length under 12 cannot be
    // right; then the palette is the fixed 16 or 256 entries and the pixel block follows it.
    // The whole block is kept, so that an export can show any of its palettes.
    uint32_t mode = static_cast<uint32_t>(TIMinfo.pmode);
    TIMinfo.clutEntries = tim_clut_entries(mode, len_bytes);
    readENTRIES(TIMinfo.clutEntries);
    skipTIM(tim_clut_span(mode, len_bytes) - TIM_BLOCK_HEADER_BYTES -
            2 * uint64_t{TIMinfo.clutEntries});
    if (TIMinfo.pmode == 0)
        readPAL_4bit();
    else if (TIMinfo.pmode == 1)
        readPAL_8bit();
}

// Palette 0 of the CLUT, at most count entries, from the block readCLUT kept.
static void readPAL(TIMPAL* pal, uint32_t count)
{
    report(" : PAL informations..\n");
    if (TIMinfo.clutEntries < count)
        count = TIMinfo.clutEntries;
    for (uint32_t i = 0; i < count; i++) {
        unsigned v = clutENTRY(i);
        pal[i] = {tim_red5(v), tim_green5(v), tim_blue5(v)};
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
    TIMinfo.picLen = len_bytes;
    report(" : PIXEL information [%dbytes]\n", static_cast<int32_t>(len_bytes));
    readRECT(&TIMinfo.picDX, &TIMinfo.picDY, &TIMinfo.picW, &TIMinfo.picH);

    switch (TIMinfo.pmode) {
    case 0: readPIC_4bit(); break;
    case 1: readPIC_8bit(); break;
    case 2: readPIC_15bit(); break;
    case 3: readPIC_24bit(); break;
    }
    if (TIMmissing > 0)
        report(" : TIMfile ends early [%" PRIu64 " bytes missing]\n", TIMmissing);
}

// Sets the picture's size and allocates its buffer: elem_bytes per pixel, the size taken in
// 64 bits against the bound, which also covers extra_bytes per pixel that the caller keeps
// beside it. Returns the buffer, or null when it is empty or cannot be had.
static uint8_t* allocPIC(uint32_t width_px, size_t elem_bytes, size_t extra_bytes = 0)
{
    TIMinfo.width = width_px;
    TIMinfo.height = TIMinfo.picH;
    uint64_t px = uint64_t{width_px} * TIMinfo.height;
    if (px == 0 || px * (elem_bytes + extra_bytes) > TIM_MAX_PIXEL_BYTES)
        return nullptr;
    TIMinfo.pixels = dos_malloc(static_cast<size_t>(px * elem_bytes));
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
    uint8_t* dst = allocPIC(static_cast<uint32_t>(tim_width_px(0, TIMinfo.picW)), 1);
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
            dst[2 * i] = tim_pixel4(chunk[i], 0);
            dst[2 * i + 1] = tim_pixel4(chunk[i], 1);
        }
        dst += 2 * n;
        left -= n;
    }
}

void readPIC_8bit(void)
{
    uint8_t* dst = allocPIC(static_cast<uint32_t>(tim_width_px(1, TIMinfo.picW)), 1);
    if (!dst)
        return;
    uint8_t last[1] = {0};
    readUNITS(dst, size_t{TIMinfo.width} * TIMinfo.height, 1, last);
}

void readPIC_15bit(void)
{
    uint8_t* dst = allocPIC(static_cast<uint32_t>(tim_width_px(2, TIMinfo.picW)), 2);
    if (!dst)
        return;
    // The file's words are as large as the colour words: read in place, then turn each.
    // File: red in bits 0-4, blue in 10-14; colour word: red in 10-14, blue in 0-4. Bit 15
    // (STP) means nothing on the screen; it is kept only for an exact export.
    size_t count = size_t{TIMinfo.width} * TIMinfo.height;
    uint8_t last[2] = {0, 0};
    readUNITS(dst, count, 2, last);
    uint16_t* out = static_cast<uint16_t*>(TIMinfo.pixels);
    unsigned stp = TIMload & LOAD_EXACT ? TIM_STP : 0;
    auto turn = [stp](unsigned v) { return static_cast<uint16_t>(tim_screen_word(v) | (v & stp)); };
    // On a little-endian host the file's word is the host's: one vectorisable pass over words.
    if constexpr (std::endian::native == std::endian::little) {
        for (size_t i = 0; i < count; i++)
            out[i] = turn(out[i]);
    } else {
        for (size_t i = 0; i < count; i++)
            out[i] = turn(static_cast<unsigned>(dst[2 * i] | dst[2 * i + 1] << 8));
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
// the bytes are taken three words at once rather than one by one; from pixel x on.
static void rowPIC_24bit_words(const uint8_t* row, size_t width_px, uint16_t* dst, size_t x)
{
    row += 3 * x;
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

#if defined(__x86_64__)
// The same eight pixels with byte shuffles, where the processor has them: the 16 bytes at 0
// hold pixels 0-4, the 16 at 8 pixels 5-7; each channel lands in the low byte of its lane.
// Returns how many pixels it did; the rest are left to the plain loop.
__attribute__((target("ssse3"))) static size_t rowPIC_24bit_ssse3(const uint8_t* row,
                                                                  size_t width_px, uint16_t* dst)
{
    const __m128i rLo = _mm_setr_epi8(0, -1, 3, -1, 6, -1, 9, -1, 12, -1, -1, -1, -1, -1, -1, -1);
    const __m128i gLo = _mm_setr_epi8(1, -1, 4, -1, 7, -1, 10, -1, 13, -1, -1, -1, -1, -1, -1, -1);
    const __m128i bLo = _mm_setr_epi8(2, -1, 5, -1, 8, -1, 11, -1, 14, -1, -1, -1, -1, -1, -1, -1);
    const __m128i rHi =
        _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 7, -1, 10, -1, 13, -1);
    const __m128i gHi =
        _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 8, -1, 11, -1, 14, -1);
    const __m128i bHi =
        _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 9, -1, 12, -1, 15, -1);
    const __m128i top5 = _mm_set1_epi16(0xF8);
    size_t x = 0;
    for (; x + 8 <= width_px; x += 8, row += 24) {
        __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
        __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 8));
        __m128i r = _mm_or_si128(_mm_shuffle_epi8(lo, rLo), _mm_shuffle_epi8(hi, rHi));
        __m128i g = _mm_or_si128(_mm_shuffle_epi8(lo, gLo), _mm_shuffle_epi8(hi, gHi));
        __m128i b = _mm_or_si128(_mm_shuffle_epi8(lo, bLo), _mm_shuffle_epi8(hi, bHi));
        __m128i w = _mm_or_si128(
            _mm_slli_epi16(_mm_and_si128(r, top5), 7),
            _mm_or_si128(_mm_slli_epi16(_mm_and_si128(g, top5), 2), _mm_srli_epi16(b, 3)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), w);
    }
    return x;
}
#endif

static void rowPIC_24bit(const uint8_t* row, size_t width_px, uint16_t* dst)
{
    size_t x = 0;
#if defined(__x86_64__)
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    if (ssse3)
        x = rowPIC_24bit_ssse3(row, width_px, dst);
#endif
    rowPIC_24bit_words(row, width_px, dst, x);
}

void readPIC_24bit(void)
{
    // A row is 2 x W bytes holding 2 x W / 3 pixels of R, G, B; the bytes left at the end of
    // a row are read and dropped without touching the unit carried from pixel to pixel.
    // An exact export also keeps the 8-bit channels, width x 3 bytes a row, under one bound
    // with the colour words.
    size_t row_bytes = size_t{TIMinfo.picW} * 2;
    size_t width_px = row_bytes / 3, spare_bytes = row_bytes % 3;
    bool exact = TIMload & LOAD_EXACT;
    uint16_t* dst =
        reinterpret_cast<uint16_t*>(allocPIC(static_cast<uint32_t>(width_px), 2, exact ? 3 : 0));
    uint8_t* rgb = nullptr;
    if (dst && exact) {
        TIMinfo.rgb24 = static_cast<uint8_t*>(std::malloc(width_px * TIMinfo.height * 3));
        rgb = TIMinfo.rgb24;
        if (!rgb) {
            std::free(TIMinfo.pixels);
            TIMinfo.pixels = nullptr;
            dst = nullptr;
        }
    }
    if (noBuffer() || row_bytes == 0)
        return;
    static uint8_t row[65535 * 2];
    uint8_t last[3] = {0, 0, 0}, spare[2];
    // Rows without spare bytes are one run of pixels: as many rows as the buffer holds are read
    // and turned at once, which is the same to the unit rule as reading them one by one.
    size_t rows_at_once = spare_bytes == 0 ? sizeof row / row_bytes : 1;
    for (uint32_t y = 0; y < TIMinfo.height;) {
        size_t rows = rows_at_once < TIMinfo.height - y ? rows_at_once : TIMinfo.height - y;
        size_t count = rows * width_px;
        readUNITS(row, count, 3, last);
        readTIM(spare, spare_bytes);
        y += static_cast<uint32_t>(rows);
        if (!dst)
            continue;
        if (rgb) {
            std::memcpy(rgb, row, count * 3);
            rgb += count * 3;
        }
        rowPIC_24bit(row, count, dst);
        dst += count;
    }
}
