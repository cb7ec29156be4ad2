// tim2png [OPTIONS] FILE.TIM [OUT.png] | FILE.TIM...: reads and reports each TIM file as the
// viewer does, then writes the whole picture, not cut to the screen, as a PNG that keeps what
// the file holds (indexes, palette, STP bits, 8-bit channels) and records its header in a text
// chunk. Exit status: 0 every PNG written, 1 any input failed, 2 usage.
#include "console.h"
#include "lib/converter.h"
#include "lib/outputs.h"
#include "options.h"

#include "io/names.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct options {
    std::vector<std::string> names;
    std::string dir;
    uint32_t clut = 0;
    bool clut_given = false;
    bool all_cluts = false;
    tim_alpha alpha = ALPHA_BLACK;
    bool best = false;
    bool quiet = false;
};

bool ends_png(const std::string& name)
{
    if (name.size() < 4)
        return false;
    std::string ext = name.substr(name.size() - 4);
    for (char& c : ext)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return ext == ".png";
}

// FILE.TIM -> FILE (folder kept); a dot that starts the file's name does not begin an
// extension.
std::string stem_of(const std::string& tim)
{
    size_t base = tim.find_last_of('/');
    base = base == std::string::npos ? 0 : base + 1;
    size_t dot = tim.find_last_of('.');
    if (dot == std::string::npos || dot <= base)
        return tim;
    return tim.substr(0, dot);
}

// The PNG's name for an input: beside it, or in the output folder under its stem.
std::string png_name(const options& o, const std::string& tim, const std::string& suffix)
{
    std::string stem = stem_of(tim);
    if (!o.dir.empty()) {
        size_t base = stem.find_last_of('/');
        stem = o.dir + "/" + (base == std::string::npos ? stem : stem.substr(base + 1));
    }
    return stem + suffix + ".png";
}

// Why out may not be written, in the report's words, or null. A folder is not refused here:
// the rename fails and says so.
const char* refusal(const tool_outputs& g, const std::string& out)
{
    switch (g.check(out)) {
    case OUT_FREE:
    case OUT_FOLDER: return nullptr;
    case OUT_INPUT: return "an input";
    case OUT_WRITTEN: return "written for another input";
    case OUT_NOT_A_FILE:
    case OUT_OTHER_KIND: return "not a PNG file";
    }
    return nullptr;
}

bool write_one(const options& o, tool_outputs& g, const tim_picture& pic, const std::string& in,
               const std::string& out, const tool_png& png)
{
    const std::string shown = io_shown_name(out);
    if (const char* why = out == "-" ? nullptr : refusal(g, out)) {
        std::printf(" : couldn't write %s [%s]\n", shown.c_str(), why);
        return false;
    }
    std::string text;
    if (!tool_png_text(pic, png, &text)) {
        tool_fail_text(in.c_str(), o.quiet);
        return false;
    }
    if (!tool_png_save(out, pic, png, text)) {
        std::printf(" : couldn't write %s\n", shown.c_str());
        return false;
    }
    if (out != "-")
        g.wrote(out);
    if (!o.quiet)
        std::printf(" : %s written\n", shown.c_str());
    return true;
}

// One input: read, check, and write its PNG or, with --all-cluts, one a palette.
bool convert_one(const options& o, tool_outputs& g, const std::string& in, const std::string& out)
{
    const char* name = in.c_str();
    tim_picture pic;
    if (tool_read_file(name, o.quiet ? TOOL_QUIET : TOOL_REPORT, &pic) != TOOL_READ_OK ||
        !tool_exportable(pic, name, o.quiet))
        return false;
    if (pic.after_cut && !o.quiet)
        std::printf(" : more than %llu bytes after the pixel block [the first %llu kept]\n",
                    static_cast<unsigned long long>(TIM_TEXT_TRAILING_MAX),
                    static_cast<unsigned long long>(TIM_TEXT_TRAILING_MAX));
    uint32_t palettes = tim_picture_palettes(pic);
    if (o.clut_given && o.clut >= palettes) {
        tool_fail(" : no palette " + std::to_string(o.clut) + " [" + std::to_string(palettes) +
                      " palettes]",
                  name, o.quiet);
        return false;
    }
    tool_png png;
    png.alpha = o.alpha;
    png.best = o.best;
    if (o.all_cluts && palettes > 0) {
        bool ok = true;
        const std::string first = png_name(o, in, "_clut0");
        for (uint32_t n = 0; n < palettes; n++) {
            // A large CLUT is recorded once, in palette 0's PNG; the others name it.
            png.palette = n;
            png.clut_from = n == 0 ? "" : fs::path(first).filename().string();
            ok = write_one(o, g, pic, in, png_name(o, in, "_clut" + std::to_string(n)), png) && ok;
        }
        return ok;
    }
    // Standard input without a PNG named: the PNG to standard output.
    std::string to = !out.empty() ? out : in == "-" ? "-" : png_name(o, in, "");
    png.palette = o.clut;
    return write_one(o, g, pic, in, to, png);
}

} // namespace

int main(int argc, char** argv)
{
    options o;
    std::string alpha = "black";
    const tool_command cmd{
        "tim2png",
        "Writes each TIM picture whole as a PNG: 4- and 8-bit pictures as indexed PNGs of their "
        "own indexes and palette, 15-bit ones as RGBA, 24-bit ones as RGB, with the header "
        "recorded in a text chunk \"TIM\".",
        {
          {.names = "FILE",
             .value = &o.names,
             .help = "FILE.TIM [OUT.png], or FILE.TIM FILE.TIM..."},
          {.names = "-o,--output-dir",
             .value = &o.dir,
             .help = "the folder for every PNG (made when missing)"},
          {.names = "--clut",
             .value = &o.clut,
             .help = "palette N of a 4- or 8-bit picture (0 = the first)",
             .given = &o.clut_given},
          {.names = "--all-cluts",
             .value = &o.all_cluts,
             .help = "one PNG per palette, named STEM_clutN.png",
             .excludes = "--clut"},
          {.names = "--alpha",
             .value = &alpha,
             .help = "black (default): 0x0000 transparent; semi: STP set is half transparent; "
                     "opaque: no alpha",
             .choices = {"black", "semi", "opaque"}},
          {.names = "--best",
             .value = &o.best,
             .help = "the smallest PNGs, at many times the CPU time (the default is fast)"},
          {.names = "-q,--quiet", .value = &o.quiet, .help = "print only failures"},
          },
        "Two names where the second ends in .png: FILE.TIM and the PNG to write.\n"
        "Otherwise every name is an input, and each PNG goes beside its input (the\n"
        "extension replaced by .png) or into the output folder. An input, or an\n"
        "existing file that is not a PNG, is never written over."
    };
    // A file named "-" (after "--") comes from the parser as "./-": "-" is standard input.
    int parsed = tool_parse(cmd, argc, argv);
    if (parsed >= 0)
        return parsed;
    o.alpha = alpha == "semi" ? ALPHA_SEMI : alpha == "opaque" ? ALPHA_OPAQUE : ALPHA_BLACK;

    bool named = o.names.size() == 2 && (ends_png(o.names[1]) || o.names[1] == "-");
    // A PNG on standard output: the report goes to standard error.
    bool to_stdout = (named && o.names[1] == "-") ||
                     (!named && o.names.size() == 1 && o.names[0] == "-" && !o.all_cluts);
    tool_console(to_stdout ? 2 : 1);
    if (named && (o.all_cluts || !o.dir.empty()))
        return tool_usage_error(cmd, std::string(o.all_cluts ? "--all-cluts" : "--output-dir") +
                                         " names its own PNGs: give inputs only");
    if (!tool_start(o.quiet, !o.names.empty(), "\n TIM2PNG V1.0\n\n",
                    " Syntax: TIM2PNG.EXE file.TIM [file.PNG]\n"))
        return TOOL_USAGE;
    if (!o.dir.empty()) {
        std::error_code ec;
        fs::create_directories(o.dir, ec);
        if (!fs::is_directory(o.dir, ec)) {
            std::printf(" : couldn't make the folder [%s]\n", io_shown_name(o.dir).c_str());
            return TOOL_FAILED;
        }
    }

    tool_outputs g(OUT_KIND_PNG);
    for (size_t i = 0; i < (named ? 1 : o.names.size()); i++)
        g.input(o.names[i]);
    bool ok = true;
    if (named)
        ok = convert_one(o, g, o.names[0], o.names[1]);
    else
        for (const std::string& n : o.names)
            ok = convert_one(o, g, n, "") && ok;
    return ok ? TOOL_OK : TOOL_FAILED;
}
