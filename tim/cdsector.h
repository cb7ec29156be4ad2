// The CD-ROM sector, once: the raw 2352-byte layout of ECMA-130 (Mode 1) and of CD-ROM XA
// (Mode 2 Form 1 and Form 2), its EDC and its P and Q parity, the header's address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

// Sizes of one sector as images store it.
constexpr size_t CD_RAW_BYTES = 2352;      // sync, header, everything after it
constexpr size_t CD_SUBCHANNEL_BYTES = 96; // P-W subchannel some rips append to each sector
constexpr size_t CD_RAW_SUB_BYTES = 2448;  // raw + subchannel
constexpr size_t CD_MODE2_BYTES = 2336;    // Mode 2 without sync and header
constexpr size_t CD_USER_BYTES = 2048;     // Mode 1 and Mode 2 Form 1 user data
constexpr size_t CD_FORM2_USER_BYTES = 2324;

// Raw sector offsets.
constexpr size_t CD_SYNC_BYTES = 12; // 00, ten FFh, 00
constexpr size_t CD_HEADER_OFF = 12; // minute, second, frame (BCD), mode
constexpr size_t CD_MODE_OFF = 15;
constexpr size_t CD_SUBHEADER_OFF = 16; // Mode 2: file, channel, submode, coding; written twice
constexpr size_t CD_SUBHEADER_BYTES = 8;
constexpr size_t CD_MODE1_USER_OFF = 16;
constexpr size_t CD_MODE1_EDC_OFF = 2064;  // EDC over bytes 0..2063
constexpr size_t CD_MODE1_ZERO_OFF = 2068; // 8 bytes of zero
constexpr size_t CD_FORM1_USER_OFF = 24;
constexpr size_t CD_FORM1_EDC_OFF = 2072; // EDC over bytes 16..2071
constexpr size_t CD_FORM2_EDC_OFF = 2348; // EDC over bytes 16..2347; 0 when not used
constexpr size_t CD_ECC_P_OFF = 2076;     // 86 x 2 P parity bytes over bytes 12..2075
constexpr size_t CD_ECC_P_BYTES = 172;
constexpr size_t CD_ECC_Q_OFF = 2248; // 52 x 2 Q parity bytes over bytes 12..2247
constexpr size_t CD_ECC_Q_BYTES = 104;

// Subheader submode bits.
constexpr uint8_t CD_SUBMODE_EOR = 0x01;
constexpr uint8_t CD_SUBMODE_VIDEO = 0x02;
constexpr uint8_t CD_SUBMODE_AUDIO = 0x04;
constexpr uint8_t CD_SUBMODE_DATA = 0x08;
constexpr uint8_t CD_SUBMODE_FORM2 = 0x20; // bit 5: Form 2 (2324 user bytes, no ECC)
constexpr uint8_t CD_SUBMODE_EOF = 0x80;

// A disc address: LBA 0 is MSF 00:02:00 (the two-second lead-in offset).
constexpr int32_t CD_MSF_OFFSET = 150;

extern const uint8_t CD_SYNC[CD_SYNC_BYTES];

enum class CdKind : uint8_t {
    mode0,       // sync and mode 0: an empty sector (pregap), no user data
    mode1,       // 2048 user bytes at 16
    mode2_form1, // 2048 user bytes at 24
    mode2_form2, // 2324 user bytes at 24 (audio, video): not part of the data stream
    unknown,     // the sync is missing or damaged, or the mode byte is not 0, 1 or 2
};

struct CdClass {
    CdKind kind;
    bool sync_ok;   // the 12 sync bytes are exact
    bool header_ok; // the mode byte reads 0, 1 or 2 (and a Mode 2 subheader's two copies
                    // agree on the form)
};

bool cd_is_sync(const uint8_t* p);

// Classifies a raw sector (at least 2352 bytes). With a damaged sync the kind still follows a
// header that reads: header_ok and kind mode1/mode2_*, sync_ok false.
CdClass cd_classify(const uint8_t* raw);

// Mode 2 without sync and header (2336 bytes): the form from the subheader; nullopt when its
// two copies disagree on the form.
std::optional<CdKind> cd_classify_mode2(const uint8_t* sector2336);

// The user-data offset and length of a kind inside a raw sector (0, 0 for mode0 and unknown).
size_t cd_user_offset(CdKind k);
size_t cd_user_bytes(CdKind k);

// The EDC: CRC-32 of polynomial x^32+x^31+x^16+x^15+x^4+x^3+x+1, reflected, start 0, no final
// inversion; stored least significant byte first. crc continues an earlier call.
uint32_t cd_edc(const uint8_t* p, size_t n, uint32_t crc = 0);

// The P and Q parity of a raw sector: Reed-Solomon over GF(2^8) (x^8+x^4+x^3+x^2+1) on the
// 16-bit words from byte 12, the two bytes of a word in separate codes. P: 43 columns of 24
// words plus 2 parity words (bytes 12..2075 -> 2076..2247); Q: 26 diagonals of 43 words plus 2
// (bytes 12..2247 -> 2248..2351). Writes both parity areas; header bytes 12..15 as they are.
void cd_ecc_compute(uint8_t* raw);
// True when the stored P and Q parity equal the computed ones (the same header rule).
bool cd_ecc_check(const uint8_t* raw);

// True when the sector's stored EDC matches (Mode 1, Mode 2 Form 1; Form 2: a stored 0 counts
// as unused). False for mode0 and unknown.
bool cd_edc_check(const uint8_t* raw, CdKind k);

// Recomputes the EDC, the zero bytes (Mode 1) and both parity areas of a Mode 1 or Mode 2
// Form 1 raw sector in place (Form 1: the parity is computed with the header bytes as zero,
// which are then put back). Form 2: the EDC only when one was stored. False for other kinds.
bool cd_sector_mend(uint8_t* raw, CdKind k);

// True when the sector's stored parity is the computed one: Mode 1 over the whole sector, Form 1
// with the header bytes as zero; Form 2 has none (true). False for mode0 and unknown.
bool cd_parity_check(const uint8_t* raw, CdKind k);

// A 2336-byte Mode 2 sector (no sync, no header: the subheader first) laid out as a raw sector
// with a zero sync and header, which is what Form 1 parity sees anyway.
void cd_raw_of_2336(const uint8_t* s, uint8_t* raw);

// The same for a 2336-byte Mode 2 sector, its form from the subheader; false when the two
// copies disagree.
bool cd_sector_mend_2336(uint8_t* s);
bool cd_edc_check_2336(const uint8_t* s);

// Builds a raw sector's sync and header (MSF from lba, BCD) in place.
void cd_write_header(uint8_t* raw, int32_t lba, uint8_t mode);

struct CdMsf {
    uint8_t m, s, f;
};
// 0..99 <-> BCD; nullopt for a byte whose nibble is above 9.
uint8_t cd_to_bcd(uint8_t v);
std::optional<uint8_t> cd_from_bcd(uint8_t b);
// LBA (-150 .. 449849) <-> MSF; nullopt out of range (m > 99, s > 59, f > 74).
std::optional<CdMsf> cd_msf_from_lba(int32_t lba);
std::optional<int32_t> cd_lba_from_msf(CdMsf msf);
// The header's address (BCD MSF at 12..14) as an LBA; nullopt when it does not read.
std::optional<int32_t> cd_header_lba(const uint8_t* raw);
