// The tree's fuzz harness: see iso_harness.h. A broken promise aborts, which the fuzzer and the
// replay test both report.
#include "iso_harness.h"

#include "tim/iso9660.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "iso harness: %s\n", what);
        std::abort();
    }
}

void check_volume(const iso_volume& v)
{
    check(v.files.size() <= ISO_MAX_ENTRIES, "more entries than the bound");
    for (const iso_file& f : v.files) {
        check(!f.path.empty() && f.path[0] == '/', "a path that does not start at the root");
        check(f.path.size() <= ISO_MAX_PATH_BYTES, "a path past the bound");
        check(f.path.find("//") == std::string::npos, "an empty path part");
        check(f.path.find('\0') == std::string::npos, "a NUL in a path");
        // The finds catch . and .. between two slashes; a last part has no slash after it, as in
        // /A/.., so the endings are compared on their own.
        check(f.path.find("/./") == std::string::npos && f.path.find("/../") == std::string::npos &&
                  f.path.substr(f.path.size() - 2) != "/." &&
                  (f.path.size() < 3 || f.path.substr(f.path.size() - 3) != "/.."),
              "a path part . or ..");
        uint64_t total = 0;
        for (const iso_extent& e : f.extents)
            total += e.bytes;
        check(total == f.size, "a size that is not its extents'");
    }
    // Every byte the index places lies inside the file it names.
    iso_index idx(v);
    for (const iso_file& f : v.files)
        for (const iso_extent& e : f.extents) {
            // The extent's first sector and the one after it, which may belong to another file or
            // to none. So no answer passes, and an answer is held against the file it names, not
            // against f. 64 bits keep lba + 1 from wrapping.
            for (int64_t lba : {int64_t(e.lba), int64_t(e.lba) + 1}) {
                auto at = idx.at(lba, 7);
                check(!at || at->offset < at->file->size, "a place past its file's end");
            }
        }
}

} // namespace

void iso_harness_run(const uint8_t* data, size_t size)
{
    // Rounds up: 513 bytes make n = 2, with 1 byte in the second piece. An empty input gives n = 0
    // and an image of zeros, which is still read.
    const size_t n = (size + ISO_HARNESS_SECTOR_BYTES - 1) / ISO_HARNESS_SECTOR_BYTES;
    // The sectors before the descriptor and the 8 after the input stay zero, so an extent can
    // point a little past the input and still lie in the image.
    std::vector<uint8_t> img((ISO_PVD_LBA + n + 8) * ISO_SECTOR_BYTES, 0);
    for (size_t k = 0; k < n; k++) {
        size_t take = std::min(ISO_HARNESS_SECTOR_BYTES, size - k * ISO_HARNESS_SECTOR_BYTES);
        std::memcpy(img.data() + (ISO_PVD_LBA + k) * ISO_SECTOR_BYTES,
                    data + k * ISO_HARNESS_SECTOR_BYTES, take);
    }
    // Read as a seekable image (passes) and as a stream fed piece by piece (one pass).
    iso_volume v =
        iso_read_tree([&]() { return std::make_unique<CdReader>(img.data(), img.size()); });
    check_volume(v);
    iso_scan_names names(std::nullopt);
    CdReader r(img.data(), img.size());
    const uint8_t* p;
    CdSpan span;
    // Each piece is fed before a place in it is asked for, and the volume is taken only after the
    // last piece.
    while (r.next(p, span)) {
        names.piece(p, span, r.stats().format == CdFormat::plain);
        iso_find_place at = names.place(span.stream_off, 100);
        check(!at.file || at.offset < at.file->size, "a find placed past its file's end");
    }
    check_volume(names.volume());
    // The patcher's places for a byte of every file.
    std::vector<iso_byte> q;
    // A file that yields no byte adds no query, so q can be shorter than v.files and the answers
    // are counted against q.
    for (const iso_file& f : v.files) {
        iso_byte b;
        if (iso_file_byte(f, f.size / 2, &b))
            q.push_back(b);
    }
    std::vector<std::optional<uint64_t>> at = iso_image_offsets(img.data(), img.size(), q);
    check(at.size() == q.size(), "not one answer a query");
    for (const auto& a : at)
        check(!a || *a < img.size(), "a place past the image");
    std::string boot, serial;
    // The raw input, not the image, is parsed as text here; it has no terminator, so its length
    // goes with it.
    iso_parse_system_cnf(std::string_view(reinterpret_cast<const char*>(data), size), &boot,
                         &serial);
    check(serial.empty() || serial.size() == 10, "a serial of another shape");
}
