// The tools' JSON on nlohmann-json, included here only: key names, order and the line.
#include "json.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace {

using nlohmann::ordered_json;

// The JSON keys, each named here only.
namespace key {
constexpr const char* FILE = "file";
constexpr const char* FILE_HEX = "file_hex";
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
constexpr const char* RECORD = "record";
constexpr const char* TPAGE = "tpage";
constexpr const char* CLUTID = "clutid";
constexpr const char* OVERLAPS = "overlaps";
constexpr const char* SHARED = "shared";
constexpr const char* BLOCK = "block";
constexpr const char* WITH = "with";
constexpr const char* WITH_BLOCK = "with_block";
constexpr const char* WORDS_MISSING = "words_missing";
constexpr const char* FILES = "files";
constexpr const char* WORDS_USED = "words_used";
constexpr const char* WORDS_FREE = "words_free";
constexpr const char* TRACK = "track";
constexpr const char* DAMAGED = "damaged";
constexpr const char* EXTRACTED = "extracted";
constexpr const char* FORMAT = "format";
constexpr const char* SECTORS = "sectors";
constexpr const char* FORM2 = "form2";
constexpr const char* TIMS = "tims";
constexpr const char* BYTES = "bytes";
constexpr const char* OUTPUT = "output";
constexpr const char* OUTPUT_HEX = "output_hex";
constexpr const char* BYTES_CHANGED = "bytes_changed";
constexpr const char* STATUS = "status";
constexpr const char* EDC_MENDED = "edc_mended";
// The three outcome words serve twice: as values of "status" in patch_json_patch and as the names
// of the counts in patch_json_summary. Changing one changes both records.
constexpr const char* PATCHED = "patched";
constexpr const char* UNCHANGED = "unchanged";
constexpr const char* REFUSED = "refused";
constexpr const char* SECTORS_WRITTEN = "sectors_written";
constexpr const char* DRY_RUN = "dry_run";
constexpr const char* ADDRESS = "address";
constexpr const char* MATCH = "match";
constexpr const char* AT = "at";
constexpr const char* SHARE = "share";
constexpr const char* PALETTE_COUNT = "palette_count";
constexpr const char* IN_PLACE = "in_place";
constexpr const char* MOVED = "moved";
constexpr const char* PARTIAL = "partial";
constexpr const char* ABSENT = "absent";
constexpr const char* STATE = "state";
constexpr const char* TIMPACK = "timpack";
constexpr const char* TEXTURES = "textures";
constexpr const char* U = "u";
constexpr const char* V = "v";
constexpr const char* PALETTE = "palette";
constexpr const char* USED = "used";
constexpr const char* TRANSPARENT = "transparent";
constexpr const char* STP = "stp";
constexpr const char* RECOLOURED = "recoloured";
constexpr const char* PALETTE_ONLY = "palette_only";
constexpr const char* DISC_FILE = "disc_file";
constexpr const char* PATH = "path";
constexpr const char* PATH_HEX = "path_hex";
constexpr const char* FORM = "form";
constexpr const char* NAME = "name";
constexpr const char* PNG = "png";
constexpr const char* MATCHES = "matches";
constexpr const char* LBA = "lba";
constexpr const char* VOLUME = "volume";
constexpr const char* SERIAL = "serial";
constexpr const char* BOOT = "boot";
constexpr const char* TIM = "tim";
constexpr const char* MODE_NAME = "mode_name";
constexpr const char* PNGS = "pngs";
constexpr const char* PALETTES_RGB = "palettes_rgb";
constexpr const char* SUMMARY = "summary";
constexpr const char* LINES = "lines";
constexpr const char* PIECES = "pieces";
constexpr const char* NOTES = "notes";
constexpr const char* TEXT = "text";
} // namespace key

// The values of "record".
namespace rec {
// Some of these spell the same word as a key. key::FILE names a member, while rec::FILE is what
// the "record" member holds.
constexpr const char* FILE = "file";
constexpr const char* TIM = "tim";
constexpr const char* SUMMARY = "summary";
constexpr const char* ERROR = "error";
constexpr const char* PATCH = "patch";
constexpr const char* MATCH = "match";
} // namespace rec

// Well-formed UTF-8: no stray continuation byte, no overlong form, no surrogate, nothing past
// U+10FFFF (what the dump's replacement takes as valid).
bool utf8(const std::string& s)
{
    size_t i = 0, n = s.size();
    while (i < n) {
        unsigned c = static_cast<unsigned char>(s[i]);
        // The length of the sequence comes from its lead byte, so 0xE2 announces 3 bytes. A
        // continuation byte (0x80-0xBF), 0xC0 or 0xC1 (they could start only overlong forms) and
        // 0xF5 upwards give 0, which means it cannot lead.
        size_t len = c < 0x80                 ? 1
                     : c >= 0xC2 && c <= 0xDF ? 2
                     : c >= 0xE0 && c <= 0xEF ? 3
                     : c >= 0xF0 && c <= 0xF4 ? 4
                                              : 0;
        // A length of 0 must stop here, or i would no longer advance. The second test catches a
        // sequence cut off by the end: for the bytes 61 E2 82, i is 1 and len 3, and 4 > 3 refuses
        // it before s[i + k] is read.
        if (len == 0 || i + len > n)
            return false;
        // The bytes after the lead must have the form 10xxxxxx.
        for (size_t k = 1; k < len; k++)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        // Four lead bytes narrow the range of the second byte. After E0 it starts at A0 (U+0800)
        // and after F0 at 90 (U+10000), which excludes overlong forms. After ED it ends at 9F
        // (U+D7FF), before the surrogates, and after F4 at 8F (U+10FFFF).
        unsigned c1 = len > 1 ? static_cast<unsigned char>(s[i + 1]) : 0;
        if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F) || (c == 0xF0 && c1 < 0x90) ||
            (c == 0xF4 && c1 > 0x8F))
            return false;
        i += len;
    }
    // The empty string counts as well-formed, so an empty name gets no hex key.
    return true;
}

// A name under key as it reads (U+FFFD for bytes that are not UTF-8), and then, for such a
// name, under hex_key its bytes, two lower-case hex digits each, so that a script can open it
// again.
void putName(ordered_json& j, const char* key, const char* hex_key, const std::string& name)
{
    // The raw bytes go in unchanged, since the library checks UTF-8 when it dumps and not when it
    // stores. U+FFFD appears when line() writes the text.
    j[key] = name;
    if (utf8(name))
        return;
    static const char HEX[] = "0123456789abcdef";
    std::string hex;
    // The unsigned char matters: a plain char may be negative from 0x80 up, and c >> 4 would then
    // index outside HEX. The byte 0xE9 gives "e9".
    for (unsigned char c : name)
        hex += {HEX[c >> 4], HEX[c & 15]};
    // Lower-case digits are part of the format, because pack_json_read_layout refuses upper-case
    // ones in "file_hex".
    j[hex_key] = hex;
}

// ordered_json keeps keys in the order they are first set, so the place of this call among the
// other assignments decides where "file" stands in the record.
void putFile(ordered_json& j, const std::string& file)
{
    putName(j, key::FILE, key::FILE_HEX, file);
}

// A path on a disc the same way: "path", and "path_hex" for one that is not UTF-8.
void putPath(ordered_json& j, const std::string& path)
{
    putName(j, key::PATH, key::PATH_HEX, path);
}

// One file of the disc's tree, without "record". The scan summary puts these objects in its
// "files" list, and tim_json_disc_file_line tags one to make a line of its own.
ordered_json discFile(const iso_file& f)
{
    ordered_json j;
    putPath(j, f.path);
    j[key::LBA] = f.lba();
    j[key::SIZE] = f.size;
    j[key::FORM] = f.form2 ? 2 : 1;
    return j;
}

// A find's disc file: {"path", "offset", "lba"}, or null.
ordered_json discPlace(const std::optional<tim_json_disc_file>& d)
{
    // Returning nullptr makes a JSON null, so "disc_file" is still present in the records that use
    // this when the find has no disc file.
    if (!d)
        return nullptr;
    ordered_json j;
    putPath(j, d->path);
    j[key::OFFSET] = d->offset;
    j[key::LBA] = d->lba;
    return j;
}

// The names of a record's problem bits, in their order.
ordered_json problemNames(uint32_t problems)
{
    // Starting from array() makes a record without problems read [] and not null.
    ordered_json names = ordered_json::array();
    // Bit i selects name i; the shift binds before the &. A value of 5 (binary 101) lists names 0
    // and 2.
    for (int i = 0; i < TIM_PROBLEM_COUNT; i++)
        if (problems & 1u << i)
            names.push_back(TIM_PROBLEM_NAMES[i]);
    return names;
}

// "volume", "serial", "boot": null where the disc has none.
void putVolume(ordered_json& j, const iso_volume* v)
{
    // Both branches have to be ordered_json for the conditional to have one type, and has decides
    // between the text and null.
    auto text = [](bool has, const std::string& s) {
        return has ? ordered_json(s) : ordered_json(nullptr);
    };
    // A null pointer and a volume that was not found are treated alike: all three keys are written
    // as null.
    bool found = v && v->found;
    j[key::VOLUME] = text(found, found ? v->volume_id : "");
    // The arguments are evaluated before text() looks at has, so each one has to guard v itself;
    // without the found test a null v would be dereferenced.
    j[key::SERIAL] = text(found && !v->serial.empty(), found ? v->serial : "");
    j[key::BOOT] = text(found && !v->boot.empty(), found ? v->boot : "");
}

// The common body of a TIM's record. tim_json writes it as it stands, while tim_json_found and
// scan_tim_object add their keys behind it, so a key added here shows up in those records and in
// the scan page too.
ordered_json object(const std::string& file, const tim_record& r)
{
    // The rectangle as the block header holds it, with the block's own offset and length. The
    // put_rect objects further down carry only the position and size.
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
    ordered_json j;
    putFile(j, file);
    j[key::SIZE] = r.size;
    j[key::ID] = r.id;
    j[key::VERSION] = r.version;
    j[key::FLAG] = r.flag;
    j[key::MODE] = r.mode;
    // A result of 0 from tim_bpp stands for a mode without a pixel depth and is written as null,
    // so a reader cannot take it for a real depth.
    unsigned bpp = tim_bpp(r.mode);
    j[key::BPP] = bpp ? ordered_json(bpp) : ordered_json(nullptr);
    if (r.clut) {
        // The palette counts belong to the CLUT, so they go inside its object after the
        // rectangle's six keys.
        ordered_json c = rect(*r.clut);
        c[key::ENTRIES] = r.entries;
        c[key::PALETTES] = r.palettes;
        j[key::CLUT] = c;
    } else {
        // The key stays with a null value, so a reader can tell a TIM without a CLUT without
        // testing whether "clut" exists.
        j[key::CLUT] = nullptr;
    }
    j[key::PIXELS] = rect(r.pixels);
    j[key::WIDTH] = r.width;
    j[key::HEIGHT] = r.height;
    j[key::END] = r.end;
    j[key::PROBLEMS] = problemNames(r.problems);
    j[key::PALETTE_ONLY] = tim_palette_only(r);
    return j;
}

// The record's kind first, then the keys of body in their order.
ordered_json tagged(const char* kind, const ordered_json& body)
{
    // ordered_json appends new keys, so "record" can come first only by starting a new object and
    // copying body behind it. The body must not hold "record" itself: its value would replace
    // kind.
    ordered_json j;
    j[key::RECORD] = kind;
    for (auto it = body.begin(); it != body.end(); ++it)
        j[it.key()] = it.value();
    return j;
}

std::string line(const ordered_json& j)
{
    // An indent of -1 gives the compact form on a single line; line breaks inside strings come out
    // as escapes, so one record stays one line. The false leaves non-ASCII text as UTF-8. The
    // replace handler is needed because the default one throws on a name that is not UTF-8.
    return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

} // namespace

std::string tim_json(const std::string& file, const tim_record& r)
{
    return line(object(file, r));
}

std::string tim_json_found(const std::string& file, const tim_record& r, uint64_t offset,
                           std::optional<uint64_t> sector)
{
    ordered_json j = object(file, r);
    // This "offset" is at the top level and says where the TIM begins in the file. It does not
    // collide with the "offset" keys inside "clut" and "pixels".
    j[key::OFFSET] = offset;
    j[key::SECTOR] = sector ? ordered_json(*sector) : ordered_json(nullptr);
    return line(j);
}

namespace {

// Shared by the plain and the tagged form of the error line, so the two differ only in the leading
// "record".
ordered_json errorObject(const std::string& file, const std::string& error)
{
    ordered_json j;
    putFile(j, file);
    j[key::ERROR] = error;
    return j;
}

} // namespace

std::string tim_json_error(const std::string& file, const std::string& error)
{
    return line(errorObject(file, error));
}

std::string tim_json_error_record(const std::string& file, const std::string& error)
{
    return line(tagged(rec::ERROR, errorObject(file, error)));
}

std::string tim_json_palette(const std::string& file, const tim_json_palette_info& p)
{
    ordered_json j;
    putFile(j, file);
    j[key::PALETTE] = p.palette;
    j[key::X] = p.x;
    j[key::Y] = p.y;
    j[key::ENTRIES] = p.entries;
    j[key::USED] = p.used;
    j[key::TRANSPARENT] = p.transparent;
    j[key::STP] = p.stp;
    return line(j);
}

namespace {

// Adds the four keys to an object that may already hold others, which lets an overlap entry carry
// its rectangle beside its names. rect_of reads the same four keys back from a layout.
void put_rect(ordered_json& j, uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    j[key::X] = x;
    j[key::Y] = y;
    j[key::W] = w;
    j[key::H] = h;
}

// The "w" written here is w_units, the block's width in VRAM and not in texels.
ordered_json vram_block_json(const vram_block& b)
{
    ordered_json j;
    put_rect(j, b.x, b.y, b.w_units, b.h);
    return j;
}

ordered_json optional_number(const std::optional<uint16_t>& v)
{
    return v ? ordered_json(*v) : ordered_json(nullptr);
}

} // namespace

namespace {

// Unlike object(), this sets "record" itself, so vram_json_page has to erase it for the entries of
// its "files" list.
ordered_json vram_file_object(const std::string& file, const vram_tim& t, const vram_file_check& c,
                              const std::vector<std::string>& names, uint64_t words_missing)
{
    ordered_json j;
    j[key::RECORD] = rec::FILE;
    putFile(j, file);
    unsigned bpp = tim_bpp(t.mode);
    j[key::BPP] = bpp ? ordered_json(bpp) : ordered_json(nullptr);
    j[key::PIXELS] = vram_block_json(t.pixels);
    j[key::CLUT] = t.clut ? vram_block_json(*t.clut) : ordered_json(nullptr);
    j[key::TPAGE] = optional_number(c.tpage);
    j[key::CLUTID] = optional_number(c.clutid);
    ordered_json problems = ordered_json::array();
    // These bits belong to the VRAM check and have their own name table; problemNames would put
    // the names of the TIM record's problems on them.
    for (int i = 0; i < VRAM_PROBLEM_COUNT; i++)
        if (c.problems & 1u << i)
            problems.push_back(VRAM_PROBLEM_NAMES[i]);
    j[key::PROBLEMS] = problems;
    ordered_json overlaps = ordered_json::array();
    for (const vram_overlap& o : c.overlaps) {
        ordered_json e;
        e[key::BLOCK] = vram_which_name(o.block);
        // with is the other file's index into names, so names must be in the order the check
        // numbered the files. at() throws std::out_of_range when the index lies past the list.
        e[key::WITH] = names.at(o.with);
        e[key::WITH_BLOCK] = vram_which_name(o.with_block);
        put_rect(e, o.rect.x, o.rect.y, o.rect.w_units, o.rect.h);
        overlaps.push_back(e);
    }
    j[key::OVERLAPS] = overlaps;
    ordered_json shared = ordered_json::array();
    for (const vram_shared& sh : c.shared) {
        ordered_json e;
        e[key::WITH] = names.at(sh.with);
        put_rect(e, sh.rect.x, sh.rect.y, sh.rect.w_units, sh.rect.h);
        shared.push_back(e);
    }
    j[key::SHARED] = shared;
    j[key::WORDS_MISSING] = words_missing;
    return j;
}

ordered_json vram_summary_object(size_t files, const vram_report& r)
{
    ordered_json j;
    j[key::RECORD] = rec::SUMMARY;
    j[key::FILES] = files;
    j[key::WORDS_USED] = r.words_used;
    j[key::WORDS_FREE] = r.words_free;
    j[key::PROBLEMS] = r.problems;
    return j;
}

} // namespace

std::string vram_json_match(const vram_json_place& at, const vram_tim& t, const vram_match& m)
{
    ordered_json j;
    j[key::RECORD] = rec::MATCH;
    putFile(j, at.file);
    j[key::OFFSET] = at.offset;
    j[key::SECTOR] = at.sector ? ordered_json(*at.sector) : ordered_json(nullptr);
    // A missing track leaves its key out, while a missing sector is written as null.
    if (at.track)
        j[key::TRACK] = *at.track;
    unsigned bpp = tim_bpp(t.mode);
    j[key::BPP] = bpp ? ordered_json(bpp) : ordered_json(nullptr);
    j[key::PIXELS] = vram_block_json(t.pixels);
    j[key::CLUT] = t.clut ? vram_block_json(*t.clut) : ordered_json(nullptr);
    j[key::MATCH] = vram_match_name(m.kind);
    // "at" starts as null and becomes an object only when the match carries a position.
    ordered_json where = nullptr;
    if (m.at) {
        where = ordered_json::object();
        where[key::X] = m.at->x;
        where[key::Y] = m.at->y;
    }
    j[key::AT] = where;
    // A match with no words to compare gets a share of 0 in place of a division by zero.
    double share = m.words ? static_cast<double>(m.words_equal) / static_cast<double>(m.words) : 0;
    // The share is cut to three places, not rounded, so that 1 is left for a complete match: 9999
    // of 10000 words give 999.9, then 999, then 0.999, where rounding would show 1.
    j[key::SHARE] = std::floor(share * 1000) / 1000;
    // Null covers both a TIM without a CLUT and a match whose palette count is 0.
    j[key::PALETTES] = t.clut && m.palette_count ? ordered_json(m.palettes) : ordered_json(nullptr);
    j[key::PALETTE_COUNT] = m.palette_count;
    // These are the problem bits of the find's TIM record, hence problemNames and not the VRAM
    // names vram_file_object uses.
    j[key::PROBLEMS] = problemNames(at.problems);
    j[key::DISC_FILE] = discPlace(at.disc_file);
    return line(j);
}

std::string vram_json_match_summary(const std::string& file, const vram_match_counts& c)
{
    ordered_json j;
    j[key::RECORD] = rec::SUMMARY;
    putFile(j, file);
    j[key::TIMS] = c.tims;
    j[key::IN_PLACE] = c.in_place;
    j[key::MOVED] = c.moved;
    j[key::PARTIAL] = c.partial;
    j[key::ABSENT] = c.absent;
    return line(j);
}

std::string vram_json_file(const std::string& file, const vram_tim& t, const vram_file_check& c,
                           const std::vector<std::string>& names, uint64_t words_missing)
{
    return line(vram_file_object(file, t, c, names, words_missing));
}

std::string vram_json_summary(size_t files, const vram_report& r)
{
    return line(vram_summary_object(files, r));
}

namespace {

ordered_json scan_tim_object(const std::string& file, const tim_record& r,
                             const tim_json_scan_place& at)
{
    // tagged() puts "record" ahead of the body; the keys about the place follow behind it.
    // tim_json_scan_page relies on this shape when it erases two of the keys.
    ordered_json j = tagged(rec::TIM, object(file, r));
    j[key::OFFSET] = at.offset;
    if (at.address)
        j[key::ADDRESS] = *at.address;
    j[key::SECTOR] = at.sector ? ordered_json(*at.sector) : ordered_json(nullptr);
    if (at.track)
        j[key::TRACK] = *at.track;
    j[key::DAMAGED] = at.damaged;
    j[key::EXTRACTED] = at.extracted ? ordered_json(*at.extracted) : ordered_json(nullptr);
    j[key::DISC_FILE] = discPlace(at.disc_file);
    return j;
}

// The JSON text for a <script> element: '<', '>' and '&' occur only inside strings, where
// their \u escapes read the same.
std::string script_text(const ordered_json& j)
{
    std::string text = line(j), out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        // The doubled backslash is C++ spelling: six characters go out for one, so the output can
        // outgrow the reserved size and the string then grows by itself.
        case '<': out += "\\u003c"; break;
        case '>': out += "\\u003e"; break;
        case '&': out += "\\u0026"; break;
        default: out += c;
        }
    }
    return out;
}

ordered_json optional_string(const std::optional<std::string>& v)
{
    return v ? ordered_json(*v) : ordered_json(nullptr);
}

} // namespace

std::string tim_json_scan_tim(const std::string& file, const tim_record& r,
                              const tim_json_scan_place& at)
{
    return line(scan_tim_object(file, r, at));
}

std::string tim_json_scan_page(const std::vector<tim_json_page_find>& finds,
                               const std::vector<tim_json_page_note>& notes)
{
    ordered_json tims = ordered_json::array();
    for (const tim_json_page_find& f : finds) {
        ordered_json j = scan_tim_object(f.file, f.rec, f.at);
        // The page reuses the timscan record and drops two keys from it. Erasing leaves the other
        // keys in their order, and the keys set below follow them.
        j.erase(key::RECORD);
        j.erase(key::EXTRACTED);
        j[key::MODE_NAME] = tim_mode_name(f.rec.mode);
        j[key::TIM] = optional_string(f.tim_href);
        // An empty vector becomes [], so a find without PNGs still has its "pngs" list.
        j[key::PNGS] = f.png_hrefs;
        j[key::PALETTES_RGB] = f.palettes_rgb;
        j[key::TPAGE] = optional_number(f.tpage);
        j[key::CLUTID] = optional_number(f.clutid);
        tims.push_back(std::move(j));
    }
    ordered_json lines = ordered_json::array();
    for (const tim_json_page_note& n : notes) {
        ordered_json j;
        j[key::TEXT] = n.text;
        j[key::ERROR] = n.error;
        lines.push_back(std::move(j));
    }
    ordered_json page;
    page[key::TIMS] = std::move(tims);
    page[key::NOTES] = std::move(lines);
    return script_text(page);
}

std::string vram_json_page(const std::vector<std::string>& names, const std::vector<vram_tim>& tims,
                           const vram_report& rep, const std::vector<uint64_t>& words_missing,
                           const std::string& lines)
{
    // Turns one block into the list of rectangles vram_pieces splits it into, each in the same
    // four keys as the block itself.
    auto pieces = [](const vram_block& b) {
        ordered_json a = ordered_json::array();
        for (const vram_rect& r : vram_pieces(b.x, b.y, b.w_units, b.h)) {
            ordered_json e;
            put_rect(e, r.x, r.y, r.w_units, r.h);
            a.push_back(e);
        }
        return a;
    };
    ordered_json files = ordered_json::array();
    // names, tims, rep.files and words_missing run in parallel, entry i of each describing the
    // same file. The length of tims sets the count, and at() throws if another list is shorter.
    for (size_t i = 0; i < tims.size(); i++) {
        ordered_json j =
            vram_file_object(names.at(i), tims[i], rep.files.at(i), names, words_missing.at(i));
        j.erase(key::RECORD);
        ordered_json p;
        p[key::PIXELS] = pieces(tims[i].pixels);
        // Without a CLUT this is an empty list, although "clut" in the file's own object is null.
        p[key::CLUT] = tims[i].clut ? pieces(*tims[i].clut) : ordered_json::array();
        j[key::PIECES] = p;
        files.push_back(std::move(j));
    }
    ordered_json summary = vram_summary_object(tims.size(), rep);
    // The summary is the one vram_json_summary writes, without "record", because its place under
    // "summary" already says what it is.
    summary.erase(key::RECORD);
    ordered_json page;
    page[key::FILES] = std::move(files);
    page[key::SUMMARY] = std::move(summary);
    page[key::LINES] = lines;
    return script_text(page);
}

std::string tim_json_scan_summary_line(const std::string& file, const tim_json_scan_summary& s)
{
    ordered_json b;
    putFile(b, file);
    if (s.track)
        b[key::TRACK] = *s.track;
    b[key::FORMAT] = s.format;
    // "state" is left out for input that is not a save state, like "track" above it and unlike the
    // nullable keys of the volume.
    if (s.state)
        b[key::STATE] = *s.state;
    b[key::SECTORS] = s.sectors;
    b[key::FORM2] = s.form2;
    b[key::DAMAGED] = s.damaged;
    b[key::TIMS] = s.tims;
    b[key::BYTES] = s.bytes;
    // Without a disc the list stays empty and is written as [], while putVolume writes its three
    // keys as null.
    ordered_json files = ordered_json::array();
    if (s.disc)
        for (const iso_file& f : s.disc->files)
            files.push_back(discFile(f));
    putVolume(b, s.disc);
    b[key::FILES] = files;
    return line(tagged(rec::SUMMARY, b));
}

std::string tim_json_texpack_line(const tim_json_texpack& t)
{
    ordered_json j;
    j[key::NAME] = t.name;
    j[key::PNG] = t.png;
    if (t.disc_file) {
        // The scratch object lets putPath decide on the hex form. The path is then lifted out as a
        // plain string, since "disc_file" is a string in this record and not the object discPlace
        // makes, and "path_hex" follows it only when putPath made one.
        ordered_json d;
        putPath(d, *t.disc_file);
        j[key::DISC_FILE] = d[key::PATH];
        if (d.contains(key::PATH_HEX))
            j[key::PATH_HEX] = d[key::PATH_HEX];
    } else {
        j[key::DISC_FILE] = nullptr;
    }
    j[key::OFFSET] = t.offset;
    j[key::PALETTE] = t.palette ? ordered_json(*t.palette) : ordered_json(nullptr);
    j[key::WIDTH] = t.width;
    j[key::HEIGHT] = t.height;
    j[key::MATCHES] = t.matches;
    return line(j);
}

std::string tim_json_disc_file_line(const iso_file& f)
{
    return line(tagged(rec::FILE, discFile(f)));
}

std::string tim_json_disc_summary_line(const std::string& file, const iso_volume& v)
{
    ordered_json b;
    putFile(b, file);
    // The volume is a reference here, so the pointer is not null; a disc without a volume is told
    // by its found flag.
    putVolume(b, &v);
    return line(tagged(rec::SUMMARY, b));
}

std::string patch_json_patch(uint64_t offset, const std::string& file, const patch_result* result,
                             const std::string& error, const std::string& recoloured)
{
    // A null result means no patch was tried for this file. It counts as refused, and the reason
    // then comes from error and not from result->why.
    patch_status st = result ? result->status : patch_status::refused;
    ordered_json j;
    j[key::RECORD] = rec::PATCH;
    j[key::OFFSET] = offset;
    putFile(j, file);
    // A null result gives an empty list and a count of 0, so both keys are there in a refused
    // record too.
    j[key::SECTORS] = result ? result->sectors : std::vector<uint64_t>{};
    j[key::BYTES_CHANGED] = result ? result->bytes_changed : 0;
    j[key::STATUS] = st == patch_status::patched     ? key::PATCHED
                     : st == patch_status::unchanged ? key::UNCHANGED
                                                     : key::REFUSED;
    // Left out when 0, so the key appears only where checksums were mended.
    if (result && result->edc_mended)
        j[key::EDC_MENDED] = result->edc_mended;
    // Both conditions are needed: a refused or unchanged patch does not report recoloured entries
    // even if the caller passes them.
    if (st == patch_status::patched && !recoloured.empty())
        j[key::RECOLOURED] = recoloured;
    if (st == patch_status::refused)
        j[key::ERROR] = result ? result->why : error;
    return line(j);
}

std::string patch_json_summary(const std::string& image, const patch_json_totals& t)
{
    ordered_json j;
    j[key::RECORD] = rec::SUMMARY;
    putFile(j, image);
    // "output" is null when no file is named, and "output_hex" follows it for a name that is not
    // UTF-8.
    if (t.output)
        putName(j, key::OUTPUT, key::OUTPUT_HEX, *t.output);
    else
        j[key::OUTPUT] = nullptr;
    j[key::FORMAT] = t.format;
    j[key::PATCHED] = t.patched;
    j[key::UNCHANGED] = t.unchanged;
    j[key::REFUSED] = t.refused;
    j[key::BYTES_CHANGED] = t.bytes_changed;
    j[key::SECTORS_WRITTEN] = t.sectors_written;
    j[key::DRY_RUN] = t.dry_run;
    return line(j);
}

namespace {

// The layout's version: a reader of another refuses it.
constexpr int LAYOUT_VERSION = 1;

ordered_json rect_json(const vram_rect& r)
{
    ordered_json j;
    put_rect(j, r.x, r.y, r.w_units, r.h);
    return j;
}

// {x, y, w, h} of numbers 0-65535, else nullopt.
std::optional<vram_rect> rect_of(const ordered_json& j)
{
    // The order of keys must match the order of the members in vram_rect, because v fills that
    // struct by position at the end.
    uint32_t v[4];
    const char* keys[4] = {key::X, key::Y, key::W, key::H};
    if (!j.is_object())
        return std::nullopt;
    for (int i = 0; i < 4; i++) {
        auto it = j.find(keys[i]);
        // The parser stores whole numbers from 0 up as unsigned, so -1 and 1.0 are refused here.
        // The range is tested on 64 bits before narrowing: 4294967296 would otherwise turn into 0
        // in a uint32_t and pass.
        if (it == j.end() || !it->is_number_unsigned() || it->get<uint64_t>() > 0xFFFF)
            return std::nullopt;
        v[i] = it->get<uint32_t>();
    }
    return vram_rect{v[0], v[1], v[2], v[3]};
}

} // namespace

std::string pack_json_layout(const std::vector<pack_json_texture>& textures)
{
    // The outer object is written by hand because dump gives either one single line or one line
    // per value, and here each texture is to have one line.
    std::string s = "{\n  \"" + std::string(key::TIMPACK) +
                    "\": " + std::to_string(LAYOUT_VERSION) + ",\n  \"" + key::TEXTURES + "\": [";
    for (size_t i = 0; i < textures.size(); i++) {
        const pack_json_texture& t = textures[i];
        ordered_json j;
        putFile(j, t.file);
        j[key::MODE] = t.mode;
        j[key::BPP] = tim_bpp(t.mode);
        j[key::PIXELS] = rect_json(t.pixels);
        j[key::CLUT] = t.clut ? rect_json(*t.clut) : ordered_json(nullptr);
        j[key::TPAGE] = t.tpage;
        j[key::CLUTID] = optional_number(t.clutid);
        j[key::U] = t.u;
        j[key::V] = t.v;
        j[key::WIDTH] = t.width;
        j[key::HEIGHT] = t.height;
        // The comma goes in front of every texture but the first, so none is left hanging before
        // the closing bracket.
        s += (i ? ",\n    " : "\n    ") + line(j);
    }
    // With no textures the bracket closes right after it opens, giving "textures": [] on one line.
    return s + (textures.empty() ? "]\n}\n" : "\n  ]\n}\n");
}

bool pack_json_read_layout(const std::string& text, std::vector<pack_json_texture>* out,
                           std::string* why)
{
    // The list is emptied first, so nothing from an earlier call remains. After a failure further
    // down it may hold the textures read before the bad one, so its contents count only when the
    // result is true.
    out->clear();
    // The false turns exceptions off: broken text comes back as a discarded value, which the next
    // test catches.
    ordered_json doc = ordered_json::parse(text, nullptr, false);
    if (doc.is_discarded()) {
        *why = "not JSON";
        return false;
    }
    // The condition below tests is_object and the end first, so version is dereferenced only when
    // it points at a real member.
    auto version = doc.is_object() ? doc.find(key::TIMPACK) : doc.end();
    if (!doc.is_object() || version == doc.end() || !version->is_number_integer()) {
        *why = "not a layout timpack wrote (no \"timpack\" key)";
        return false;
    }
    // The version is checked before the textures, so a layout of another version is reported as
    // that and not as a list with odd entries.
    if (*version != LAYOUT_VERSION) {
        *why = "a layout of version " + version->dump() + ", not " + std::to_string(LAYOUT_VERSION);
        return false;
    }
    auto list = doc.find(key::TEXTURES);
    if (list == doc.end() || !list->is_array()) {
        *why = "no \"textures\" list";
        return false;
    }
    for (size_t i = 0; i < list->size(); i++) {
        const ordered_json& e = (*list)[i];
        pack_json_texture t;
        // Sets the message and returns false, so each check can end the function in one statement.
        // The index counts from 0: a first entry without a name gives: texture 0: no "file".
        auto bad = [&](const char* what) {
            *why = "texture " + std::to_string(i) + ": " + what;
            return false;
        };
        // e is const, and operator[] on a const object requires the key to exist, so contains is
        // asked before each e[...] in this loop.
        if (!e.is_object() || !e.contains(key::FILE) || !(*e.find(key::FILE)).is_string())
            return bad("no \"file\"");
        t.file = e[key::FILE].get<std::string>();
        // When "file_hex" is there it wins, because "file" then holds U+FFFD where the real bytes
        // were.
        if (auto hex = e.find(key::FILE_HEX); hex != e.end()) {
            std::string h = hex->is_string() ? hex->get<std::string>() : "";
            // A value that is not a string has become "" above and fails here as empty. An odd
            // length or a digit outside 0-9 and a-f fails too, so stoi below gets valid pairs and
            // cannot throw.
            if (h.empty() || h.size() % 2 || h.find_first_not_of("0123456789abcdef") != h.npos)
                return bad("\"file_hex\" is not hex");
            t.file.clear();
            // Two digits make one byte: "e9" is 233 and goes back in as the byte 0xE9 that putName
            // split up.
            for (size_t k = 0; k < h.size(); k += 2)
                t.file += static_cast<char>(std::stoi(h.substr(k, 2), nullptr, 16));
        }
        auto mode = e.find(key::MODE);
        // Modes 0 to 2 are accepted. The unsigned test comes first, so a string, -1 or 2.0 is
        // refused before the comparison.
        if (mode == e.end() || !mode->is_number_unsigned() || *mode > 2)
            return bad("\"mode\" is not 0, 1 or 2");
        t.mode = mode->get<uint32_t>();
        // An absent "pixels" and a malformed one both become nullopt and give the same message.
        std::optional<vram_rect> px =
            e.contains(key::PIXELS) ? rect_of(e[key::PIXELS]) : std::nullopt;
        if (!px)
            return bad("\"pixels\" is not {x, y, w, h}");
        t.pixels = *px;
        // An absent "clut" is taken like null: the texture has no CLUT. One that is present but
        // malformed is an error and is not dropped silently.
        if (e.contains(key::CLUT) && !e[key::CLUT].is_null()) {
            t.clut = rect_of(e[key::CLUT]);
            if (!t.clut)
                return bad("\"clut\" is neither null nor {x, y, w, h}");
        }
        out->push_back(std::move(t));
    }
    return true;
}
