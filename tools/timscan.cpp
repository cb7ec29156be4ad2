// timscan [OPTIONS] FILE...: finds the TIMs inside any file or raw CD image, lists them and can
// extract them. Exit status: 0 when every file could be read, 1 when any could not (or an
// extracted file could not be written), 2 usage.
#include "io/input.h"
#include "io/safefile.h"
#include "lib/converter.h"
#include "lib/outputs.h"
#include "options.h"
#include "qivo.h"
#include "tim/json.h"
#include "tim/scanner.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The PNG of a TIM found, through the reader the converters share: read silently from memory
// and written as tim2png writes it by default. False when nothing was written (no picture to
// show, no memory for it, or the write failed).
bool scan_writePNG(const std::string& path, const uint8_t* tim, size_t len)
{
    // A find is never empty: it holds at least its header.
    FILE* f = fmemopen(const_cast<uint8_t*>(tim), len, "rb");
    if (!f)
        return false;
    bool ok = tool_readTIMf(f, "timscan", false) == LOAD_OK && TIMinfo.pixels &&
              uint64_t{TIMinfo.width} * TIMinfo.height > 0 && tool_savePNG(path);
    resetTIM();
    std::fclose(f);
    return ok;
}

struct settings {
    bool json = false, quiet = false, recursive = false, lenient = false, png = false;
    std::string extract;
};

void complain(const std::string& name, const std::string& what)
{
    std::fprintf(stderr, "timscan: %s: %s\n", name.c_str(), what.c_str());
}

// One line on standard error while a long run goes on, only when that is a terminal: the file
// being scanned, how far, how fast, and the TIMs found in it. The half second counts from the
// start of the run, so a run over many small files shows its progress too.
class progress {
  public:
    progress() : on_(isatty(2) != 0), run_start_(now())
    {
    }
    ~progress()
    {
        clear();
    }
    void file(const std::string& name, uint64_t total)
    {
        name_ = name, total_ = total, start_ = now();
    }
    void update(uint64_t bytes, uint64_t found)
    {
        if (!on_)
            return;
        double at = now();
        // Redrawn a few times a second at most.
        if (at - run_start_ < 0.5 || at - last_ < 0.2)
            return;
        last_ = at;
        shown_ = true;
        const double MIB = 1024.0 * 1024.0;
        double t = at - start_ > 0 ? at - start_ : 1e-9;
        double pct = total_ ? 100.0 * static_cast<double>(bytes) / static_cast<double>(total_) : 0;
        std::fprintf(stderr, "\r\033[Ktimscan: %s: %3.0f%% %.1f of %.1f MiB, %.1f MiB/s, %llu TIMs",
                     name_.c_str(), pct, static_cast<double>(bytes) / MIB,
                     static_cast<double>(total_) / MIB, static_cast<double>(bytes) / MIB / t,
                     static_cast<unsigned long long>(found));
        std::fflush(stderr);
    }
    // Before anything else is printed, and at the end.
    void clear()
    {
        if (shown_) {
            std::fputs("\r\033[K", stderr);
            std::fflush(stderr);
            shown_ = false;
        }
    }

  private:
    static double now()
    {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
    }
    std::string name_;
    uint64_t total_ = 0;
    bool on_, shown_ = false;
    double run_start_, start_ = 0, last_ = 0;
};

// Why an extracted file may not be written, or null.
const char* refusal(const tool_outputs& g, const std::string& out)
{
    switch (g.check(out)) {
    case OUT_FREE: return nullptr;
    case OUT_INPUT: return "is an input; left as it is";
    case OUT_WRITTEN: return "was written from another file of this run; left as it is";
    case OUT_FOLDER:
    case OUT_NOT_A_FILE:
    case OUT_OTHER_KIND: return "exists and is a file of another kind; left as it is";
    }
    return nullptr;
}

class scanner_run {
  public:
    scanner_run(const settings& s, const std::vector<fs::path>& inputs) : s_(s)
    {
        for (const fs::path& in : inputs) {
            tims_.input(in.string());
            pngs_.input(in.string());
        }
        // A folder that cannot be made shows as each extraction failing to write.
        std::error_code ec;
        if (!s.extract.empty())
            fs::create_directories(s.extract, ec);
    }

    // Scans one file; false when it could not be read whole or an output failed.
    bool scanFile(const std::string& name)
    {
        io_input in;
        switch (io_open(name, IO_REGULAR_ONLY, &in)) {
        case IO_OK: break;
        case IO_CANNOT_OPEN:
            complain(name, std::string("cannot open: ") + std::strerror(in.error));
            return false;
        case IO_FOLDER: complain(name, "is a folder (-r scans folders)"); return false;
        case IO_NOT_REGULAR: complain(name, "not a regular file"); return false;
        }
        // Read by the descriptor alone, past stdio's buffer.
        int fd = fileno(in.f);
        posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        name_ = name;
        stem_ = fs::path(name).stem().string();
        ok_ = true;
        uint64_t size = in.size;
        bar_.file(name, size);
        tim_scanner scanner(s_.lenient, [this](const scan_find& f) { found(f); });
        int read_errno = 0;
        bool read_ok = scan_stream(
            [fd, &read_errno](uint8_t* dst, size_t len) -> long {
                ssize_t n;
                do
                    n = read(fd, dst, len);
                while (n < 0 && errno == EINTR);
                if (n < 0)
                    read_errno = errno;
                return static_cast<long>(n);
            },
            scanner, &stats_, [this](uint64_t bytes, uint64_t n) { bar_.update(bytes, n); });
        io_close(&in);
        bar_.clear();
        if (!read_ok) {
            complain(name, std::string("read failed: ") + std::strerror(read_errno));
            return false;
        }
        if (stats_.bytes < size) {
            complain(name, "the file shrank while it was read (" + std::to_string(stats_.bytes) +
                               " of " + std::to_string(size) + " bytes)");
            ok_ = false;
        }
        if (!s_.json) {
            std::string how;
            if (stats_.raw)
                how = " (raw 2352-byte sectors, " + std::to_string(stats_.skipped) + " skipped" +
                      (stats_.sync_lost ? ", sync lost: the rest as plain bytes" : "") + ")";
            std::printf("%s: %llu TIM%s in %llu bytes%s\n", name.c_str(),
                        static_cast<unsigned long long>(scanner.found()),
                        scanner.found() == 1 ? "" : "s",
                        static_cast<unsigned long long>(stats_.bytes), how.c_str());
        }
        return ok_;
    }

  private:
    void found(const scan_find& f)
    {
        bar_.clear();
        const tim_record& r = f.rec;
        std::optional<uint64_t> sector;
        if (stats_.raw)
            sector = f.offset / CD_SECTOR_BYTES;
        if (s_.json && !s_.quiet) {
            std::printf("%s\n", tim_json_found(name_, r, f.offset, sector).c_str());
        } else if (!s_.quiet) {
            std::string where =
                "pixels at " + std::to_string(r.pixels.x) + "," + std::to_string(r.pixels.y);
            if (r.clut)
                where += ", CLUT at " + std::to_string(r.clut->x) + "," + std::to_string(r.clut->y);
            std::string extra = sector ? ", sector " + std::to_string(*sector) : "";
            std::string problems = tim_problem_list(r.problems);
            if (!problems.empty())
                extra += " [" + problems + "]";
            std::printf("%s: 0x%08llx: %u-bit %u x %u, %s, %llu bytes%s\n", name_.c_str(),
                        static_cast<unsigned long long>(f.offset), tim_bpp(r.mode), r.width,
                        r.height, where.c_str(), static_cast<unsigned long long>(r.size),
                        extra.c_str());
        }
        if (!s_.extract.empty() && !(r.problems & TIM_TRUNCATED))
            extract(f);
    }

    void extract(const scan_find& f)
    {
        char tail[32];
        std::snprintf(tail, sizeof tail, "_%08llx", static_cast<unsigned long long>(f.offset));
        std::string base = (fs::path(s_.extract) / (stem_ + tail)).string();
        std::string tim = base + ".tim";
        if (const char* why = refusal(tims_, tim)) {
            complain(tim, why);
            ok_ = false;
            return;
        }
        if (!safe_write_file(
                tim, [&f](FILE* out) { return std::fwrite(f.bytes, 1, f.len, out) == f.len; })) {
            complain(tim, std::string("cannot write: ") + std::strerror(errno));
            ok_ = false;
            return;
        }
        tims_.wrote(tim);
        if (!s_.png)
            return;
        std::string png = base + ".png";
        if (const char* why = refusal(pngs_, png)) {
            complain(png, why);
            ok_ = false;
        } else if (uint64_t{f.rec.width} * f.rec.height == 0) {
            complain(png, "no picture to write (no pixels in this TIM)");
        } else if (!scan_writePNG(png, f.bytes, f.len)) {
            complain(png, "cannot write");
            ok_ = false;
        } else {
            pngs_.wrote(png);
        }
    }

    const settings& s_;
    tool_outputs tims_{OUT_KIND_TIM}, pngs_{OUT_KIND_PNG};
    std::string name_, stem_;
    scan_stats stats_;
    progress bar_;
    bool ok_ = true;
};

// The files named, folders walked (in name order) with -r; false when a name cannot be used.
bool collect(const std::string& name, bool recursive, std::vector<fs::path>* out)
{
    std::error_code ec;
    if (!fs::is_directory(name, ec)) {
        out->emplace_back(name); // opened, and any problem reported, when it is scanned
        return true;
    }
    if (!recursive) {
        complain(name, "is a folder (-r scans folders)");
        return false;
    }
    std::vector<fs::path> found;
    fs::recursive_directory_iterator it(name, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file(ec))
            found.push_back(it->path());
    if (ec) {
        complain(name, "cannot walk the folder: " + ec.message());
        return false;
    }
    std::sort(found.begin(), found.end());
    out->insert(out->end(), found.begin(), found.end());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    settings s;
    std::vector<std::string> names;
    const tool_command cmd{
        "timscan",
        "Finds the TIMs inside any file or raw 2352-byte CD image.",
        {
          {.names = "--json",
             .value = &s.json,
             .help = "one JSON object per TIM found (JSON Lines)"},
          {.names = "-x,--extract",
             .value = &s.extract,
             .help = "write each TIM found as DIR/STEM_OFFSET.tim",
             .type_name = "DIR"},
          {.names = "--png",
             .value = &s.png,
             .help = "with -x: also write DIR/STEM_OFFSET.png",
             .needs = "-x,--extract"},
          {.names = "-r,--recursive",
             .value = &s.recursive,
             .help = "scan the files in folders and their subfolders"},
          {.names = "-q,--quiet",
             .value = &s.quiet,
             .help = "no line per TIM, only the summary of each file"},
          {.names = "--lenient",
             .value = &s.lenient,
             .help = "also accept the oddities some real tools write (more false finds)"},
          {.names = "FILE",
             .value = &names,
             .help = "files or folders to scan",
             .required = true},
          }
    };
    if (int rc = tool_parse(cmd, argc, argv); rc >= 0)
        return rc;
    // Past a file size limit a write should fail and its temporary file be removed.
    std::signal(SIGXFSZ, SIG_IGN);

    int status = TOOL_OK;
    std::vector<fs::path> files;
    for (const std::string& n : names)
        if (!collect(n, s.recursive, &files))
            status = TOOL_FAILED;
    scanner_run run(s, files);
    for (const fs::path& f : files)
        if (!run.scanFile(f.string()))
            status = TOOL_FAILED;
    return status;
}
