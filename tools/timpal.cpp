// timpal [OPTIONS] FILE.tim...: the palettes of 4- and 8-bit TIMs as pixel artists keep them:
// listed, exported to and imported from palette files (GIMP, JASC-PAL, Adobe, Paint.NET, hex,
// palette-only TIMs), entries set from the command line, and shown as a sheet of swatches, the
// picture through every palette, or an animated PNG cycling through them. Exit status: 0 done,
// 1 any file failed (the others still run), 2 usage.
#include "io/input.h"
#include "io/names.h"
#include "io/pngwrite.h"
#include "io/safefile.h"
#include "lib/outputs.h"
#include "lib/palfile.h"
#include "options.h"
#include "tim/colour.h"
#include "tim/json.h"
#include "tim/picture.h"
#include "tim/textchunk.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// A whole TIM: at most its header, a CLUT and a pixel block at the pixel bound.
constexpr uint64_t MAX_TIM_BYTES = 32 + 2 * TIM_MAX_PIXEL_BYTES;
// The sheet: swatches of SWATCH x SWATCH pixels, 16 a row, GAP pixels between palettes; the
// preview's tiles GAP apart.
constexpr uint32_t SWATCH = 16, SWATCHES_A_ROW = 16, GAP = 4;
// The sheet's background, the checks of a transparent swatch and their size.
constexpr uint8_t BACKGROUND = 0x40, CHECK_LIGHT = 0xCC, CHECK_DARK = 0x88;
// Checks of 4 in a 16-pixel swatch give four across and four down, so a transparent swatch reads
// as a pattern even where its neighbours are plain grey.
constexpr uint32_t CHECK = 4;
constexpr unsigned DEFAULT_DELAY_MS = 100;
// tim2png's level rule: level 12 from this many pixels a picture, level 9 below.
constexpr uint64_t LEVEL_SMALLEST_FROM_PX = 16384;

void say(const std::string& name, const std::string& what)
{
    std::fprintf(stderr, "timpal: %s: %s\n", io_shown_name(name).c_str(), what.c_str());
}

std::string num(uint64_t v)
{
    return std::to_string(v);
}

// Passes IO_STDIN, so "-" reads standard input here. A read that succeeds can still be refused:
// total is the input's length, and one above max returns false with its size in why. The caller
// can use bytes only after true.
bool read_whole(const std::string& name, uint64_t max, std::vector<uint8_t>* bytes,
                std::string* why)
{
    uint64_t total = 0;
    if (!io_read_whole(name, IO_STDIN, max, bytes, &total, why))
        return false;
    if (total > max)
        *why = "too large (" + num(total) + " bytes)";
    return total <= max;
}

// A TIM read whole, its bytes kept for the edits.
struct loaded {
    // Kept beside the decoded picture because --import and --set change two bytes per entry in
    // here and write_tim then writes the whole vector, so everything outside the edited entries
    // goes out as it came in.
    std::vector<uint8_t> bytes;
    tim_picture pic;
    uint32_t size = 0;     // entries a palette: 16 or 256
    uint32_t palettes = 0; // palettes the CLUT block holds
};

// The way in for each action. True promises at least one palette, and the code behind it leans on
// that: position, put_entry and the .tim export dereference rec.clut unchecked, and the sheet and
// preview sizes subtract 1 from palettes. On false only why is meant for use; the caller prints
// it.
bool load(const std::string& name, loaded* t, std::string* why)
{
    if (!read_whole(name, MAX_TIM_BYTES, &t->bytes, why))
        return false;
    t->pic = tim_picture_from_bytes(t->bytes.data(), t->bytes.size());
    if (t->pic.status == TIM_PICTURE_NOT_TIM) {
        *why = "not a TIM file";
        return false;
    }
    if (t->pic.status == TIM_PICTURE_TOO_LARGE) {
        *why = "not enough memory for the picture (past the " + num(TIM_MAX_PIXEL_BYTES >> 20) +
               " MiB pixel bound)";
        return false;
    }
    t->size = tim_picture_palette_size(t->pic);
    t->palettes = tim_picture_palettes(t->pic);
    // Two different cases end here: size 0 is a mode that has no palettes at all, while a size of
    // 16 or 256 with no palettes is a 4- or 8-bit TIM without its CLUT.
    if (t->palettes == 0) {
        *why = t->size == 0 ? std::string("a ") + tim_mode_name(tim_picture_mode(t->pic)) +
                                  " TIM has no palettes"
                            : "no palettes: the TIM has no CLUT";
        return false;
    }
    return true;
}

// Entries of palette n the CLUT block holds (the last palette may be short).
uint32_t held(const loaded& t, uint32_t n)
{
    // A 4-bit CLUT of 40 entries has 16 in palettes 0 and 1, 40 - 32 = 8 in palette 2 and 0 from
    // palette 3 on. The test comes before the subtraction because the numbers are unsigned and
    // would wrap.
    uint64_t first = uint64_t{n} * t.size, all = tim_picture_clut_held(t.pic);
    return first >= all ? 0 : static_cast<uint32_t>(std::min<uint64_t>(t.size, all - first));
}

std::vector<uint16_t> words_of(const loaded& t, uint32_t n)
{
    // The buffer is a full palette long for the call to fill and is cut to held() afterwards, so
    // the vector's size tells callers how many entries are really stored. Code that looks up pixel
    // indices needs the uncut form, as preview and anim_row use it.
    std::vector<uint16_t> w(t.size);
    tim_picture_palette(t.pic, n, w.data());
    w.resize(held(t, n));
    return w;
}

// Where palette n's first entry lies in VRAM: the CLUT's entries row after row.
void position(const loaded& t, uint32_t n, uint32_t* x, uint32_t* y)
{
    // For a 4-bit CLUT 32 words wide at 0,480, palette 3 starts at entry 48: x is 0 + 48 % 32 = 16
    // and y is 480 + 48 / 32 = 481. A width of 0 would divide by zero, so it gives the block's own
    // corner.
    const tim_block& c = *t.pic.rec.clut;
    uint64_t e = uint64_t{n} * t.size;
    *x = c.w ? c.x + static_cast<uint32_t>(e % c.w) : c.x;
    *y = c.w ? c.y + static_cast<uint32_t>(e / c.w) : c.y;
}

bool palette_only(const loaded& t)
{
    return !tim_picture_has_pixels(t.pic);
}

// Which palette indices the picture's pixels use.
std::vector<bool> used_indices(const loaded& t)
{
    // One flag per index, gathered over every row and shared by all palettes, as the picture's
    // indices do not depend on the palette chosen. A palette-only TIM leaves all flags false,
    // which the listing shows as 0 used. Setting used[i] relies on pixel indices staying below
    // size: under 16 for a 4-bit picture.
    std::vector<bool> used(t.size, false);
    if (palette_only(t))
        return used;
    const uint32_t w = tim_picture_width(t.pic), h = tim_picture_height(t.pic);
    std::vector<uint8_t> row(w);
    for (uint32_t y = 0; y < h; y++) {
        tim_picture_indices(t.pic, y, row.data());
        for (uint8_t i : row)
            used[i] = true;
    }
    return used;
}

// --- Options -----------------------------------------------------------------------------------

struct options {
    // An empty string means the option was not given; main finds the chosen action by that. exp
    // stays text because it holds either "all" or a number.
    std::vector<std::string> files;
    bool json = false, quiet = false;
    std::string exp, out, format, channels = "rgb", import, black = "visible";
    unsigned clut = 0;
    bool clut_given = false;
    std::vector<std::string> sets;
    // -1 lies outside the 0 to 256 the option accepts, so it can only mean that no threshold was
    // given. 0 is a real value and could not serve for that.
    int alpha_threshold = -1;
    bool sheet = false, preview = false, anim = false;
    unsigned delay = DEFAULT_DELAY_MS;
    bool delay_given = false;
};

import_options rules(const options& o)
{
    import_options r;
    r.black_transparent = o.black == "transparent";
    r.alpha_threshold = o.alpha_threshold;
    return r;
}

// --- Outputs -----------------------------------------------------------------------------------

// Why out may not be written ("" when it may): never an input, a folder or a device, nor an
// existing file of another kind: one without g's signature, or, for a palette file (f), one
// that does not read as that format.
std::string refusal(const tool_outputs& g, const std::string& out, const char* kind,
                    const pal_format* f = nullptr)
{
    // Standard output replaces no file, so there is nothing to check.
    if (out == "-")
        return "";
    switch (g.check(out)) {
    case OUT_INPUT: return "an input: not written";
    case OUT_WRITTEN: return "written already in this run: not written again";
    case OUT_FOLDER: return "a folder: not written";
    case OUT_NOT_A_FILE: return "not a file: not written";
    case OUT_OTHER_KIND: return std::string("exists and is not a ") + kind + ": not written";
    case OUT_FREE: break;
    }
    struct stat st;
    // The test by content is for palette formats other than .tim. PNG and edited TIM outputs pass
    // no format and .tim exports carry a signature in g, so check() has settled those. A path stat
    // cannot find has no earlier file to protect.
    if (!f || *f == PAL_TIM || stat(out.c_str(), &st) != 0)
        return "";
    std::vector<uint8_t> b;
    std::string why;
    pal_file p;
    // The other palette formats are given no signature by export_palettes, so an existing file
    // proves its kind by parsing as the very format about to be written. One that is too long,
    // unreadable or malformed is kept: exporting hex over a text file of notes is refused here.
    if (!read_whole(out, PAL_MAX_FILE_BYTES, &b, &why) ||
        !pal_parse(*f, b.data(), b.size(), &p, &why))
        return std::string("exists and is not a ") + kind + ": not written";
    return "";
}

bool write_bytes(const std::string& out, const void* data, size_t n, std::string* why)
{
    // Cleared first so that the message quotes a reason only when this write set one, not a value
    // left over from an earlier call.
    errno = 0;
    if (safe_write_file(out, [&](FILE* f) { return std::fwrite(data, 1, n, f) == n; }))
        return true;
    *why = std::string("couldn't write") + (errno ? ": " + std::string(std::strerror(errno)) : "");
    return false;
}

// --- Listing -----------------------------------------------------------------------------------

bool list(const options& o, const std::string& name)
{
    loaded t;
    std::string why;
    if (!load(name, &t, &why)) {
        // With --json a failed file still gets its own record on standard output, so a reader of
        // the listing sees it; the plain message goes to standard error in both forms.
        if (o.json)
            std::printf("%s\n", tim_json_error(name, why).c_str());
        say(name, why);
        return false;
    }
    std::vector<bool> used = used_indices(t);
    for (uint32_t n = 0; n < t.palettes; n++) {
        tim_json_palette_info info;
        info.palette = n;
        position(t, n, &info.x, &info.y);
        std::vector<uint16_t> w = words_of(t, n);
        info.entries = static_cast<uint32_t>(w.size());
        // Counts only the entries the block holds, so a short last palette can show fewer used
        // than the others although the picture is the same. No word counts as both transparent and
        // STP: 0x0000 has no bit set, while 0x8000 counts as STP alone.
        for (size_t i = 0; i < w.size(); i++) {
            info.used += used[i];
            info.transparent += w[i] == 0;
            info.stp += (w[i] & TIM_STP) != 0;
        }
        if (o.json)
            std::printf("%s\n", tim_json_palette(name, info).c_str());
        else
            std::printf("%s: palette %u at %u,%u: %u entries, %u used, %u transparent, %u STP\n",
                        io_shown_name(name).c_str(), n, info.x, info.y, info.entries, info.used,
                        info.transparent, info.stp);
    }
    return true;
}

// --- Export ------------------------------------------------------------------------------------

// The file name stem, without folder or extension, for a .gpl's Name.
std::string stem_of(const std::string& path)
{
    // "art/hero.tim" gives "hero". A name whose only dot comes first, such as ".tim", is kept
    // whole, since cutting there would leave nothing.
    size_t slash = path.find_last_of('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = base.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

// OUT.ext -> OUT_N.ext.
std::string numbered(const std::string& out, uint32_t n)
{
    // "pals/hero.gpl" with 3 becomes "pals/hero_3.gpl". The last dot counts only when it lies past
    // the first character of the file's name: in "out.d/hero" it belongs to the folder, so the
    // number goes at the end, "out.d/hero_3", and the folder stays the same.
    size_t slash = out.find_last_of('/');
    size_t base = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = out.find_last_of('.');
    if (dot == std::string::npos || dot <= base)
        return out + "_" + num(n);
    return out.substr(0, dot) + "_" + num(n) + out.substr(dot);
}

// Writes one palette, or all of them in one of two shapes: a .tim takes the whole CLUT block as
// one file, the other formats get a numbered file each. Everything goes through put, so each
// output is checked, written and reported the same way.
bool export_palettes(const options& o, pal_format f, const std::string& name)
{
    loaded t;
    std::string why;
    if (!load(name, &t, &why)) {
        say(name, why);
        return false;
    }
    bool all = o.exp == "all";
    uint32_t first = 0;
    if (!all) {
        // stoul cannot throw here: main has let through only "all" or one to nine digits, and nine
        // digits also fit in 32 bits.
        first = static_cast<uint32_t>(std::stoul(o.exp));
        if (first >= t.palettes) {
            say(name, "no palette " + o.exp + " [" + num(t.palettes) + " palettes]");
            return false;
        }
    }
    // The empty signature leaves the text and .act formats to the parse in refusal. One guard
    // serves the whole run, so it remembers both the input and every file already written.
    tool_outputs g(f == PAL_TIM ? OUT_KIND_TIM : "");
    g.input(name);
    const char* kind = PAL_FORMAT_NAMES[f];
    // Refuses, writes, records, then reports, in that order. An output is recorded only after it
    // is written, so a later one that lands on the same path is refused, while a failed one is not
    // counted as written.
    auto put = [&](const std::string& out, const std::vector<uint8_t>& bytes,
                   const std::string& what) {
        std::string no = refusal(g, out, kind, &f);
        if (no.empty() && !write_bytes(out, bytes.data(), bytes.size(), &no))
            no = no.empty() ? "couldn't write" : no;
        if (!no.empty()) {
            say(out, no);
            return false;
        }
        // "-" is neither recorded nor reported: there is no path to guard, and the report goes to
        // standard output, where it would mix with the palette's own bytes.
        if (out != "-")
            g.wrote(out);
        if (!o.quiet && out != "-")
            std::printf("%s -> %s: %s (%s)\n", io_shown_name(name).c_str(),
                        io_shown_name(out).c_str(), what.c_str(), kind);
        return true;
    };
    if (f == PAL_TIM) {
        const uint32_t mode = tim_picture_mode(t.pic);
        if (all) {
            // The block's own position, width and height go into the new TIM, so the palettes keep
            // their place in VRAM and their division into rows.
            const tim_block& c = *t.pic.rec.clut;
            std::vector<uint16_t> w(tim_picture_clut_held(t.pic));
            for (uint32_t i = 0; i < w.size(); i++)
                w[i] = tim_picture_clut_entry(t.pic, i);
            return put(o.out, pal_tim(mode, c.x, c.y, c.w, c.h, w),
                       "every palette, CLUT " + num(c.w) + " x " + num(c.h) + " at " + num(c.x) +
                           "," + num(c.y));
        }
        // A single palette becomes a CLUT one row high, as wide as the entries it holds, at the
        // spot where it lay. Palette 3 of a 32-wide 4-bit CLUT at 0,480 is written as 16 x 1 at
        // 16,481.
        std::vector<uint16_t> w = words_of(t, first);
        uint32_t x, y;
        position(t, first, &x, &y);
        return put(o.out,
                   pal_tim(mode, static_cast<uint16_t>(x), static_cast<uint16_t>(y),
                           static_cast<uint16_t>(w.size()), 1, w),
                   "palette " + o.exp + ", CLUT " + num(w.size()) + " x 1 at " + num(x) + "," +
                       num(y));
    }
    // put stands before && ok so that it runs even after a failure: one refused file does not stop
    // the palettes that follow, yet the result stays false. Files already written remain.
    bool ok = true;
    for (uint32_t n = first; n < (all ? t.palettes : first + 1); n++) {
        std::vector<uint16_t> w = words_of(t, n);
        std::string text = pal_write(f, stem_of(name) + " palette " + num(n), w.data(), w.size(),
                                     o.channels == "rgba");
        std::vector<uint8_t> bytes(text.begin(), text.end());
        ok = put(all ? numbered(o.out, n) : o.out, bytes,
                 "palette " + num(n) + ", " + num(w.size()) + " colours") &&
             ok;
    }
    return ok;
}

// --- Import and set ----------------------------------------------------------------------------

// The words of PALETTE: a palette file by its extension (or --format), or PALETTE.tim[:N].
bool palette_words(const options& o, std::vector<uint16_t>* words, std::string* shown,
                   std::string* file, std::string* why)
{
    // The name is tried as it stands first, and only an unknown one is searched for a :N suffix.
    // That way a file whose full name already has a known extension is never cut at a colon.
    std::string path = o.import;
    pal_format f;
    bool known = pal_format_of_name(path, &f);
    int64_t from = -1;
    size_t colon = path.find_last_of(':');
    // "hero.tim:12" is split into hero.tim and palette 12. All of these must hold: the name is not
    // known whole, something follows the last colon, it is digits only, there are at most eight of
    // them (nine characters with the colon), and the part before it is a .tim name. Eight digits
    // fit the later cast to 32 bits.
    if (!known && colon != std::string::npos && colon + 1 < path.size() &&
        path.find_first_not_of("0123456789", colon + 1) == std::string::npos &&
        path.size() - colon <= 9 && pal_format_of_name(path.substr(0, colon), &f) && f == PAL_TIM) {
        from = std::stoll(path.substr(colon + 1));
        path.resize(colon);
        known = true;
    }
    // For an import --format is only a fallback: an extension that is recognised wins over it.
    // Exporting does the reverse, where main looks at --format first.
    if (!known && !o.format.empty())
        known = pal_format_of_ext(o.format, &f);
    *shown = path;
    *file = path;
    if (!known) {
        *why = "the palette's format is not known by its name (gpl, pal, act, txt, hex, tim): "
               "--format names it";
        return false;
    }
    // Words from a TIM are copied as stored, STP bits included; --black and --alpha-threshold act
    // only on the other formats, which hold colours and go through rules(). Without :N the first
    // palette is taken.
    if (f == PAL_TIM) {
        loaded src;
        if (!load(path, &src, why))
            return false;
        uint32_t n = from < 0 ? 0 : static_cast<uint32_t>(from);
        if (n >= src.palettes) {
            *why = "no palette " + num(n) + " [" + num(src.palettes) + " palettes]";
            return false;
        }
        *words = words_of(src, n);
        // The palette number is added to the name shown but not to file, which must stay a plain
        // path: write_tim guards it as an input.
        if (from >= 0)
            *shown += ":" + num(n);
        return true;
    }
    std::vector<uint8_t> bytes;
    if (!read_whole(path, PAL_MAX_FILE_BYTES, &bytes, why))
        return false;
    pal_file p;
    if (!pal_parse(f, bytes.data(), bytes.size(), &p, why))
        return false;
    *words = pal_words(p, rules(o));
    return true;
}

// Entry i of palette n written into the TIM's bytes as a file word.
void put_entry(loaded* t, uint32_t n, uint32_t i, uint16_t w)
{
    // Palettes follow each other without gaps in the block, so palette 2, entry 5 of a 4-bit TIM
    // lies 2 * (2 * 16 + 5) = 74 bytes past the block's header. Nothing is bounds-checked here:
    // the caller must first see that i is below held(), or the write lands in the pixel block or
    // past the end of the vector.
    uint64_t at =
        t->pic.rec.clut->offset + TIM_BLOCK_HEADER_BYTES + 2 * (uint64_t{n} * t->size + i);
    // File words are little-endian whatever the machine: 0x7C1F is stored as 1F 7C.
    t->bytes[static_cast<size_t>(at)] = static_cast<uint8_t>(w);
    t->bytes[static_cast<size_t>(at + 1)] = static_cast<uint8_t>(w >> 8);
}

// How one output ended: why it was refused or not written (no), or the line saying what it holds.
bool written(const options& o, const std::string& name, const std::string& no,
             const std::string& what)
{
    if (!no.empty()) {
        say(o.out, no);
        return false;
    }
    if (!o.quiet && o.out != "-")
        std::printf("%s -> %s: %s\n", io_shown_name(name).c_str(), io_shown_name(o.out).c_str(),
                    what.c_str());
    return true;
}

bool write_tim(const options& o, const std::string& name, const loaded& t, const std::string& what,
               const std::string& also_input = "")
{
    // The source TIM is registered as an input, so -o naming it is refused and edits always go to
    // another file. An imported palette file is guarded in the same way.
    tool_outputs g(OUT_KIND_TIM);
    g.input(name);
    if (!also_input.empty())
        g.input(also_input);
    std::string no = refusal(g, o.out, "TIM file");
    if (no.empty() && !write_bytes(o.out, t.bytes.data(), t.bytes.size(), &no))
        no = no.empty() ? "couldn't write" : no;
    return written(o, name, no, what);
}

// All checks come before the first changed entry, and the changes are made in memory, so an import
// that is refused writes nothing.
bool import_palette(const options& o, const std::string& name)
{
    loaded t;
    std::string why, shown, file;
    if (!load(name, &t, &why)) {
        say(name, why);
        return false;
    }
    if (o.clut >= t.palettes) {
        say(name, "no palette " + num(o.clut) + " [" + num(t.palettes) + " palettes]");
        return false;
    }
    std::vector<uint16_t> words;
    if (!palette_words(o, &words, &shown, &file, &why)) {
        say(shown.empty() ? o.import : shown, why);
        return false;
    }
    // The limit is what this palette really holds, not 16 or 256, so an import cannot run on into
    // the next palette or the pixels. Too many colours are refused rather than cut.
    const uint32_t room = held(t, o.clut);
    if (words.size() > room) {
        say(shown, num(words.size()) + " colours, palette " + num(o.clut) + " of " +
                       io_shown_name(name) + " holds " + num(room) + ": not imported");
        return false;
    }
    for (uint32_t i = 0; i < words.size(); i++)
        put_entry(&t, o.clut, i, words[i]);
    std::string what = "palette " + num(o.clut) + ": " + num(words.size()) + " entries from " +
                       io_shown_name(shown);
    // A shorter palette replaces only the start: 10 colours put into a full 4-bit palette leave
    // entries 10-15 as they were, and the report says so.
    if (words.size() < room)
        what += ", entries " + num(words.size()) + "-" + num(room - 1) + " kept";
    return write_tim(o, name, t, what, file);
}

struct set_entry {
    uint32_t palette = 0, index = 0;
    uint16_t word = 0;
};

// N:I=RRGGBB[:stp|:transparent]; "" when it parses, else why.
std::string parse_set(const std::string& s, set_entry* e)
{
    // "0:5=#FF8000:stp" is cut at the first colon and the first equals sign into palette 0, index
    // 5 and "#FF8000:stp"; the colon in the rest then splits off "stp", and the # is dropped. Only
    // the form is checked here. Whether the palette and entry exist depends on the TIM, which
    // set_entries looks at.
    const std::string wrong = "--set takes N:I=RRGGBB[:stp|:transparent], not " + s;
    size_t colon = s.find(':'), eq = s.find('=');
    if (colon == std::string::npos || eq == std::string::npos || eq < colon)
        return wrong;
    auto number = [](const std::string& d, uint32_t* v) {
        // The limit of seven digits keeps stoul from throwing and the value inside 32 bits. An
        // empty number is refused too, so ":5=FF8000" does not pass as palette 0.
        if (d.empty() || d.size() > 7 || d.find_first_not_of("0123456789") != std::string::npos)
            return false;
        *v = static_cast<uint32_t>(std::stoul(d));
        return true;
    };
    if (!number(s.substr(0, colon), &e->palette) ||
        !number(s.substr(colon + 1, eq - colon - 1), &e->index))
        return wrong;
    std::string rest = s.substr(eq + 1), how;
    // Without a suffix, or with nothing after the colon, how stays empty and the colour is taken
    // as opaque.
    if (size_t c = rest.find(':'); c != std::string::npos)
        how = rest.substr(c + 1), rest.resize(c);
    if (!rest.empty() && rest[0] == '#')
        rest.erase(0, 1);
    // Six hex digits are demanded even with :transparent, where alpha 0 then makes the word 0x0000
    // whatever colour they name.
    if (rest.size() != 6 || rest.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return wrong;
    if (!how.empty() && how != "stp" && how != "transparent")
        return wrong;
    unsigned long rgb = std::stoul(rest, nullptr, 16);
    // As png2tim takes a pixel: alpha 0 is 0x0000, a half one STP, opaque black 0x8000.
    const uint8_t alpha = how == "transparent" ? 0 : how == "stp" ? 128 : 255;
    e->word = tim_word_of(static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8),
                          static_cast<uint8_t>(rgb), alpha);
    return "";
}

// The sets are applied in command-line order to the copy in memory, so when two name the same
// entry the later one wins, though the report lists both. One that does not exist in this TIM ends
// the run before anything is written.
bool set_entries(const options& o, const std::vector<set_entry>& sets, const std::string& name)
{
    loaded t;
    std::string why;
    if (!load(name, &t, &why)) {
        say(name, why);
        return false;
    }
    std::string what;
    for (const set_entry& e : sets) {
        if (e.palette >= t.palettes) {
            say(name, "no palette " + num(e.palette) + " [" + num(t.palettes) + " palettes]");
            return false;
        }
        if (e.index >= held(t, e.palette)) {
            say(name, "no entry " + num(e.index) + " in palette " + num(e.palette) + " [" +
                          num(held(t, e.palette)) + " entries]");
            return false;
        }
        put_entry(&t, e.palette, e.index, e.word);
        // Room for "0x", four digits and the ending null, seven bytes in all; a 16-bit word cannot
        // need more.
        char w[8];
        std::snprintf(w, sizeof w, "0x%04x", e.word);
        what += std::string(what.empty() ? "" : ", ") + "palette " + num(e.palette) + " entry " +
                num(e.index) + " = " + w;
    }
    return write_tim(o, name, t, what);
}

// --- Pictures: the sheet, the preview, the animation -------------------------------------------

// A word as tim2png shows it by default (ALPHA_BLACK: 0x0000 clear, STP with a colour 254).
void put_rgba(uint8_t* p, uint16_t w)
{
    // The bytes are taken out by shifting, lowest first, so their order in p does not depend on
    // the machine. The fourth is the alpha, which anim_row leaves off when it writes RGB.
    const uint32_t c = tim_shown_colour(w, ALPHA_BLACK);
    for (int i = 0; i < 4; i++)
        p[i] = static_cast<uint8_t>(c >> (8 * i));
}

int level_for(uint64_t pixels)
{
    // A 128 x 128 picture is exactly 16384 pixels and gets the smallest level; 127 x 128, at
    // 16256, gets the fast one.
    return pixels >= LEVEL_SMALLEST_FROM_PX ? PNGW_LEVEL_SMALLEST : PNGW_LEVEL_FAST;
}

std::string png_failure(pngw_status s)
{
    switch (s) {
    case PNGW_TOO_LARGE: return "larger than a PNG is written under";
    case PNGW_NO_MEMORY: return "not enough memory";
    default: return "couldn't write";
    }
}

// The common end of the three picture actions. They hand over a callback that encodes into an open
// file, so the output is checked before any encoding starts.
bool write_png_out(const options& o, const std::string& name, const std::string& what,
                   const std::function<pngw_status(FILE*)>& fill)
{
    tool_outputs g(OUT_KIND_PNG);
    g.input(name);
    std::string no = refusal(g, o.out, "PNG file");
    // The callback leaves the encoder's own status here, as safe_write_file reports just success
    // or failure. A status such as too large or no memory gives its own message; a write failure,
    // or one outside the encoder with st still PNGW_OK, falls back to errno.
    pngw_status st = PNGW_OK;
    errno = 0;
    if (no.empty() && !safe_write_file(o.out, [&](FILE* f) { return (st = fill(f)) == PNGW_OK; }))
        no = st != PNGW_OK && st != PNGW_WRITE_FAILED
                 ? png_failure(st)
                 : std::string("couldn't write") +
                       (errno ? ": " + std::string(std::strerror(errno)) : "");
    return written(o, name, no, what);
}

// Every palette as swatches, 16 a row, a palette under the other: transparent entries
// checkered, entries with STP set marked by a corner in the contrasting grey.
bool sheet(const options& o, const std::string& name)
{
    loaded t;
    std::string why;
    if (!load(name, &t, &why)) {
        say(name, why);
        return false;
    }
    // One row of swatches for 16 entries, 16 rows for 256. Three 4-bit palettes thus make a sheet
    // 3 * 16 + 2 * 4 = 56 pixels high and 256 wide, with no gap below the last.
    const uint32_t rows_each = (t.size + SWATCHES_A_ROW - 1) / SWATCHES_A_ROW;
    const uint64_t height = uint64_t{t.palettes} * rows_each * SWATCH + (t.palettes - 1) * GAP;
    const uint32_t width = SWATCHES_A_ROW * SWATCH;
    // Tested in 64 bits before the buffer is allocated, so the casts to size_t and uint32_t
    // further down work on a height already bounded.
    if (height * width * 3 > PNGW_MAX_ROWS_BYTES) {
        say(name, "a sheet of " + num(t.palettes) +
                      " palettes is larger than a PNG is written "
                      "under");
        return false;
    }
    // Starting from the background colour draws the gaps and the places of entries a short last
    // palette lacks; the loops below paint real entries only.
    std::vector<uint8_t> rgb(static_cast<size_t>(height * width * 3), BACKGROUND);
    for (uint32_t n = 0; n < t.palettes; n++) {
        std::vector<uint16_t> w = words_of(t, n);
        uint64_t top = uint64_t{n} * (rows_each * SWATCH + GAP);
        for (uint32_t i = 0; i < w.size(); i++) {
            // Entry 37 is in row 2, column 5, so its swatch starts 32 pixels below the palette's
            // top and 80 from the left. The division must come before the multiplication, since it
            // rounds down to a whole row.
            uint64_t y0 = top + i / SWATCHES_A_ROW * SWATCH, x0 = i % SWATCHES_A_ROW * SWATCH;
            pal_colour c = pal_colour_of(w[i]);
            // A weighted brightness in thousandths, which keeps it in whole numbers. Red at 255
            // gives 76245, below 128000, so it is dark and gets a white corner; green at 255 gives
            // 149685 and gets a black one.
            bool dark = c.r * 299 + c.g * 587 + c.b * 114 < 128 * 1000;
            for (uint32_t y = 0; y < SWATCH; y++)
                for (uint32_t x = 0; x < SWATCH; x++) {
                    uint8_t* p = &rgb[static_cast<size_t>(((y0 + y) * width + x0 + x) * 3)];
                    // Only 0x0000 is checkered, so this test comes first. 0x8000 is not zero: it
                    // is drawn as black with the STP corner. That corner is the triangle where x +
                    // y is below 16 / 3 = 5, five pixels along the top edge and one fewer in each
                    // row below.
                    if (w[i] == 0) {
                        uint8_t v = (x / CHECK + y / CHECK) % 2 ? CHECK_DARK : CHECK_LIGHT;
                        p[0] = p[1] = p[2] = v;
                    } else if ((w[i] & TIM_STP) && x + y < SWATCH / 3) {
                        p[0] = p[1] = p[2] = dark ? 0xFF : 0x00;
                    } else {
                        p[0] = c.r, p[1] = c.g, p[2] = c.b;
                    }
                }
        }
    }
    pngw_image im;
    im.width = width, im.height = static_cast<uint32_t>(height), im.color = PNGW_RGB;
    return write_png_out(
        o, name, "a sheet of " + num(t.palettes) + " palette" + (t.palettes == 1 ? "" : "s"),
        [&](FILE* f) {
            return pngw_write_buffer(f, im, rgb.data(), size_t{width} * 3,
                                     level_for(uint64_t{width} * height));
        });
}

// A TIM with pixels to show through its palettes, or (said) why not.
bool load_pixels(const std::string& name, loaded* t)
{
    // Prints its own message in every failing case, so preview and animate just return false.
    std::string why;
    if (!load(name, t, &why)) {
        say(name, why);
        return false;
    }
    if (!palette_only(*t))
        return true;
    say(name, "nothing to show: a palette-only TIM (no pixels)");
    return false;
}

// The picture through every palette, tiled left to right and down in palette order, GAP
// transparent pixels apart; tim2png's default alpha.
bool preview(const options& o, const std::string& name)
{
    loaded t;
    if (!load_pixels(name, &t))
        return false;
    const uint32_t pw = tim_picture_width(t.pic), ph = tim_picture_height(t.pic);
    // The grid is as near to square as whole columns allow: 5 palettes give 3 columns and 2 rows,
    // the last tile left empty. With a 64 x 64 picture that is 3 * 64 + 2 * 4 = 200 by 2 * 64 + 4
    // = 132 pixels.
    const uint32_t cols = static_cast<uint32_t>(std::ceil(std::sqrt(double(t.palettes))));
    const uint32_t rows = (t.palettes + cols - 1) / cols;
    const uint64_t width = uint64_t{cols} * pw + (cols - 1) * GAP;
    const uint64_t height = uint64_t{rows} * ph + (rows - 1) * GAP;
    // Besides the writer's own bound on bytes, each side must stay within 2^31 - 1, the largest a
    // PNG header can state.
    if (width * height * 4 > PNGW_MAX_ROWS_BYTES || width > 0x7fffffff || height > 0x7fffffff) {
        say(name, "a preview of " + num(t.palettes) + " palettes at " + num(pw) + " x " + num(ph) +
                      " is larger than a PNG is written under");
        return false;
    }
    // Zero in all four bytes is transparent, so the gaps and any empty tiles at the end need no
    // drawing.
    std::vector<uint8_t> rgba(static_cast<size_t>(width * height * 4), 0);
    std::vector<uint8_t> idx(pw);
    for (uint32_t y = 0; y < ph; y++) {
        // The indices of a row are decoded once and then looked up in every palette, as only the
        // colours differ between tiles.
        tim_picture_indices(t.pic, y, idx.data());
        for (uint32_t n = 0; n < t.palettes; n++) {
            // A full palette, not words_of: a pixel may use an index that a short last palette
            // does not hold, and w[idx[x]] would then read past a shortened vector.
            std::vector<uint16_t> w(t.size);
            tim_picture_palette(t.pic, n, w.data());
            // With 3 columns and a 64 x 64 picture, palette 4 goes to column 1, row 1, so its tile
            // starts at 68,68.
            uint64_t x0 = uint64_t{n % cols} * (pw + GAP), y0 = uint64_t{n / cols} * (ph + GAP);
            uint8_t* row = &rgba[static_cast<size_t>(((y0 + y) * width + x0) * 4)];
            for (uint32_t x = 0; x < pw; x++)
                put_rgba(row + 4 * size_t{x}, w[idx[x]]);
        }
    }
    pngw_image im;
    im.width = static_cast<uint32_t>(width), im.height = static_cast<uint32_t>(height);
    // Settles the colour type from the finished pixels and stores it in im, so it must run after
    // all tiles are drawn and before the stride is worked out.
    pngw_reduce_rgba(&im, rgba.data(), static_cast<size_t>(width) * 4,
                     PNGW_REDUCE_OPAQUE | PNGW_REDUCE_KEY);
    // Packs the rows in place from four bytes a pixel to three. Going from the top down is what
    // makes this work: row y ends at (y + 1) * width * 3, never past (y + 1) * width * 4, where
    // the next unread row begins. From the bottom up, rows still to be read would be overwritten.
    if (im.color == PNGW_RGB)
        for (uint64_t y = 0; y < height; y++)
            pngw_rgba_to_rgb(&rgba[static_cast<size_t>(y * width * 4)], im.width,
                             &rgba[static_cast<size_t>(y * width * 3)]);
    const size_t stride = static_cast<size_t>(width) * (im.color == PNGW_RGB ? 3 : 4);
    return write_png_out(
        o, name,
        "the picture through " + num(t.palettes) + " palette" + (t.palettes == 1 ? "" : "s"),
        [&](FILE* f) {
            return pngw_write_buffer(f, im, rgba.data(), stride, level_for(width * height));
        });
}

// What anim_row needs between calls. t points to animate's own local, so this must not outlive
// that call; idx is one picture row long and its size sets how many pixels a row gets.
struct anim_frames {
    const loaded* t;
    bool alpha;
    std::vector<uint8_t> idx;
    std::vector<uint16_t> words;
    // The starting value matches no frame number, so the first call always loads its palette.
    uint32_t frame_words = UINT32_MAX; // the palette words holds
};

// The encoder's row callback: the frame number is the palette number. Rows are made on demand, so
// no frame is ever held whole in memory, and the palette is loaded again only when the frame
// changes. Any order of calls gives the right rows, but switching frames at every row would reload
// each time.
void anim_row(void* ctx, uint32_t frame, uint32_t y, uint8_t* row)
{
    anim_frames* a = static_cast<anim_frames*>(ctx);
    if (a->frame_words != frame) {
        tim_picture_palette(a->t->pic, frame, a->words.data());
        a->frame_words = frame;
    }
    tim_picture_indices(a->t->pic, y, a->idx.data());
    uint8_t px[4];
    // Must agree with the colour type animate puts in im, as it decides how many bytes each pixel
    // takes in the encoder's row; both come from the same alpha flag.
    const size_t step = a->alpha ? 4 : 3;
    for (size_t x = 0; x < a->idx.size(); x++) {
        put_rgba(px, a->words[a->idx[x]]);
        std::memcpy(row + step * x, px, step);
    }
}

// One frame per palette, the whole picture each, looping forever.
bool animate(const options& o, const std::string& name)
{
    loaded t;
    if (!load_pixels(name, &t))
        return false;
    const uint32_t pw = tim_picture_width(t.pic), ph = tim_picture_height(t.pic);
    // RGB unless a frame shows a pixel that is not opaque.
    std::vector<bool> used = used_indices(t);
    // One answer for all frames, since an animated PNG has a single colour type. Only entries some
    // pixel uses count: an unused 0x0000 leaves the output RGB, while one used entry that is not
    // opaque in any palette makes every frame RGBA. The search stops at the first found.
    bool alpha = false;
    for (uint32_t n = 0; n < t.palettes && !alpha; n++) {
        std::vector<uint16_t> w(t.size);
        tim_picture_palette(t.pic, n, w.data());
        for (uint32_t i = 0; i < t.size && !alpha; i++)
            alpha = used[i] && tim_export_alpha(w[i], ALPHA_BLACK) != 255;
    }
    const uint64_t frame_bytes = uint64_t{pw} * ph * (alpha ? 4 : 3);
    // The bound covers all frames together: 16 RGB frames of 256 x 256 count as 196608 * 16 =
    // 3145728 bytes.
    if (frame_bytes * t.palettes > PNGW_MAX_ROWS_BYTES) {
        say(name, num(t.palettes) + " frames of " + num(pw) + " x " + num(ph) +
                      " are larger than a PNG is written under");
        return false;
    }
    anim_frames a{&t, alpha, std::vector<uint8_t>(pw), std::vector<uint16_t>(t.size)};
    pngw_image im;
    im.width = pw, im.height = ph, im.color = alpha ? PNGW_RGBA : PNGW_RGB;
    return write_png_out(o, name,
                         num(t.palettes) + " frame" + (t.palettes == 1 ? "" : "s") + " of " +
                             num(o.delay) + " ms, looping",
                         [&](FILE* f) {
                             // The delay is a fraction, o.delay over 1000 seconds. The option's
                             // upper limit of 65535 is what lets the cast to 16 bits keep the
                             // value.
                             return pngw_write_animation(f, im, t.palettes, anim_row, &a,
                                                         static_cast<uint16_t>(o.delay), 1000,
                                                         level_for(uint64_t{pw} * ph));
                         });
}

} // namespace

int main(int argc, char** argv)
{
    // Past a file size limit a write should fail and its temporary file be removed.
    std::signal(SIGXFSZ, SIG_IGN);
    options o;
    const tool_command cmd{
        "timpal",
        "The palettes of 4- and 8-bit TIMs: listed (one line a palette), exported to and "
        "imported from GIMP, JASC-PAL, Adobe, Paint.NET and hex palette files or palette-only "
        "TIMs, entries set, and shown as a sheet, a preview or an animated PNG.",
        {
          {.names = "FILE",
             .value = &o.files,
             .help = "TIM files (- for standard input); one with an action",
             .type_name = "FILE.tim"},
          {.names = "--json", .value = &o.json, .help = "the listing as JSON Lines"},
          {.names = "--export",
             .value = &o.exp,
             .help = "write palette N (or all: one file each, OUT_N.ext; one TIM of every "
                     "palette for .tim)",
             .type_name = "N|all"},
          {.names = "-o,--output",
             .value = &o.out,
             .help = "the file to write (- for standard output)",
             .type_name = "OUT"},
          {.names = "--format",
             .value = &o.format,
             .help = "the palette format when the name does not say it",
             .choices = {"gpl", "pal", "act", "txt", "hex", "tim"}},
          {.names = "--channels",
             .value = &o.channels,
             .help = ".gpl: rgb (GIMP, the default) or rgba (Aseprite's Channels: RGBA)",
             .choices = {"rgb", "rgba"}},
          {.names = "--import",
             .value = &o.import,
             .help = "palette --clut N's words from a palette file or PALETTE.tim[:N]",
             .type_name = "PALETTE"},
          {.names = "--clut",
             .value = &o.clut,
             .help = "the palette --import replaces (0 = the first)",
             .needs = "--import",
             .given = &o.clut_given},
          {.names = "--set",
             .value = &o.sets,
             .help = "entry I of palette N: opaque, :stp with STP set, :transparent 0x0000 "
                     "(repeatable)",
             .type_name = "N:I=RRGGBB[:stp|:transparent]",
             .one_each = true},
          {.names = "--black",
             .value = &o.black,
             .help = "--import: opaque black is visible (0x8000, the default) or transparent "
                     "(0x0000)",
             .choices = {"visible", "transparent"}},
          {.names = "--alpha-threshold",
             .value = &o.alpha_threshold,
             .help = "--import: alpha below N is 0x0000, the rest opaque without STP",
             .min = 0,
             .max = 256},
          {.names = "--sheet", .value = &o.sheet, .help = "every palette as swatches, 16 a row"},
          {.names = "--preview",
             .value = &o.preview,
             .help = "the picture through every palette, tiled in palette order"},
          {.names = "--anim",
             .value = &o.anim,
             .help = "an animated PNG, one frame per palette, looping"},
          {.names = "--delay",
             .value = &o.delay,
             .help = "--anim: each frame's time in milliseconds (default 100)",
             .min = 1,
             .max = 65535,
             .needs = "--anim",
             .given = &o.delay_given},
          {.names = "-q,--quiet", .value = &o.quiet, .help = "print only failures"},
          },
        "Without an action: one line per palette (number, CLUT position, entries, entries the\n"
        "picture uses, transparent 0x0000 entries, entries with STP set). Palettes are runs\n"
        "of 16 (4-bit) or 256 (8-bit) entries of the CLUT block as stored, row after row."
    };
    int parsed = tool_parse(cmd, argc, argv);
    // Zero or more is an exit status the parser has already decided on; a negative value means go
    // on.
    if (parsed >= 0)
        return parsed;

    // Collects every action given, so that two at once are refused by name instead of one silently
    // winning in the chain of ifs below.
    std::vector<const char*> actions;
    if (!o.exp.empty())
        actions.push_back("--export");
    if (!o.import.empty())
        actions.push_back("--import");
    if (!o.sets.empty())
        actions.push_back("--set");
    if (o.sheet)
        actions.push_back("--sheet");
    if (o.preview)
        actions.push_back("--preview");
    if (o.anim)
        actions.push_back("--anim");
    if (actions.size() > 1)
        return tool_usage_error(cmd, std::string(actions[0]) + " and " + actions[1] +
                                         " cannot go together");
    if (actions.empty()) {
        if (!o.out.empty())
            return tool_usage_error(cmd, "-o needs an action (--export, --import, --set, "
                                         "--sheet, --preview or --anim)");
        bool ok = true;
        // list comes before && ok so that a failed file does not keep the later ones from being
        // listed; the exit status still reports the failure.
        for (const std::string& f : o.files)
            ok = list(o, f) && ok;
        return ok ? TOOL_OK : TOOL_FAILED;
    }
    const std::string action = actions[0];
    if (o.json)
        return tool_usage_error(cmd, "--json and " + action + " cannot go together");
    if (o.out.empty())
        return tool_usage_error(cmd, action + " needs -o OUT");
    // An action writes to the one OUT, so several inputs would have to share it.
    if (o.files.size() != 1)
        return tool_usage_error(cmd, action + " takes one FILE.tim, not " + num(o.files.size()));
    const std::string& name = o.files[0];
    bool ok = false;
    if (!o.exp.empty()) {
        // Nine digits at most is what export_palettes relies on to convert the number without a
        // range error.
        if (o.exp != "all" &&
            (o.exp.size() > 9 || o.exp.find_first_not_of("0123456789") != std::string::npos))
            return tool_usage_error(cmd, "--export takes N or all, not " + o.exp);
        pal_format f;
        // Here --format comes before the name's extension, and it is needed when writing to "-".
        // The return value can be ignored because the option accepts only the six listed names.
        if (!o.format.empty())
            pal_format_of_ext(o.format, &f);
        else if (!pal_format_of_name(o.out, &f))
            return tool_usage_error(cmd, "-o " + o.out +
                                             ": no palette format by its extension (gpl, pal, "
                                             "act, txt, hex or tim): --format names it");
        // Separate palette files cannot be told apart in one stream. A .tim is exempt, since all
        // its palettes go into a single file.
        if (o.exp == "all" && o.out == "-" && f != PAL_TIM)
            return tool_usage_error(cmd, "--export all writes one file a palette: not to -");
        ok = export_palettes(o, f, name);
    } else if (!o.import.empty()) {
        ok = import_palette(o, name);
    } else if (!o.sets.empty()) {
        // Every --set is parsed before the TIM is opened, so a malformed one is a usage error with
        // status 2, while an entry the TIM lacks is a failure with status 1.
        std::vector<set_entry> sets;
        for (const std::string& s : o.sets) {
            set_entry e;
            if (std::string why = parse_set(s, &e); !why.empty())
                return tool_usage_error(cmd, why);
            sets.push_back(e);
        }
        ok = set_entries(o, sets, name);
    } else if (o.sheet) {
        ok = sheet(o, name);
    } else if (o.preview) {
        ok = preview(o, name);
    } else {
        ok = animate(o, name);
    }
    return ok ? TOOL_OK : TOOL_FAILED;
}
