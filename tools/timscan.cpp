// timscan [OPTIONS] FILE...: finds the TIMs inside any file, disc image or cue sheet, lists them
// and can extract them. Files are scanned by -j threads, their output kept in the order of the
// files. Exit status: 0 when every file could be read, 1 when any could not (or an extracted file
// could not be written), 2 usage.
#include "io/input.h"
#include "io/names.h"
#include "io/pngwrite.h"
#include "io/safefile.h"
#include "lib/converter.h"
#include "lib/htmlpage.h"
#include "lib/imagescan.h"
#include "lib/outputs.h"
#include "lib/state.h"
#include "options.h"
#include "tim/cuesheet.h"
#include "tim/iso9660.h"
#include "tim/json.h"
#include "tim/scanner.h"
#include "tim/texpack.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <linux/fs.h>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct settings {
    bool json = false, quiet = false, recursive = false, lenient = false, png = false;
    bool all_cluts = false, keep_damaged = false, list = false, html = false;
    tim_alpha alpha = ALPHA_BLACK;
    unsigned jobs = 0;
    std::string extract;
    std::string texture_pack;
};

// A texture pack being written: each name's PNG once in a run, by whichever thread finds it
// first, and each folder's index, written when the run ends in the order of the inputs (a name
// found twice is said where -j 1 would say it first), so any -j gives the same files.
class texture_pack {
  public:
    // True when name is new in folder: its PNG is then the caller's to write.
    bool claim(const std::string& folder, const std::string& name)
    {
        std::lock_guard<std::mutex> lock(m_);
        return names_.insert(folder + "/" + name).second;
    }
    void wrote(const std::string& folder, const std::string& name)
    {
        std::lock_guard<std::mutex> lock(m_);
        written_.insert(folder + "/" + name);
    }
    // A name found by job `job`, the seq-th of that job's names.
    void index(const std::string& folder, size_t job, uint64_t seq, tim_json_texpack t)
    {
        std::lock_guard<std::mutex> lock(m_);
        index_[folder].push_back({job, seq, std::move(t)});
    }
    // Every folder's index.jsonl; false (and *why) when one cannot be written.
    bool finish(std::string* why)
    {
        bool ok = true;
        for (auto& entry : index_) {
            const std::string& folder = entry.first;
            std::vector<said>& all = entry.second;
            std::sort(all.begin(), all.end(), [](const said& a, const said& b) {
                return a.job != b.job ? a.job < b.job : a.seq < b.seq;
            });
            std::set<std::string> once;
            std::string text;
            for (said& e : all)
                if (once.insert(e.t.name).second) {
                    e.t.png = written_.count(folder + "/" + e.t.name) != 0;
                    text += tim_json_texpack_line(e.t) + "\n";
                }
            std::string path = folder + "/index.jsonl";
            std::error_code ec;
            fs::create_directories(folder, ec);
            if (!safe_write_file(path, [&text](FILE* f) {
                    return std::fwrite(text.data(), 1, text.size(), f) == text.size();
                })) {
                *why += path + ": cannot write: " + std::strerror(errno) + "\n";
                ok = false;
            }
        }
        return ok;
    }

  private:
    struct said {
        size_t job;
        uint64_t seq;
        tim_json_texpack t;
    };
    std::mutex m_;
    std::set<std::string> names_, written_;
    std::map<std::string, std::vector<said>> index_;
};

// One file to read: a whole input, or the data tracks a cue sheet places in one of its files.
struct track_plan {
    unsigned number;
    CueMode mode; // AUDIO: never read
    bool data;
    uint64_t begin, end;   // byte range in the file (end CUE_TO_END: to its end)
    uint64_t first_sector; // the track's first sector, counted in its file
};
struct file_plan {
    std::string name;               // as the lines and records give it
    std::string path;               // as it is opened ("-": standard input)
    std::string cue;                // the cue sheet naming it, or ""
    size_t cue_line = 0;            // its FILE line
    std::vector<track_plan> tracks; // a cue sheet's tracks; without a sheet the whole file
    std::string prefix;             // with -x: the extraction names' start, DIR/[PATH/]STEM
    std::string refused;            // with -x: why nothing of it may be extracted
    std::string disc_root;          // with -x: the folder the disc's tree goes in
};
// One unit of work, in command-line order: an input, or a cue sheet with its files.
struct job {
    std::vector<std::string> errors; // lines said before its files (a cue sheet's)
    std::vector<file_plan> files;
};

// Output in the order of the jobs, whichever thread runs them: the first unfinished job writes
// straight through, the others keep their lines until it is their turn (a job that keeps too
// much waits for its turn). The progress line belongs to the job whose turn it is.
class ordered_output {
  public:
    explicit ordered_output(size_t jobs) : jobs_(jobs), done_(jobs, false), bar_(isatty(2) != 0)
    {
    }
    ~ordered_output()
    {
        clear_bar();
    }
    void put(size_t job, bool err, std::string text)
    {
        std::unique_lock<std::mutex> lock(m_);
        if (job != head_)
            turn_.wait(lock, [&] { return job == head_ || jobs_[job].bytes < KEEP_BYTES; });
        if (job == head_) {
            write(err, text);
            return;
        }
        jobs_[job].bytes += text.size();
        jobs_[job].pieces.push_back({err, std::move(text)});
    }
    void finish(size_t job)
    {
        std::lock_guard<std::mutex> lock(m_);
        done_[job] = true;
        while (head_ < jobs_.size() && done_[head_]) {
            head_++;
            if (head_ < jobs_.size()) {
                for (piece& p : jobs_[head_].pieces)
                    write(p.err, p.text);
                jobs_[head_] = {};
            }
        }
        turn_.notify_all();
    }
    // The progress of a job's file: shown only while it is that job's turn, on a terminal.
    void progress(size_t job, const std::string& name, uint64_t bytes, uint64_t total,
                  uint64_t found)
    {
        if (!bar_)
            return;
        std::lock_guard<std::mutex> lock(m_);
        double at = now();
        // Redrawn a few times a second at most, from half a second into the run.
        if (job != head_ || at - run_start_ < 0.5 || at - last_ < 0.2)
            return;
        if (name != bar_name_)
            bar_name_ = name, file_start_ = at, file_bytes_ = bytes;
        last_ = at;
        shown_ = true;
        const double MIB = 1024.0 * 1024.0;
        double t = std::max(at - file_start_, 1e-3);
        double rate = static_cast<double>(bytes - file_bytes_) / MIB / t;
        std::string pct;
        if (total) {
            char b[64];
            std::snprintf(b, sizeof b, "%3.0f%% ",
                          100.0 * static_cast<double>(bytes) / static_cast<double>(total));
            pct = b;
        }
        // A stream has no size: bytes and rate only.
        std::string of;
        if (total) {
            char b[64];
            std::snprintf(b, sizeof b, " of %.1f", static_cast<double>(total) / MIB);
            of = b;
        }
        std::fprintf(stderr, "\r\033[Ktimscan: %s: %s%.1f%s MiB, %.1f MiB/s, %llu TIMs",
                     io_shown_name(name).c_str(), pct.c_str(), static_cast<double>(bytes) / MIB,
                     of.c_str(), rate, static_cast<unsigned long long>(found));
        std::fflush(stderr);
    }

  private:
    static constexpr size_t KEEP_BYTES = 4u << 20;
    struct piece {
        bool err;
        std::string text;
    };
    struct kept {
        std::vector<piece> pieces;
        size_t bytes = 0;
    };
    void write(bool err, const std::string& text)
    {
        clear_bar();
        if (err) {
            std::fflush(stdout); // lines of both streams in the order they were said
            std::fputs(text.c_str(), stderr);
        } else {
            std::fputs(text.c_str(), stdout);
        }
    }
    void clear_bar()
    {
        if (shown_) {
            std::fputs("\r\033[K", stderr);
            std::fflush(stderr);
            shown_ = false;
        }
    }
    static double now()
    {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
    }

    std::mutex m_;
    std::condition_variable turn_;
    std::vector<kept> jobs_;
    std::vector<bool> done_;
    size_t head_ = 0;
    bool bar_, shown_ = false;
    std::string bar_name_;
    double run_start_ = now(), file_start_ = 0, last_ = 0;
    uint64_t file_bytes_ = 0;
};

// Each thread writes its own files: the picture and its PNG are values of the call, and the safe
// writer keeps every temporary under way where a signal finds it.
bool write_bytes(const std::string& path, const uint8_t* bytes, size_t len)
{
    return safe_write_file(path, [&](FILE* out) { return std::fwrite(bytes, 1, len, out) == len; });
}

// The PNGs of a TIM found, read from memory and written as tim2png writes them (with all_cluts
// one per palette, base_clutN.png), each one written added to *written. False when one was not
// written; *why says it.
bool scan_write_pngs(const tool_outputs& g, const std::string& base, const uint8_t* tim, size_t len,
                     bool all_cluts, tim_alpha alpha, std::string* why,
                     std::vector<std::string>* written)
{
    tim_picture pic = tim_picture_from_bytes(tim, len);
    if (!tim_picture_has_pixels(pic)) {
        *why = base + ".png: cannot write: the picture cannot be decoded";
        return false;
    }
    const uint32_t palettes = all_cluts ? tim_picture_palettes(pic) : 0;
    const std::string first = fs::path(base + "_clut0.png").filename().string();
    bool ok = true;
    for (uint32_t n = 0; ok && n < std::max<uint32_t>(palettes, 1); n++) {
        std::string png = base + (palettes ? "_clut" + std::to_string(n) : "") + ".png";
        switch (g.check(png)) {
        case OUT_FREE: break;
        case OUT_INPUT:
            *why = png + ": is an input; left as it is";
            ok = false;
            continue;
        default:
            *why = png + ": exists and is a file of another kind; left as it is";
            ok = false;
            continue;
        }
        tool_png opt;
        opt.palette = palettes ? n : 0;
        opt.alpha = alpha;
        opt.clut_from = n == 0 ? "" : first;
        std::string text;
        if (!tool_png_text(pic, opt, &text)) {
            *why = png + ": cannot write: the TIM text chunk would pass " +
                   std::to_string(TIM_TEXT_MAX_BYTES) + " bytes";
            ok = false;
        } else if (!tool_png_save(png, pic, opt, text)) {
            *why = png + ": cannot write: " + std::strerror(errno);
            ok = false;
        } else {
            written->push_back(png);
        }
    }
    return ok;
}

std::string stem_of(const std::string& path)
{
    return path == "-" ? "stdin" : fs::path(path).stem().string();
}

std::string hex8(uint64_t v)
{
    char b[24];
    std::snprintf(b, sizeof b, "%08llx", static_cast<unsigned long long>(v));
    return b;
}

// The console's address of main RAM's first byte (KSEG0).
constexpr uint64_t RAM_BASE = 0x80000000;

// Reads of at most this much: the bytes are still in the core's cache when they are scanned,
// which is what lets several threads gain on one (measured by bench/peers-scan.sh).
constexpr uint64_t READ_CAP = 128u << 10;
constexpr uintptr_t PAGE_BYTES = 4096;

// One read of the image for the CD reader: at most n bytes into buf and *left in all, ending on
// a page boundary of buf (the reader places the bytes as they lie in the file's pages, so whole
// pages are copied to aligned addresses), EINTR retried. The count, 0 at the end, -1 on an
// error (its errno in *read_errno).
int64_t read_piece(int fd, uint8_t* buf, size_t n, uint64_t* left, int* read_errno)
{
    uint64_t head = reinterpret_cast<uintptr_t>(buf) % PAGE_BYTES;
    n = static_cast<size_t>(std::min<uint64_t>({n, *left, READ_CAP - head}));
    if (n == 0)
        return 0;
    ssize_t got;
    do
        got = read(fd, buf, n);
    while (got < 0 && errno == EINTR);
    if (got < 0) {
        *read_errno = errno;
        return -1;
    }
    *left -= static_cast<uint64_t>(got);
    return got;
}

// What the summary line says of the disc's tree: its volume, files and serial, or (in a sector
// image) that it has none.
std::string disc_words(const iso_volume& v, bool sectors)
{
    if (!v.found)
        return sectors ? ", no ISO 9660 volume" : "";
    std::string w = ", ISO 9660 volume \"" + io_shown_name(v.volume_id) + "\", " +
                    std::to_string(v.files.size()) + (v.files.size() == 1 ? " file" : " files");
    if (!v.serial.empty())
        w += ", serial " + v.serial;
    if (!v.boot.empty())
        w += ", boot " + io_shown_name(v.boot);
    return w;
}

// What one job's thread does.
class scan_worker {
  public:
    scan_worker(const settings& s, const tool_outputs& tims, const tool_outputs& pngs,
                ordered_output& out, texture_pack& pack, html_scan_index* index)
        : s_(s), tims_(tims), pngs_(pngs), out_(out), pack_(pack), index_(index)
    {
    }

    // Runs job i; false when anything of it failed.
    bool run(size_t i, const job& j)
    {
        job_ = i;
        pack_seq_ = 0;
        bool ok = true;
        for (const std::string& e : j.errors) {
            say_error(e.substr(0, e.find('\t')), e.substr(e.find('\t') + 1));
            ok = false;
        }
        for (const file_plan& f : j.files)
            ok = scan_file(f) && ok;
        out_.finish(i);
        return ok;
    }

  private:
    // A problem: one line on standard error, and with --json an error record.
    void say_error(const std::string& file, const std::string& why)
    {
        if (s_.json)
            out_.put(job_, false, tim_json_error_record(file, why) + "\n");
        out_.put(job_, true, "timscan: " + io_shown_name(file) + ": " + why + "\n");
        if (index_)
            index_->note(job_, io_shown_name(file) + ": " + why, true);
    }
    // Said on standard error only: the file was read, and this is about what it holds.
    void note(const std::string& file, const std::string& what)
    {
        out_.put(job_, true, "timscan: " + io_shown_name(file) + ": " + what + "\n");
        if (index_)
            index_->note(job_, io_shown_name(file) + ": " + what, true);
    }
    // A failed output: its line only (the record of the find says extracted null).
    void complain(const std::string& line)
    {
        out_.put(job_, true, "timscan: " + io_shown_name(line) + "\n");
        if (index_)
            index_->note(job_, io_shown_name(line), true);
    }

    bool scan_file(const file_plan& f)
    {
        bool cue = !f.cue.empty();
        auto audio = [&](const track_plan& t) {
            std::string line = io_shown_name(f.name) + ": track " + std::to_string(t.number) +
                               " AUDIO: not scanned";
            if (!s_.json)
                out_.put(job_, false, line + "\n");
            if (index_)
                index_->note(job_, line, false);
        };
        if (cue && std::none_of(f.tracks.begin(), f.tracks.end(),
                                [](const track_plan& t) { return t.data; })) {
            for (const track_plan& t : f.tracks)
                audio(t);
            return true;
        }
        io_input in;
        switch (io_open(f.path, IO_STDIN, &in)) {
        case IO_OK: break;
        case IO_CANNOT_OPEN:
            say_error(
                f.cue.empty() ? f.name : f.cue,
                (f.cue.empty() ? "" : "line " + std::to_string(f.cue_line) + ": " + f.name + ": ") +
                    "cannot open: " + std::strerror(in.error));
            return false;
        case IO_FOLDER:
        case IO_NOT_REGULAR: say_error(f.name, "is a folder (-r scans folders)"); return false;
        }
        file_ = &f;
        ok_ = true;
        prefix_made_ = false;
        int fd = fileno(in.f);
        uint64_t size = in.size;
        struct stat st {};
        if (!in.regular && fstat(fd, &st) == 0 && S_ISBLK(st.st_mode)) {
            // A block device (a CD drive's 2048-byte sectors) is read as a file; its size only
            // gives the progress line its percentage.
            uint64_t dev = 0;
            if (ioctl(fd, BLKGETSIZE64, &dev) == 0)
                size = dev;
        }
        if (in.regular)
            posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        bool ok = true;
        if (int state = !cue && in.regular ? scan_state(f, fd, size) : -1; state >= 0) {
            io_close(&in);
            return state == 1 && ok_;
        }
        if (!cue) {
            ok = scan_range(f, fd, nullptr, size, in.regular ? size : UINT64_MAX);
        } else if (!in.regular) {
            say_error(f.name,
                      "not a regular file (a cue sheet's tracks are read at their offsets)");
            ok = false;
        } else {
            for (const track_plan& t : f.tracks) {
                if (!t.data) {
                    audio(t);
                    continue;
                }
                if (t.begin > size) {
                    say_error(f.name, "track " + std::to_string(t.number) +
                                          " begins past the end of the file");
                    ok = false;
                    continue;
                }
                uint64_t end = t.end == CUE_TO_END ? size : std::min(t.end, size);
                if (lseek(fd, static_cast<off_t>(t.begin), SEEK_SET) < 0) {
                    say_error(f.name, std::string("cannot seek: ") + std::strerror(errno));
                    ok = false;
                    continue;
                }
                ok = scan_range(f, fd, &t, size, end - t.begin) && ok;
                if (t.end != CUE_TO_END && t.end > size) {
                    say_error(f.name, "track " + std::to_string(t.number) +
                                          " ends past the end of the file");
                    ok = false;
                }
            }
        }
        io_close(&in);
        return ok && ok_;
    }

    // An emulator's save state: its main RAM is scanned in place of the file's bytes, the finds
    // named by the console's address of their first byte. -1 when the file is no state (it is
    // scanned as it is), else 1 when it was read, 0 when it could not be.
    int scan_state(const file_plan& f, int fd, uint64_t size)
    {
        uint8_t head[16];
        ssize_t got = pread(fd, head, sizeof head, 0);
        if (got <= 0 || !state_signature(head, static_cast<size_t>(got)) ||
            size > STATE_MAX_FILE_BYTES)
            return -1;
        std::vector<uint8_t> bytes(static_cast<size_t>(size));
        for (size_t at = 0; at < bytes.size();) {
            ssize_t n = pread(fd, bytes.data() + at, bytes.size() - at, static_cast<off_t>(at));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                say_error(f.name, n < 0 ? std::string("read failed: ") + std::strerror(errno)
                                        : std::string("the file shrank while it was read"));
                return 0;
            }
            at += static_cast<size_t>(n);
        }
        state_result st = state_read(bytes.data(), bytes.size(), state_part::ram);
        if (st.status != state_status::ok) {
            if (!st.recognised)
                return -1;
            say_error(f.name, st.why);
            return 0;
        }
        bytes = {};
        track_ = nullptr;
        damaged_left_ = 0;
        ram_ = true;
        CdReaderOptions opt;
        opt.format = CdFormat::plain; // the RAM holds no sectors, whatever its bytes look like
        std::vector<scan_hit> hits =
            scan_bytes(st.bytes.data(), st.bytes.size(), s_.lenient, nullptr, opt);
        for (const scan_hit& h : hits) {
            scan_find sf;
            sf.stream_off = h.stream_off, sf.offset = h.offset;
            sf.rec = h.rec;
            sf.bytes = h.bytes.data(), sf.len = h.bytes.size();
            found(sf);
        }
        ram_ = false;
        if (s_.json) {
            tim_json_scan_summary sum;
            sum.format = "ram";
            sum.state = st.emulator;
            sum.tims = hits.size(), sum.bytes = st.bytes.size();
            out_.put(job_, false, tim_json_scan_summary_line(f.name, sum) + "\n");
        } else {
            out_.put(job_, false,
                     io_shown_name(f.name) + ": " + std::to_string(hits.size()) +
                         (hits.size() == 1 ? " TIM in " : " TIMs in ") +
                         std::to_string(st.bytes.size()) + " bytes of RAM, from a " + st.emulator +
                         " save state\n");
        }
        return 1;
    }

    // --list: the files of the disc's tree in the len bytes (UINT64_MAX: a stream to its end)
    // from fd's position.
    bool list_range(const file_plan& f, int fd, const track_plan* t, uint64_t len)
    {
        CdReaderOptions opt;
        opt.format = t ? std::optional<CdFormat>(cue_format(t->mode)) : std::nullopt;
        std::optional<iso_volume> v;
        if (len != UINT64_MAX) {
            v = image_disc_tree(fd, t ? t->begin : 0, len, opt);
        } else {
            int read_errno = 0;
            CdReader r(
                [fd, &read_errno](uint8_t* buf, size_t n) -> int64_t {
                    ssize_t got;
                    do
                        got = read(fd, buf, std::min<size_t>(n, READ_CAP));
                    while (got < 0 && errno == EINTR);
                    if (got < 0)
                        read_errno = errno;
                    return got;
                },
                opt);
            iso_reader tree;
            iso_feeder feed(tree);
            const uint8_t* data;
            CdSpan span;
            while (!tree.done() && r.next(data, span))
                feed.piece(data, span, r.stats().format == CdFormat::plain);
            if (r.failed()) {
                say_error(f.name, std::string("read failed: ") + std::strerror(read_errno));
                return false;
            }
            v = tree.volume();
        }
        std::string name = io_shown_name(f.name) +
                           (t ? ": track " + std::to_string(t->number) : std::string()) + ": ";
        if (!v->found) {
            say_error(f.name, (t ? "track " + std::to_string(t->number) + ": " : std::string()) +
                                  "no ISO 9660 volume: nothing to list");
            return false;
        }
        std::string text;
        for (const iso_file& file : v->files) {
            if (s_.json)
                text += tim_json_disc_file_line(file) + "\n";
            else
                text += name + io_shown_name(file.path) + ", LBA " + std::to_string(file.lba()) +
                        ", " + std::to_string(file.size) + " bytes, Form " +
                        (file.form2 ? "2" : "1") + "\n";
            if (text.size() > (1u << 16)) {
                out_.put(job_, false, std::move(text));
                text.clear();
            }
        }
        if (s_.json)
            text += tim_json_disc_summary_line(f.name, *v) + "\n";
        else
            text += name + disc_words(*v, true).substr(2) + "\n";
        out_.put(job_, false, std::move(text));
        if (!v->problem.empty())
            note(f.name, v->problem);
        return true;
    }

    // Reads len bytes (UINT64_MAX: to the end) from fd's position as one image.
    bool scan_range(const file_plan& f, int fd, const track_plan* t, uint64_t size, uint64_t len)
    {
        if (s_.list)
            return list_range(f, fd, t, len);
        track_ = t;
        damaged_left_ = 0;
        uint64_t left = len;
        int read_errno = 0;
        CdReaderOptions opt;
        opt.format = t ? std::optional<CdFormat>(cue_format(t->mode)) : std::nullopt;
        opt.first_sector = t ? t->first_sector : 0;
        opt.file_start = t ? t->begin : 0;
        CdReader reader(
            [fd, &left, &read_errno](uint8_t* buf, size_t n) {
                return read_piece(fd, buf, n, &left, &read_errno);
            },
            opt);
        uint64_t total = t ? len : size;
        iso_scan_names names(len != UINT64_MAX ? image_disc_tree(fd, t ? t->begin : 0, len, opt)
                                               : std::nullopt);
        names_ = &names;
        uint64_t found = 0;
        bool read_ok = scan_image(
            reader, s_.lenient, [this](const scan_find& sf) { this->found(sf); },
            [&](uint64_t bytes, uint64_t n) {
                found = n;
                out_.progress(job_, f.name, bytes, total, n);
            },
            [&](const uint8_t* data, const CdSpan& span) {
                names.piece(data, span, reader.stats().format == CdFormat::plain);
            });
        names_ = nullptr;
        const CdStats& st = reader.stats();
        const iso_volume& disc = names.volume();
        if (!read_ok) {
            say_error(f.name, std::string("read failed: ") + std::strerror(read_errno));
            return false;
        }
        bool ok = true;
        if (!t && len != UINT64_MAX && st.file_bytes < size) {
            say_error(f.name, "the file shrank while it was read (" +
                                  std::to_string(st.file_bytes) + " of " + std::to_string(size) +
                                  " bytes)");
            ok = false;
        }
        if (s_.json) {
            tim_json_scan_summary sum;
            if (t)
                sum.track = t->number;
            sum.format = cd_format_name(st.format);
            sum.sectors = st.sectors, sum.form2 = st.form2, sum.damaged = st.damaged;
            sum.tims = found, sum.bytes = st.file_bytes;
            sum.disc = &disc;
            out_.put(job_, false, tim_json_scan_summary_line(f.name, sum) + "\n");
        }
        if (!s_.json || index_) {
            std::string line = io_shown_name(f.name) + ": ";
            if (t)
                line += "track " + std::to_string(t->number) + " " + cue_mode_name(t->mode) + ": ";
            line += std::to_string(found) + (found == 1 ? " TIM in " : " TIMs in ") +
                    std::to_string(st.file_bytes) + " bytes, read as ";
            if (st.format == CdFormat::plain) {
                line += "plain bytes";
            } else {
                line += std::string(cd_format_name(st.format)) + "-byte sectors (" +
                        std::to_string(st.sectors) + " sectors, " + std::to_string(st.form2) +
                        " Form 2 skipped, " + std::to_string(st.damaged) + " damaged)";
            }
            if (damaged_left_)
                line += ", " + std::to_string(damaged_left_) + " damaged TIM" +
                        (damaged_left_ == 1 ? "" : "s") + " not extracted (--keep-damaged)";
            line += disc_words(disc, st.format != CdFormat::plain);
            if (!s_.json)
                out_.put(job_, false, line + "\n");
            if (index_)
                index_->note(job_, line, false);
        }
        if (!disc.problem.empty())
            note(f.name, disc.problem);
        return ok;
    }

    void found(const scan_find& f)
    {
        const tim_record& r = f.rec;
        uint64_t offset = f.offset + (track_ ? track_->begin : 0);
        // In a state's RAM a find is named by its address, in the lines and the -x names.
        std::optional<uint64_t> address;
        if (ram_)
            address = RAM_BASE + offset;
        uint64_t named = address ? *address : offset;
        std::optional<uint64_t> sector;
        if (f.sector != CD_NO_SECTOR)
            sector = f.sector;
        // A save state's RAM has no disc tree (names_ is null there).
        iso_find_place disc = names_ ? names_->place(f.stream_off, f.len) : iso_find_place{};
        tim_record crossing = r;
        crossing.problems |= image_disc_problems(disc);
        std::optional<std::string> extracted;
        written_pngs_.clear();
        if (!s_.extract.empty() && !(r.problems & TIM_TRUNCATED)) {
            if (f.damaged && !s_.keep_damaged)
                damaged_left_++;
            else
                extracted = extract(f, named, disc);
        }
        tim_json_scan_place at;
        at.offset = offset;
        at.address = address;
        at.sector = sector;
        if (track_)
            at.track = track_->number;
        at.damaged = f.damaged;
        at.extracted = extracted;
        at.disc_file = image_disc_json(disc);
        if (index_)
            index_->add(job_, file_->name, crossing, at, f.bytes, f.len, extracted.value_or(""),
                        written_pngs_);
        // Exact finds only: not through a damaged sector, not cut, not lenient, not across
        // the end of their disc file.
        if (!s_.texture_pack.empty() && !f.damaged && !(disc.file && disc.crosses) &&
            !(r.problems & (TIM_TRUNCATED | TIM_LENIENT)))
            pack_textures(f, offset, disc);
        if (s_.quiet)
            return;
        if (s_.json) {
            out_.put(job_, false, tim_json_scan_tim(file_->name, crossing, at) + "\n");
            return;
        }
        std::string where =
            "pixels at " + std::to_string(r.pixels.x) + "," + std::to_string(r.pixels.y);
        if (r.clut)
            where += ", CLUT at " + std::to_string(r.clut->x) + "," + std::to_string(r.clut->y);
        std::string extra = sector ? ", sector " + std::to_string(*sector) : "";
        extra += image_disc_words(disc, names_ && names_->volume().found);
        std::string problems = tim_problem_list(crossing.problems);
        if (!problems.empty())
            extra += " [" + problems + "]";
        out_.put(job_, false,
                 io_shown_name(file_->name) + ": 0x" + hex8(named) + ": " + tim_mode_name(r.mode) +
                     " " + std::to_string(r.width) + " x " + std::to_string(r.height) + ", " +
                     where + ", " + std::to_string(r.size) + " bytes" + extra + "\n");
    }

    // The texture-pack names of an exact find, each new one's PNG and index record, in
    // DIR/SERIAL (DIR/VOLUME without a serial, DIR/STEM without a volume).
    void pack_textures(const scan_find& f, uint64_t offset, const iso_find_place& disc)
    {
        const iso_volume none;
        const iso_volume& v = names_ ? names_->volume() : none; // a save state's RAM: no disc
        std::string sub = !v.serial.empty()                 ? v.serial
                          : v.found && !v.volume_id.empty() ? v.volume_id
                                                            : stem_of(file_->path);
        for (char& c : sub)
            if (c == '/' || c == 0)
                c = '_';
        if (sub == "." || sub == "..")
            sub = "_";
        std::string folder = (fs::path(s_.texture_pack) / sub).string();
        for (const texpack_name& n : texpack_names(f.bytes, f.len, f.rec)) {
            if (pack_.claim(folder, n.name) && n.png && write_texture(folder, f, n))
                pack_.wrote(folder, n.name);
            tim_json_texpack t;
            t.name = n.name;
            if (disc.file)
                t.disc_file = disc.file->path;
            t.offset = disc.file ? disc.offset : offset;
            t.palette = n.palette;
            t.width = n.width, t.height = n.height;
            t.matches = n.matches;
            pack_.index(folder, job_, pack_seq_++, std::move(t));
        }
    }
    bool write_texture(const std::string& folder, const scan_find& f, const texpack_name& n)
    {
        std::vector<uint8_t> rgba, png;
        pngw_image img;
        img.width = n.width, img.height = n.height;
        img.color = PNGW_RGBA;
        if (!texpack_rgba(f.bytes, f.len, f.rec, n, &rgba) ||
            pngw_encode_buffer(&png, img, rgba.data(), size_t{n.width} * 4, PNGW_LEVEL_FAST) !=
                PNGW_OK) {
            complain(folder + "/" + n.name + ".png: cannot write: the picture cannot be encoded");
            ok_ = false;
            return false;
        }
        std::string path = folder + "/" + n.name + ".png";
        std::error_code ec;
        fs::create_directories(folder, ec);
        switch (pngs_.check(path)) {
        case OUT_FREE: break;
        case OUT_INPUT: complain(path + ": is an input; left as it is"); return false;
        default:
            complain(path + ": exists and is a file of another kind; left as it is");
            ok_ = false;
            return false;
        }
        if (!write_bytes(path, png.data(), png.size())) {
            complain(path + ": cannot write: " + std::strerror(errno));
            ok_ = false;
            return false;
        }
        return true;
    }

    // Writes the find as PREFIX_OFFSET.tim (and its PNGs), or, in a file of the disc's tree, as
    // ROOT/PATH_OFFSET.tim (OFFSET in that file); the path written, or nullopt.
    std::optional<std::string> extract(const scan_find& f, uint64_t offset,
                                       const iso_find_place& disc)
    {
        const file_plan& p = *file_;
        if (!p.refused.empty()) {
            if (!prefix_made_)
                complain(p.prefix + "_*: " + p.refused);
            prefix_made_ = true;
            ok_ = false;
            return std::nullopt;
        }
        std::string base = p.prefix + "_" + hex8(offset);
        if (disc.file)
            base = p.disc_root + disc.file->path + "_" + hex8(disc.offset);
        std::string folder = fs::path(base).parent_path().string();
        if (!prefix_made_ || folder != made_folder_) {
            // The folders of a whole path, once per folder in a row.
            std::error_code ec;
            fs::create_directories(folder, ec);
            prefix_made_ = true;
            made_folder_ = folder;
        }
        std::string tim = base + ".tim";
        switch (tims_.check(tim)) {
        case OUT_FREE: break;
        case OUT_INPUT:
            complain(tim + ": is an input; left as it is");
            ok_ = false;
            return {};
        default:
            complain(tim + ": exists and is a file of another kind; left as it is");
            ok_ = false;
            return std::nullopt;
        }
        if (!write_bytes(tim, f.bytes, f.len)) {
            complain(tim + ": cannot write: " + std::strerror(errno));
            ok_ = false;
            return std::nullopt;
        }
        if (s_.png) {
            std::string why;
            if (uint64_t{f.rec.width} * f.rec.height == 0)
                complain(base + ".png: no picture to write (no pixels in this TIM)");
            else if (!scan_write_pngs(pngs_, base, f.bytes, f.len, s_.all_cluts, s_.alpha, &why,
                                      &written_pngs_)) {
                complain(why);
                ok_ = false;
            }
        }
        return tim;
    }

    const settings& s_;
    const tool_outputs &tims_, &pngs_;
    ordered_output& out_;
    texture_pack& pack_;
    html_scan_index* index_;                // with --html: the page's finds
    std::vector<std::string> written_pngs_; // the PNGs of the find being extracted
    size_t job_ = 0;
    const file_plan* file_ = nullptr;
    const track_plan* track_ = nullptr;
    iso_scan_names* names_ = nullptr;
    uint64_t pack_seq_ = 0; // texture-pack names said by this job
    std::string made_folder_;
    uint64_t damaged_left_ = 0;
    bool ok_ = true, prefix_made_ = false;
    bool ram_ = false; // the finds are in a save state's RAM
};

void usage_line(const std::string& name, const std::string& what)
{
    std::fprintf(stderr, "timscan: %s: %s\n", io_shown_name(name).c_str(), what.c_str());
}

// Why the page may not be written, or "" when it may: only over a page of timscan's own.
std::string page_refusal(const tool_outputs& pages, const std::string& page)
{
    switch (pages.check(page)) {
    case OUT_FREE: return "";
    case OUT_INPUT: return "is an input";
    case OUT_FOLDER: return "is a folder";
    case OUT_NOT_A_FILE: return "not a regular file";
    default: return "exists and was not written by timscan";
    }
}

bool is_cue(const std::string& name)
{
    std::string ext = fs::path(name).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return ext == ".cue";
}

// A cue sheet's files and tracks as a job; the sheet's problems become its error lines
// ("FILE\tWHY"). A line that does not parse is said and left out, so the tracks around it are
// still read.
job plan_cue(const std::string& name)
{
    job j;
    io_input in;
    if (io_open(name, 0, &in) != IO_OK) {
        j.errors.push_back(name + "\tcannot open: " + std::strerror(in.error ? in.error : EISDIR));
        return j;
    }
    std::vector<uint8_t> bytes;
    uint64_t total = 0;
    constexpr uint64_t CUE_MAX_BYTES = 1u << 20;
    bool read_ok = io_read_bounded(in.f, CUE_MAX_BYTES, &bytes, &total);
    io_close(&in);
    if (!read_ok || total > CUE_MAX_BYTES) {
        j.errors.push_back(name + (read_ok
                                       ? "\ttoo large for a cue sheet"
                                       : std::string("\tcannot read: ") + std::strerror(errno)));
        return j;
    }
    std::string text(bytes.begin(), bytes.end());
    std::string dir = fs::path(name).parent_path().string();
    CueResult r;
    for (;;) {
        r = cue_parse(text, dir);
        if (r.ok || r.line == 0)
            break;
        j.errors.push_back(name + "\tline " + std::to_string(r.line) + ": " + r.error);
        // Blank the line out (line numbers stay) and read the sheet again.
        size_t at = 0;
        for (size_t l = 1; l < r.line && at != std::string::npos; l++) {
            size_t nl = text.find('\n', at);
            at = nl == std::string::npos ? nl : nl + 1;
        }
        size_t e = at == std::string::npos ? at : text.find('\n', at);
        if (at == std::string::npos || e == at || j.errors.size() > 100)
            break;
        text.erase(at, e == std::string::npos ? std::string::npos : e - at);
    }
    if (!r.ok)
        return j;
    for (const CueFile& cf : r.sheet.files) {
        file_plan f;
        f.name = f.path = cf.path;
        f.cue = name;
        f.cue_line = cf.line;
        uint64_t sector = 0, prev_begin = 0;
        uint32_t prev_bytes = 0;
        for (const CueTrack& t : cf.tracks) {
            // Sectors counted in the track's own size from the file's start.
            sector = prev_bytes ? sector + (t.begin - prev_begin) / prev_bytes
                                : t.begin / t.sector_bytes;
            prev_begin = t.begin, prev_bytes = t.sector_bytes;
            // An AUDIO track holds samples, where a TIM header is noise; a WAVE file only
            // audio.
            bool data = cf.binary && cue_is_data(t.mode);
            f.tracks.push_back({t.number, t.mode, data, t.begin, t.end, sector});
        }
        if (!f.tracks.empty())
            j.files.push_back(f);
    }
    return j;
}

// The files named, folders walked (in name order) with -r, cue sheets read; one job each.
// "-" is standard input; the parser gives a file named "-" as "./-".
void collect(const std::string& name, bool recursive, std::vector<job>* jobs, bool* ok)
{
    std::error_code ec;
    if (tool_stdio(name)) {
        jobs->push_back({{}, {file_plan{"-", "-", "", 0, {}, "", "", ""}}});
        return;
    }
    const std::string& path = name;
    if (!fs::is_directory(path, ec)) {
        if (is_cue(name))
            jobs->push_back(plan_cue(path));
        else // opened, and any problem reported, when it is scanned
            jobs->push_back({{}, {file_plan{name, path, "", 0, {}, "", "", ""}}});
        return;
    }
    if (!recursive) {
        usage_line(name, "is a folder (-r scans folders)");
        *ok = false;
        return;
    }
    std::vector<fs::path> found;
    fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file(ec))
            found.push_back(it->path());
    if (ec) {
        usage_line(name, "cannot walk the folder: " + ec.message());
        *ok = false;
        return;
    }
    std::sort(found.begin(), found.end());
    for (const fs::path& p : found)
        jobs->push_back({{}, {file_plan{p.string(), p.string(), "", 0, {}, "", "", ""}}});
}

// The input's path as a relative one below the extraction folder: the root dropped, "." left
// out, ".." written "__", so every input path gives its own place.
fs::path below(const std::string& path)
{
    fs::path out;
    for (const fs::path& part : fs::path(path).lexically_normal().relative_path()) {
        if (part == ".")
            continue;
        out /= part == ".." ? fs::path("__") : part;
    }
    return out;
}

// Each file's extraction names: DIR/STEM, or DIR/PATH/STEM with -r or when two files share a
// stem. Names are then unique by construction (a file's finds by their offsets), and two files
// that would still share a start (one file named twice) leave the later one unextracted: no
// name needs remembering per find.
void plan_names(const settings& s, std::vector<job>& jobs)
{
    std::map<std::string, unsigned> stems;
    for (const job& j : jobs)
        for (const file_plan& f : j.files)
            stems[stem_of(f.path)]++;
    bool shared = std::any_of(stems.begin(), stems.end(), [](auto& e) { return e.second > 1; });
    bool whole = s.recursive || shared;
    std::map<std::string, std::pair<size_t, std::string>> claimed; // prefix -> job, path
    size_t inputs = 0;
    for (const job& j : jobs)
        inputs += j.files.size();
    for (size_t i = 0; i < jobs.size(); i++)
        for (file_plan& f : jobs[i].files) {
            fs::path rel = whole && f.path != "-" ? below(f.path).parent_path() : fs::path();
            f.prefix = (fs::path(s.extract) / rel / stem_of(f.path)).string();
            // One image: its tree straight in DIR; of several, each in a folder of its own.
            f.disc_root = inputs == 1 ? fs::path(s.extract).string() : f.prefix;
            while (f.disc_root.size() > 1 && f.disc_root.back() == '/')
                f.disc_root.pop_back();
            auto [it, fresh] = claimed.try_emplace(f.prefix, i, f.path);
            if (!fresh && (it->second.first != i || it->second.second != f.path))
                f.refused = "the names of an earlier input of this run; not extracted";
        }
}

} // namespace

int main(int argc, char** argv)
{
    settings s;
    std::vector<std::string> names;
    std::string alpha = "black";
    const tool_command cmd{
        "timscan",
        "Finds the TIMs inside any file, disc image (2352, 2448 or 2336 bytes a sector, framing "
        "found anywhere) or cue sheet.",
        {
          {.names = "--json",
             .value = &s.json,
             .help = "JSON Lines: a record per TIM found, per file read and per error"},
          {.names = "-x,--extract",
             .value = &s.extract,
             .help = "write each TIM found as DIR/STEM_OFFSET.tim",
             .type_name = "DIR"},
          {.names = "--keep-damaged",
             .value = &s.keep_damaged,
             .help = "with -x: also write the TIMs that run through a damaged sector",
             .needs = "-x,--extract"},
          {.names = "--png",
             .value = &s.png,
             .help = "with -x: also write DIR/STEM_OFFSET.png",
             .needs = "-x,--extract"},
          {.names = "--all-cluts",
             .value = &s.all_cluts,
             .help = "with --png: one PNG per palette, DIR/STEM_OFFSET_clutN.png",
             .needs = "--png"},
          {.names = "--html",
             .value = &s.html,
             .help = "with -x: also write DIR/index.html, a page of the finds (implies --png "
                     "--all-cluts)",
             .needs = "-x,--extract"},
          {.names = "--alpha",
             .value = &alpha,
             .help = "with --png: black (default): 0x0000 transparent; semi: STP set is half "
                     "transparent; opaque: no alpha",
             .choices = {"black", "semi", "opaque"}},
          {.names = "--list",
             .value = &s.list,
             .help = "list the files of each disc's ISO 9660 tree (path, LBA, size, form) instead "
                     "of scanning",
             .excludes = "-x,--extract"},
          {.names = "--texture-pack",
             .value = &s.texture_pack,
             .help = "write texture-pack templates: a PNG per upload name the emulator's texture "
                     "cache gives, in DIR/SERIAL/, with DIR/SERIAL/index.jsonl",
             .type_name = "DIR",
             .excludes = "--list"},
          {.names = "-r,--recursive",
             .value = &s.recursive,
             .help = "scan the files in folders and their subfolders"},
          {.names = "-j,--jobs",
             .value = &s.jobs,
             .help = "files scanned at once (default: the cores); output in file order",
             .min = 0,
             .max = 1024,
             .type_name = "N"},
          {.names = "-q,--quiet",
             .value = &s.quiet,
             .help = "no line per TIM, only the summary of each file"},
          {.names = "--lenient",
             .value = &s.lenient,
             .help = "also accept the oddities some real tools write (more false finds)"},
          {.names = "FILE",
             .value = &names,
             .help = "files, folders or cue sheets to scan (- for standard input)",
             .required = true},
          }
    };
    if (int rc = tool_parse(cmd, argc, argv); rc >= 0)
        return rc;
    s.alpha = alpha == "semi" ? ALPHA_SEMI : alpha == "opaque" ? ALPHA_OPAQUE : ALPHA_BLACK;
    // The page shows every palette of each find: its PNGs are what it shows.
    if (s.html)
        s.png = s.all_cluts = true;
    // Past a file size limit a write should fail and its temporary file be removed.
    std::signal(SIGXFSZ, SIG_IGN);

    // The extraction folder is settled before anything is read.
    if (!s.extract.empty()) {
        std::error_code ec;
        fs::file_status st = fs::status(s.extract, ec);
        if (fs::exists(st) && !fs::is_directory(st)) {
            usage_line(s.extract, "not a folder; nothing scanned");
            return TOOL_FAILED;
        }
        if (!fs::exists(st) && !fs::create_directories(s.extract, ec)) {
            usage_line(s.extract, "cannot make the folder: " + ec.message() + "; nothing scanned");
            return TOOL_FAILED;
        }
    }

    bool ok = true;
    std::vector<job> jobs;
    for (const std::string& name : names)
        collect(name, s.recursive, &jobs, &ok);
    tool_outputs tims(OUT_KIND_TIM), pngs(OUT_KIND_PNG);
    if (!s.extract.empty()) {
        plan_names(s, jobs);
        for (const job& j : jobs)
            for (const file_plan& f : j.files) {
                tims.input(f.path);
                pngs.input(f.path);
            }
    }
    // The page is settled before anything is scanned too: a file of that name the tool did not
    // write, or one of the inputs (the files found in folders too), is left as it is.
    std::string page;
    tool_outputs pages(HTML_SIGNATURE_TIMSCAN);
    if (s.html) {
        page = (fs::path(s.extract) / "index.html").string();
        for (const std::string& name : names)
            pages.input(name);
        for (const job& j : jobs)
            for (const file_plan& f : j.files)
                pages.input(f.path);
        if (std::string no = page_refusal(pages, page); !no.empty()) {
            usage_line(page, no + "; nothing scanned");
            return TOOL_FAILED;
        }
    }

    std::optional<html_scan_index> index;
    if (s.html)
        index.emplace(s.extract, jobs.size());
    ordered_output out(jobs.size());
    texture_pack pack;
    unsigned threads = s.jobs ? s.jobs : std::max(1u, std::thread::hardware_concurrency());
    threads = static_cast<unsigned>(std::min<size_t>(threads, jobs.size()));
    std::atomic<size_t> next{0};
    std::atomic<bool> all_ok{ok};
    auto work = [&]() {
        scan_worker w(s, tims, pngs, out, pack, index ? &*index : nullptr);
        for (size_t i; (i = next++) < jobs.size();)
            if (!w.run(i, jobs[i]))
                all_ok = false;
    };
    if (threads <= 1) {
        work();
    } else {
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < threads; t++)
            pool.emplace_back(work);
        for (std::thread& t : pool)
            t.join();
    }
    std::string why;
    if (!s.texture_pack.empty() && !pack.finish(&why)) {
        std::fputs(("timscan: " + io_shown_name(why.substr(0, why.size() - 1)) + "\n").c_str(),
                   stderr);
        all_ok = false;
    }
    std::fflush(stdout);
    if (index) {
        if (std::string no = page_refusal(pages, page); !no.empty()) {
            usage_line(page, no + "; left as it is");
            all_ok = false;
        } else if (!index->write(page)) {
            usage_line(page, std::string("cannot write: ") + std::strerror(errno));
            all_ok = false;
        }
    }
    return all_ok ? TOOL_OK : TOOL_FAILED;
}
