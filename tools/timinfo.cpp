// timinfo [--json] FILE...: what each TIM file (or standard input, "-"; a file of that name after
// "--") holds and what is wrong with it, as a short summary per file or as JSON Lines. Exit
// status: 0 when every file was a TIM, 1 otherwise.
#include "io/input.h"
#include "io/names.h"
#include "options.h"
#include "tim/json.h"
#include "tim/record.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The record of one file ("-" is standard input; the parser gives a file named "-" as "./-"),
// or the reason there is none. A regular file is read at the offsets the record asks for; a
// pipe, FIFO or device once, front to back.
bool describe_file(const std::string& name, tim_record* r, std::string* error)
{
    io_input in;
    if (io_status st = io_open(name, IO_STDIN, &in); st != IO_OK) {
        *error = io_open_failure(st, in);
        return false;
    }
    int first = std::getc(in.f);
    bool ok = first != EOF;
    if (ok) {
        uint8_t b = static_cast<uint8_t>(first);
        ok = tim_is_tim(&b, 1);
        std::ungetc(first, in.f);
    }
    if (!ok && !std::ferror(in.f))
        *error = "not a TIM file";
    if (ok && in.regular) {
        int fd = fileno(in.f);
        *r = tim_describe(in.size, [fd](uint64_t offset, uint8_t* dst, size_t len) -> size_t {
            ssize_t got = pread(fd, dst, len, static_cast<off_t>(offset));
            return got > 0 ? static_cast<size_t>(got) : 0;
        });
    } else if (ok) {
        FILE* f = in.f;
        *r = tim_describe_stream(
            [f](uint8_t* dst, size_t len) -> size_t { return std::fread(dst, 1, len, f); });
    }
    if (std::ferror(in.f)) {
        *error = std::string("cannot read: ") + std::strerror(errno);
        ok = false;
    }
    io_close(&in);
    return ok;
}

void print_block(const char* name, const tim_block& b)
{
    std::printf("  %-6s at %u,%u, %u x %u units, %u bytes stored at offset %llu\n", name, b.x, b.y,
                b.w, b.h, b.length, static_cast<unsigned long long>(b.offset));
}

void print_summary(const std::string& name, const tim_record& r)
{
    std::string shown = io_shown_name(name);
    if (tim_palette_only(r))
        std::printf("%s: %s palette-only TIM (a CLUT, no pixels), %llu bytes\n", shown.c_str(),
                    tim_mode_name(r.mode), static_cast<unsigned long long>(r.size));
    else if (tim_bpp(r.mode))
        std::printf("%s: %s TIM, %u x %u pixels, %llu bytes\n", shown.c_str(),
                    tim_mode_name(r.mode), r.width, r.height,
                    static_cast<unsigned long long>(r.size));
    else
        std::printf("%s: TIM of pixel mode %u (nothing to show), %llu bytes\n", shown.c_str(),
                    r.mode, static_cast<unsigned long long>(r.size));
    if (r.clut) {
        print_block("CLUT", *r.clut);
        std::printf("         %u entries, %u palette%s\n", r.entries, r.palettes,
                    r.palettes == 1 ? "" : "s");
    }
    print_block("pixels", r.pixels);
    std::string problems = tim_problem_list(r.problems);
    std::printf("  problems: %s\n", problems.empty() ? "none" : problems.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    bool json = false;
    std::vector<std::string> files;
    const tool_command cmd{
        "timinfo",
        "What each TIM file holds and what is wrong with it.",
        {
          {.names = "--json", .value = &json, .help = "one JSON object per file (JSON Lines)"},
          {.names = "FILE",
             .value = &files,
             .help = "TIM files (- for standard input; after --, a file named -)",
             .required = true},
          }
    };
    if (int rc = tool_parse(cmd, argc, argv); rc >= 0)
        return rc;

    int status = TOOL_OK;
    for (const std::string& name : files) {
        tim_record r;
        std::string error;
        if (!describe_file(name, &r, &error)) {
            status = TOOL_FAILED;
            if (json)
                std::printf("%s\n", tim_json_error(name, error).c_str());
            std::fprintf(stderr, "timinfo: %s: %s\n", io_shown_name(name).c_str(), error.c_str());
            continue;
        }
        if (json)
            std::printf("%s\n", tim_json(name, r).c_str());
        else
            print_summary(name, r);
    }
    return status;
}
