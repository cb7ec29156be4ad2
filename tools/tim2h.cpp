// tim2h [OPTIONS] FILE.TIM: reads and reports a TIM file as the viewer does, then writes its
// picture as a C header: pic.h in the current folder by default, byte for byte as the viewer's
// export writes it; other names, static definitions, the console's word order or the file's own
// bytes for real builds. Exit status: 0 written, 1 nothing written, 2 usage.
#include "console.h"
#include "io/input.h"
#include "lib/converter.h"
#include "lib/outputs.h"
#include "options.h"

#include "qivo.h"

#include <array>

#include <cctype>
#include <string>
#include <vector>

namespace {

// Longer symbols are no use to anyone and would not fit the header's first lines' buffer.
constexpr size_t SYM_MAX_BYTES = 200;
// --raw holds the whole file in memory: at most the largest TIM the pixel bound allows.
constexpr uint64_t RAW_MAX_BYTES = uint64_t{TIM_MAX_PIXEL_BYTES} + (1u << 20);

// Why sym cannot name C definitions, or "".
std::string bad_symbol(const std::string& sym)
{
    static const char* const KEYWORDS[] = {
        "auto",     "break",    "case",     "char",    "const",    "continue", "default",
        "do",       "double",   "else",     "enum",    "extern",   "float",    "for",
        "goto",     "if",       "inline",   "int",     "long",     "register", "restrict",
        "return",   "short",    "signed",   "sizeof",  "static",   "struct",   "switch",
        "typedef",  "union",    "unsigned", "void",    "volatile", "while",    "_Bool",
        "_Complex", "_Alignas", "_Alignof", "_Atomic", "_Generic", "_Noreturn"};
    if (sym.empty() || sym.size() > SYM_MAX_BYTES)
        return "--name takes a C identifier of 1 to 200 characters";
    if (std::isdigit(static_cast<unsigned char>(sym[0])))
        return "--name takes a C identifier, not " + io_shown_name(sym.c_str()) +
               " (it begins with a digit)";
    for (char c : sym)
        if (!(c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              (c >= '0' && c <= '9')))
            return "--name takes a C identifier (letters, digits, _), not " +
                   io_shown_name(sym.c_str());
    for (const char* k : KEYWORDS)
        if (sym == k)
            return "--name takes a C identifier, not the keyword " + sym;
    return "";
}

// A first line tim2h writes: [static const ]int NAME = digits; where NAME is width or length,
// alone or after SYM_, or #ifndef TIM2H_SYM_H.
bool our_first_line(const std::string& line)
{
    auto ident = [](const std::string& s) {
        if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0])))
            return false;
        for (char c : s)
            if (!(c == '_' || std::isalnum(static_cast<unsigned char>(c))))
                return false;
        return true;
    };
    if (line.rfind("#ifndef TIM2H_", 0) == 0 && line.size() > 16 &&
        line.compare(line.size() - 2, 2, "_H") == 0)
        return ident(line.substr(14, line.size() - 16));
    std::string s = line;
    if (s.rfind("static const ", 0) == 0)
        s = s.substr(13);
    if (s.rfind("int ", 0) != 0)
        return false;
    size_t eq = s.find(" = ");
    if (eq == std::string::npos || s.back() != ';')
        return false;
    std::string name = s.substr(4, eq - 4), num = s.substr(eq + 3, s.size() - eq - 4);
    bool known = false;
    for (const char* base : {"width", "length"}) {
        std::string b = base;
        if (name == b ||
            (name.size() > b.size() + 1 &&
             name.compare(name.size() - b.size() - 1, std::string::npos, "_" + b) == 0 &&
             ident(name.substr(0, name.size() - b.size() - 1))))
            known = true;
    }
    if (!known || num.empty())
        return false;
    for (char c : num)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// The first line of an existing regular file, without its line end (at most 512 bytes read).
std::string first_line(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return "";
    char buf[512];
    size_t n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    std::string s(buf, n);
    size_t nl = s.find('\n');
    s = s.substr(0, nl);
    if (!s.empty() && s.back() == '\r')
        s.pop_back();
    return s;
}

// Why out may not be written, in the report's words, or null.
const char* refusal(const tool_outputs& g, const std::string& out, bool force)
{
    switch (g.check(out)) {
    case OUT_INPUT: return "an input";
    case OUT_FOLDER: return "a folder";
    case OUT_NOT_A_FILE: return "not a file";
    default: break;
    }
    // A file there that tim2h did not write is someone's work: only --force replaces it.
    std::FILE* f = std::fopen(out.c_str(), "rb");
    if (!f)
        return nullptr;
    std::fclose(f);
    return force || our_first_line(first_line(out)) ? nullptr : "not a header tim2h wrote";
}

// The header of the picture: the screen's colour words through palette clut, or with --console
// the words as the file stores them (palette pictures: the palette's entries; a 24-bit pixel has
// no STP bit).
bool write_header(const CONVERTOPT& opt, const tim_picture& pic, uint32_t clut, bool console)
{
    const uint32_t w = tim_picture_width(pic), h = tim_picture_height(pic);
    const uint32_t mode = tim_picture_mode(pic);
    if (mode <= 1) {
        std::array<uint16_t, 256> words{};
        tim_picture_palette(pic, clut, words.data());
        if (!console)
            for (uint16_t& v : words)
                v = tim_screen_word(v);
        return convert_indexed(opt, w, h, words.data(), [&pic](uint32_t y, uint8_t* indices) {
            tim_picture_indices(pic, y, indices);
        });
    }
    if (!console)
        return convert_rows(opt, w, h, [&pic](uint32_t y, uint16_t* words) {
            tim_picture_colours(pic, 0, y, words);
        });
    if (mode == 2)
        return convert_rows(
            opt, w, h, [&pic](uint32_t y, uint16_t* words) { tim_picture_words(pic, y, words); });
    return convert_rows(opt, w, h, [&pic, w](uint32_t y, uint16_t* words) {
        tim_picture_colours(pic, 0, y, words);
        for (uint32_t x = 0; x < w; x++)
            words[x] = tim_entry(words[x] >> 10, words[x] >> 5, words[x]);
    });
}

} // namespace

int main(int argc, char** argv)
{
    std::string file, out = "pic.h", sym;
    uint32_t clut = 0;
    bool clut_given = false, sym_given = false, statik = false, console = false, raw = false,
         force = false;
    const tool_command cmd{
        "tim2h",
        "Writes the picture of a TIM file as a C header (pic.h in the current folder): its "
        "width, its height and one colour word a pixel, by default the screen's 15-bit word (red "
        "in bits 10-14).",
        {
          {.names = "FILE.TIM", .value = &file, .help = "the TIM file (- for standard input)"},
          {.names = "-o,--output",
             .value = &out,
             .help = "the header to write (default pic.h; - for standard output)",
             .type_name = "FILE.h"},
          {.names = "--name",
             .value = &sym,
             .help = "name the definitions SYM_width, SYM_height and SYM (SYM_length with --raw), "
                     "with an include guard TIM2H_SYM_H",
             .type_name = "SYM",
             .given = &sym_given},
          {.names = "--static",
             .value = &statik,
             .help = "static const definitions, so that several headers go into one program"},
          {.names = "--console",
             .value = &console,
             .help = "the console's words: red in bits 0-4, bit 15 = STP (palette pictures: the "
                     "CLUT entries as stored)",
             .excludes = "--raw"},
          {.names = "--raw",
             .value = &raw,
             .help = "the TIM file's own bytes: SYM_length and unsigned char SYM[]"},
          {.names = "--clut",
             .value = &clut,
             .help = "palette N of a 4- or 8-bit picture (0 = the first)",
             .type_name = "N",
             .excludes = "--raw",
             .given = &clut_given},
          {.names = "--force",
             .value = &force,
             .help = "write over an existing file that is not a header tim2h wrote"},
          },
        "Lines: the report (standard output, or standard error when the header goes to\n"
        "standard output) and the header end in CR LF; --help, --version and usage errors\n"
        "in LF. An input, a folder or a file that is not a header tim2h wrote (unless\n"
        "--force) is never written over."
    };
    int parsed = tool_parse(cmd, argc, argv);
    if (parsed >= 0)
        return parsed;
    if (std::string why = bad_symbol(sym); sym_given && !why.empty())
        return tool_usage_error(cmd, why);
    // The header on standard output: the report moves to standard error.
    bool to_stdout = tool_stdio(out);
    tool_console(to_stdout ? 2 : 1);

    tool_start(false, true, "\n TIM2H V1.0\n\n", "");
    const char* name = file.c_str();
    std::vector<uint8_t> bytes;
    tim_picture pic;
    tool_read_status got;
    {
        io_input in;
        io_status st = io_open(file, IO_STDIN, &in);
        if (st != IO_OK) {
            std::printf(" : couldn't open TIMfile [%s]\n", io_shown_name(name).c_str());
            return TOOL_FAILED;
        }
        uint64_t total = 0;
        if (raw) {
            // The bytes are kept for the array; the report reads them from memory.
            bool read = io_read_bounded(in.f, RAW_MAX_BYTES, &bytes, &total);
            io_close(&in);
            if (!read) {
                std::printf(" : couldn't open TIMfile [%s]\n", io_shown_name(name).c_str());
                return TOOL_FAILED;
            }
            if (total > bytes.size()) {
                std::printf(" : not enough memory for the picture\n");
                return TOOL_FAILED;
            }
            got = tool_read_bytes(bytes.data(), bytes.size(), name, TOOL_REPORT, &pic);
        } else {
            got = tool_read_stream(in.f, name, TOOL_REPORT, &pic, in.regular ? in.size : 0);
            io_close(&in);
        }
    }
    if (got != TOOL_READ_OK)
        return TOOL_FAILED;
    if (!raw && !tool_exportable(pic, name, false))
        return TOOL_FAILED;
    const uint32_t palettes = tim_picture_palettes(pic);
    if (clut_given && clut >= palettes) {
        tool_fail(" : no palette " + std::to_string(clut) + " [" + std::to_string(palettes) +
                      " palettes]",
                  name, false);
        return TOOL_FAILED;
    }

    std::string shown_out = io_shown_name(out);
    if (!to_stdout) {
        tool_outputs guard("");
        if (!tool_stdio(file))
            guard.input(file);
        if (const char* why = refusal(guard, out, force)) {
            std::printf(" : couldn't write %s [%s]\n", shown_out.c_str(), why);
            return TOOL_FAILED;
        }
    }
    CONVERTOPT opt;
    opt.path = out;
    opt.sym = sym;
    opt.statik = statik;
    bool written = raw ? convert_bytes(opt, bytes.data(), bytes.size())
                       : write_header(opt, pic, clut, console);
    if (!written) {
        std::printf(" : couldn't write %s\n", shown_out.c_str());
        return TOOL_FAILED;
    }
    std::printf(" : %s written\n", shown_out.c_str());
    return TOOL_OK;
}
