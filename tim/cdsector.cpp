// The CD-ROM sector's EDC and parity, its classification and its address.
#include "cdsector.h"

#include "layout.h"

#include <array>
#include <cstring>

// Computes and checks the error-detection code and parity of CD sectors, tells the sector kinds
// apart and converts sector addresses. The lookup tables are built at compile time and never
// change, so calls share no mutable state. One parity routine serves both writing and checking,
// and mending a sector refreshes its EDC before the parity that covers it. The 2336-byte variants
// copy the sector into a full raw layout and reuse the same code. Writing a header leaves EDC and
// parity as they were, so a Mode 1 sector is mended after its header is written, not before.
const uint8_t CD_SYNC[CD_SYNC_BYTES] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

namespace {

// Slicing by 16: table k gives the CRC of a byte followed by k zero bytes.
struct EdcTables {
    uint32_t t[16][256];
    constexpr EdcTables() : t{}
    {
        // Bits go through lowest first. For i = 128 seven plain shifts leave 1, and the eighth
        // gives 0xD8018001.
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for (int b = 0; b < 8; b++)
                c = (c >> 1) ^ (c & 1 ? 0xD8018001u : 0); // the polynomial, bit-reversed
            t[0][i] = c;
        }
        // Each row appends one more zero byte to the row before it, so row 0 must be complete and
        // the rows must be filled in order.
        for (int k = 1; k < 16; k++)
            for (uint32_t i = 0; i < 256; i++)
                t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    }
};
constexpr EdcTables EDC{};

// GF(2^8) over x^8+x^4+x^3+x^2+1: times alpha, and division by (1 + alpha).
struct GfTables {
    uint8_t mul_a[256];
    uint8_t div_1a[256];
    constexpr GfTables() : mul_a{}, div_1a{}
    {
        // The 0x11D term cancels the bit shifted out of the byte: 0x80 doubles to 0x100 and
        // becomes 0x1D.
        for (unsigned i = 0; i < 256; i++)
            mul_a[i] = uint8_t((i << 1) ^ (i & 0x80 ? 0x11D : 0));
        // Filled backwards: i times (1 + alpha) is i ^ mul_a[i], so that product indexes i.
        // Multiplying by a nonzero element is one-to-one, so every entry gets set.
        for (unsigned i = 0; i < 256; i++)
            div_1a[uint8_t(i ^ mul_a[i])] = uint8_t(i);
    }
};
constexpr GfTables GF{};

constexpr size_t ECC_WORDS_P = 1032; // 43 x 24 data words of the P codes
constexpr size_t ECC_WORDS_Q = 1118; // the Q codes' data words (P parity included)

// Q diagonal Nq takes words (44 Mq + 43 Nq) mod 1118, Mq = 0..42.
struct QIndex {
    uint16_t w[26][43];
    constexpr QIndex() : w{}
    {
        // The modulo wraps a diagonal back to the start of the block: Nq = 0, Mq = 26 gives 1144,
        // which is word 26.
        for (unsigned nq = 0; nq < 26; nq++)
            for (unsigned mq = 0; mq < 43; mq++)
                w[nq][mq] = uint16_t((44 * mq + 43 * nq) % ECC_WORDS_Q);
    }
};
constexpr QIndex QIDX{};

// The two parity symbols of one code: data d[0..n-1] weighted alpha^(n+1) .. alpha^2, the
// parity p0, p1 alpha^1, alpha^0; both check sums zero.
inline void rs_parity(uint8_t a, uint8_t h, uint8_t& p0, uint8_t& p1)
{
    // a is the XOR of the data and h its Horner sum, the last byte having weight 1. Two more
    // doublings make room for the parity symbols, leaving p0 ^ p1 = a and alpha p0 ^ p1 = b.
    // Adding them gives p0 (1 + alpha) = a ^ b. With a = h = 1, b is 4, p0 is div_1a[5] = 3 and p1
    // is 2.
    uint8_t b = GF.mul_a[GF.mul_a[h]];
    p0 = GF.div_1a[uint8_t(a ^ b)];
    p1 = uint8_t(a ^ p0);
}

// Parity of bytes 12.. (words from there), into p (172 bytes) and q (104 bytes).
void ecc_parity(const uint8_t* raw, uint8_t* p, uint8_t* q)
{
    // The address and mode bytes enter the parity as they stand in raw, which itself is only read.
    // This is why cd_sector_mend blanks them for Form 1.
    const uint8_t* w = raw + CD_HEADER_OFF;
    // P first: the Q codes take the P parity as data, so Q reads from a copy that holds it.
    uint8_t buf[ECC_WORDS_Q * 2];
    std::memcpy(buf, w, ECC_WORDS_P * 2);
    for (size_t np = 0; np < 43; np++) {
        // The low and high bytes of the 16-bit words form two independent codes, so each column is
        // run twice.
        for (size_t plane = 0; plane < 2; plane++) {
            uint8_t a = 0, h = 0;
            for (size_t mp = 0; mp < 24; mp++) {
                // A P code is a column: every 43rd word, starting at word np.
                uint8_t d = buf[2 * (43 * mp + np) + plane];
                a ^= d;
                h = uint8_t(GF.mul_a[h] ^ d);
            }
            uint8_t p0, p1;
            rs_parity(a, h, p0, p1);
            p[2 * np + plane] = p0;
            p[2 * (43 + np) + plane] = p1;
        }
    }
    // The 172 P bytes become words 1032 to 1117, which the Q diagonals also pass through.
    std::memcpy(buf + ECC_WORDS_P * 2, p, CD_ECC_P_BYTES);
    for (size_t nq = 0; nq < 26; nq++) {
        for (size_t plane = 0; plane < 2; plane++) {
            uint8_t a = 0, h = 0;
            for (size_t mq = 0; mq < 43; mq++) {
                uint8_t d = buf[2 * QIDX.w[nq][mq] + plane];
                a ^= d;
                h = uint8_t(GF.mul_a[h] ^ d);
            }
            uint8_t q0, q1;
            rs_parity(a, h, q0, q1);
            q[2 * nq + plane] = q0;
            q[2 * (26 + nq) + plane] = q1;
        }
    }
}

// Form 1 parity leaves the address out, so that a sector can move on the disc: it is worked
// out with the 4 header bytes as zero.
void formOneParity(const uint8_t* raw, uint8_t* p, uint8_t* q)
{
    uint8_t copy[CD_RAW_BYTES];
    std::memcpy(copy, raw, CD_RAW_BYTES);
    std::memset(copy + CD_HEADER_OFF, 0, 4);
    ecc_parity(copy, p, q);
}

inline void put_le32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

bool form2_bit(const uint8_t* subheader)
{
    return (subheader[2] & CD_SUBMODE_FORM2) != 0;
}

} // namespace

bool cd_is_sync(const uint8_t* p)
{
    return std::memcmp(p, CD_SYNC, CD_SYNC_BYTES) == 0;
}

std::optional<CdKind> cd_classify_mode2(const uint8_t* s)
{
    // The subheader is stored twice in its 8 bytes. Only the form bit is compared, so copies that
    // differ elsewhere still classify, while a disagreement on the form gives no answer.
    bool f2a = form2_bit(s), f2b = form2_bit(s + 4);
    if (f2a != f2b)
        return std::nullopt;
    return f2a ? CdKind::mode2_form2 : CdKind::mode2_form1;
}

CdClass cd_classify(const uint8_t* raw)
{
    // The sync and the header are judged separately: a sector with a broken sync can still report
    // Mode 1 or Mode 2 from its mode byte.
    CdClass c{CdKind::unknown, cd_is_sync(raw), false};
    switch (raw[CD_MODE_OFF]) {
    case 0:
        c.kind = CdKind::mode0;
        c.header_ok = true;
        break;
    case 1:
        c.kind = CdKind::mode1;
        c.header_ok = true;
        break;
    case 2: {
        auto k = cd_classify_mode2(raw + CD_SUBHEADER_OFF);
        if (k) {
            c.kind = *k;
            c.header_ok = true;
        }
        break;
    }
    default: break;
    }
    // Without the sync a mode byte of 0 says nothing (a zeroed sector reads so).
    if (!c.sync_ok && c.kind == CdKind::mode0) {
        c.kind = CdKind::unknown;
        c.header_ok = false;
    }
    return c;
}

size_t cd_user_offset(CdKind k)
{
    switch (k) {
    case CdKind::mode1: return CD_MODE1_USER_OFF;
    case CdKind::mode2_form1:
    case CdKind::mode2_form2: return CD_FORM1_USER_OFF;
    // Mode 0 and unknown sectors give 0 here and a length of 0 from cd_user_bytes, so a caller
    // must not take this 0 for a real data offset.
    default: return 0;
    }
}

size_t cd_user_bytes(CdKind k)
{
    switch (k) {
    case CdKind::mode1:
    case CdKind::mode2_form1: return CD_USER_BYTES;
    case CdKind::mode2_form2: return CD_FORM2_USER_BYTES;
    default: return 0;
    }
}

uint32_t cd_edc(const uint8_t* p, size_t n, uint32_t crc)
{
    const auto& t = EDC.t;
    while (n >= 16) {
        uint32_t w0 = crc ^ tim_le32(p), w1 = tim_le32(p + 4), w2 = tim_le32(p + 8),
                 w3 = tim_le32(p + 12);
        crc = t[15][w0 & 0xFF] ^ t[14][(w0 >> 8) & 0xFF] ^ t[13][(w0 >> 16) & 0xFF] ^
              t[12][w0 >> 24] ^ t[11][w1 & 0xFF] ^ t[10][(w1 >> 8) & 0xFF] ^
              t[9][(w1 >> 16) & 0xFF] ^ t[8][w1 >> 24] ^ t[7][w2 & 0xFF] ^ t[6][(w2 >> 8) & 0xFF] ^
              t[5][(w2 >> 16) & 0xFF] ^ t[4][w2 >> 24] ^ t[3][w3 & 0xFF] ^ t[2][(w3 >> 8) & 0xFF] ^
              t[1][(w3 >> 16) & 0xFF] ^ t[0][w3 >> 24];
        p += 16;
        n -= 16;
    }
    while (n--)
        crc = t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    return crc;
}

void cd_ecc_compute(uint8_t* raw)
{
    uint8_t p[CD_ECC_P_BYTES], q[CD_ECC_Q_BYTES];
    ecc_parity(raw, p, q);
    std::memcpy(raw + CD_ECC_P_OFF, p, sizeof p);
    std::memcpy(raw + CD_ECC_Q_OFF, q, sizeof q);
}

bool cd_ecc_check(const uint8_t* raw)
{
    uint8_t p[CD_ECC_P_BYTES], q[CD_ECC_Q_BYTES];
    ecc_parity(raw, p, q);
    return std::memcmp(raw + CD_ECC_P_OFF, p, sizeof p) == 0 &&
           std::memcmp(raw + CD_ECC_Q_OFF, q, sizeof q) == 0;
}

bool cd_edc_check(const uint8_t* raw, CdKind k)
{
    switch (k) {
    case CdKind::mode1: return cd_edc(raw, CD_MODE1_EDC_OFF) == tim_le32(raw + CD_MODE1_EDC_OFF);
    case CdKind::mode2_form1:
        return cd_edc(raw + CD_SUBHEADER_OFF, CD_FORM1_EDC_OFF - CD_SUBHEADER_OFF) ==
               tim_le32(raw + CD_FORM1_EDC_OFF);
    case CdKind::mode2_form2: {
        uint32_t stored = tim_le32(raw + CD_FORM2_EDC_OFF);
        return stored == 0 ||
               cd_edc(raw + CD_SUBHEADER_OFF, CD_FORM2_EDC_OFF - CD_SUBHEADER_OFF) == stored;
    }
    default: return false;
    }
}

bool cd_sector_mend(uint8_t* raw, CdKind k)
{
    switch (k) {
    case CdKind::mode1:
        put_le32(raw + CD_MODE1_EDC_OFF, cd_edc(raw, CD_MODE1_EDC_OFF));
        std::memset(raw + CD_MODE1_ZERO_OFF, 0, CD_ECC_P_OFF - CD_MODE1_ZERO_OFF);
        cd_ecc_compute(raw);
        return true;
    case CdKind::mode2_form1: {
        put_le32(raw + CD_FORM1_EDC_OFF,
                 cd_edc(raw + CD_SUBHEADER_OFF, CD_FORM1_EDC_OFF - CD_SUBHEADER_OFF));
        uint8_t p[CD_ECC_P_BYTES], q[CD_ECC_Q_BYTES];
        formOneParity(raw, p, q);
        std::memcpy(raw + CD_ECC_P_OFF, p, sizeof p);
        std::memcpy(raw + CD_ECC_Q_OFF, q, sizeof q);
        return true;
    }
    case CdKind::mode2_form2:
        if (tim_le32(raw + CD_FORM2_EDC_OFF) != 0)
            put_le32(raw + CD_FORM2_EDC_OFF,
                     cd_edc(raw + CD_SUBHEADER_OFF, CD_FORM2_EDC_OFF - CD_SUBHEADER_OFF));
        return true;
    default: return false;
    }
}

bool cd_parity_check(const uint8_t* raw, CdKind k)
{
    uint8_t p[CD_ECC_P_BYTES], q[CD_ECC_Q_BYTES];
    switch (k) {
    case CdKind::mode1: return cd_ecc_check(raw);
    case CdKind::mode2_form1:
        formOneParity(raw, p, q);
        return std::memcmp(raw + CD_ECC_P_OFF, p, sizeof p) == 0 &&
               std::memcmp(raw + CD_ECC_Q_OFF, q, sizeof q) == 0;
    case CdKind::mode2_form2: return true;
    default: return false;
    }
}

void cd_raw_of_2336(const uint8_t* s, uint8_t* raw)
{
    std::memset(raw, 0, CD_SUBHEADER_OFF);
    std::memcpy(raw + CD_SUBHEADER_OFF, s, CD_MODE2_BYTES);
}

bool cd_sector_mend_2336(uint8_t* s)
{
    auto k = cd_classify_mode2(s);
    if (!k)
        return false;
    uint8_t raw[CD_RAW_BYTES];
    cd_raw_of_2336(s, raw);
    cd_sector_mend(raw, *k);
    std::memcpy(s, raw + CD_SUBHEADER_OFF, CD_MODE2_BYTES);
    return true;
}

bool cd_edc_check_2336(const uint8_t* s)
{
    auto k = cd_classify_mode2(s);
    if (!k)
        return false;
    uint8_t raw[CD_RAW_BYTES];
    cd_raw_of_2336(s, raw);
    return cd_edc_check(raw, *k);
}

uint8_t cd_to_bcd(uint8_t v)
{
    // Valid for 0 to 99: 59 becomes 0x59, but 100 would give 0xA0, which cd_from_bcd rejects.
    return uint8_t((v / 10) << 4 | (v % 10));
}

std::optional<uint8_t> cd_from_bcd(uint8_t b)
{
    if ((b >> 4) > 9 || (b & 0xF) > 9)
        return std::nullopt;
    return uint8_t((b >> 4) * 10 + (b & 0xF));
}

std::optional<CdMsf> cd_msf_from_lba(int32_t lba)
{
    if (lba < -CD_MSF_OFFSET)
        return std::nullopt;
    // Widened to 64 bits so that an address near the int32_t maximum can't overflow when the
    // offset is added.
    int64_t a = int64_t(lba) + CD_MSF_OFFSET;
    if (a >= int64_t(100) * 60 * 75)
        return std::nullopt;
    // 75 frames a second and 60 seconds a minute: a = 4660 gives 1 minute, 2 seconds, 10 frames.
    // The limit above keeps minutes at 99 or less.
    return CdMsf{uint8_t(a / (60 * 75)), uint8_t(a / 75 % 60), uint8_t(a % 75)};
}

std::optional<int32_t> cd_lba_from_msf(CdMsf msf)
{
    if (msf.m > 99 || msf.s > 59 || msf.f > 74)
        return std::nullopt;
    // Addresses below CD_MSF_OFFSET frames come out negative, matching the lower bound that
    // cd_msf_from_lba accepts.
    return (int32_t(msf.m) * 60 + msf.s) * 75 + msf.f - CD_MSF_OFFSET;
}

std::optional<int32_t> cd_header_lba(const uint8_t* raw)
{
    // Neither sync nor mode is looked at; an address is refused only for a non-decimal digit or a
    // field out of range.
    auto m = cd_from_bcd(raw[12]), s = cd_from_bcd(raw[13]), f = cd_from_bcd(raw[14]);
    if (!m || !s || !f)
        return std::nullopt;
    return cd_lba_from_msf({*m, *s, *f});
}

void cd_write_header(uint8_t* raw, int32_t lba, uint8_t mode)
{
    std::memcpy(raw, CD_SYNC, CD_SYNC_BYTES);
    // An address that doesn't fit minutes, seconds and frames is written as 00:00:00, with no sign
    // of it to the caller.
    CdMsf msf = cd_msf_from_lba(lba).value_or(CdMsf{0, 0, 0});
    raw[12] = cd_to_bcd(msf.m);
    raw[13] = cd_to_bcd(msf.s);
    raw[14] = cd_to_bcd(msf.f);
    raw[CD_MODE_OFF] = mode;
}
