// png2tim [OPTIONS] IN.png [OUT.tim] | png2tim [OPTIONS] [-o DIR] IN.png...: PNG pictures to
// TIM files. Exit status: 0 every TIM written, 1 any input failed (the others still run), 2 usage.
#include "lib/outputs.h"
#include "lib/pngimport.h"
#include "lib/timimport.h"
#include "options.h"
#include "tim/layout.h"
#include "tim/textchunk.h"

#include "io/input.h"
#include "io/names.h"
#include "io/safefile.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// One conversion: the PNG to read and the TIM to write. Either may be "-", for standard input or
// output.
struct job {
    std::string in, out;
};

bool ends_with_tim(const std::string& name)
{
    // Without this the unsigned size() - 4 below would wrap for a short name.
    if (name.size() < 4)
        return false;
    std::string ext = name.substr(name.size() - 4);
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".tim";
}

// IN.png -> IN.tim, or DIR/STEM.tim. A dot that starts the file's name begins no extension.
std::string tim_name(const std::string& in, const std::string& dir)
{
    fs::path p(in);
    std::string stem = p.filename().string();
    // The last dot counts, so "a.b.png" gives "a.b.tim". With the dot at 0, ".png" keeps its whole
    // name and gives ".png.tim"; a name without a dot just gains the extension.
    size_t dot = stem.find_last_of('.');
    if (dot != std::string::npos && dot > 0)
        stem.resize(dot);
    // The input's own folder is dropped here, so a/x.png and b/x.png both lead to DIR/x.tim. The
    // second is refused when its turn comes, by blocker in convert.
    if (!dir.empty())
        return (fs::path(dir) / (stem + ".tim")).string();
    return (p.parent_path() / (stem + ".tim")).string();
}

// X,Y in 16-bit units.
std::string parse_position(const std::string& s, std::array<uint16_t, 2>* out)
{
    size_t comma = s.find(',');
    // Every kind of bad text ends in the one catch below: the throws here, and those of std::stoul
    // for a missing number or one too large for its type.
    try {
        if (comma == std::string::npos)
            throw std::invalid_argument("");
        size_t a = 0, b = 0;
        unsigned long x = std::stoul(s.substr(0, comma), &a);
        unsigned long y = std::stoul(s.substr(comma + 1), &b);
        // a and b count the characters each std::stoul used, so text left over, as in "3a,4", is
        // refused. For "640,480" comma is 3, a is 3 and b is 7 - 3 - 1 = 3. The digit tests refuse
        // a leading sign or blank, which std::stoul accepts; an empty half has already thrown, so
        // both indexes are in range.
        if (a != comma || b != s.size() - comma - 1 || x > 0xFFFF || y > 0xFFFF ||
            !std::isdigit(static_cast<unsigned char>(s[0])) ||
            !std::isdigit(static_cast<unsigned char>(s[comma + 1])))
            throw std::invalid_argument("");
        *out = {static_cast<uint16_t>(x), static_cast<uint16_t>(y)};
    } catch (const std::exception&) {
        return "X,Y with each of 0-65535 wanted, not '" + s + "'";
    }
    return "";
}

// Decodes the PNG named (or standard input for "-"), read front to back up to its IEND and no
// further, under PNGIMPORT_MAX_BYTES.
bool read_png(const std::string& path, imported_png* png, std::string* why)
{
    io_input in;
    switch (io_open(path, path == "-" ? IO_STDIN : 0, &in)) {
    case IO_OK: break;
    case IO_FOLDER: *why = "is a folder"; return false;
    default: *why = std::string("couldn't open: ") + std::strerror(in.error); return false;
    }
    // The result is kept so that the input is closed whether or not the PNG decodes; on failure
    // why comes from the decoder.
    bool ok = pngfile_import_stream(in.f, png, why);
    io_close(&in);
    return ok;
}

// A chunk that names the PNG beside it holding its CLUT (tim2png --all-cluts): that PNG's
// clutdata joins this chunk, when it records the same TIM.
bool fetch_clut(const std::string& in, imported_png* png, std::string* why)
{
    tim_text t;
    // Having nothing to fetch is success: no chunk, one that does not parse, one that names no
    // other PNG, or one that already has its clutdata.
    if (!png->has_tim_text || !tim_text_parse(png->tim_text, &t) || t.clut_from.empty() ||
        t.has_clutdata)
        return true;
    // The name is taken relative to the input's folder, not the working folder. For standard
    // input, "-", the parent path is empty, so there the two are the same.
    const std::string other = (fs::path(in).parent_path() / t.clut_from).string();
    imported_png first;
    tim_text u;
    if (!read_png(other, &first, why)) {
        *why = "its CLUT is recorded in " + io_shown_name(t.clut_from) + ": " + *why;
        return false;
    }
    // The PNG found may have been replaced since. ID word, flag word, CLUT size and stored CLUT
    // length must all agree before its colours are used with these pixels.
    if (!first.has_tim_text || !tim_text_parse(first.tim_text, &u) || !u.has_clutdata ||
        u.id_word != t.id_word || u.flag != t.flag || u.clut_w != t.clut_w ||
        u.clut_h != t.clut_h || u.has_clut_len != t.has_clut_len || u.clut_len != t.clut_len) {
        *why =
            "its CLUT is recorded in " + io_shown_name(t.clut_from) + ", which records another TIM";
        return false;
    }
    // The text up to its first line, then clutdata from the other chunk.
    const std::string& ot = first.tim_text;
    size_t at = ot.find("\nclutdata=");
    // The line is cut out with its newline but without the one before it. In
    // "v=1\nclutdata=AB\nx=2\n" at is 3 and end is 15, so the 12 characters from 4 on,
    // "clutdata=AB\n", are appended.
    size_t end = at == std::string::npos ? at : ot.find('\n', at + 1);
    png->tim_text += ot.substr(at + 1, end == std::string::npos ? end : end - at);
    // When clutdata was the last line and had no newline, one is added so that the text still ends
    // in a whole line.
    if (png->tim_text.back() != '\n')
        png->tim_text += '\n';
    return true;
}

// The TIM named, whole, for --palette-from (at most what a TIM within the bounds takes).
bool read_tim(const std::string& path, std::vector<uint8_t>* bytes, std::string* why)
{
    io_input in;
    // A folder is not told apart here as read_png does; when the open leaves no error code, the
    // message falls back to the one for EISDIR.
    if (io_open(path, 0, &in) != IO_OK) {
        *why = std::string("couldn't open: ") + std::strerror(in.error ? in.error : EISDIR);
        return false;
    }
    uint64_t total = 0;
    bool ok = io_read_bounded(in.f, 32 + 2 * TIM_MAX_PIXEL_BYTES, bytes, &total);
    io_close(&in);
    if (!ok)
        *why = "couldn't read";
    return ok;
}

// What stands in the way of writing out, or "".
const char* blocker(const tool_outputs& g, const std::string& out)
{
    // There is no default case: an outcome added to the enum without a case here would drop to the
    // last return and count as free to write.
    switch (g.check(out)) {
    case OUT_FREE: return "";
    case OUT_INPUT: return "is an input";
    case OUT_WRITTEN: return "was written from another input of this run";
    case OUT_FOLDER:
    case OUT_NOT_A_FILE: return "exists and is not a file";
    case OUT_OTHER_KIND: return "exists and is not a TIM file";
    }
    return "";
}

void say(const std::string& name, const std::string& what)
{
    // Everything said about a file goes to standard error, because standard output may be carrying
    // a TIM.
    std::fprintf(stderr, "png2tim: %s: %s\n", io_shown_name(name).c_str(), what.c_str());
}

// layout_from: where the layout kept came from, when it was kept ("its TIM chunk", or the TIM
// of --palette-from for a PNG without one).
std::string describe(const import_result& r, uint32_t width, uint32_t height,
                     const std::string& layout_from)
{
    // The size in pixels is passed in because the TIM header has only the width in 16-bit units,
    // and the PNG is already emptied when convert calls this. Only the header fields of r.tim may
    // be read here, as its pixel data is gone too.
    const tim_image& t = r.tim;
    std::string s = std::string(tim_mode_name(t.flags & TIM_FLAG_MODE)) + ", " +
                    std::to_string(width) + " x " + std::to_string(height) + " pixels at " +
                    std::to_string(t.pic_dx) + "," + std::to_string(t.pic_dy);
    if (t.flags & TIM_FLAG_CLUT)
        s += ", CLUT " + std::to_string(t.clut_w) + " x " + std::to_string(t.clut_h) + " at " +
             std::to_string(t.clut_dx) + "," + std::to_string(t.clut_dy);
    if (r.from_text)
        s += ", layout from " + layout_from;
    return s;
}

// Takes one job from PNG to written TIM. Each failure is reported here and returned as false, so
// the caller only has to count it and go on with the next job.
bool convert(const job& j, tool_outputs* outputs, const import_options& opt,
             const std::string& palette_from, bool quiet)
{
    std::string why;
    imported_png png;
    if (!read_png(j.in, &png, &why)) {
        say(j.in, why);
        return false;
    }
    // This has to come before tim_from_png, which reads the chunk's text: the fetched clutdata
    // becomes part of that text.
    if (!fetch_clut(j.in, &png, &why)) {
        say(j.in, why);
        return false;
    }
    import_result r;
    // The result is tested only after the notes are printed, so a failed import still shows them
    // ahead of its error. --quiet drops the notes but not the error.
    bool ok = tim_from_png(png, opt, &r);
    if (!quiet)
        for (const std::string& n : r.notes)
            say(j.in, n);
    if (!ok) {
        say(j.in, r.error);
        return false;
    }
    // Asked just before writing, so that files written by earlier jobs of this run count. Standard
    // output has no file to check.
    why = j.out == "-" ? "" : blocker(*outputs, j.out);
    if (!why.empty()) {
        say(j.out, why + ": not written");
        return false;
    }
    // The size and the source of the layout are taken now, since png is emptied before the summary
    // that needs them is printed.
    const uint32_t width = png.width, height = png.height;
    // The import takes the chunk when it parses, the TIM of --palette-from otherwise.
    tim_text chunk;
    const std::string layout_from = png.has_tim_text && tim_text_parse(png.tim_text, &chunk)
                                        ? std::string("its TIM chunk")
                                        : io_shown_name(palette_from);
    png = imported_png{}; // at most the pixel bound and the output at once
    std::vector<uint8_t> tim = tim_encode(r.tim);
    // The encoded file now holds the pixels, and describe needs only flags, sizes and positions.
    r.tim.data = {};
    // Cleared so that an older error is not given as the reason; if the write fails and errno is
    // still 0, the message names no reason.
    errno = 0;
    if (!safe_write_file(j.out, [&](FILE* f) {
            return std::fwrite(tim.data(), 1, tim.size(), f) == tim.size();
        })) {
        say(j.out, std::string("couldn't write") +
                       (errno ? ": " + std::string(std::strerror(errno)) : ""));
        return false;
    }
    // Recorded only once the write has succeeded, so a later job with the same output name is told
    // of a file that really was written.
    if (j.out != "-")
        outputs->wrote(j.out);
    // Standard output may carry the TIM itself.
    if (!quiet && j.out != "-")
        std::printf("%s -> %s: %s\n", io_shown_name(j.in).c_str(), io_shown_name(j.out).c_str(),
                    describe(r, width, height, layout_from).c_str());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // Past a file size limit a write should fail and its temporary file be removed.
    std::signal(SIGXFSZ, SIG_IGN);
    // The table below holds pointers to these variables and to opt's fields, and tool_parse writes
    // through them. An option that is not given leaves its variable as it is set here, which makes
    // these values the defaults.
    std::vector<std::string> names;
    std::string dir, org, clut, palette_from, black = "visible";
    import_options opt;
    bool quiet = false;
    const tool_command cmd{
        "png2tim",
        "PNG pictures to TIM files. IN.png [OUT.tim] names one output; otherwise each IN.png "
        "gives IN.tim, or DIR/IN.tim with -o DIR.",
        {
          {.names = "FILE",
             .value = &names,
             .help = "IN.png [OUT.tim], or several IN.png",
             .required = true},
          {.names = "-o,--output-dir",
             .value = &dir,
             .help = "write every TIM into DIR (made when missing)"},
          {.names = "--bpp",
             .value = &opt.bpp,
             .help = "pixel mode: 4, 8 (palette), 16 (15-bit) or 24",
             .numbers = {4, 8, 16, 24}},
          {.names = "--quantize",
             .value = &opt.quantize,
             .help = "colours the TIM's palette lacks take its nearest; without a layout, "
                     "reduce colours that do not fit a 4- or 8-bit palette"},
          {.names = "--dither", .value = &opt.dither, .help = "--quantize, dithering"},
          {.names = "--extend",
             .value = &opt.extend,
             .help = "colours the TIM's palette lacks take entries no pixel uses",
             .excludes = "--quantize"},
          {.names = "--normalise",
             .value = &opt.normalise,
             .help = "lengths 12 + 2wh, flag bits 4-31 0, spare row bytes 0, nothing after the "
                     "pixels"},
          {.names = "--palette-from",
             .value = &palette_from,
             .help = "a PNG without a TIM chunk takes the layout and palette of this TIM "
                     "(--clut N: palette N)"},
          {.names = "--black",
             .value = &black,
             .help = "opaque black: visible (0x8000, the default) or transparent (0x0000)",
             .choices = {"visible", "transparent"}},
          {.names = "--alpha-threshold",
             .value = &opt.alpha_threshold,
             .help = "alpha below N is transparent (0x0000), the rest opaque, no STP "
                     "(default: 0-126 transparent, 127-254 STP, 255 opaque)",
             .min = 0,
             .max = 256},
          {.names = "--stp-black",
             .value = &opt.stp_black,
             .help = "set STP on black pixels (0x8000)"},
          {.names = "--stp-all",
             .value = &opt.stp_all,
             .help = "set STP on every pixel that is not black"},
          {.names = "--transparent-index",
             .value = &opt.transparent_index,
             .help = "make palette entry I transparent (0x0000)",
             .min = 0,
             .max = 255},
          {.names = "--org",
             .value = &org,
             .help = "pixel block position X,Y in VRAM (16-bit units)"},
          {.names = "--clut",
             .value = &clut,
             .help = "CLUT position X,Y in VRAM (16-bit units); N with --palette-from"},
          {.names = "-q,--quiet", .value = &quiet, .help = "print only failures"},
          }
    };
    // A file named "-" (after "--") comes from the parser as "./-": "-" is standard input.
    int status = tool_parse(cmd, argc, argv);
    // -1 means go on. Help and version come back as 0 and a wrong command line as 2, each already
    // printed.
    if (status >= 0)
        return status;
    // --dither alone implies --quantize. This can only be settled after parsing, when both flags
    // have their values.
    opt.quantize = opt.quantize || opt.dither;
    opt.black_transparent = black == "transparent";
    // Every value checked before any file is read: with --palette-from, --clut N names its
    // palette; X,Y stays a position.
    if (!palette_from.empty() && !clut.empty() && clut.find(',') == std::string::npos) {
        char* end = nullptr;
        unsigned long n = std::strtoul(clut.c_str(), &end, 10);
        // The digit test refuses a sign or blank that strtoul would accept, and *end refuses text
        // after the number. A number too large for strtoul comes back as its maximum and fails the
        // 0xFFFF bound.
        if (!std::isdigit(static_cast<unsigned char>(clut[0])) || *end || n > 0xFFFF)
            return tool_usage_error(cmd,
                                    "--clut wants a palette 0-65535 or X,Y, not '" + clut + "'");
        opt.layout_palette = static_cast<uint32_t>(n);
        // Emptied so that the loop below does not take the palette number for a position: "--clut
        // 3" sets layout_palette to 3 and leaves opt.clut unset, while "--clut 0,480" skips this
        // block and sets opt.clut.
        clut.clear();
    }
    // text and field are pointers, so the assignment reaches opt itself. An empty text leaves its
    // optional unset, which is how the import can tell that no position was asked for.
    for (auto [text, field] : {
             std::pair{&org,  &opt.org },
             std::pair{&clut, &opt.clut}
    }) {
        if (text->empty())
            continue;
        std::array<uint16_t, 2> pos{};
        std::string why = parse_position(*text, &pos);
        if (!why.empty())
            return tool_usage_error(cmd, why);
        *field = pos;
    }
    // opt.layout_tim is a plain pointer to layout_pic, so the picture and the bytes it is made
    // from are declared here, outside the block, and live until the last job is done.
    std::vector<uint8_t> layout;
    tim_picture layout_pic;
    if (!palette_from.empty()) {
        std::string why;
        // All jobs share this TIM, so failing to read it ends the run before any PNG is opened.
        if (!read_tim(palette_from, &layout, &why)) {
            say(palette_from, why);
            return TOOL_FAILED;
        }
        layout_pic = tim_picture_from_bytes(layout.data(), layout.size());
        opt.layout_tim = &layout_pic;
    }

    std::vector<job> jobs;
    // Two names mean input and output only when the second ends in .tim, in any case, or is "-":
    // "a.png b.TIM" is one job, "a.png b.png" two. With -o every name is an input. An input "-"
    // goes to standard output even then.
    if (dir.empty() && names.size() == 2 && (ends_with_tim(names[1]) || names[1] == "-"))
        jobs.push_back({names[0], names[1]});
    else
        for (const std::string& n : names)
            jobs.push_back({n, n == "-" ? "-" : tim_name(n, dir)}); // standard input: output
    if (!dir.empty()) {
        std::error_code ec;
        fs::create_directories(dir, ec);
        // The folder itself is tested, not the outcome of create_directories, which also returns
        // false when the folder was there already.
        if (!fs::is_directory(dir, ec)) {
            say(dir, "couldn't make the output folder");
            return TOOL_FAILED;
        }
    }
    tool_outputs outputs(OUT_KIND_TIM);
    // All inputs are registered before the first conversion, so that no job can write over a file
    // that a later one has yet to read.
    for (const job& j : jobs)
        outputs.input(j.in);
    bool all = true;
    for (const job& j : jobs) {
        // Stays false when convert is left by the exception below, so running out of memory fails
        // this one picture and the loop goes on to the next.
        bool ok = false;
        try {
            ok = convert(j, &outputs, opt, palette_from, quiet);
        } catch (const std::bad_alloc&) {
            say(j.in, "not enough memory for the picture");
        }
        // One failure keeps all false for the rest of the run, whatever later jobs return.
        all = ok && all;
    }
    return all ? TOOL_OK : TOOL_FAILED;
}
