// The PNG text chunk "TIM": the one writer, the one parser, the one table of its keys.
#include "textchunk.h"

#include "colour.h"
#include "layout.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <iterator>
#include <set>
#include <string_view>

// Turns a tim_text record into the chunk's key=value lines and back, and works out the alpha and
// colour the export shows for a 16-bit word. tim_text_write emits the lines in a fixed order and
// does not check the record. tim_text_parse takes them in any order, fills a local record through
// the parse_ helpers, and then tests the keys against one another, since one key's limits can
// depend on another's value. Both name keys through TIM_TEXT_KEYS, indexed by tim_text_key, just
// as TIM_ALPHA_NAMES is indexed by tim_alpha, so each table must keep the order of its enum.
const char* const TIM_ALPHA_NAMES[3] = {"black", "semi", "opaque"};

uint8_t tim_export_alpha(uint16_t word, tim_alpha alpha)
{
    // Settles words without STP, and the opaque mode, in one step: 0x0000 is transparent unless
    // the mode is opaque. Past this point STP is set, so 0x8000 gives 128 in semi and 255 in
    // black, and 0x8001 gives 128 and 254.
    if (alpha == ALPHA_OPAQUE || !(word & TIM_STP))
        return word == 0 && alpha != ALPHA_OPAQUE ? 0 : 255;
    if (alpha == ALPHA_SEMI)
        return 128;
    // STP on black (0x8000) is the console's opaque black.
    return word & 0x7FFF ? 254 : 255;
}

int tim_hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // Callers must test for a negative value before they shift or combine the digit.
    return -1;
}

// Packs red in the lowest byte and alpha in the highest: 0x7FFF gives 0xFFFFFFFF in every mode,
// and 0xFFFF gives 0xFEFFFFFF in black mode. The widening to 32 bits comes before the shifts, so
// alpha can reach bit 31 without signed overflow.
uint32_t tim_shown_colour(uint16_t word, tim_alpha alpha)
{
    return uint32_t{tim_level8(tim_red5(word))} | uint32_t{tim_level8(tim_green5(word))} << 8 |
           uint32_t{tim_level8(tim_blue5(word))} << 16 |
           uint32_t{tim_export_alpha(word, alpha)} << 24;
}
// The array takes its size from the enum, so a key added there without a string here leaves a null
// pointer at the end, which the key comparisons would then read.
const char* const TIM_TEXT_KEYS[TEXT_KEY_COUNT] = {
    "id",     "flag",    "clut",  "pixels", "palette", "alpha",    "clutdata", "clutlen",
    "pixlen", "clutpad", "spare", "stp",    "dups",    "trailing", "clutfrom"};

namespace {

constexpr uint64_t MAX_FIELD = 0xFFFF; // W and H are 16-bit header fields

bool parse_hex32(std::string_view v, uint32_t* out)
{
    // Allows 0x and one to eight digits, so the value always fits 32 bits. The prefix is skipped
    // by hand because from_chars does not accept it in base 16.
    if (v.size() < 3 || v.size() > 10 || v[0] != '0' || (v[1] != 'x' && v[1] != 'X'))
        return false;
    auto [end, ec] = std::from_chars(v.data() + 2, v.data() + v.size(), *out, 16);
    // The end test refuses text after the number, such as the g in 0x10g.
    return ec == std::errc() && end == v.data() + v.size();
}

bool parse_dec(std::string_view v, uint64_t max, uint32_t* out)
{
    // Ten digits are enough for 4294967295; a larger ten-digit number is refused by from_chars as
    // out of range. Signs and leading spaces fail too, as from_chars takes neither for an unsigned
    // type.
    if (v.empty() || v.size() > 10)
        return false;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), *out, 10);
    return ec == std::errc() && end == v.data() + v.size() && *out <= max;
}

// X,Y,W,H: four decimal 16-bit fields.
bool parse_rect(std::string_view v, uint16_t* f)
{
    for (int i = 0; i < 4; i++) {
        // The fourth field takes all that is left, so a fifth number fails: from 1,2,3,4,5 it gets
        // 4,5, which parse_dec refuses.
        size_t comma = i < 3 ? v.find(',') : v.size();
        if (comma == std::string_view::npos)
            return false;
        uint32_t n = 0;
        if (!parse_dec(v.substr(0, comma), MAX_FIELD, &n))
            return false;
        f[i] = static_cast<uint16_t>(n);
        v.remove_prefix(i < 3 ? comma + 1 : comma);
    }
    return true;
}

bool parse_words(std::string_view v, std::vector<uint16_t>* out)
{
    // An empty value passes and gives an empty list. The first digit is the highest, so 7c1f
    // becomes 0x7C1F.
    if (v.size() % 4)
        return false;
    out->resize(v.size() / 4);
    for (size_t i = 0; i < out->size(); i++) {
        unsigned w = 0;
        for (size_t k = 0; k < 4; k++) {
            int d = tim_hex_digit(v[4 * i + k]);
            if (d < 0)
                return false;
            w = w << 4 | static_cast<unsigned>(d);
        }
        (*out)[i] = static_cast<uint16_t>(w);
    }
    return true;
}

bool parse_bytes(std::string_view v, uint64_t max, std::vector<uint8_t>* out)
{
    // The bound is tested before the resize, so an overlong value allocates nothing.
    if (v.size() % 2 || v.size() / 2 > max)
        return false;
    out->resize(v.size() / 2);
    for (size_t i = 0; i < out->size(); i++) {
        int hi = tim_hex_digit(v[2 * i]), lo = tim_hex_digit(v[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        (*out)[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return true;
}

// N,N,N...: decimal counts, each below 2^32.
bool parse_runs(std::string_view v, std::vector<uint32_t>* out)
{
    out->clear();
    // An empty value is a valid empty list. An empty field between two commas fails in parse_dec.
    while (!v.empty()) {
        size_t comma = v.find(',');
        uint32_t n = 0;
        if (!parse_dec(v.substr(0, comma), UINT32_MAX, &n))
            return false;
        out->push_back(n);
        v.remove_prefix(comma == std::string_view::npos ? v.size() : comma + 1);
    }
    return true;
}

// R:N,R:N...
bool parse_dups(std::string_view v, std::vector<std::pair<uint8_t, uint32_t>>* out)
{
    out->clear();
    while (!v.empty()) {
        size_t comma = v.find(',');
        std::string_view one = v.substr(0, comma);
        size_t colon = one.find(':');
        uint32_t rank = 0, n = 0;
        // The rank is held to 255 because it is stored in a byte. In 2:5 the rank is 2 and the
        // count 5.
        if (colon == std::string_view::npos || !parse_dec(one.substr(0, colon), 255, &rank) ||
            !parse_dec(one.substr(colon + 1), UINT32_MAX, &n))
            return false;
        out->push_back({static_cast<uint8_t>(rank), n});
        v.remove_prefix(comma == std::string_view::npos ? v.size() : comma + 1);
    }
    return true;
}

void appendBytes(std::string& s, int key, const std::vector<uint8_t>& b)
{
    static const char HEX[] = "0123456789abcdef";
    s += TIM_TEXT_KEYS[key];
    s += '=';
    for (unsigned v : b) {
        s += HEX[v >> 4];
        s += HEX[v & 15];
    }
    s += '\n';
}

void appendNumber(std::string& s, int key, uint64_t v)
{
    s += TIM_TEXT_KEYS[key];
    s += '=';
    s += std::to_string(v);
    s += '\n';
}

bool alphaNamed(std::string_view v, tim_alpha* out)
{
    for (int i = 0; i < 3; i++)
        if (v == TIM_ALPHA_NAMES[i]) {
            *out = static_cast<tim_alpha>(i);
            return true;
        }
    return false;
}

void appendRect(std::string& s, int key, uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    // The longest line fits: pixels= is 7 characters, four 32-bit numbers take up to 40, and
    // commas, line feed and terminator add 5, which makes 52.
    char line[80];
    std::snprintf(line, sizeof line, "%s=%u,%u,%u,%u\n", TIM_TEXT_KEYS[key], x, y, w, h);
    s += line;
}

} // namespace

uint64_t tim_text_clut_entries(const tim_text& t)
{
    if (t.has_clut_len)
        return tim_clut_entries(t.flag & TIM_FLAG_MODE, t.clut_len);
    // Widened before multiplying: 65535 x 65535 would overflow the int that 16-bit fields are
    // promoted to.
    return uint64_t{t.clut_w} * t.clut_h;
}

std::string tim_text_write(const tim_text& t)
{
    char line[64];
    std::snprintf(line, sizeof line, "%s=0x%08x\n%s=0x%08x\n", TIM_TEXT_KEYS[TEXT_ID], t.id_word,
                  TIM_TEXT_KEYS[TEXT_FLAG], t.flag);
    std::string s = line;
    if (t.has_clut)
        appendRect(s, TEXT_CLUT, t.clut_x, t.clut_y, t.clut_w, t.clut_h);
    // A length without a CLUT is left out, since tim_text_parse refuses that pair.
    if (t.has_clut && t.has_clut_len)
        appendNumber(s, TEXT_CLUTLEN, t.clut_len);
    appendRect(s, TEXT_PIXELS, t.pix_x, t.pix_y, t.pix_w_units, t.pix_h);
    if (t.has_pix_len)
        appendNumber(s, TEXT_PIXLEN, t.pix_len);
    // The palette line depends on the mode in the flag word, not on whether there is a CLUT.
    if (tim_palette_size(t.flag & TIM_FLAG_MODE) > 0) {
        std::snprintf(line, sizeof line, "%s=%u\n", TIM_TEXT_KEYS[TEXT_PALETTE], t.palette);
        s += line;
    }
    s += TIM_TEXT_KEYS[TEXT_ALPHA];
    s += '=';
    s += TIM_ALPHA_NAMES[t.alpha];
    s += '\n';
    if (t.has_clutdata) {
        static const char HEX[] = "0123456789abcdef";
        s += TIM_TEXT_KEYS[TEXT_CLUTDATA];
        s += '=';
        size_t at = s.size();
        // The string is grown once to its final size and filled by index: 256 entries add 1024
        // characters.
        s.resize(at + t.clutdata.size() * 4);
        // Shifts of 12, 8, 4 and 0 write the highest digit first, the order parse_words reads.
        for (unsigned w : t.clutdata)
            for (int k = 0; k < 4; k++)
                s[at++] = HEX[w >> (12 - 4 * k) & 15];
        s += '\n';
    }
    if (!t.clut_from.empty()) {
        s += TIM_TEXT_KEYS[TEXT_CLUTFROM];
        s += '=';
        s += t.clut_from;
        s += '\n';
    }
    if (!t.clut_pad.empty())
        appendBytes(s, TEXT_CLUTPAD, t.clut_pad);
    if (!t.spare.empty())
        appendBytes(s, TEXT_SPARE, t.spare);
    // Tested by the flag and not by the list, so an empty run list still writes its key, and the
    // parser sets has_stp again from it.
    if (t.has_stp) {
        s += TIM_TEXT_KEYS[TEXT_STP];
        s += '=';
        for (size_t i = 0; i < t.stp_runs.size(); i++) {
            if (i)
                s += ',';
            s += std::to_string(t.stp_runs[i]);
        }
        s += '\n';
    }
    if (!t.dups.empty()) {
        s += TIM_TEXT_KEYS[TEXT_DUPS];
        s += '=';
        for (size_t i = 0; i < t.dups.size(); i++) {
            if (i)
                s += ',';
            s += std::to_string(t.dups[i].first);
            s += ':';
            s += std::to_string(t.dups[i].second);
        }
        s += '\n';
    }
    if (!t.trailing.empty())
        appendBytes(s, TEXT_TRAILING, t.trailing);
    return s;
}

// Works on a local record that is moved to *out at the very end, so a false result leaves the
// caller's record as it was.
bool tim_text_parse(const std::string& text, tim_text* out)
{
    tim_text t;
    std::set<std::string> seen;
    // Kept as a view into text until all lines are read: its bound depends on the flag, clut and
    // clutlen lines, which may come after it.
    std::string_view clutdata;
    std::string_view rest = text;
    while (!rest.empty()) {
        size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        // The last line may lack its line feed; the rest of the text is then taken whole and the
        // loop ends.
        rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
        size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            continue;
        std::string key(line.substr(0, eq));
        std::string_view v = line.substr(eq + 1);
        if (std::find(std::begin(TIM_TEXT_KEYS), std::end(TIM_TEXT_KEYS), key) ==
            std::end(TIM_TEXT_KEYS))
            continue;
        // A known key given twice fails the whole text. Unknown keys were skipped above, so they
        // may repeat.
        if (!seen.insert(key).second)
            return false;
        uint16_t rect[4] = {};
        bool ok = true;
        if (key == TIM_TEXT_KEYS[TEXT_ID]) {
            ok = parse_hex32(v, &t.id_word);
        } else if (key == TIM_TEXT_KEYS[TEXT_FLAG]) {
            ok = parse_hex32(v, &t.flag);
        } else if (key == TIM_TEXT_KEYS[TEXT_CLUT] || key == TIM_TEXT_KEYS[TEXT_PIXELS]) {
            ok = parse_rect(v, rect);
            if (key == TIM_TEXT_KEYS[TEXT_CLUT])
                t.clut_x = rect[0], t.clut_y = rect[1], t.clut_w = rect[2], t.clut_h = rect[3];
            else
                t.pix_x = rect[0], t.pix_y = rect[1], t.pix_w_units = rect[2], t.pix_h = rect[3];
        } else if (key == TIM_TEXT_KEYS[TEXT_PALETTE]) {
            // Only the 16-bit range is checked here; whether the CLUT has such a palette is
            // checked at the end, when its size is known.
            ok = parse_dec(v, MAX_FIELD, &t.palette);
        } else if (key == TIM_TEXT_KEYS[TEXT_ALPHA]) {
            ok = alphaNamed(v, &t.alpha);
        } else if (key == TIM_TEXT_KEYS[TEXT_CLUTLEN]) {
            ok = parse_dec(v, UINT32_MAX, &t.clut_len);
            t.has_clut_len = true;
        } else if (key == TIM_TEXT_KEYS[TEXT_PIXLEN]) {
            ok = parse_dec(v, UINT32_MAX, &t.pix_len);
            t.has_pix_len = true;
        } else if (key == TIM_TEXT_KEYS[TEXT_CLUTPAD]) {
            // Allows up to one byte; whether there must be one is decided below from clutlen.
            ok = parse_bytes(v, 1, &t.clut_pad);
        } else if (key == TIM_TEXT_KEYS[TEXT_SPARE]) {
            ok = parse_bytes(v, TIM_TEXT_MAX_BYTES, &t.spare);
        } else if (key == TIM_TEXT_KEYS[TEXT_STP]) {
            ok = parse_runs(v, &t.stp_runs);
            t.has_stp = true;
        } else if (key == TIM_TEXT_KEYS[TEXT_DUPS]) {
            ok = parse_dups(v, &t.dups);
        } else if (key == TIM_TEXT_KEYS[TEXT_CLUTFROM]) {
            // A name beside the PNG: no folder, nothing a line could not hold.
            ok = !v.empty() && v.size() < 256 && v.find('/') == std::string_view::npos &&
                 v.find('\0') == std::string_view::npos && v != "." && v != "..";
            t.clut_from = std::string(v);
        } else if (key == TIM_TEXT_KEYS[TEXT_TRAILING]) {
            ok = parse_bytes(v, TIM_TEXT_TRAILING_MAX, &t.trailing);
        } else {
            // Only clutdata gets here, as every other key in the table has its own branch. A new
            // key without a branch would be taken for clutdata.
            clutdata = v;
        }
        if (!ok)
            return false;
    }
    // Only these three are needed whatever the flag says. Without their lines, palette stays 0 and
    // alpha stays ALPHA_BLACK.
    if (!seen.count(TIM_TEXT_KEYS[TEXT_ID]) || !seen.count(TIM_TEXT_KEYS[TEXT_FLAG]) ||
        !seen.count(TIM_TEXT_KEYS[TEXT_PIXELS]))
        return false;
    unsigned bpp = tim_bpp(t.flag & TIM_FLAG_MODE);
    // The flag word decides whether there is a CLUT, and the clut line must agree: either one
    // without the other fails below.
    t.has_clut = t.flag & TIM_FLAG_CLUT;
    // The ID byte is what makes a file a TIM for the tools; a chunk cannot change it.
    if ((t.id_word & 0xFF) != TIM_ID || bpp == 0 ||
        t.has_clut != (seen.count(TIM_TEXT_KEYS[TEXT_CLUT]) != 0))
        return false;
    if (t.has_clut_len && !t.has_clut)
        return false;
    // An odd length's last byte is the pad; an even one has none.
    if (t.clut_pad.size() != (t.has_clut_len && tim_clut_sized(t.clut_len) ? t.clut_len % 2 : 0))
        return false;
    // Without a CLUT this is 0: the checks above have ruled out a clut line and a clutlen, so W
    // and H are still 0.
    uint64_t entries = tim_text_clut_entries(t);
    // Set by the key's presence, so an empty clutdata line still counts as given and goes through
    // the clutdata check below.
    t.has_clutdata = seen.count(TIM_TEXT_KEYS[TEXT_CLUTDATA]) != 0;
    if (!t.clut_from.empty() && !t.has_clut)
        return false;
    // When both clutdata and clutfrom are given, this branch is passed over and the clutdata is
    // still checked.
    if (!t.has_clutdata && !t.clut_from.empty()) {
        // The CLUT is in the PNG named; the caller fetches it.
    } else if (t.has_clutdata) {
        // Fewer entries than the block's length says: the file ended inside the block.
        if (!t.has_clut || clutdata.size() > 4 * entries || !parse_words(clutdata, &t.clutdata))
            return false;
    } else if (bpp >= 16 ? entries != 0 : entries > tim_palette_size(t.flag & TIM_FLAG_MODE)) {
        // Without clutdata every entry must be one that PLTE shows.
        return false;
    }
    // Palette 0 passes even when the CLUT has no entries. Any other must start inside the CLUT,
    // though it may be short: with 40 entries in 4-bit, palette 2 starts at 32 and passes, and
    // palette 3 would start at 48 and fails.
    if (bpp <= 8 && t.has_clut && t.palette != 0 &&
        uint64_t{t.palette} * tim_palette_size(t.flag & TIM_FLAG_MODE) >= entries)
        return false;
    *out = std::move(t);
    return true;
}
