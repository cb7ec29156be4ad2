// timpatch [OPTIONS] IMAGE (--at OFFSET NEW)... | DIR -o OUT: puts edited TIMs (or the PNGs of
// them) back where timscan found them, in game files and disc images, writing only the user
// bytes of data sectors and each touched sector's EDC and parity. Exit status: 0 every patch
// done (or unchanged), 1 any refused or the output not written, 2 usage.
#include "io/input.h"
#include "io/names.h"
#include "io/safefile.h"
#include "lib/outputs.h"
#include "lib/pngimport.h"
#include "lib/timimport.h"
#include "options.h"
#include "tim/patch.h"
#include "tim/record.h"
#include "tim/scanner.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A PNG larger than this is not the picture of a TIM (whose pixels are at most 1 MiB).
constexpr uint64_t MAX_PNG_BYTES = 256u << 20;
// The copy's pieces when the kernel cannot copy file to file itself.
constexpr size_t COPY_BUFFER_BYTES = 8u << 20;

// The command line after parsing: take_at fills at before the parser sees the arguments,
// tool_parse fills the rest. With --in-place, main later sets out to IMAGE, so the writing code
// deals with one output path in both modes.
struct settings {
    std::vector<std::string> args; // IMAGE [DIR]
    std::vector<std::string> at;   // OFFSET, NEW, OFFSET, NEW ...
    std::string out;
    bool in_place = false, allow_header = false, fix_edc = false, dry_run = false;
    bool json = false, quiet = false;
};

// Failures go to stderr, which leaves stdout to the patch lines, the JSON and the summary. The
// name passes through io_shown_name before it is printed.
void complain(const std::string& name, const std::string& what)
{
    std::fprintf(stderr, "timpatch: %s: %s\n", io_shown_name(name).c_str(), what.c_str());
}

// OFFSET as timscan prints it (0x and hex) or decimal; false when it is neither whole.
bool parse_offset(const std::string& s, uint64_t* out)
{
    // "0x" alone has size 2, so it counts as decimal and then fails on the 'x'.
    bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    std::string digits = hex ? s.substr(2) : s;
    // The digit limits keep the sum below from overflowing: 16 hex digits fill exactly 64 bits,
    // and 19 decimal digits reach at most 9999999999999999999, below 2^64. Leading zeros count
    // towards the limit too.
    if (digits.empty() || digits.size() > (hex ? 16u : 19u))
        return false;
    uint64_t v = 0;
    for (char c : digits) {
        // A digit gives its value, a hex letter 10 to 15 in either case, and anything else -1,
        // which ends the parse. For "0x1f" v goes 0, 1, 31. The casts to unsigned char are needed
        // because the ctype functions are undefined for negative values.
        int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                : hex && std::isxdigit(static_cast<unsigned char>(c))
                    ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                    : -1;
        if (d < 0)
            return false;
        v = v * (hex ? 16 : 10) + static_cast<uint64_t>(d);
    }
    *out = v;
    return true;
}

// Reads a patch source into memory, refusing folders, pipes and devices. On false, why holds the
// reason and bytes may hold part of the file, so callers must not use them.
bool read_whole(const std::string& path, uint64_t max, std::vector<uint8_t>* bytes,
                std::string* why)
{
    io_input in;
    switch (io_open(path, IO_REGULAR_ONLY, &in)) {
    case IO_OK: break;
    case IO_FOLDER: *why = "is a folder"; return false;
    case IO_NOT_REGULAR: *why = "not a regular file"; return false;
    default: *why = std::string("cannot open: ") + std::strerror(in.error); return false;
    }
    uint64_t total = 0;
    bool ok = io_read_bounded(in.f, max, bytes, &total);
    io_close(&in);
    // A failed read is reported ahead of the size, since total then says little about the file.
    if (!ok)
        *why = "read failed";
    else if (total > max)
        *why = "too large (" + std::to_string(total) + " bytes) for a TIM or its picture";
    return ok && total <= max;
}

// The kind is told by the leading bytes, not by the extension, so a PNG named .tim is still
// imported as a picture. The size is tested first so that a short file is not read past its end.
bool is_png(const std::vector<uint8_t>& b)
{
    return b.size() >= OUT_KIND_PNG.size() &&
           std::memcmp(b.data(), OUT_KIND_PNG.data(), OUT_KIND_PNG.size()) == 0;
}

// The new TIM a PNG gives, laid over the TIM it replaces: the header words stay the image's
// (a PNG cannot say junk flag bits or odd lengths), positions from the PNG's chunk (a moved
// block is then refused unless --allow-header), the CLUT
// entries and pixels from the picture, and the spare bytes that end a 24-bit row as they were.
bool tim_of_png(const std::vector<uint8_t>& png_bytes, const std::vector<uint8_t>& old,
                std::vector<uint8_t>* out, std::string* why)
{
    imported_png png;
    if (!pngfile_import(png_bytes.data(), png_bytes.size(), &png, why))
        return false;
    import_options opt;
    // opt keeps a pointer to old, not a copy, so old must stay unchanged until the import returns.
    opt.layout_tim = &old;
    import_result r;
    if (!tim_from_png(png, opt, &r)) {
        *why = r.error;
        return false;
    }
    std::vector<uint8_t> made = tim_encode(r.tim);
    // Both TIMs are described from their bytes, so the offsets in a belong to old and those in b
    // to made. The two can differ, which is why graft takes a source and a target block.
    tim_record a = tim_describe(old.data(), old.size()), b = tim_describe(made.data(), made.size());
    // The test that both have a CLUT or both lack one comes before the CLUT sizes are compared. It
    // also allows b.clut to be dereferenced later wherever a.clut is set.
    bool same = a.mode == b.mode && bool(a.clut) == bool(b.clut) && a.pixels.w == b.pixels.w &&
                a.pixels.h == b.pixels.h &&
                (!a.clut || (a.clut->w == b.clut->w && a.clut->h == b.clut->h));
    if (!same) {
        std::string d = tim_layout_diff(old.data(), old.size(), made.data(), made.size(), true);
        *why = d.empty() ? "the picture does not fit the TIM it replaces" : d;
        return false;
    }
    *out = old;
    // Stores the low byte first, as TIM fields are little-endian: 0x0140 becomes 40 01.
    auto put16 = [&](uint64_t at, uint32_t v) {
        (*out)[at] = static_cast<uint8_t>(v);
        (*out)[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    auto graft = [&](const tim_block& to, const tim_block& from, bool spare24) {
        // Positions only from a chunk: a PNG without one says none (the import's defaults).
        if (r.from_text) {
            // In a block header x and y follow the 4-byte length, at bytes 4 and 6. The width and
            // height after them need no write, as they were found equal above.
            put16(to.offset + 4, from.x);
            put16(to.offset + 6, from.y);
        }
        // w counts 16-bit units, hence two bytes each. The sum is made in 64 bits so that it
        // cannot wrap before the bounds test.
        uint64_t n = 2 * uint64_t{to.w} * to.h;
        uint64_t at = to.offset + TIM_BLOCK_HEADER_BYTES,
                 src = from.offset + TIM_BLOCK_HEADER_BYTES;
        if (at + n > out->size() || src + n > made.size())
            return;
        // A 24-bit pixel takes 3 bytes but a row is a whole number of 16-bit units. With w = 5 a
        // row has 10 bytes, of which 10 / 3 * 3 = 9 are copied, and the tenth keeps its old value.
        // The stride stays at the full 10 bytes.
        uint64_t row = 2 * uint64_t{to.w}, used = spare24 ? row / 3 * 3 : row;
        for (uint64_t y = 0; y < to.h; y++)
            std::memcpy(out->data() + at + y * row, made.data() + src + y * row, used);
    };
    if (a.clut)
        graft(*a.clut, *b.clut, false);
    graft(a.pixels, b.pixels, a.mode == 3);
    return true;
}

// One patch asked for: where, from which file (or files, in DIR mode), and the new TIM.
struct job {
    uint64_t offset = 0;
    // Starts as the first candidate. Planning then sets it to the candidate picked or to the one
    // that could not be used, so reports name the file concerned.
    std::string file;              // the file the new TIM comes from
    std::vector<std::string> from; // the candidates (a .tim and a .png of one offset)
    // When this is set the job makes no patch request, and it is reported as refused with this
    // text.
    std::string error;             // could not be made: why
    bool unchanged = false;        // DIR mode: every candidate equals the image
};

// STEM_OFFSET.tim / .png as timscan -x writes them: OFFSET 8 hex digits (more for an image
// past 4 GiB).
bool dir_name(const std::string& name, const std::string& stem, uint64_t* off, bool* png)
{
    // The least length is the stem, '_', 8 digits and a 4-character extension: for stem GAME,
    // GAME_0001F800.tim has 4 + 1 + 8 + 4 = 17. This test also keeps the index and the substr
    // calls below within the name.
    if (name.size() < stem.size() + 1 + 8 + 4 || name.compare(0, stem.size(), stem) != 0 ||
        name[stem.size()] != '_')
        return false;
    // The extension matches in any case, while the stem must match the image's exactly.
    std::string ext = name.substr(name.size() - 4);
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext != ".tim" && ext != ".png")
        return false;
    // The 5 is the '_' and the extension: 17 - 4 - 5 leaves the 8 digits of the example.
    std::string hex = name.substr(stem.size() + 1, name.size() - stem.size() - 5);
    if (hex.size() < 8)
        return false;
    *png = ext == ".png";
    // parse_offset also does the checking here: a character that is not a hex digit, or more than
    // 16 digits, makes the name no match.
    return parse_offset("0x" + hex, off);
}

// The image, mapped read-only.
struct mapped {
    const uint8_t* data = nullptr;
    size_t size = 0;
    ~mapped()
    {
        // Unmaps on every way out of the owner's scope, including the early returns of main and of
        // the write callback.
        release();
    }
    void release()
    {
        if (data && size)
            munmap(const_cast<uint8_t*>(data), size);
        // Clearing the fields makes a second call do nothing. The image's mapping needs this:
        // plan_all releases it early and the destructor runs at the end of main.
        data = nullptr, size = 0;
    }
};

bool map_file(int fd, uint64_t size, mapped* m)
{
    // mmap refuses a length of 0, so an empty file succeeds with data left null and size 0.
    if (size == 0)
        return true;
    // Matters where size_t is 32 bits: the cast below would otherwise cut the length and map only
    // part of the file.
    if (size > SIZE_MAX)
        return false;
    // MAP_POPULATE reads the pages in up front rather than fault by fault. The mapping stays valid
    // when the descriptor is closed, until release unmaps it.
    void* p = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
    if (p == MAP_FAILED)
        return false;
    // Only a hint to the kernel, so its result is not looked at.
    madvise(p, static_cast<size_t>(size), MADV_SEQUENTIAL);
    m->data = static_cast<const uint8_t*>(p);
    m->size = static_cast<size_t>(size);
    return true;
}

// The image into out: the kernel copies file to file where it can, else large pieces.
bool copy_all(int in, int out, uint64_t size, std::string* why)
{
    uint64_t done = 0;
    // With explicit offsets the call leaves both descriptors' file positions alone and moves ri
    // and wo itself. The by-hand loop below goes by done instead, which has advanced by the same
    // amounts.
    loff_t ri = 0, wo = 0;
    while (done < size) {
        ssize_t n = copy_file_range(
            in, &ri, out, &wo, static_cast<size_t>(std::min<uint64_t>(size - done, 1u << 30)), 0);
        // A call may copy less than was asked, so the loop goes on from what was really done.
        if (n > 0) {
            done += static_cast<uint64_t>(n);
            continue;
        }
        // A return of 0 means the image ended before size bytes. The errno values listed say that
        // the kernel cannot do this kind of copy here, or was interrupted; any other one is a real
        // failure and ends the copy.
        if (n == 0 || (errno != EXDEV && errno != ENOSYS && errno != EINVAL &&
                       errno != EOPNOTSUPP && errno != EINTR)) {
            *why = n == 0 ? "the image shrank while it was copied" : std::strerror(errno);
            return false;
        }
        if (errno == EINTR)
            continue;
        break; // not between these files: copy by hand from where it stopped
    }
    // The buffer is allocated only when bytes are left, so a copy the kernel finished costs no
    // memory here.
    std::vector<uint8_t> buf(done < size ? COPY_BUFFER_BYTES : 0);
    while (done < size) {
        ssize_t n = pread(in, buf.data(), std::min<uint64_t>(buf.size(), size - done),
                          static_cast<off_t>(done));
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            *why = n == 0 ? "the image shrank while it was copied" : std::strerror(errno);
            return false;
        }
        // pwrite may take part of the piece, so the rest is offered again from w until all n bytes
        // are out. done moves on only after the whole piece is written.
        for (ssize_t w = 0; w < n;) {
            ssize_t k = pwrite(out, buf.data() + w, static_cast<size_t>(n - w),
                               static_cast<off_t>(done) + w);
            if (k < 0 && errno == EINTR)
                continue;
            // A write of 0 bytes sets no errno, so it is reported as a full disk. Retrying it
            // could loop forever.
            if (k <= 0) {
                *why = std::strerror(k < 0 ? errno : ENOSPC);
                return false;
            }
            w += k;
        }
        done += static_cast<uint64_t>(n);
    }
    return true;
}

// Writes one planned piece at its absolute offset in the output, going on after short or
// interrupted writes. A failure can leave part of it written, so the caller has to discard the
// file.
bool write_at(int fd, const patch_write& w, std::string* why)
{
    for (size_t d = 0; d < w.bytes.size();) {
        ssize_t k =
            pwrite(fd, w.bytes.data() + d, w.bytes.size() - d, static_cast<off_t>(w.file_off + d));
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0) {
            *why = std::strerror(k < 0 ? errno : ENOSPC);
            return false;
        }
        d += static_cast<size_t>(k);
    }
    return true;
}

const char* status_name(patch_status s)
{
    // These words are also the "status" values of the JSON records, so programs reading that
    // output depend on them.
    switch (s) {
    case patch_status::patched: return "patched";
    case patch_status::unchanged: return "unchanged";
    case patch_status::refused: return "refused";
    }
    return "";
}

// Pulls every "--at OFFSET NEW" out of argv (CLI11 cannot take an option of exactly two values
// given many times without swallowing the next argument); false when one lacks its values.
bool take_at(int& argc, char** argv, std::vector<std::string>* at)
{
    // The arguments kept are moved down in place, with w trailing i. "timpatch img --at 0x800
    // a.tim -o out" goes from argc 7 to 4 and leaves "timpatch img -o out" for the parser.
    int w = 1;
    bool ok = true, rest = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // After "--" everything is left alone, even an argument spelled --at. The "--" itself is
        // kept, because the parser needs it too.
        if (!rest && a == "--")
            rest = true;
        if (!rest && a == "--at") {
            // Both values must exist: with argc 5 and --at at index 3, i + 2 is 5 and only OFFSET
            // is there.
            if (i + 2 >= argc) {
                ok = false;
                break;
            }
            at->push_back(argv[i + 1]);
            at->push_back(argv[i + 2]);
            i += 2;
            continue;
        }
        argv[w++] = argv[i];
    }
    argc = w;
    return ok;
}

} // namespace

// Usage is checked first, then the jobs are gathered and the output path judged, before any
// planning or writing. Planning runs either alone or beside the copy inside safe_write_file; the
// planned writes follow once both have ended. The summary comes last, from the counts planning
// left.
int main(int argc, char** argv)
{
    settings s;
    if (!take_at(argc, argv, &s.at)) {
        std::fprintf(stderr, "timpatch: --at needs OFFSET and NEW (see --help)\n");
        return TOOL_USAGE;
    }
    std::vector<std::string> at_shown; // only for the usage text
    const tool_command cmd{
        "timpatch",
        "Puts edited TIMs (or their PNGs) back into game files and CD images.",
        {
          {.names = "--at",
             .value = &at_shown,
             .help = "the TIM at OFFSET (as timscan gives it) becomes NEW (.tim or .png); "
                     "repeatable",
             .type_name = "OFFSET NEW"},
          {.names = "-o,--output",
             .value = &s.out,
             .help = "write the patched image to OUT (IMAGE stays as it is)",
             .type_name = "OUT"},
          {.names = "--in-place",
             .value = &s.in_place,
             .help = "replace IMAGE by its patched copy once that is whole on disk"},
          {.names = "--allow-header",
             .value = &s.allow_header,
             .help = "accept other VRAM positions and flag bits of the same length"},
          {.names = "--fix-edc",
             .value = &s.fix_edc,
             .help = "patch sectors whose EDC was wrong before (they get a new one)"},
          {.names = "-n,--dry-run",
             .value = &s.dry_run,
             .help = "write nothing, say what would change"},
          {.names = "--json",
             .value = &s.json,
             .help = "one JSON object per patch and a summary"},
          {.names = "-q,--quiet", .value = &s.quiet, .help = "print only failures"},
          {.names = "ARGS",
             .value = &s.args,
             .help = "IMAGE, then DIR for every STEM_OFFSET.tim / .png in it (as timscan "
                     "extracts them)",
             .type_name = "IMAGE [DIR]"},
          }
    };
    // A result of 0 or more is an exit status to end with; a negative one means go on.
    if (int rc = tool_parse(cmd, argc, argv); rc >= 0)
        return rc;
    if (s.args.empty()) {
        std::fprintf(stderr, "timpatch: missing IMAGE (see --help)\n");
        return TOOL_USAGE;
    }
    if (s.args.size() > 2) {
        std::fprintf(stderr, "timpatch: one IMAGE and at most one DIR (see --help)\n");
        return TOOL_USAGE;
    }
    if (s.args.size() == 1 && s.at.empty()) {
        std::fprintf(stderr, "timpatch: missing DIR or --at OFFSET NEW (see --help)\n");
        return TOOL_USAGE;
    }
    // The two sides are equal in exactly the bad cases: no OUT and no --in-place (true == true),
    // or both given (false == false). A dry run needs neither.
    if (!s.dry_run && s.out.empty() == !s.in_place) {
        std::fprintf(stderr, "timpatch: %s (see --help)\n",
                     s.in_place ? "-o OUT and --in-place exclude each other"
                                : "missing -o OUT (or --in-place)");
        return TOOL_USAGE;
    }
    // Past a file size limit a write should fail and its temporary file be removed.
    std::signal(SIGXFSZ, SIG_IGN);
    const std::string& image = s.args[0];
    if (s.in_place)
        s.out = image;

    int status = TOOL_OK;
    tool_outputs guard("");
    // The guard learns of the image here and of every patch source below, so that -o naming any of
    // them can be refused before something is overwritten.
    guard.input(image);

    // The jobs: every --at, then DIR's files by offset.
    std::vector<job> jobs;
    for (size_t i = 0; i + 1 < s.at.size(); i += 2) {
        job j;
        j.file = s.at[i + 1];
        j.from = {j.file};
        // A bad OFFSET counts as usage and ends the run with status 2, before the image is opened.
        if (!parse_offset(s.at[i], &j.offset)) {
            std::fprintf(stderr,
                         "timpatch: OFFSET '%s' is not a number (0x hex or decimal) "
                         "(see --help)\n",
                         io_shown_name(s.at[i]).c_str());
            return TOOL_USAGE;
        }
        jobs.push_back(j);
    }
    if (s.args.size() == 2) {
        const std::string& dir = s.args[1];
        std::error_code ec;
        if (!fs::is_directory(dir, ec)) {
            complain(dir, "is not a folder");
            return TOOL_FAILED;
        }
        std::string stem = fs::path(image).stem().string();
        // Keyed by offset, so GAME_0001F800.tim and GAME_0001F800.png fall into one entry and
        // become one job with two candidates. The map's order also gives the jobs by ascending
        // offset.
        std::map<uint64_t, std::vector<std::string>> found;
        // The error_code forms are used so that a folder that cannot be read ends the loop and is
        // reported below, instead of throwing.
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            uint64_t off;
            bool png;
            std::string name = it->path().filename().string();
            if (dir_name(name, stem, &off, &png) && it->is_regular_file(ec))
                found[off].push_back(it->path().string());
        }
        if (ec) {
            complain(dir, "cannot read the folder: " + ec.message());
            return TOOL_FAILED;
        }
        // Only a complaint: the status stays as it is, and jobs given by --at still run.
        if (found.empty())
            complain(dir, "holds no " + stem + "_OFFSET.tim or .png");
        for (auto& [off, names] : found) {
            job j;
            j.offset = off;
            // A folder lists its names in no fixed order. Sorting makes the choice between equal
            // candidates, and the wording of errors, the same on every run.
            std::sort(names.begin(), names.end());
            j.from = names;
            j.file = names.front();
            jobs.push_back(j);
        }
    }
    for (const job& j : jobs)
        for (const std::string& f : j.from)
            guard.input(f);

    io_input in;
    switch (io_open(image, IO_REGULAR_ONLY, &in)) {
    case IO_OK: break;
    case IO_CANNOT_OPEN:
        complain(image, std::string("cannot open: ") + std::strerror(in.error));
        return TOOL_FAILED;
    case IO_FOLDER: complain(image, "is a folder"); return TOOL_FAILED;
    case IO_NOT_REGULAR:
        complain(image, "not a regular file (an image is patched at its offsets)");
        return TOOL_FAILED;
    }
    // The copy and the mapping both use this descriptor, so in must stay open until both are done.
    int image_fd = fileno(in.f);
    struct stat image_st;
    // The mode is kept for --in-place, where the new file takes over the image's permissions.
    fstat(image_fd, &image_st);
    // Mapped by the planning, which runs beside the copy.
    mapped img;
    // Cleared when the image cannot be mapped. The write callback then drops the copy, and main
    // ends without a summary, as there is no plan to sum up.
    bool mapped_ok = true;

    // OUT is judged before anything is planned, so that the copy can start at once and go on
    // beside the planning.
    std::string out_refused;
    if (!s.dry_run) {
        struct stat ost;
        // ost is filled only when stat succeeds, so each test of it below comes after exists. A
        // path that does not exist passes these tests.
        bool exists = stat(s.out.c_str(), &ost) == 0;
        if (s.out == "-")
            out_refused = "cannot be standard output (the copy is read back before it counts)";
        else if (!s.in_place && guard.check(s.out) == OUT_INPUT)
            out_refused = "is an input; left as it is";
        else if (exists && S_ISDIR(ost.st_mode))
            out_refused = "is a folder; left as it is";
        else if (exists && !S_ISREG(ost.st_mode))
            out_refused = "is not a regular file; left as it is";
        else if (exists && !s.in_place && static_cast<uint64_t>(ost.st_size) != in.size)
            out_refused = "exists and is not an image of IMAGE's size; left as it is";
    }

    std::vector<patch_request> reqs;
    // Runs parallel to reqs: req_job[q] is the index of the job that made reqs[q] and
    // plan.results[q]. Jobs that failed have no entry.
    std::vector<size_t> req_job;
    patch_plan plan;
    uint64_t n_patched = 0, n_unchanged = 0, n_refused = 0, bytes_changed = 0;
    std::vector<uint64_t> sectors_written;
    // Runs on the main thread, possibly while the copier thread runs. The two share the image's
    // descriptor, which the copier reads at explicit offsets, and must not come to share variables
    // that either one writes.
    auto plan_all = [&]() {
        if (!map_file(image_fd, in.size, &img)) {
            complain(image, std::string("cannot map: ") + std::strerror(errno));
            mapped_ok = false;
            status = TOOL_FAILED;
            return;
        }
        // What each job's new TIM is, read against the TIM the image holds at its offset.
        std::vector<uint64_t> offsets;
        for (const job& j : jobs)
            offsets.push_back(j.offset);
        std::vector<std::vector<uint8_t>> olds = patch_read_tims(img.data, img.size, offsets);
        req_job.clear();
        for (size_t k = 0; k < jobs.size(); k++) {
            job& j = jobs[k];
            std::vector<std::vector<uint8_t>> made;
            std::vector<std::string> made_from;
            for (const std::string& f : j.from) {
                std::vector<uint8_t> bytes;
                std::string why;
                // The limit is the PNG one because the kind is not known until the bytes are read.
                // The smaller TIM limit is applied below once the file is known not to be a PNG.
                if (!read_whole(f, MAX_PNG_BYTES, &bytes, &why)) {
                    j.error = why;
                    j.file = f;
                    break;
                }
                if (is_png(bytes)) {
                    std::vector<uint8_t> t;
                    if (olds[k].empty()) {
                        // The layout must come from the TIM there: let the placing say why not.
                        made.push_back({});
                    } else if (!tim_of_png(bytes, olds[k], &t, &why)) {
                        j.error = why;
                        j.file = f;
                        break;
                    } else {
                        made.push_back(std::move(t));
                    }
                } else if (bytes.size() > SCAN_MAX_TIM_BYTES) {
                    j.error = "too large for a TIM (" + std::to_string(bytes.size()) + " bytes)";
                    j.file = f;
                    break;
                } else {
                    made.push_back(std::move(bytes));
                }
                made_from.push_back(f);
            }
            // One unusable candidate drops the whole job, even when the other could be read, since
            // it can't be told then which of them was edited.
            if (!j.error.empty())
                continue;
            // Of a .tim and a .png of one offset, the one edited is patched.
            std::vector<size_t> changed;
            for (size_t c = 0; c < made.size(); c++)
                if (made[c] != olds[k] || made[c].empty())
                    changed.push_back(c);
            // With none changed, pick stays 0 and the request is still made, so the job gets a
            // result of its own. If the .png equals the image and the .tim differs, changed is {1}
            // and the .tim is taken; if both were edited to the same bytes, the first is.
            size_t pick = 0;
            if (!changed.empty()) {
                pick = changed[0];
                for (size_t c : changed)
                    if (made[c] != made[pick]) {
                        j.error = "both " + io_shown_name(made_from[pick]) + " and " +
                                  io_shown_name(made_from[c]) + " were changed, differently";
                        break;
                    }
            }
            if (!j.error.empty())
                continue;
            j.file = made_from[pick];
            // reqs owns the new bytes from here on. They must outlive planning, because
            // patch_verify compares the output against them after the writes.
            reqs.push_back({j.offset, std::move(made[pick])});
            req_job.push_back(k);
        }

        patch_options popt;
        popt.allow_header = s.allow_header;
        popt.fix_edc = s.fix_edc;
        // All requests are planned in one call, whose results come back in the order of reqs.
        plan = patch_prepare(img.data, img.size, reqs, popt);

        // Counts and prints one job's outcome. r is null for a job that made no request, which
        // counts as refused with error as its reason; otherwise the status and reason come from
        // the plan.
        auto report = [&](const job& j, const patch_result* r, const std::string& error) {
            patch_status st = r ? r->status : patch_status::refused;
            std::string why = r ? r->why : error;
            (st == patch_status::patched     ? n_patched
             : st == patch_status::unchanged ? n_unchanged
                                             : n_refused)++;
            if (r && st == patch_status::patched) {
                bytes_changed += r->bytes_changed;
                sectors_written.insert(sectors_written.end(), r->sectors.begin(), r->sectors.end());
            }
            // One refusal is enough for exit status 1, though the other patches still go ahead.
            if (st == patch_status::refused)
                status = TOOL_FAILED;
            if (s.json) {
                // With --json a refusal is a record on stdout, so --quiet still lets it through.
                if (s.quiet && st != patch_status::refused)
                    return;
                nlohmann::json o = {
                    {"record",        "patch"                                 },
                    {"offset",        j.offset                                },
                    {"file",          j.file                                  },
                    {"sectors",       r ? r->sectors : std::vector<uint64_t>{}},
                    {"bytes_changed", r ? r->bytes_changed : 0                },
                    {"status",        status_name(st)                         }
                };
                if (r && r->edc_mended)
                    o["edc_mended"] = r->edc_mended;
                if (st == patch_status::refused)
                    o["error"] = why;
                // File names need not be valid UTF-8, on which dump would throw by default. The
                // replace handler puts a substitute character there instead.
                std::printf(
                    "%s\n",
                    o.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
                return;
            }
            char at[32];
            // Pads to 8 digits and grows beyond that: 0x1F800 prints as 0x0001f800. Even 16 digits
            // with the prefix and the final zero take 19 of the 32 bytes.
            std::snprintf(at, sizeof at, "0x%08llx", static_cast<unsigned long long>(j.offset));
            if (st == patch_status::refused) {
                complain(j.file, std::string(at) + ": " + why + "; not patched");
                return;
            }
            if (s.quiet)
                return;
            std::string line = io_shown_name(image) + ": " + at + ": ";
            if (st == patch_status::unchanged) {
                line += "unchanged (" + io_shown_name(j.file) + ")";
            } else {
                line += std::string(s.dry_run ? "would patch " : "patched ") +
                        std::to_string(r->bytes_changed) + " bytes from " + io_shown_name(j.file);
                if (!r->sectors.empty()) {
                    line += " in sector" + std::string(r->sectors.size() == 1 ? " " : "s ");
                    for (size_t k = 0; k < r->sectors.size(); k++)
                        line += (k ? "," : "") + std::to_string(r->sectors[k]);
                }
                if (r->edc_mended)
                    line +=
                        " (" + std::to_string(r->edc_mended) + " with a wrong EDC before, mended)";
            }
            std::printf("%s\n", line.c_str());
        };
        {
            // req_job ascends, so one walk pairs jobs with results. If job 1 of three failed,
            // req_job is {0, 2}: results[0] goes to job 0, job 1 reports its own error, and
            // results[1] goes to job 2.
            size_t q = 0;
            for (size_t k = 0; k < jobs.size(); k++) {
                if (q < req_job.size() && req_job[q] == k)
                    report(jobs[k], &plan.results[q++], "");
                else
                    report(jobs[k], nullptr, jobs[k].error);
            }
        }
        // Everything the writes and the read-back need is copied out: unmapping the image here,
        // while the copy still runs, keeps its cost out of the run's time.
        img.release();
        // Patches can share a sector, so duplicates go before counting: {20, 21} and {21, 22} make
        // 4 entries but 3 sectors. unique removes only neighbours, hence the sort first.
        std::sort(sectors_written.begin(), sectors_written.end());
        sectors_written.erase(std::unique(sectors_written.begin(), sectors_written.end()),
                              sectors_written.end());
    };

    // The output: a copy of the image with the sectors written over, read back before it is
    // renamed into place. Nothing is kept when nothing was patched and something was refused
    // (or, in place, when nothing was patched).
    bool wrote = false;
    if (s.dry_run) {
        plan_all();
    } else if (!out_refused.empty()) {
        // Planning still runs, so each patch is reported although the output is refused.
        plan_all();
        complain(s.out,
                 out_refused + (s.in_place ? "; IMAGE left as it was" : "; nothing written"));
        status = TOOL_FAILED;
    } else {
        std::string why;
        bool discarded = false;
        bool ok = safe_write_file(s.out, [&](FILE* f) {
            // From here the file is written through its descriptor, so nothing may be left in the
            // stream's buffer to land later over those bytes.
            std::fflush(f);
            int fd = fileno(f);
            if (s.in_place)
                fchmod(fd, image_st.st_mode & 07777);
            std::string copy_why;
            bool copied = false;
            // The thread holds references to locals of this callback, so it must be joined before
            // any return. plan_all comes between and has no early way out of the callback.
            std::thread copier([&] { copied = copy_all(image_fd, fd, in.size, &copy_why); });
            plan_all();
            // The join comes before copied is read and before any patch is written: a copy still
            // running could put old bytes back over patched ones.
            copier.join();
            if (!copied) {
                why = copy_why;
                return false;
            }
            // With -o and every job unchanged, the plain copy is still kept. In place the same
            // case keeps nothing, since the image already has those bytes.
            if (!mapped_ok || (n_patched == 0 && (s.in_place || n_refused > 0))) {
                // Marks a copy dropped on purpose, whose reasons were already printed, so that no
                // write error is added below.
                discarded = true;
                return false;
            }
            for (const patch_write& w : plan.writes)
                if (!write_at(fd, w, &why))
                    return false;
            // Maps the temporary file itself and unmaps it when the callback returns, before the
            // rename.
            mapped back;
            if (!map_file(fd, in.size, &back)) {
                why = std::string("cannot read it back: ") + std::strerror(errno);
                return false;
            }
            std::string bad = patch_verify(back.data, back.size, reqs, plan);
            if (!bad.empty()) {
                why = "read back: " + bad;
                return false;
            }
            return true;
        });
        // An empty why means the callback named no reason, so the failure lies in
        // safe_write_file's own steps and errno tells of it. A discarded copy passes here too, but
        // its text is not shown.
        if (!ok && why.empty())
            why = std::string("cannot write: ") + std::strerror(errno);
        wrote = ok;
        if (!ok && !discarded) {
            complain(s.out, why + (s.in_place ? "; IMAGE left as it was" : "; nothing written"));
            status = TOOL_FAILED;
        }
    }
    io_close(&in);
    if (!mapped_ok)
        return TOOL_FAILED;

    std::string how = cd_format_name(plan.stats.format);
    if (s.json) {
        nlohmann::json o = {
            {"record",          "summary"                                              },
            {"file",            image                                                  },
            {"output",          wrote ? nlohmann::json(s.out) : nlohmann::json(nullptr)},
            {"format",          how                                                    },
            {"patched",         n_patched                                              },
            {"unchanged",       n_unchanged                                            },
            {"refused",         n_refused                                              },
            {"bytes_changed",   bytes_changed                                          },
            {"sectors_written", sectors_written.size()                                 },
            {"dry_run",         s.dry_run                                              }
        };
        std::printf("%s\n",
                    o.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    } else if (!s.quiet) {
        // Chosen by what happened rather than by the options: a path is shown only after a
        // completed write.
        std::string where = s.dry_run ? " (dry run: nothing written)"
                            : wrote   ? " -> " + io_shown_name(s.out)
                                      : " (nothing written)";
        // Plain files have no sectors, so no sector count is given for them.
        std::string fmt = plan.stats.format == CdFormat::plain
                              ? "plain bytes"
                              : how + "-byte sectors, " + std::to_string(sectors_written.size()) +
                                    " sector" + (sectors_written.size() == 1 ? "" : "s") +
                                    " written";
        std::printf("%s: %llu patched, %llu unchanged, %llu refused (%s)%s\n",
                    io_shown_name(image).c_str(), static_cast<unsigned long long>(n_patched),
                    static_cast<unsigned long long>(n_unchanged),
                    static_cast<unsigned long long>(n_refused), fmt.c_str(), where.c_str());
    }
    return status;
}
