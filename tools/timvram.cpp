// timvram [OPTIONS] FILE.tim...: the console's 1024 x 512 video memory as the TIMs fill it, in
// the order given, with the layout checked (overlaps, texture pages, CLUT ids, reserved areas),
// drawn as a picture, written or read as a raw dump, and a rectangle of it cut into a TIM.
// Exit status: 0 no problem, 1 a problem, a file that could not be read or an output not
// written, 2 usage.
#include "io/input.h"
#include "io/names.h"
#include "io/pngwrite.h"
#include "io/safefile.h"
#include "lib/htmlpage.h"
#include "lib/imagescan.h"
#include "lib/outputs.h"
#include "lib/pngimport.h"
#include "lib/state.h"
#include "lib/vramargs.h"
#include "options.h"
#include "tim/json.h"
#include "tim/picture.h"
#include "tim/record.h"
#include "tim/vram.h"
#include "tim/vrammatch.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Turns a checked set of options into one composed VRAM, a layout report and up to two output
// files. The command line fills a settings object, and run first has it checked as a whole, so a
// bad combination ends the program before an input is opened. A loaded start image comes first,
// then each TIM is composed onto the same VRAM in order, then the layout is checked and reported,
// and last come the dump and either a picture or an extracted TIM. Bad options travel as an
// exception up to main; trouble with one file is reported, remembered in the exit status and
// passed over, except that a failed start image ends the run.
constexpr const char* TOOL = "timvram";

// A TIM longer than this is not read: the longest a picture keeps as stored.
constexpr uint64_t MAX_TIM_BYTES = TIM_STORED_MAX_BYTES;

// Besides a dump, --load takes a PNG (its first 8 bytes decide) and a save state (its first 16
// at most).
constexpr size_t LOAD_PROBE_BYTES = 16;

// Thrown by the argument parsers and make_plan, caught in main, which prints why and exits with
// the usage status.
struct usage_error {
    std::string why;
};

// X,Y,W,H in words, not empty and inside VRAM.
vram_rect rect_arg(const std::string& option, const std::string& text)
{
    std::optional<vram_rect> r = vram_arg_rect(text);
    if (!r)
        throw usage_error{option + " wants X,Y,W,H in words, inside the 1024 x 512 VRAM"};
    return *r;
}

vram_point point_arg(const std::string& option, const std::string& text)
{
    std::optional<vram_point> p = vram_arg_point(text);
    if (!p)
        throw usage_error{option + " wants X,Y in words, inside the 1024 x 512 VRAM"};
    return *p;
}

// An input in memory ("-" is standard input), read in two steps so that a device without an
// end (/dev/zero) costs nothing: its first probe_bytes, then up to the bound limit_of gives for
// them and one byte more, which says "longer than the bound" without reading the rest. A bound
// of 0 stops after the probe.
bool read_input(const std::string& name, size_t probe_bytes,
                const std::function<uint64_t(const std::vector<uint8_t>&)>& limit_of,
                std::vector<uint8_t>* bytes, std::string* why)
{
    io_input in;
    if (io_status st = io_open(name, IO_STDIN, &in); st != IO_OK) {
        *why = io_open_failure(st, in);
        return false;
    }
    bytes->clear();
    bool ok = io_read_upto(in.f, probe_bytes, bytes);
    uint64_t limit = ok ? limit_of(*bytes) : 0;
    if (ok && limit > 0 && bytes->size() == probe_bytes)
        ok = io_read_upto(in.f, limit + 1, bytes);
    if (!ok)
        *why = std::string("cannot read: ") + std::strerror(errno);
    io_close(&in);
    return ok;
}

// A TIM file read into a picture that keeps its blocks as stored, or why not: a first byte that
// is not 10h is no TIM at once, and no more is read than the bound and one byte (what follows
// the picture's kept bytes is only counted).
bool read_tim(const std::string& name, tim_picture* pic, std::string* why)
{
    io_input in;
    if (io_status st = io_open(name, IO_STDIN, &in); st != IO_OK) {
        *why = io_open_failure(st, in);
        return false;
    }
    uint64_t served = 0;
    int read_errno = 0;
    auto next = [&](uint8_t* dst, size_t n) -> size_t {
        n = static_cast<size_t>(std::min<uint64_t>(n, MAX_TIM_BYTES + 1 - served));
        size_t got = n > 0 ? std::fread(dst, 1, n, in.f) : 0;
        if (got < n && std::ferror(in.f))
            read_errno = errno;
        served += got;
        return got;
    };
    *pic = tim_picture_read(next, {.keep_stored = true, .size_hint = in.regular ? in.size : 0});
    if (pic->status != TIM_PICTURE_NOT_TIM) {
        uint8_t sink[4096];
        while (read_errno == 0 && next(sink, sizeof sink) > 0) {
        }
    }
    io_close(&in);
    if (read_errno)
        *why = std::string("cannot read: ") + std::strerror(read_errno);
    else if (pic->status == TIM_PICTURE_NOT_TIM)
        *why = "not a TIM file";
    else if (served > MAX_TIM_BYTES)
        *why = "too large for a TIM (more than " + std::to_string(MAX_TIM_BYTES) + " bytes)";
    return why->empty();
}

// One TIM of the run: its name as given, its picture with the blocks as stored, what the engine
// makes of it.
struct input_tim {
    std::string name;
    tim_picture pic;
    std::vector<uint8_t> clut_bytes;
    vram_tim tim;
    uint32_t palettes = 0; // as tim2png --clut counts them
    // Sum of the pixel and CLUT words the file was too short to supply; 0 for a complete file.
    uint64_t words_missing = 0;
};

// --view tims --clut N refused as tim2png --clut N refuses it, when no 4- or 8-bit TIM with a
// CLUT holds palette N (in a mix, the TIMs with fewer palettes show black): the one holding the
// most and why, or nothing.
std::optional<std::pair<std::string, std::string>>
missing_palette(const std::vector<input_tim>& all, uint32_t palette)
{
    const input_tim* most = nullptr;
    for (const input_tim& in : all)
        if (in.tim.mode <= 1 && in.tim.clut && (!most || in.palettes > most->palettes))
            most = &in;
    if (!most || palette < most->palettes)
        return std::nullopt;
    return std::pair{most->name, "no palette " + std::to_string(palette) + " [" +
                                     std::to_string(most->palettes) + " palettes]"};
}

struct settings {
    std::vector<std::string> files;
    std::string out, bin, view = "words", clut, region, load, extract, fb, html;
    std::vector<std::string> reserve;
    unsigned bpp = 0;
    bool json = false, grid = false, quiet = false, match = false;
    bool given_view = false, given_clut = false, given_region = false, given_bpp = false;
};

// The run's options once checked against each other.
struct plan {
    vram_check_options check;
    // The default is the whole VRAM, which crop hands back unchanged.
    vram_rect region{0, 0, VRAM_W, VRAM_H};
    unsigned depth = 16; // the picture's: 16 for words and tims, else 4, 8, 24
    uint32_t palette = 0;
    std::optional<vram_point> clut_at;
    // When this is set, run writes a TIM to -o in place of a picture.
    std::optional<vram_rect> extract;
};

plan make_plan(const settings& s)
{
    plan p;
    if (s.files.empty() && s.load.empty())
        throw usage_error{"missing FILE"};
    if (s.match) {
        if (s.load.empty())
            throw usage_error{"--match needs --load STATE|DUMP, the VRAM to look in"};
        if (s.files.empty())
            throw usage_error{"--match needs FILE..., the files to look for TIMs in"};
        if (!s.out.empty() || !s.bin.empty() || !s.extract.empty() || s.given_view ||
            s.given_clut || s.given_region || s.grid || s.given_bpp || !s.fb.empty() ||
            !s.reserve.empty())
            throw usage_error{"--match reports where TIMs are: it writes nothing and checks no "
                              "layout (no -o, --bin, --extract, --view, --clut, --region, --grid, "
                              "--bpp, --fb, --reserve)"};
        return p;
    }
    if (std::string why; !vram_arg_areas(s.fb, s.reserve, &p.check, &why))
        throw usage_error{why};
    if ((s.out == "-") + (s.bin == "-") + (s.html == "-") > 1)
        throw usage_error{"only one of -o, --bin and --html can be standard output"};
    if (!s.extract.empty()) {
        if (s.given_view || s.given_region || s.grid)
            throw usage_error{"--extract writes a TIM: --view, --region and --grid do not apply"};
        if (!s.given_bpp)
            throw usage_error{"--extract needs --bpp 4|8|16|24"};
        if (s.out.empty())
            throw usage_error{"--extract needs -o OUT.tim"};
        p.extract = rect_arg("--extract", s.extract);
        // A 4- or 8-bit TIM without its CLUT is one no reader takes for a palette picture.
        if (s.bpp <= 8 && !s.given_clut)
            throw usage_error{"--extract --bpp " + std::to_string(s.bpp) +
                              " needs --clut X,Y, the CLUT the TIM takes along"};
        if (s.given_clut) {
            p.clut_at = point_arg("--clut", s.clut);
            uint32_t entries = tim_palette_size(tim_mode_of_bpp(s.bpp));
            if (s.bpp > 8)
                throw usage_error{"--clut goes with --bpp 4 or 8"};
            if (p.clut_at->x + entries > VRAM_W)
                throw usage_error{"the CLUT's " + std::to_string(entries) +
                                  " words must fit in its VRAM row"};
        }
        return p;
    }
    if (s.given_bpp)
        throw usage_error{"--bpp goes with --extract"};
    // The page's picture is --view tims, whose palette --clut N picks without -o too.
    bool for_page = !s.html.empty() && s.view == "tims" && !s.given_region && !s.grid;
    if ((s.given_view || s.given_region || s.grid || s.given_clut) && s.out.empty() && !for_page)
        throw usage_error{"a picture needs -o OUT.png"};
    if (s.given_region)
        p.region = rect_arg("--region", s.region);
    if (s.view == "tims") {
        std::optional<uint32_t> n = s.given_clut ? vram_arg_number(s.clut) : 0;
        if (!n)
            throw usage_error{"--view tims takes --clut N, a palette number"};
        p.palette = *n;
    } else if (s.view == "words") {
        if (s.given_clut)
            throw usage_error{"--view words takes no --clut"};
    } else {
        p.depth = s.view == "4bit" ? 4 : s.view == "8bit" ? 8 : 24;
        if (s.given_clut && p.depth == 24)
            throw usage_error{"--view 24bit takes no --clut"};
        if (s.given_clut)
            p.clut_at = point_arg("--clut", s.clut);
        if (p.depth == 24 && p.region.w_units < 2)
            throw usage_error{"--view 24bit needs a region at least 2 words across"};
    }
    return p;
}

// The part of a 1024 x 512 picture that region covers.
vram_rgb crop(const vram_rgb& img, const vram_rect& region)
{
    if (region == vram_rect{0, 0, VRAM_W, VRAM_H})
        return img;
    vram_rgb out{region.w_units, region.h,
                 std::vector<uint8_t>(3 * size_t{region.w_units} * region.h)};
    // Copies row by row, since the rows of the region are not contiguous in the full picture. For
    // a region at 64,256 the first source byte is 3 * (256 * 1024 + 64) = 786624. make_plan has
    // already kept the region inside VRAM, which these offsets rely on.
    for (uint32_t y = 0; y < region.h; y++)
        std::memcpy(&out.rgb[3 * size_t{y} * region.w_units],
                    &img.rgb[3 * ((size_t{region.y} + y) * img.width + region.x)],
                    3 * size_t{region.w_units});
    return out;
}

// The VRAM of an emulator's save state: true when bytes are one and held it (*why empty), or
// when they carry a state's signature and fail its checks (*why says what was expected); false
// when they are no state. A dump that happens to begin like a state is still a dump.
bool load_state(const std::vector<uint8_t>& bytes, vram& v, std::string* why)
{
    if (!state_signature(bytes.data(), bytes.size()))
        return false;
    if (bytes.size() > STATE_MAX_FILE_BYTES) {
        *why = "too large for a save state (more than " + std::to_string(STATE_MAX_FILE_BYTES) +
               " bytes)";
        return true;
    }
    state_result st = state_read(bytes.data(), bytes.size(), state_part::vram);
    if (st.status == state_status::ok) {
        why->clear();
        return vram_load_dump(v, st.bytes.data(), st.bytes.size());
    }
    if (bytes.size() == VRAM_DUMP_BYTES)
        return false;
    *why = st.why;
    return true;
}

// The starting VRAM from a dump, a 1024 x 512 PNG or a save state; false with why when it is
// none of them.
bool load_start(const std::string& name, vram& v, std::string* why, bool* from_png)
{
    std::vector<uint8_t> bytes;
    // A dump is read no further than one byte past its length; a PNG of the VRAM's size is well
    // under the pixel bound, a save state under its own. The first bytes decide which.
    auto limit = [](const std::vector<uint8_t>& first) {
        if (png_signed(first.data(), first.size()))
            return uint64_t{TIM_MAX_PIXEL_BYTES};
        return state_signature(first.data(), first.size()) ? STATE_MAX_FILE_BYTES
                                                           : uint64_t{VRAM_DUMP_BYTES};
    };
    if (!read_input(name, LOAD_PROBE_BYTES, limit, &bytes, why))
        return false;
    *from_png = png_signed(bytes.data(), bytes.size());
    if (*from_png) {
        imported_png png;
        if (bytes.size() > TIM_MAX_PIXEL_BYTES) {
            *why = "not a 1024 x 512 PNG (too large)";
            return false;
        }
        if (!pngfile_import(bytes.data(), bytes.size(), &png, why))
            return false;
        if (png.width != VRAM_W || png.height != VRAM_H) {
            *why = "a PNG of " + std::to_string(png.width) + " x " + std::to_string(png.height) +
                   ", not 1024 x 512";
            return false;
        }
        vram_rgb img{VRAM_W, VRAM_H, std::vector<uint8_t>(3 * size_t{VRAM_WORDS})};
        for (size_t i = 0; i < VRAM_WORDS; i++) {
            const uint8_t* px =
                png.indexed ? png.palette[png.pixels[i]].data() : &png.pixels[4 * i];
            std::memcpy(&img.rgb[3 * i], px, 3);
        }
        return vram_load_rgb(v, img);
    }
    if (load_state(bytes, v, why))
        return why->empty();
    if (bytes.size() != VRAM_DUMP_BYTES) {
        *why = bytes.size() > VRAM_DUMP_BYTES
                   ? "not a VRAM dump: more than 1048576 bytes"
                   : "not a VRAM dump: " + std::to_string(bytes.size()) + " bytes, not 1048576";
        return false;
    }
    return vram_load_dump(v, bytes.data(), bytes.size());
}

// Why out may not be written, or "" when it may. A dump has no signature: an existing file is
// taken as one only when it has a dump's length.
std::string refusal(const tool_outputs& outs, const std::string& out, bool dump)
{
    // Standard output has no existing file to protect, so none of the tests apply.
    if (out == "-")
        return "";
    switch (outs.check(out)) {
    case OUT_FREE: break;
    case OUT_INPUT: return "an input";
    case OUT_WRITTEN: return "written already in this run";
    case OUT_FOLDER: return "a folder";
    case OUT_NOT_A_FILE: return "not a regular file";
    case OUT_OTHER_KIND: return dump ? "not a VRAM dump" : "a file of another kind";
    }
    struct stat st;
    // Reached only when outs.check found the name free. If stat fails, as it does for a name that
    // does not exist yet, the dump may be written.
    if (dump && stat(out.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) != VRAM_DUMP_BYTES)
        return "not a VRAM dump";
    return "";
}

bool write_bytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    // A short fwrite makes the callback return false, and so the save fails; run then reads errno
    // straight away for its message.
    return safe_write_file(path, [&](FILE* f) {
        return std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    });
}

// libdeflate level 4, the filters chosen by the writer's trial. On the views of a dump of random
// words the trial costs 2-6 ms and pays for itself on --view 4bit (4096 x 512): 0.05 s of CPU
// and 1.45 MB, where the heuristic's filters alone took 0.07 s for 1.87 MB; level 6 makes the
// same size in 0.11 s, and level 1 1.60 MB in 0.02 s.
constexpr int PNG_LEVEL = 4;

bool write_png(const std::string& path, const vram_rgb& img)
{
    pngw_image png;
    png.width = img.width, png.height = img.height;
    png.color = PNGW_RGB;
    return safe_write_file(path, [&](FILE* f) {
        return pngw_write_buffer(f, png, img.rgb.data(), 3 * size_t{img.width}, PNG_LEVEL) ==
               PNGW_OK;
    });
}

std::string block_text(const char* what, const vram_block& b)
{
    return std::string(what) + " at " + std::to_string(b.x) + "," + std::to_string(b.y) + ", " +
           std::to_string(b.w_units) + " x " + std::to_string(b.h) + " words";
}

std::string rect_text(const vram_rect& r)
{
    return std::to_string(r.w_units) + " x " + std::to_string(r.h) + " at " + std::to_string(r.x) +
           "," + std::to_string(r.y);
}

std::string hex8(uint64_t v)
{
    char s[24];
    std::snprintf(s, sizeof s, "%08llx", static_cast<unsigned long long>(v));
    return s;
}

std::string hex4(uint16_t v)
{
    // "0x", four digits and the terminator take 7 of the 8 bytes, as a 16-bit value cannot need
    // more digits; 5 prints as 0x0005.
    char s[8];
    std::snprintf(s, sizeof s, "0x%04x", v);
    return s;
}

// The layout line of one file and, under it, each overlap and shared CLUT.
void print_file(FILE* out, const input_tim& in, const vram_file_check& c,
                const std::vector<input_tim>& all)
{
    const vram_tim& t = in.tim;
    std::string line = io_shown_name(in.name) + ": " + tim_mode_name(t.mode) + ", " +
                       block_text("pixels", t.pixels);
    if (t.clut)
        line += ", " + block_text("CLUT", *t.clut);
    line += c.tpage ? ", tpage " + hex4(*c.tpage) : ", no tpage";
    if (c.clutid)
        line += ", clutid " + hex4(*c.clutid);
    if (in.words_missing)
        line += ", " + std::to_string(in.words_missing) + " words missing (the file ends early)";
    std::string problems;
    // Bit i of problems goes with VRAM_PROBLEM_NAMES[i], and the shift binds tighter than the &. A
    // value of 5 has bits 0 and 2 set and lists names 0 and 2, joined by a comma.
    for (int i = 0; i < VRAM_PROBLEM_COUNT; i++)
        if (c.problems & 1u << i)
            problems += std::string(problems.empty() ? "" : ", ") + VRAM_PROBLEM_NAMES[i];
    line += ": " + (problems.empty() ? std::string("ok") : problems);
    std::fprintf(out, "%s\n", line.c_str());
    // o.with is an index into all, so it names the right file only while all keeps the order of
    // the list given to vram_check.
    for (const vram_overlap& o : c.overlaps)
        std::fprintf(out, "  overlap: %s with %s %s, %s\n", vram_which_name(o.block),
                     io_shown_name(all[o.with].name).c_str(), vram_which_name(o.with_block),
                     rect_text(o.rect).c_str());
    for (const vram_shared& sh : c.shared)
        std::fprintf(out, "  shared: clut with %s, %s\n", io_shown_name(all[sh.with].name).c_str(),
                     rect_text(sh.rect).c_str());
}

// One TIM of a file looked for in the VRAM: its line (none for an absent one, or with -q), or
// its record.
std::string match_line(const image_place& at, const scan_find& f, const vram_tim& t,
                       const vram_match& m)
{
    const tim_record& r = f.rec;
    std::string line = io_shown_name(at.file) + ": 0x" + hex8(at.offset) + ": " +
                       tim_mode_name(r.mode) + " " + std::to_string(r.width) + " x " +
                       std::to_string(r.height) + ", pixels at " + std::to_string(t.pixels.x) +
                       "," + std::to_string(t.pixels.y);
    if (t.clut)
        line += ", CLUT at " + std::to_string(t.clut->x) + "," + std::to_string(t.clut->y);
    if (at.sector)
        line += ", sector " + std::to_string(*at.sector);
    line += image_disc_words(at.disc, at.volume);
    if (std::string problems = tim_problem_list(r.problems | image_disc_problems(at.disc));
        !problems.empty())
        line += " [" + problems + "]";
    line += std::string(": ") + vram_match_name(m.kind);
    if (m.kind == vram_match_kind::moved)
        line += " to " + std::to_string(m.at->x) + "," + std::to_string(m.at->y);
    if (m.kind == vram_match_kind::partial)
        line += ", " + std::to_string(m.words_equal * 100 / m.words) + "% of the words";
    if (m.palette_count) {
        if (m.palettes.empty())
            line += ", no palette";
        else
            line += m.palettes.size() == 1 ? ", palette " : ", palettes ";
        for (size_t i = 0; i < m.palettes.size(); i++) {
            if (i)
                line += ',';
            line += std::to_string(m.palettes[i]);
        }
        line += " of ";
        line += std::to_string(m.palette_count);
        line += " at the CLUT";
    }
    return line;
}

// --match: every TIM each file holds, looked for in the loaded VRAM: a line for each found there
// and a summary a file; with --json a record for each, the absent ones too. 0 when every file
// was read, 1 when one could not be.
int run_match(const settings& s, const vram& v)
{
    vram_index ix(v);
    int status = TOOL_OK;
    std::vector<uint8_t> bytes;
    for (const std::string& name : s.files) {
        vram_match_counts c;
        image_errors errors, notes;
        bool ok = image_scan(
            name, false,
            [&](const image_place& at, const scan_find& f) {
                bytes.assign(f.bytes, f.bytes + f.len);
                vram_tim t = vram_tim_of(f.rec, bytes);
                vram_match m = vram_match_tim(ix, t);
                c.tims++;
                switch (m.kind) {
                case vram_match_kind::in_place: c.in_place++; break;
                case vram_match_kind::moved: c.moved++; break;
                case vram_match_kind::partial: c.partial++; break;
                case vram_match_kind::absent: c.absent++; break;
                }
                if (s.json) {
                    vram_json_place place;
                    place.file = at.file, place.offset = at.offset;
                    place.sector = at.sector, place.track = at.track;
                    place.problems = f.rec.problems | image_disc_problems(at.disc);
                    place.disc_file = image_disc_json(at.disc);
                    std::printf("%s\n", vram_json_match(place, t, m).c_str());
                } else if (!s.quiet && m.kind != vram_match_kind::absent) {
                    std::printf("%s\n", match_line(at, f, t, m).c_str());
                }
            },
            errors, notes);
        // Said on standard error only: the disc's tree in part, its finds still matched.
        for (const auto& [file, what] : notes) {
            std::fflush(stdout);
            std::fprintf(stderr, "%s: %s: %s\n", TOOL, io_shown_name(file).c_str(), what.c_str());
        }
        for (const auto& [file, why] : errors) {
            std::fflush(stdout);
            std::fprintf(stderr, "%s: %s: %s\n", TOOL, io_shown_name(file).c_str(), why.c_str());
            if (s.json)
                std::printf("%s\n", tim_json_error_record(file, why).c_str());
        }
        if (s.json)
            std::printf("%s\n", vram_json_match_summary(name, c).c_str());
        else
            std::printf("%s: %llu TIM%s: %llu in-place, %llu moved, %llu partial, %llu absent\n",
                        io_shown_name(name).c_str(), static_cast<unsigned long long>(c.tims),
                        c.tims == 1 ? "" : "s", static_cast<unsigned long long>(c.in_place),
                        static_cast<unsigned long long>(c.moved),
                        static_cast<unsigned long long>(c.partial),
                        static_cast<unsigned long long>(c.absent));
        if (!ok)
            status = TOOL_FAILED;
    }
    return status;
}

void print_summary(FILE* out, size_t files, const vram_report& rep)
{
    std::fprintf(out, "%zu TIM%s: %u words used, %u free, %u problem%s\n", files,
                 files == 1 ? "" : "s", rep.words_used, rep.words_free, rep.problems,
                 rep.problems == 1 ? "" : "s");
}

// The layout lines of every file and the summary, as the terminal shows them without -q: the
// text beside the page's picture. A loaded dump alone has none.
std::string layout_text(const std::vector<input_tim>& all, const vram_report& rep, bool files)
{
    char* text = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&text, &len);
    if (!f)
        return "";
    for (size_t i = 0; i < all.size(); i++)
        print_file(f, all[i], rep.files[i], all);
    if (files)
        print_summary(f, all.size(), rep);
    std::fclose(f);
    std::string out(text, len);
    std::free(text);
    return out;
}

int run(const settings& s)
{
    plan p = make_plan(s);
    int status = TOOL_OK;
    // The report goes to standard error when a picture or a dump is written to standard output.
    FILE* report = s.out == "-" || s.bin == "-" || s.html == "-" ? stderr : stdout;
    auto fail = [&](const std::string& name, const std::string& why) {
        std::fprintf(stderr, "%s: %s: %s\n", TOOL, io_shown_name(name).c_str(), why.c_str());
        status = TOOL_FAILED;
    };

    vram v;
    if (!s.load.empty()) {
        std::string why;
        bool from_png = false;
        if (!load_start(s.load, v, &why, &from_png)) {
            fail(s.load, why);
            return TOOL_FAILED;
        }
        if (from_png)
            std::fprintf(stderr, "%s: %s: a picture: each word from its channels >> 3, STP 0\n",
                         TOOL, io_shown_name(s.load).c_str());
    }
    if (s.match)
        return run_match(s, v);

    // Each TIM's blocks point into its picture; moving the vectors keeps their buffers where
    // they are.
    std::vector<input_tim> all;
    // The files that could not be read, each with the number of TIMs read before it, so that
    // the records come in the order given.
    struct unread {
        size_t before;
        std::string name, why;
    };
    std::vector<unread> errors;
    std::vector<vram_tim> tims;
    for (const std::string& name : s.files) {
        input_tim in;
        in.name = name;
        std::string why;
        if (!read_tim(name, &in.pic, &why)) {
            fail(name, why);
            errors.push_back({all.size(), name, why});
            continue;
        }
        in.tim = vram_tim_of(in.pic, &in.clut_bytes);
        in.palettes = in.pic.rec.palettes;
        vram_compose_result up = vram_compose(v, in.tim);
        in.words_missing = up.pixels.words_missing + (up.clut ? up.clut->words_missing : 0);
        tims.push_back(in.tim);
        all.push_back(std::move(in));
    }

    vram_report rep = vram_check(tims, p.check);
    std::vector<std::string> names;
    for (const input_tim& in : all)
        names.push_back(in.name);
    size_t next_error = 0;
    auto json_errors_before = [&](size_t i) {
        for (; next_error < errors.size() && errors[next_error].before <= i; next_error++)
            if (s.json)
                std::fprintf(
                    report, "%s\n",
                    tim_json_error_record(errors[next_error].name, errors[next_error].why).c_str());
    };
    for (size_t i = 0; i < all.size(); i++) {
        const vram_file_check& c = rep.files[i];
        json_errors_before(i);
        if (s.json)
            std::fprintf(
                report, "%s\n",
                vram_json_file(all[i].name, all[i].tim, c, names, all[i].words_missing).c_str());
        else if (!s.quiet || c.problems)
            print_file(report, all[i], c, all);
    }
    json_errors_before(all.size());
    // A run over a loaded dump alone has no layout to report.
    if (!s.files.empty() && s.json)
        std::fprintf(report, "%s\n", vram_json_summary(all.size(), rep).c_str());
    else if (!s.files.empty())
        print_summary(report, all.size(), rep);
    if (rep.problems)
        status = TOOL_FAILED;
    std::fflush(report);

    tool_outputs outs_png(OUT_KIND_PNG), outs_tim(OUT_KIND_TIM), outs_bin("");
    tool_outputs outs_html(HTML_SIGNATURE_TIMVRAM);
    for (tool_outputs* o : {&outs_png, &outs_tim, &outs_bin, &outs_html}) {
        for (const std::string& name : s.files)
            o->input(name);
        if (!s.load.empty())
            o->input(s.load);
    }
    if (!s.bin.empty()) {
        if (std::string no = refusal(outs_bin, s.bin, true); !no.empty())
            fail(s.bin, "not written: " + no);
        else if (!write_bytes(s.bin, vram_dump(v)))
            fail(s.bin, std::string("not written: ") + std::strerror(errno));
        else
            for (tool_outputs* o : {&outs_png, &outs_tim, &outs_bin})
                o->wrote(s.bin);
    }
    auto no_palette = !s.out.empty() && s.view == "tims" && s.given_clut
                          ? missing_palette(all, p.palette)
                          : std::nullopt;
    if (p.extract) {
        std::vector<uint8_t> tim;
        std::string why;
        if (!vram_extract(v, *p.extract, s.bpp, p.clut_at, tim, why))
            fail(s.out, "not written: " + why);
        else if (std::string no = refusal(outs_tim, s.out, false); !no.empty())
            fail(s.out, "not written: " + no);
        else if (!write_bytes(s.out, tim))
            fail(s.out, std::string("not written: ") + std::strerror(errno));
    } else if (no_palette) {
        fail(no_palette->first, no_palette->second + "; " + io_shown_name(s.out) + " not written");
    } else if (!s.out.empty()) {
        vram_rgb img;
        if (p.depth == 16)
            img = crop(s.view == "tims" ? vram_view_tims(tims, p.palette) : vram_view_words(v),
                       p.region);
        else
            img = vram_view_depth(v, p.depth, p.region, p.clut_at);
        if (s.grid)
            vram_draw_grid(img, p.region, p.depth, vram_grid_of(tims, p.check));
        if (std::string no = refusal(outs_png, s.out, false); !no.empty())
            fail(s.out, "not written: " + no);
        else if (!write_png(s.out, img))
            fail(s.out, std::string("not written: ") + std::strerror(errno));
    }
    if (!s.html.empty()) {
        std::vector<uint64_t> missing;
        for (const input_tim& in : all)
            missing.push_back(in.words_missing);
        if (std::string no = refusal(outs_html, s.html, false); !no.empty())
            fail(s.html, "not written: " + no);
        else if (!html_write_vram_page(s.html, vram_view_tims(tims, p.palette), names, tims, rep,
                                       missing, layout_text(all, rep, !s.files.empty())))
            fail(s.html, std::string("not written: ") + std::strerror(errno));
    }
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    settings s;
    const tool_command cmd{
        "timvram",
        "The console's 1024 x 512 VRAM as the TIMs fill it, in the order given: the layout "
        "checked, a picture, a raw dump, a TIM cut out of it.",
        {
          {.names = "FILE",
             .value = &s.files,
             .help = "TIM files (- for standard input)",
             .may_omit = true},
          {.names = "-o,--output",
             .value = &s.out,
             .help = "the picture (PNG, RGB), or with --extract the TIM (- for standard output)",
             .type_name = "OUT"},
          {.names = "--view",
             .value = &s.view,
             .help = "words (default): every word's colour; tims: each TIM decoded at its "
                     "place; 4bit, 8bit, 24bit: VRAM decoded at that depth",
             .choices = {"words", "tims", "4bit", "8bit", "24bit"},
             .given = &s.given_view},
          {.names = "--clut",
             .value = &s.clut,
             .help = "--view tims: palette N; --view 4bit|8bit and --extract: the CLUT at X,Y",
             .type_name = "N|X,Y",
             .given = &s.given_clut},
          {.names = "--region",
             .value = &s.region,
             .help = "the picture of these words only",
             .type_name = "X,Y,W,H",
             .given = &s.given_region},
          {.names = "--grid",
             .value = &s.grid,
             .help = "texture pages, blocks, frame buffers and reserved areas drawn over"},
          {.names = "--html",
             .value = &s.html,
             .help = "a web page of the VRAM (--view tims) to point at, with the layout lines "
                     "(- for standard output)",
             .type_name = "OUT.html"},
          {.names = "--bin",
             .value = &s.bin,
             .help = "the composed VRAM as a raw dump: 1048576 bytes (- for standard output)",
             .type_name = "FILE"},
          {.names = "--load",
             .value = &s.load,
             .help = "start from a raw dump, a 1024 x 512 PNG or an emulator's save state in "
                     "place of zeros",
             .type_name = "DUMP|STATE"},
          {.names = "--extract",
             .value = &s.extract,
             .help = "write -o OUT.tim of these words of the composed VRAM",
             .type_name = "X,Y,W,H"},
          {.names = "--bpp",
             .value = &s.bpp,
             .help = "the depth of the TIM --extract writes",
             .numbers = {4, 8, 16, 24},
             .type_name = "4|8|16|24",
             .given = &s.given_bpp},
          vram_fb_option(&s.fb),
          vram_reserve_option(&s.reserve, "an area no block may touch (repeatable)"),
          {.names = "--match",
             .value = &s.match,
             .help = "with --load: FILE... are any files, disc images or cue sheets; each TIM "
                     "in them is looked for in that VRAM (in-place, moved, partial, absent)"},
          {.names = "--json",
             .value = &s.json,
             .help = "one JSON object per file, then a summary"},
          {.names = "-q,--quiet",
             .value = &s.quiet,
             .help = "leave out the lines of files without problems (with --match: the line of "
                     "each TIM)"},
          }
    };
    if (int rc = tool_parse(cmd, argc, argv); rc >= 0)
        return rc;
    try {
        return run(s);
    } catch (const usage_error& e) {
        std::fprintf(stderr, "%s: %s (see --help)\n", TOOL, e.why.c_str());
        return TOOL_USAGE;
    }
}
