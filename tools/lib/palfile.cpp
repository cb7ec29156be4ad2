// Palette files: each text format is read line by line (LF or CR LF), a line too long, a byte
// that no text holds or a value out of range said with its line; .act by its length.
#include "palfile.h"

#include "tim/colour.h"
#include "tim/layout.h"
#include "tim/textchunk.h"
#include "tim/writer.h"

#include <cstdio>
#include <cstring>

// Reads palette files into colours, turns colours into TIM words and writes words out as palettes.
// pal_parse gives .act to a byte parser and splits the other formats into lines for a parser each;
// pal_words then picks a word for each colour. The words list runs beside the colours, one entry
// for each, and is filled only where a GIMP entry's name records a word, which is how a palette
// from pal_write comes back with the same words. Both tables are indexed by pal_format, so their
// order must follow its values.
const char* const PAL_FORMAT_EXTS[PAL_FORMAT_COUNT] = {"gpl", "pal", "act", "txt", "hex", "tim"};
const char* const PAL_FORMAT_NAMES[PAL_FORMAT_COUNT] = {"GIMP palette",       "JASC-PAL palette",
                                                        "Adobe colour table", "Paint.NET palette",
                                                        "hex palette",        "palette-only TIM"};

// Takes the extension with or without its dot and ignores the case of ASCII letters. *f is left as
// it was when nothing matches.
bool pal_format_of_ext(const std::string& ext, pal_format* f)
{
    std::string e = !ext.empty() && ext[0] == '.' ? ext.substr(1) : ext;
    for (char& c : e)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (int i = 0; i < PAL_FORMAT_COUNT; i++)
        if (e == PAL_FORMAT_EXTS[i]) {
            *f = static_cast<pal_format>(i);
            return true;
        }
    return false;
}

bool pal_format_of_name(const std::string& name, pal_format* f)
{
    size_t slash = name.find_last_of('/');
    size_t base = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = name.find_last_of('.');
    // The dot must lie inside the last path component and not begin it: "a.gpl/file" has its dot
    // before base, and ".gpl" has it at base, so neither has an extension here.
    if (dot == std::string::npos || dot <= base)
        return false;
    return pal_format_of_ext(name.substr(dot + 1), f);
}

namespace {

std::string num(uint64_t v)
{
    return std::to_string(v);
}

bool blank(char c)
{
    return c == ' ' || c == '\t';
}

// For a text of blanks only, a reaches b and the result is empty, which the parsers take for a
// blank line.
std::string trimmed(const std::string& s)
{
    size_t a = 0, b = s.size();
    while (a < b && blank(s[a]))
        a++;
    while (b > a && blank(s[b - 1]))
        b--;
    return s.substr(a, b - a);
}

// digits hex digits of s from at, or -1.
int64_t hex_value(const std::string& s, size_t at, size_t digits)
{
    if (at + digits > s.size())
        return -1;
    // Eight digits fill 32 bits, so the 64-bit type keeps FFFFFFFF apart from the -1 that means
    // failure.
    int64_t v = 0;
    for (size_t i = 0; i < digits; i++) {
        int d = tim_hex_digit(s[at + i]);
        if (d < 0)
            return -1;
        v = v << 4 | d;
    }
    return v;
}

// The text's lines, LF or CR LF, a UTF-8 byte-order mark dropped; false with *error at the
// first line too long or holding a byte no text holds (a NUL, a C0 control but tab and CR).
bool split_lines(const uint8_t* data, size_t len, std::vector<std::string>* lines,
                 std::string* error)
{
    size_t at = len >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF ? 3 : 0;
    while (at < len) {
        const uint8_t* nl = static_cast<const uint8_t*>(std::memchr(data + at, '\n', len - at));
        size_t end = nl ? static_cast<size_t>(nl - data) : len;
        size_t n = end - at;
        // Only the CR just before the line's end is dropped. One elsewhere in the line is below
        // 0x20 and is refused by the check further down.
        if (n > 0 && data[end - 1] == '\r')
            n--;
        // The number comes from the lines stored so far, which holds because blank lines are
        // stored too. The parsers rely on the same when they report index + 1.
        const std::string where = "line " + num(lines->size() + 1) + ": ";
        if (n > PAL_MAX_LINE_BYTES) {
            *error = where + "longer than " + num(PAL_MAX_LINE_BYTES) + " bytes";
            return false;
        }
        for (size_t i = at; i < at + n; i++)
            if (data[i] < 0x20 && data[i] != '\t') {
                char b[8];
                std::snprintf(b, sizeof b, "0x%02x", data[i]);
                *error = where + "byte " + b + ": not a text file";
                return false;
            }
        lines->emplace_back(reinterpret_cast<const char*>(data + at), n);
        // Steps over the LF. A file ending in LF leaves at equal to len, so no empty line is added
        // after it; a last line without LF leaves it one past len, which ends the loop as well.
        at = end + 1;
    }
    return true;
}

// Reads count decimal values 0-255 from s (blank-separated) into v; *rest is what follows.
// "" on success, else why.
std::string decimals(const std::string& s, int count, int* v, std::string* rest)
{
    size_t at = 0;
    for (int k = 0; k < count; k++) {
        while (at < s.size() && blank(s[at]))
            at++;
        size_t start = at;
        uint64_t n = 0;
        // At most 12 digits are taken, so n cannot overflow. A 13th digit is left standing and
        // fails the next test, as it is not a blank.
        while (at < s.size() && s[at] >= '0' && s[at] <= '9' && at - start < 12)
            n = n * 10 + static_cast<uint64_t>(s[at++] - '0');
        if (at == start || (at < s.size() && !blank(s[at])))
            return count == 4 ? "a colour wants R G B A (0-255 each)"
                              : "a colour wants R G B (0-255 each)";
        if (n > 255)
            return num(n) + " is over 255";
        v[k] = static_cast<int>(n);
    }
    // With rest, what follows the values is handed back as the entry's name; without it, text
    // after the values is an error.
    if (rest)
        *rest = trimmed(s.substr(at));
    else if (!trimmed(s.substr(at)).empty())
        return "a colour wants R G B (0-255 each) and nothing more";
    return "";
}

// Adds to both lists at once, so words stays as long as colours and can be read by the same index.
// The new word is empty until a parser fills it.
bool add_colour(pal_file* out, pal_colour c, size_t line, std::string* error)
{
    if (out->colours.size() == PAL_MAX_COLOURS) {
        *error = "line " + num(line) + ": more than " + num(PAL_MAX_COLOURS) + " colours";
        return false;
    }
    out->colours.push_back(c);
    out->words.emplace_back();
    return true;
}

bool starts(const std::string& s, const char* head)
{
    return s.compare(0, std::strlen(head), head) == 0;
}

// GIMP: "GIMP Palette", then "Name:", "Columns:" and (Aseprite) "Channels: RGBA" before the
// colours, "#" comments and blank lines anywhere, each colour R G B [A] and a name.
bool parse_gpl(const std::vector<std::string>& lines, pal_file* out, std::string* error)
{
    if (lines.empty() || trimmed(lines[0]) != "GIMP Palette") {
        *error = "line 1: not a GIMP palette (it begins with \"GIMP Palette\")";
        return false;
    }
    // The header ends at the first colour. From then on a line such as "Name:" is read as a colour
    // and refused, and the number of values in a colour can no longer change.
    bool header = true;
    for (size_t i = 1; i < lines.size(); i++) {
        const std::string where = "line " + num(i + 1) + ": ";
        std::string s = trimmed(lines[i]);
        if (s.empty() || s[0] == '#')
            continue;
        if (header && (starts(s, "Name:") || starts(s, "Columns:")))
            continue;
        if (header && starts(s, "Channels:")) {
            std::string ch = trimmed(s.substr(9));
            if (ch != "RGB" && ch != "RGBA") {
                *error = where + "Channels: " + ch + " (RGB or RGBA)";
                return false;
            }
            out->alpha = ch == "RGBA";
            continue;
        }
        header = false;
        // The alpha of 255 stays when the file has three values a colour.
        int v[4] = {0, 0, 0, 255};
        std::string name;
        if (std::string why = decimals(s, out->alpha ? 4 : 3, v, &name); !why.empty()) {
            *error = where + why;
            return false;
        }
        pal_colour c{static_cast<uint8_t>(v[0]), static_cast<uint8_t>(v[1]),
                     static_cast<uint8_t>(v[2]), static_cast<uint8_t>(v[3])};
        if (!add_colour(out, c, i + 1, error))
            return false;
        // The word a name records, when it still shows as this colour.
        int64_t w =
            name.size() == 6 && name[0] == '0' && name[1] == 'x' ? hex_value(name, 2, 4) : -1;
        // The recorded word counts only while it still gives the colour on its line; once the
        // numbers are edited, the old name is ignored and the colour decides. Without an alpha
        // column, words that differ only in STP can show as the same R G B, and the name is then
        // what tells them apart.
        if (w >= 0) {
            pal_colour shown = pal_colour_of(static_cast<uint16_t>(w));
            if (shown.r == c.r && shown.g == c.g && shown.b == c.b &&
                (!out->alpha || shown.a == c.a))
                out->words.back() = static_cast<uint16_t>(w);
        }
    }
    return true;
}

// JASC-PAL: the magic, the version 0100, the count, then that many R G B lines.
bool parse_jasc(const std::vector<std::string>& lines, pal_file* out, std::string* error)
{
    if (lines.empty() || trimmed(lines[0]) != "JASC-PAL") {
        *error = "line 1: not a JASC-PAL palette (it begins with \"JASC-PAL\")";
        return false;
    }
    if (lines.size() < 2 || trimmed(lines[1]) != "0100") {
        *error = "line 2: version " +
                 (lines.size() < 2 ? std::string("missing") : trimmed(lines[1])) + ", not 0100";
        return false;
    }
    std::string c = lines.size() < 3 ? "" : trimmed(lines[2]);
    uint64_t count = 0;
    bool digits = !c.empty() && c.size() <= 7;
    // The sum runs on even over a text that is too long or not a number. It is unsigned, so
    // wrapping is defined, and digits is then false, which refuses the line whatever the sum came
    // to. Seven digits at most keep an accepted sum exact.
    for (char d : c)
        digits = digits && d >= '0' && d <= '9',
        count = count * 10 + static_cast<uint64_t>(d - '0');
    if (!digits || count == 0 || count > PAL_MAX_COLOURS) {
        *error = "line 3: the count of colours (1 to " + num(PAL_MAX_COLOURS) + "), not " +
                 (c.empty() ? std::string("missing") : "\"" + c + "\"");
        return false;
    }
    size_t i = 3;
    for (; i < lines.size(); i++) {
        std::string s = trimmed(lines[i]);
        if (s.empty())
            continue;
        // Tested before the line is parsed, so a surplus line is reported as surplus whatever it
        // holds. Blank lines were skipped above and do not count.
        if (out->colours.size() == count) {
            *error = "line " + num(i + 1) + ": more colours than the count " + num(count) + " says";
            return false;
        }
        int v[3];
        if (std::string why = decimals(s, 3, v, nullptr); !why.empty()) {
            *error = "line " + num(i + 1) + ": " + why;
            return false;
        }
        add_colour(out,
                   {static_cast<uint8_t>(v[0]), static_cast<uint8_t>(v[1]),
                    static_cast<uint8_t>(v[2]), 255},
                   i + 1, error);
    }
    if (out->colours.size() != count) {
        *error = "line " + num(lines.size()) + ": " + num(out->colours.size()) +
                 " colours, the count on line 3 says " + num(count);
        return false;
    }
    return true;
}

// Paint.NET (";" comments, AARRGGBB) and hex (RRGGBB, "#" allowed before it): one colour a line.
bool parse_hex_lines(const std::vector<std::string>& lines, bool argb, pal_file* out,
                     std::string* error)
{
    for (size_t i = 0; i < lines.size(); i++) {
        std::string s = trimmed(lines[i]);
        if (s.empty() || (argb && s[0] == ';'))
            continue;
        size_t at = !argb && s[0] == '#' ? 1 : 0;
        size_t digits = argb ? 8 : 6;
        // The length must match exactly, so a comment after the digits or a short form such as
        // "fff" is refused rather than read in part.
        int64_t v = s.size() == at + digits ? hex_value(s, at, digits) : -1;
        if (v < 0) {
            *error = "line " + num(i + 1) + ": a colour wants " + (argb ? "AARRGGBB" : "RRGGBB") +
                     " in hex, not \"" + (s.size() > 40 ? s.substr(0, 40) + "..." : s) + "\"";
            return false;
        }
        uint32_t u = static_cast<uint32_t>(v);
        // The casts keep the low byte of each shift. For 80FF0000 that gives alpha 0x80 = 128, red
        // 255, green 0 and blue 0.
        pal_colour c{static_cast<uint8_t>(u >> 16), static_cast<uint8_t>(u >> 8),
                     static_cast<uint8_t>(u), argb ? static_cast<uint8_t>(u >> 24) : uint8_t{255}};
        if (!add_colour(out, c, i + 1, error))
            return false;
    }
    out->alpha = argb;
    return true;
}

bool parse_act(const uint8_t* data, size_t len, pal_file* out, std::string* error)
{
    // Only these two lengths are taken, as the file has no magic to know it by. The test also
    // keeps the fixed offsets below within the data.
    if (len != PAL_ACT_BYTES && len != PAL_ACT_COUNTED_BYTES) {
        *error = num(len) + " bytes: an Adobe colour table has " + num(PAL_ACT_BYTES) + " (" +
                 num(PAL_ACT_COUNTED_BYTES) + " with its count)";
        return false;
    }
    size_t count = 256;
    if (len == PAL_ACT_COUNTED_BYTES) {
        // Both numbers have their high byte first and follow the 256 * 3 = 768 bytes of colours:
        // 01 00 is a count of 256, 00 10 one of 16. Entries past the count are not read.
        count = size_t{data[768]} << 8 | data[769];
        unsigned t = unsigned{data[770]} << 8 | data[771];
        if (count == 0 || count > 256) {
            *error = "bytes 768-769: a count of " + num(count) + " colours (1 to 256)";
            return false;
        }
        // The index must name one of the counted colours, or be the value that stands for none,
        // which is stored as -1 so that pal_words matches it with no entry.
        if (t != PAL_ACT_NO_TRANSPARENT && t >= count) {
            *error = "bytes 770-771: transparent index " + num(t) + " past its " + num(count) +
                     " colours";
            return false;
        }
        out->transparent = t == PAL_ACT_NO_TRANSPARENT ? -1 : static_cast<int>(t);
    }
    for (size_t i = 0; i < count; i++)
        add_colour(out, {data[3 * i], data[3 * i + 1], data[3 * i + 2], 255}, 0, error);
    return true;
}

} // namespace

// Clears *out first, so nothing of an earlier palette stays. On failure it may hold the colours
// read before the bad line and should not be used.
bool pal_parse(pal_format f, const uint8_t* data, size_t len, pal_file* out, std::string* error)
{
    *out = pal_file{};
    if (len > PAL_MAX_FILE_BYTES) {
        *error = num(len) + " bytes: larger than a palette file (" + num(PAL_MAX_FILE_BYTES >> 20) +
                 " MiB)";
        return false;
    }
    // Comes before the split into lines, because a colour table is binary and its low bytes would
    // be refused as not being text.
    if (f == PAL_ACT)
        return parse_act(data, len, out, error);
    std::vector<std::string> lines;
    if (!split_lines(data, len, &lines, error))
        return false;
    bool ok = false;
    switch (f) {
    case PAL_GPL: ok = parse_gpl(lines, out, error); break;
    case PAL_JASC: ok = parse_jasc(lines, out, error); break;
    case PAL_TXT: ok = parse_hex_lines(lines, true, out, error); break;
    case PAL_HEX: ok = parse_hex_lines(lines, false, out, error); break;
    default: *error = "not a palette file format"; return false;
    }
    // A GIMP, Paint.NET or hex file of headers, comments or blank lines alone parses well but has
    // no colours, so it is refused here. A JASC file has at least one by then.
    if (ok && out->colours.empty()) {
        *error = "line " + num(lines.size()) + ": no colours";
        ok = false;
    }
    return ok;
}

// tim_shown_colour packs the colour with red in the lowest byte and alpha in the highest, so the
// bytes are taken out in that order.
pal_colour pal_colour_of(uint16_t w)
{
    const uint32_t c = tim_shown_colour(w, ALPHA_SEMI);
    return {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c >> 16),
            static_cast<uint8_t>(c >> 24)};
}

// Gives one word for each colour, in order. A word the file recorded goes before everything else,
// then the transparent index, and only then is a word worked out from the colour by the import's
// options.
std::vector<uint16_t> pal_words(const pal_file& p, const import_options& o)
{
    std::vector<uint16_t> words;
    for (size_t i = 0; i < p.colours.size(); i++) {
        const pal_colour& c = p.colours[i];
        // Tests whether a word was recorded, not its value, so a recorded 0x0000 is kept.
        if (p.words[i])
            words.push_back(*p.words[i]);
        else if (static_cast<int>(i) == p.transparent)
            words.push_back(0);
        else {
            // Without alpha in the file the colour is passed as opaque, so whatever c.a holds has
            // no influence on the word.
            const uint8_t rgba[4] = {c.r, c.g, c.b, p.alpha ? c.a : uint8_t{255}};
            words.push_back(tim_word_for(rgba, o));
        }
    }
    return words;
}

// Returns the file's bytes, which for .act hold NULs, so they must be written by size and not as a
// C string. Only the GIMP format heeds rgba. A format without a case here gives an empty result.
std::string pal_write(pal_format f, const std::string& name, const uint16_t* words, size_t n,
                      bool rgba)
{
    std::string s;
    char line[64];
    switch (f) {
    case PAL_GPL: {
        std::string shown = name;
        // A line break in the name would end the Name line and leave the rest to be read as a
        // colour, so control characters become underscores.
        for (char& c : shown)
            c = static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '_' : c;
        s = "GIMP Palette\nName: " + shown + "\nColumns: 16\n";
        if (rgba)
            s += "Channels: RGBA\n";
        s += "#\n# Each name is the TIM colour word the entry holds.\n";
        for (size_t i = 0; i < n; i++) {
            pal_colour c = pal_colour_of(words[i]);
            if (rgba)
                std::snprintf(line, sizeof line, "%3u %3u %3u %3u\t0x%04x\n", c.r, c.g, c.b, c.a,
                              words[i]);
            else
                std::snprintf(line, sizeof line, "%3u %3u %3u\t0x%04x\n", c.r, c.g, c.b, words[i]);
            s += line;
        }
        break;
    }
    case PAL_JASC:
        s = "JASC-PAL\n0100\n" + num(n) + "\n";
        for (size_t i = 0; i < n; i++) {
            pal_colour c = pal_colour_of(words[i]);
            std::snprintf(line, sizeof line, "%u %u %u\n", c.r, c.g, c.b);
            s += line;
        }
        break;
    case PAL_ACT: {
        // Zero-filled at full size, so the entries past n are black and the file has the length
        // that parse_act asks for.
        s.assign(PAL_ACT_COUNTED_BYTES, '\0');
        unsigned transparent = PAL_ACT_NO_TRANSPARENT;
        // The table has 256 places: words past them are left out, and the count below is held to
        // 256 to match.
        for (size_t i = 0; i < n && i < 256; i++) {
            pal_colour c = pal_colour_of(words[i]);
            s[3 * i] = static_cast<char>(c.r);
            s[3 * i + 1] = static_cast<char>(c.g);
            s[3 * i + 2] = static_cast<char>(c.b);
            // The format has room for one transparent index, so the first 0x0000 gets it.
            // pal_words turns that index back into 0; later zero words are stored as plain
            // colours.
            if (words[i] == 0 && transparent == PAL_ACT_NO_TRANSPARENT)
                transparent = static_cast<unsigned>(i);
        }
        size_t count = n < 256 ? n : 256;
        s[768] = static_cast<char>(count >> 8), s[769] = static_cast<char>(count);
        s[770] = static_cast<char>(transparent >> 8), s[771] = static_cast<char>(transparent);
        break;
    }
    case PAL_TXT:
        s = "; paint.net Palette File\n"
            "; Lines that start with a semicolon are comments.\n"
            "; Colours are AARRGGBB in hex; alpha 0 is 0x0000, 128 a colour with STP set.\n";
        for (size_t i = 0; i < n; i++) {
            pal_colour c = pal_colour_of(words[i]);
            std::snprintf(line, sizeof line, "%02X%02X%02X%02X\n", c.a, c.r, c.g, c.b);
            s += line;
        }
        break;
    case PAL_HEX:
        for (size_t i = 0; i < n; i++) {
            pal_colour c = pal_colour_of(words[i]);
            std::snprintf(line, sizeof line, "%02x%02x%02x\n", c.r, c.g, c.b);
            s += line;
        }
        break;
    default: break;
    }
    return s;
}

// Makes a TIM with a CLUT block and no pixels. The mode is masked so that it cannot set other flag
// bits. The words are passed on without being compared with w * h, so the caller has to keep the
// two in step.
std::vector<uint8_t> pal_tim(uint32_t mode, uint16_t x, uint16_t y, uint16_t w, uint16_t h,
                             const std::vector<uint16_t>& words)
{
    tim_image t;
    t.flags = (mode & TIM_FLAG_MODE) | TIM_FLAG_CLUT;
    t.clut_dx = x, t.clut_dy = y, t.clut_w = w, t.clut_h = h;
    t.clut = words;
    return tim_encode(t);
}
