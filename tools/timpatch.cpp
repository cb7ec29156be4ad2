// timpatch [OPTIONS] IMAGE (--at OFFSET NEW)... | DIR -o OUT: puts edited TIMs (or the PNGs of
// them) back where timscan found them, in game files and disc images, writing only the user
// bytes of data sectors and each touched sector's EDC and parity. A run is planned (the NEW
// files read, every patch placed and checked), written (a copy of IMAGE, patched and read
// back), then reported. Exit status: 0 every patch done (or unchanged), 1 any refused or the
// output not written, 2 usage.
#include "io/input.h"
#include "io/names.h"
#include "io/safefile.h"
#include "lib/outputs.h"
#include "lib/pngimport.h"
#include "lib/timimport.h"
#include "options.h"
#include "tim/cuesheet.h"
#include "tim/iso9660.h"
#include "tim/json.h"
#include "tim/patch.h"
#include "tim/record.h"
#include "tim/scanner.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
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
// A cue sheet is a few lines a track.
constexpr uint64_t CUE_MAX_BYTES = 1u << 20;
// What a PNG's colours the TIM's palette lacks need, said in the words of the tool that has it.
constexpr const char* UNMAPPED_REMEDY =
    "make a TIM of it with png2tim --quantize (the nearest) or --extend (into unused entries) "
    "and patch that";

struct settings {
    std::vector<std::string> args; // IMAGE [DIR]
    std::vector<std::string> at;   // FILE, OFFSET, NEW, FILE, OFFSET, NEW ... (FILE "" for none)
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

// A NEW file whole ("-" is standard input), or why not.
bool read_whole(const std::string& path, uint64_t max, std::vector<uint8_t>* bytes,
                std::string* why)
{
    uint64_t total = 0;
    if (!io_read_whole(path, tool_stdio(path) ? IO_STDIN : IO_REGULAR_ONLY, max, bytes, &total,
                       why))
        return false;
    if (total > max)
        *why = "too large (" + std::to_string(total) + " bytes) for a TIM or its picture";
    return total <= max;
}

bool is_png(const std::vector<uint8_t>& b)
{
    return png_signed(b.data(), b.size());
}

// The new TIM a PNG gives, laid over the TIM it replaces: the header words stay the image's
// (a PNG cannot say junk flag bits or odd lengths), positions from the PNG's chunk (a moved
// block is then refused unless --allow-header), the CLUT
// entries and pixels from the picture, and the spare bytes that end a 24-bit row as they were.
bool tim_of_png(const std::vector<uint8_t>& png_bytes, const std::vector<uint8_t>& old,
                std::vector<uint8_t>* out, std::string* why, std::string* recoloured)
{
    imported_png png;
    if (!pngfile_import(png_bytes.data(), png_bytes.size(), &png, why))
        return false;
    import_options opt;
    const tim_picture was = tim_picture_from_bytes(old.data(), old.size());
    opt.layout_tim = &was;
    opt.unmapped_remedy = UNMAPPED_REMEDY;
    import_result r;
    if (!tim_from_png(png, opt, &r)) {
        *why = r.error;
        return false;
    }
    *recoloured = r.recoloured;
    std::vector<uint8_t> made = tim_encode(r.tim);
    const tim_record &a = was.rec, b = tim_describe(made.data(), made.size());
    bool same = a.mode == b.mode && bool(a.clut) == bool(b.clut) && a.pixels.w == b.pixels.w &&
                a.pixels.h == b.pixels.h &&
                (!a.clut || (a.clut->w == b.clut->w && a.clut->h == b.clut->h));
    if (!same) {
        std::string d = tim_layout_diff(old.data(), old.size(), made.data(), made.size(), true);
        *why = d.empty() ? "the picture does not fit the TIM it replaces" : d;
        return false;
    }
    *out = old;
    auto put16 = [&](uint64_t at, uint32_t v) {
        (*out)[at] = static_cast<uint8_t>(v);
        (*out)[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    auto graft = [&](const tim_block& to, const tim_block& from, bool spare24) {
        // Positions only from a chunk: a PNG without one says none (the import's defaults).
        if (r.from_text) {
            put16(to.offset + 4, from.x);
            put16(to.offset + 6, from.y);
        }
        uint64_t n = 2 * uint64_t{to.w} * to.h;
        uint64_t at = to.offset + TIM_BLOCK_HEADER_BYTES,
                 src = from.offset + TIM_BLOCK_HEADER_BYTES;
        if (at + n > out->size() || src + n > made.size())
            return;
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
    std::string file;              // the file the new TIM comes from
    std::vector<std::string> from; // the candidates (a .tim and a .png of one offset)
    std::string error;             // could not be made: why
    bool unchanged = false;        // DIR mode: every candidate equals the image
    std::string recoloured;        // a PNG's CLUT entries an editor's recolouring changed
    std::string disc_path;         // a file of the disc's tree: offset is then placed from
    uint64_t disc_offset = 0;      // this offset in it,
    uint64_t disc_size = 0;        // whose size the placing finds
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

// FILE_OFFSET.tim / .png as timscan -x writes the finds in a disc's files, in DIR/PATH/: the
// disc path /PATH/FILE and the offset in it.
bool disc_name(const fs::path& rel, std::string* path, uint64_t* off)
{
    std::string name = rel.filename().string();
    size_t us = name.rfind('_');
    bool png;
    if (us == std::string::npos || us == 0 || !dir_name(name, name.substr(0, us), off, &png))
        return false;
    *path = "/" + (rel.parent_path() / name.substr(0, us)).generic_string();
    return true;
}

// The jobs that name a file of the disc's tree get their offset in the image from the tree and
// the sectors' addresses, or their error.
void place_disc_jobs(const uint8_t* data, size_t size, std::vector<job>& jobs)
{
    if (std::none_of(jobs.begin(), jobs.end(), [](const job& j) { return !j.disc_path.empty(); }))
        return;
    iso_volume disc = iso_read_tree([&]() { return std::make_unique<CdReader>(data, size); });
    std::map<std::string, const iso_file*> by_path;
    for (const iso_file& f : disc.files)
        by_path.emplace(f.path, &f);
    std::vector<iso_byte> q;
    std::vector<size_t> q_job;
    for (size_t k = 0; k < jobs.size(); k++) {
        job& j = jobs[k];
        if (j.disc_path.empty())
            continue;
        auto f = by_path.find(j.disc_path);
        iso_byte b;
        if (!disc.found) {
            j.error =
                "the image has no ISO 9660 volume to find " + io_shown_name(j.disc_path) + " in";
        } else if (f == by_path.end()) {
            j.error = "no file " + io_shown_name(j.disc_path) + " on the disc";
        } else if (!iso_file_byte(*f->second, j.disc_offset, &b)) {
            j.error = "past the end of " + io_shown_name(j.disc_path) + " (" +
                      std::to_string(f->second->size) + " bytes)";
        } else {
            j.disc_size = f->second->size;
            q.push_back(b);
            q_job.push_back(k);
        }
    }
    std::vector<std::optional<uint64_t>> at = iso_image_offsets(data, size, q);
    for (size_t i = 0; i < q.size(); i++) {
        job& j = jobs[q_job[i]];
        if (at[i])
            j.offset = *at[i];
        else
            j.error = "the sector of " + io_shown_name(j.disc_path) + " at offset " +
                      std::to_string(j.disc_offset) + " is not a readable data sector";
    }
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

// Pulls every "--at OFFSET NEW" out of argv (CLI11 cannot take an option of exactly two values
// given many times without swallowing the next argument), each with the "--file PATH" before
// it; false when one lacks its values.
bool take_at(int& argc, char** argv, std::vector<std::string>* at)
{
    int w = 1;
    bool ok = true, rest = false;
    std::string file; // a --file for the next --at
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (!rest && a == "--")
            rest = true;
        if (!rest && a == "--file") {
            if (i + 1 >= argc) {
                ok = false;
                break;
            }
            file = argv[++i];
            continue;
        }
        if (!rest && a == "--at") {
            if (i + 2 >= argc) {
                ok = false;
                break;
            }
            at->push_back(file);
            at->push_back(argv[i + 1]);
            at->push_back(argv[i + 2]);
            file.clear();
            i += 2;
            continue;
        }
        argv[w++] = argv[i];
    }
    argc = w;
    return ok && file.empty();
}

bool is_cue(const std::string& name)
{
    std::string ext = fs::path(name).extension().string();
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".cue";
}

// IMAGE named as a cue sheet stands for the file of its one data track, when that track begins
// the file: the offsets timscan gives for a sheet count in that file. Anything else is one line.
bool image_of_cue(const std::string& cue, std::string* image, std::string* why)
{
    std::vector<uint8_t> bytes;
    io_input in;
    if (io_open(cue, IO_REGULAR_ONLY, &in) != IO_OK) {
        *why = std::string("cannot open: ") + std::strerror(in.error ? in.error : EINVAL);
        return false;
    }
    uint64_t total = 0;
    bool ok = io_read_bounded(in.f, CUE_MAX_BYTES, &bytes, &total);
    io_close(&in);
    if (!ok || total > CUE_MAX_BYTES) {
        *why = ok ? "too large for a cue sheet" : "cannot read the cue sheet";
        return false;
    }
    CueResult r =
        cue_parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                  fs::path(cue).parent_path().string());
    if (!r.ok) {
        *why = "line " + std::to_string(r.line) + ": " + r.error;
        return false;
    }
    const CueFile* file = nullptr;
    const CueTrack* track = nullptr;
    size_t data = 0;
    for (const CueFile& f : r.sheet.files)
        for (const CueTrack& t : f.tracks)
            if (f.binary && cue_is_data(t.mode) && data++ == 0)
                file = &f, track = &t;
    if (data != 1) {
        *why = data == 0 ? "a cue sheet without a data track: nothing to patch"
                         : "a cue sheet of " + std::to_string(data) +
                               " data tracks: give the file of the one to patch as IMAGE";
        return false;
    }
    if (track->begin != 0) {
        *why = "its data track starts " + std::to_string(track->begin) + " bytes into " +
               io_shown_name(file->path) + ": give that file as IMAGE";
        return false;
    }
    *image = file->path;
    return true;
}

// The jobs: every --at, then DIR's files by offset. -1 when they are made, else the exit status
// (with its line said).
int make_jobs(const settings& s, const std::string& image, std::vector<job>* jobs)
{
    bool stdin_taken = false;
    for (size_t i = 0; i + 2 < s.at.size(); i += 3) {
        job j;
        j.file = s.at[i + 2];
        j.from = {j.file};
        if (!parse_offset(s.at[i + 1], &j.offset)) {
            std::fprintf(stderr,
                         "timpatch: OFFSET '%s' is not a number (0x hex or decimal) "
                         "(see --help)\n",
                         io_shown_name(s.at[i + 1]).c_str());
            return TOOL_USAGE;
        }
        if (!s.at[i].empty()) {
            j.disc_path = s.at[i];
            j.disc_offset = j.offset;
        }
        if (tool_stdio(j.file) && std::exchange(stdin_taken, true)) {
            std::fprintf(stderr, "timpatch: standard input (-) can be NEW once (see --help)\n");
            return TOOL_USAGE;
        }
        jobs->push_back(j);
    }
    if (s.args.size() < 2)
        return -1;
    const std::string& dir = s.args[1];
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        complain(dir, "is not a folder");
        return TOOL_FAILED;
    }
    std::string stem = fs::path(image).stem().string();
    // STEM_OFFSET at the top are the image's offsets; FILE_OFFSET in DIR/PATH/ the finds in the
    // disc's files (placed from the tree once the image is mapped).
    std::map<std::pair<std::string, uint64_t>, std::vector<std::string>> found;
    fs::recursive_directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        uint64_t off;
        bool png;
        if (!it->is_regular_file(ec))
            continue;
        std::string name = it->path().filename().string(), path;
        if (it.depth() == 0 && dir_name(name, stem, &off, &png))
            found[{"", off}].push_back(it->path().string());
        else if (disc_name(it->path().lexically_relative(dir), &path, &off))
            found[{path, off}].push_back(it->path().string());
    }
    if (ec) {
        complain(dir, "cannot read the folder: " + ec.message());
        return TOOL_FAILED;
    }
    if (found.empty())
        complain(dir, "holds no " + stem + "_OFFSET.tim or .png, nor PATH/FILE_OFFSET ones");
    for (auto& [where, names] : found) {
        job j;
        j.offset = where.second;
        j.disc_path = where.first;
        j.disc_offset = where.second;
        std::sort(names.begin(), names.end());
        j.from = names;
        j.file = names.front();
        jobs->push_back(j);
    }
    return -1;
}

// The plan of a run: what each job's new TIM is, read against the TIM the image holds at its
// offset, and every patch placed and checked. Nothing is printed: the report says it after the
// write.
struct run_plan {
    std::vector<patch_request> reqs;
    std::vector<size_t> req_job; // the job of each request
    patch_plan plan;
    std::string map_error; // the image could not be mapped: why
};

// The new TIM of one job, or its error in the job.
void make_request(job& j, const std::vector<uint8_t>& old, run_plan& rp, size_t k)
{
    std::vector<std::vector<uint8_t>> made;
    std::vector<std::string> made_from, recoloured;
    for (const std::string& f : j.from) {
        std::vector<uint8_t> bytes;
        std::string why;
        if (!read_whole(f, MAX_PNG_BYTES, &bytes, &why)) {
            j.error = why;
            j.file = f;
            return;
        }
        recoloured.emplace_back();
        if (is_png(bytes)) {
            std::vector<uint8_t> t;
            if (old.empty()) {
                // The layout must come from the TIM there: let the placing say why not.
                made.push_back({});
            } else if (!tim_of_png(bytes, old, &t, &why, &recoloured.back())) {
                j.error = why;
                j.file = f;
                return;
            } else {
                made.push_back(std::move(t));
            }
        } else if (bytes.size() > SCAN_MAX_TIM_BYTES) {
            j.error = "too large for a TIM (" + std::to_string(bytes.size()) + " bytes)";
            j.file = f;
            return;
        } else {
            made.push_back(std::move(bytes));
        }
        made_from.push_back(f);
    }
    // Of a .tim and a .png of one offset, the one edited is patched.
    std::vector<size_t> changed;
    for (size_t c = 0; c < made.size(); c++)
        if (made[c] != old || made[c].empty())
            changed.push_back(c);
    size_t pick = changed.empty() ? 0 : changed[0];
    for (size_t c : changed)
        if (made[c] != made[pick]) {
            j.error = "both " + io_shown_name(made_from[pick]) + " and " +
                      io_shown_name(made_from[c]) + " were changed, differently";
            return;
        }
    j.file = made_from[pick];
    j.recoloured = recoloured[pick];
    // Past a disc file's end only what changes is refused: an unchanged TIM that crosses its
    // file's end (as timscan extracts it) comes back as it was.
    if (!j.disc_path.empty() && j.disc_offset + made[pick].size() > j.disc_size &&
        made[pick] != old) {
        j.error = "would run past the end of " + io_shown_name(j.disc_path) + " (" +
                  std::to_string(j.disc_size) + " bytes)";
        return;
    }
    rp.reqs.push_back({j.offset, std::move(made[pick])});
    rp.req_job.push_back(k);
}

run_plan plan_patches(int image_fd, uint64_t size, std::vector<job>& jobs, const settings& s)
{
    run_plan rp;
    mapped img;
    if (!map_file(image_fd, size, &img)) {
        rp.map_error = std::string("cannot map: ") + std::strerror(errno);
        return rp;
    }
    place_disc_jobs(img.data, img.size, jobs);
    std::vector<uint64_t> offsets;
    for (const job& j : jobs)
        offsets.push_back(j.offset);
    std::vector<std::vector<uint8_t>> olds = patch_read_tims(img.data, img.size, offsets);
    for (size_t k = 0; k < jobs.size(); k++)
        if (jobs[k].error.empty())
            make_request(jobs[k], olds[k], rp, k);
    patch_options popt;
    popt.allow_header = s.allow_header;
    popt.fix_edc = s.fix_edc;
    rp.plan = patch_prepare(img.data, img.size, rp.reqs, popt);
    // The plan holds copies of all the writes and the read-back need: the image is unmapped on
    // return, while the copy still runs, which keeps its cost out of the run's time.
    return rp;
}

// The counts of a planned run, and the sectors its patches write.
struct tally {
    uint64_t patched = 0, unchanged = 0, refused = 0, bytes_changed = 0;
    std::vector<uint64_t> sectors;
};

// Each job's result: its request's, or null when its NEW could not be made a TIM.
std::vector<const patch_result*> results_of(const std::vector<job>& jobs, const run_plan& rp)
{
    std::vector<const patch_result*> out(jobs.size(), nullptr);
    for (size_t q = 0; q < rp.req_job.size(); q++)
        out[rp.req_job[q]] = &rp.plan.results[q];
    return out;
}

tally count(const std::vector<const patch_result*>& results)
{
    tally t;
    for (const patch_result* r : results) {
        patch_status st = r ? r->status : patch_status::refused;
        (st == patch_status::patched     ? t.patched
         : st == patch_status::unchanged ? t.unchanged
                                         : t.refused)++;
        if (r && st == patch_status::patched) {
            t.bytes_changed += r->bytes_changed;
            t.sectors.insert(t.sectors.end(), r->sectors.begin(), r->sectors.end());
        }
    }
    std::sort(t.sectors.begin(), t.sectors.end());
    t.sectors.erase(std::unique(t.sectors.begin(), t.sectors.end()), t.sectors.end());
    return t;
}

// How the write went.
struct outcome {
    bool written = false;
    bool discarded = false; // nothing to keep: not an error
    std::string why;        // not written: why
};

// OUT: a copy of the image with the sectors written over, read back before it is renamed into
// place. The planning runs beside the copy. Nothing is kept when nothing was patched and
// something was refused (or, in place, when nothing was patched).
outcome write_patched(const settings& s, int image_fd, const struct stat& image_st, uint64_t size,
                      std::vector<job>& jobs, run_plan* rp)
{
    outcome o;
    bool ok = safe_write_file(s.out, [&](FILE* f) {
        std::fflush(f);
        int fd = fileno(f);
        if (s.in_place)
            fchmod(fd, image_st.st_mode & 07777);
        std::string copy_why;
        bool copied = false;
        std::thread copier([&] { copied = copy_all(image_fd, fd, size, &copy_why); });
        *rp = plan_patches(image_fd, size, jobs, s);
        copier.join();
        if (!copied) {
            o.why = copy_why;
            return false;
        }
        tally t = count(results_of(jobs, *rp));
        if (!rp->map_error.empty() || (t.patched == 0 && (s.in_place || t.refused > 0))) {
            o.discarded = true;
            return false;
        }
        for (const patch_write& w : rp->plan.writes)
            if (!write_at(fd, w, &o.why))
                return false;
        mapped back;
        if (!map_file(fd, size, &back)) {
            o.why = std::string("cannot read it back: ") + std::strerror(errno);
            return false;
        }
        std::string bad = patch_verify(back.data, back.size, rp->reqs, rp->plan);
        if (!bad.empty()) {
            o.why = "read back: " + bad;
            return false;
        }
        return true;
    });
    if (!ok && !o.discarded && o.why.empty())
        o.why = std::string("cannot write: ") + std::strerror(errno);
    o.written = ok;
    return o;
}

// One line (or record) per job. A patch not written says "would patch", as a dry run does.
void report_jobs(const settings& s, const std::string& image, const std::vector<job>& jobs,
                 const std::vector<const patch_result*>& results, bool written)
{
    for (size_t k = 0; k < jobs.size(); k++) {
        const job& j = jobs[k];
        const patch_result* r = results[k];
        patch_status st = r ? r->status : patch_status::refused;
        std::string why = r ? r->why : j.error;
        char at[32];
        std::snprintf(at, sizeof at, "0x%08llx", static_cast<unsigned long long>(j.offset));
        if (st == patch_status::refused)
            complain(j.file, std::string(at) + ": " + why + "; not patched");
        if (s.json && (!s.quiet || st == patch_status::refused))
            std::printf("%s\n",
                        patch_json_patch(j.offset, j.file, r, j.error, j.recoloured).c_str());
        if (s.json || s.quiet || st == patch_status::refused)
            continue;
        std::string line = io_shown_name(image) + ": " + at + ": ";
        if (st == patch_status::unchanged) {
            line += "unchanged (" + io_shown_name(j.file) + ")";
        } else {
            line += std::string(written ? "patched " : "would patch ") +
                    std::to_string(r->bytes_changed) + " bytes from " + io_shown_name(j.file);
            if (!j.recoloured.empty())
                line += " (recoloured: " + j.recoloured + ")";
            if (!r->sectors.empty()) {
                line += " in sector" + std::string(r->sectors.size() == 1 ? " " : "s ");
                // Appended apart: g++ 12 takes the joined form for an overlapping copy.
                for (size_t i = 0; i < r->sectors.size(); i++) {
                    line += i ? "," : "";
                    line += std::to_string(r->sectors[i]);
                }
            }
            if (r->edc_mended)
                line += " (" + std::to_string(r->edc_mended) + " with a wrong EDC before, " +
                        (written ? "mended)" : "to mend)");
        }
        std::printf("%s\n", line.c_str());
    }
}

void report_summary(const settings& s, const std::string& image, const tally& t, const run_plan& rp,
                    bool written)
{
    std::string how = cd_format_name(rp.plan.stats.format);
    if (s.json) {
        patch_json_totals j;
        if (written)
            j.output = s.out;
        j.format = how;
        j.patched = t.patched, j.unchanged = t.unchanged, j.refused = t.refused;
        j.bytes_changed = t.bytes_changed;
        j.sectors_written = t.sectors.size();
        j.dry_run = s.dry_run;
        std::printf("%s\n", patch_json_summary(image, j).c_str());
        return;
    }
    if (s.quiet)
        return;
    // A run that writes nothing says what it would have done; a dry run keeps its counts.
    bool would = !written && !s.dry_run && t.patched > 0;
    std::string where = s.dry_run ? " (dry run: nothing written)"
                        : written ? " -> " + io_shown_name(s.out)
                                  : " (nothing written)";
    uint64_t n = t.sectors.size();
    std::string fmt = rp.plan.stats.format == CdFormat::plain
                          ? "plain bytes"
                          : how + "-byte sectors, " + std::to_string(n) + " sector" +
                                (n == 1 ? "" : "s") + (would ? " to write" : " written");
    std::printf("%s: %llu %s, %llu unchanged, %llu refused (%s)%s\n", io_shown_name(image).c_str(),
                static_cast<unsigned long long>(t.patched), would ? "to patch" : "patched",
                static_cast<unsigned long long>(t.unchanged),
                static_cast<unsigned long long>(t.refused), fmt.c_str(), where.c_str());
}

// Why OUT may not be written, or "": judged before anything is planned, so that the copy can
// start at once and go on beside the planning.
std::string out_refusal(const settings& s, const tool_outputs& guard, uint64_t image_size)
{
    if (s.dry_run)
        return "";
    struct stat ost;
    bool exists = stat(s.out.c_str(), &ost) == 0;
    if (tool_stdio(s.out))
        return "cannot be standard output (the copy is read back before it counts)";
    if (!s.in_place && guard.check(s.out) == OUT_INPUT)
        return "is an input; left as it is";
    if (exists && S_ISDIR(ost.st_mode))
        return "is a folder; left as it is";
    if (exists && !S_ISREG(ost.st_mode))
        return "is not a regular file; left as it is";
    if (exists && !s.in_place && static_cast<uint64_t>(ost.st_size) != image_size)
        return "exists and is not an image of IMAGE's size; left as it is";
    return "";
}

} // namespace

int main(int argc, char** argv)
{
    settings s;
    if (!take_at(argc, argv, &s.at)) {
        std::fprintf(stderr, "timpatch: --at needs OFFSET and NEW, --file a PATH and an --at "
                             "after it (see --help)\n");
        return TOOL_USAGE;
    }
    std::vector<std::string> at_shown; // only for the usage text
    std::string file_shown;
    const tool_command cmd{
        "timpatch",
        "Puts edited TIMs (or their PNGs) back into game files and CD images.",
        {
          {.names = "--at",
             .value = &at_shown,
             .help = "the TIM at OFFSET (as timscan gives it) becomes NEW (.tim or .png, - for "
                     "standard input); repeatable",
             .type_name = "OFFSET NEW"},
          {.names = "--file",
             .value = &file_shown,
             .help = "the next --at's OFFSET counts in this file of the disc's ISO 9660 tree "
                     "(/DATA/TEX.BIN)",
             .type_name = "PATH"},
          {.names = "-o,--output",
             .value = &s.out,
             .help = "write the patched image to OUT (IMAGE stays as it is)",
             .type_name = "OUT"},
          {.names = "--in-place",
             .value = &s.in_place,
             .help = "replace IMAGE (the file a link names) by its patched copy once that is "
                     "whole on disk"},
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
             .help = "IMAGE (or a cue sheet of one data track), then DIR for every "
                     "STEM_OFFSET.tim / .png in it and, of a disc's files, PATH/FILE_OFFSET ones "
                     "(as timscan extracts them)",
             .type_name = "IMAGE [DIR]"},
          }
    };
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
    if (!s.dry_run && s.out.empty() == !s.in_place) {
        std::fprintf(stderr, "timpatch: %s (see --help)\n",
                     s.in_place ? "-o OUT and --in-place exclude each other"
                                : "missing -o OUT (or --in-place)");
        return TOOL_USAGE;
    }
    // Past a file size limit a write should fail and its temporary file be removed.
    std::signal(SIGXFSZ, SIG_IGN);
    // A problem that stops the run or its output: its line, and with --json its record.
    auto fail = [&](const std::string& name, const std::string& why) {
        complain(name, why);
        if (s.json)
            std::printf("%s\n", tim_json_error_record(name, why).c_str());
    };

    std::string image = s.args[0];
    if (is_cue(image)) {
        std::string why;
        if (!image_of_cue(s.args[0], &image, &why)) {
            fail(s.args[0], why);
            return TOOL_FAILED;
        }
    }
    std::vector<job> jobs;
    if (int rc = make_jobs(s, image, &jobs); rc >= 0)
        return rc;

    io_input in;
    switch (io_open(image, IO_REGULAR_ONLY, &in)) {
    case IO_OK: break;
    case IO_CANNOT_OPEN: fail(image, std::string("cannot open: ") + std::strerror(in.error)); break;
    case IO_FOLDER: fail(image, "is a folder"); break;
    case IO_NOT_REGULAR: fail(image, "not a regular file (an image is patched at its offsets)");
    }
    if (!in.f)
        return TOOL_FAILED;
    if (s.in_place) {
        // A symbolic link stays: the file it names is the one replaced.
        char real[PATH_MAX];
        s.out = realpath(image.c_str(), real) ? std::string(real) : image;
    }
    int image_fd = fileno(in.f);
    struct stat image_st;
    fstat(image_fd, &image_st);
    tool_outputs guard("");
    guard.input(image);
    for (const job& j : jobs)
        for (const std::string& f : j.from)
            guard.input(f);

    int status = TOOL_OK;
    run_plan rp;
    outcome o;
    std::string refused = out_refusal(s, guard, in.size);
    if (s.dry_run || !refused.empty()) {
        rp = plan_patches(image_fd, in.size, jobs, s);
        o.why = refused;
    } else {
        o = write_patched(s, image_fd, image_st, in.size, jobs, &rp);
    }
    io_close(&in);
    if (!rp.map_error.empty()) {
        fail(image, rp.map_error);
        return TOOL_FAILED;
    }

    std::vector<const patch_result*> results = results_of(jobs, rp);
    tally t = count(results);
    report_jobs(s, image, jobs, results, o.written);
    if (t.refused)
        status = TOOL_FAILED;
    if (!s.dry_run && !o.written && !o.discarded) {
        fail(s.out, o.why + (s.in_place ? "; IMAGE left as it was" : "; nothing written"));
        status = TOOL_FAILED;
    }
    report_summary(s, image, t, rp, o.written);
    return status;
}
