// The scan of imagescan.h over file descriptors, the cue sheet read through tim/cuesheet.
#include "imagescan.h"

#include "io/input.h"
#include "io/names.h"
#include "tim/cuesheet.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <unistd.h>

namespace {

// Finds the TIMs in an input by drawing its bytes through a CdReader and handing each find, with
// its place filled in, to the caller's callback. A cue sheet is parsed and its data tracks are
// scanned one by one; other input is scanned once from its start. Both ways meet in scan_fd, which
// first reads the disc's tree with pread when the length is known, then reads on from the
// descriptor's position, so that position must already be at base. What stops a scan goes to
// errors, what is wrong with a tree to notes.
constexpr uint64_t READ_CAP = 128u << 10;
constexpr uint64_t CUE_MAX_BYTES = 1u << 20;

// The case of the extension does not matter, so DISC.CUE counts. A file named just ".cue" has no
// extension to std::filesystem and is scanned as an image.
bool is_cue(const std::string& name)
{
    std::string ext = std::filesystem::path(name).extension().string();
    // The parameter is unsigned char because tolower is undefined for negative values, which a
    // plain char above 0x7F can be.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".cue";
}

// len bytes (UINT64_MAX: a stream to its end) from fd's position as one image, which begins at
// base in the file; its offsets from base. The disc's tree is read beforehand where the bytes
// can be read again, else from the scan's own pieces.
bool scan_fd(int fd, uint64_t len, std::optional<CdFormat> format, image_place place, uint64_t base,
             uint64_t first_sector, bool lenient, const image_find_fn& found, std::string& why,
             image_errors& notes)
{
    // Counts down what may still be read. For a stream it starts at UINT64_MAX and in practice
    // never runs out, so the end is where read returns 0.
    uint64_t left = len;
    // Kept apart from errno, which later calls may change before the message is made from it.
    int read_errno = 0;
    CdReaderOptions opt;
    opt.format = format;
    opt.first_sector = first_sector;
    CdReader reader(
        [fd, &left, &read_errno](uint8_t* buf, size_t n) -> int64_t {
            // Stops at the track's end: with 1000 bytes left, a request for 65536 reads 1000, and
            // the next one returns 0 as the end of the data.
            n = static_cast<size_t>(std::min<uint64_t>({n, left, READ_CAP}));
            if (n == 0)
                return 0;
            ssize_t got;
            do
                got = read(fd, buf, n);
            while (got < 0 && errno == EINTR);
            if (got < 0) {
                read_errno = errno;
                return -1;
            }
            left -= static_cast<uint64_t>(got);
            return got;
        },
        opt);
    iso_scan_names names(len != UINT64_MAX ? image_disc_tree(fd, base, len, opt) : std::nullopt);
    bool ok = scan_image(
        reader, lenient,
        [&](const scan_find& f) {
            // A fresh copy for each find, so a sector set for one find is not carried over to a
            // find without one.
            image_place at = place;
            at.offset = base + f.offset;
            if (f.sector != CD_NO_SECTOR)
                at.sector = f.sector;
            at.disc = names.place(f.stream_off, f.len);
            at.volume = names.volume().found;
            found(at, f);
        },
        nullptr,
        [&](const uint8_t* data, const CdSpan& span) {
            names.piece(data, span, reader.stats().format == CdFormat::plain);
        });
    if (!ok)
        why = std::string("read failed: ") + std::strerror(read_errno);
    else if (!names.volume().problem.empty())
        notes.push_back({place.file, names.volume().problem});
    return ok;
}

// A sheet that cannot be read or parsed ends the scan, but an image or a track that fails only
// makes the result false, and the others are still scanned.
bool scan_cue(const std::string& name, bool lenient, const image_find_fn& found,
              image_errors& errors, image_errors& notes)
{
    io_input in;
    if (io_open(name, 0, &in) != IO_OK) {
        errors.push_back(
            {name, std::string("cannot open: ") + std::strerror(in.error ? in.error : EISDIR)});
        return false;
    }
    std::vector<uint8_t> bytes;
    uint64_t total = 0;
    bool read_ok = io_read_bounded(in.f, CUE_MAX_BYTES, &bytes, &total);
    io_close(&in);
    if (!read_ok || total > CUE_MAX_BYTES) {
        errors.push_back({name, read_ok ? std::string("too large for a cue sheet")
                                        : std::string("cannot read: ") + std::strerror(errno)});
        return false;
    }
    CueResult r = cue_parse(std::string(bytes.begin(), bytes.end()),
                            std::filesystem::path(name).parent_path().string());
    if (!r.ok) {
        errors.push_back({name, "line " + std::to_string(r.line) + ": " + r.error});
        return false;
    }
    bool ok = true;
    for (const CueFile& cf : r.sheet.files) {
        if (!cf.binary)
            continue;
        io_input img;
        if (io_open(cf.path, IO_REGULAR_ONLY, &img) != IO_OK) {
            errors.push_back({name, "line " + std::to_string(cf.line) + ": " + cf.path +
                                        ": cannot open" +
                                        (img.error ? std::string(": ") + std::strerror(img.error)
                                                   : std::string(": not a regular file"))});
            ok = false;
            continue;
        }
        int fd = fileno(img.f);
        uint64_t sector = 0, prev_begin = 0;
        uint32_t prev_bytes = 0;
        for (const CueTrack& t : cf.tracks) {
            // The bytes since the last track's begin are made of that track's sectors, so they are
            // divided by its sector size. With 2352-byte sectors from 0 and the next track at
            // 2352000, that track starts at sector 1000, whatever its own size is.
            sector = prev_bytes ? sector + (t.begin - prev_begin) / prev_bytes
                                : t.begin / t.sector_bytes;
            // Updated before the skip below, so an audio track still moves the sector count on for
            // the track after it.
            prev_begin = t.begin, prev_bytes = t.sector_bytes;
            // A begin past the end of the file would make end - t.begin wrap round to a huge
            // length.
            if (!cue_is_data(t.mode) || t.begin > img.size)
                continue;
            uint64_t end = t.end == CUE_TO_END ? img.size : std::min(t.end, img.size);
            std::string why;
            image_place place;
            place.file = cf.path, place.track = t.number;
            // scan_fd reads from the descriptor's position, which the track before has moved. When
            // the seek itself fails, why is still empty, and the message below tells the two cases
            // apart by that.
            if (lseek(fd, static_cast<off_t>(t.begin), SEEK_SET) < 0 ||
                !scan_fd(fd, end - t.begin, cue_format(t.mode), place, t.begin, sector, lenient,
                         found, why, notes)) {
                errors.push_back({cf.path, why.empty() ? std::string("cannot seek") : why});
                ok = false;
            }
        }
        io_close(&img);
    }
    return ok;
}

} // namespace

bool image_scan(const std::string& name, bool lenient, const image_find_fn& found,
                image_errors& errors, image_errors& notes)
{
    if (name != "-" && is_cue(name))
        return scan_cue(name, lenient, found, errors, notes);
    io_input in;
    if (io_status st = io_open(name, IO_STDIN, &in); st != IO_OK) {
        errors.push_back({name, io_open_failure(st, in)});
        return false;
    }
    if (in.regular)
        posix_fadvise(fileno(in.f), 0, 0, POSIX_FADV_SEQUENTIAL);
    std::string why;
    image_place place;
    place.file = name;
    // A regular file to the size it had when opened, as timscan reads it; anything else (a pipe,
    // a drive) as a stream.
    bool ok = scan_fd(fileno(in.f), in.regular ? in.size : UINT64_MAX, std::nullopt, place, 0, 0,
                      lenient, found, why, notes);
    io_close(&in);
    if (!ok)
        errors.push_back({name, why});
    return ok;
}

std::optional<iso_volume> image_disc_tree(int fd, uint64_t begin, uint64_t len,
                                          const CdReaderOptions& opt)
{
    return iso_read_tree([fd, begin, len, opt]() {
        // Each reader made here starts again at begin with its own count. The count is on the heap
        // because the reader outlives this call, and a reference to a local would dangle.
        auto at = std::make_shared<uint64_t>(0);
        return std::make_unique<CdReader>(
            [fd, begin, len, at](uint8_t* buf, size_t n) -> int64_t {
                n = static_cast<size_t>(std::min<uint64_t>({n, len - *at, READ_CAP}));
                if (n == 0)
                    return 0;
                ssize_t got;
                // pread leaves the descriptor's position alone, which scan_fd relies on for the
                // scan that follows.
                do
                    got = pread(fd, buf, n, static_cast<off_t>(begin + *at));
                while (got < 0 && errno == EINTR);
                if (got < 0)
                    return -1;
                *at += static_cast<uint64_t>(got);
                return got;
            },
            opt);
    });
}

std::string image_disc_words(const iso_find_place& d, bool volume)
{
    if (!d.file)
        return volume ? ", in no disc file" : "";
    char hex[24];
    // Padded to eight digits, so 5000 gives 00001388; a larger offset takes up to 16, which the
    // buffer holds.
    std::snprintf(hex, sizeof hex, "%08llx", static_cast<unsigned long long>(d.offset));
    return ", " + io_shown_name(d.file->path) + " at 0x" + hex;
}

std::optional<tim_json_disc_file> image_disc_json(const iso_find_place& d)
{
    if (!d.file)
        return std::nullopt;
    return tim_json_disc_file{d.file->path, d.offset, d.lba};
}

uint32_t image_disc_problems(const iso_find_place& d)
{
    return d.file && d.crosses ? uint32_t{TIM_CROSSES_FILE} : 0;
}
