// ISO 9660 on a disc image's data track: the primary volume descriptor, the directory tree
// (CD-ROM XA attributes saying which files are Form 2), SYSTEM.CNF's BOOT line, and which file
// holds a byte of a sector. The tree is read from the sectors' user data in the order they come
// (tim/cdimage.h's stream: framing found anywhere, pipes), so the reader says which sectors it
// still wants; a directory behind the point reached needs another pass, where one is possible.
//
// Hostile trees are bounded: directories that loop, records that point past the volume, huge
// sizes and deep nesting are counted and left out, so the files that can be named are named.
#pragma once

#include "cdimage.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

constexpr uint32_t ISO_SECTOR_BYTES = 2048;
constexpr int64_t ISO_NO_LBA = INT64_MIN;
constexpr int64_t ISO_PVD_LBA = 16;              // the volume descriptors begin here
constexpr unsigned ISO_MAX_DESCRIPTORS = 32;     // looked at for the primary one
constexpr unsigned ISO_MAX_DEPTH = 32;           // folder levels below the root (ISO 9660 allows 8)
constexpr uint64_t ISO_MAX_DIR_BYTES = 4u << 20; // one directory's records
constexpr uint64_t ISO_MAX_PENDING_BYTES = 64u << 20; // directories read but not yet whole
constexpr size_t ISO_MAX_ENTRIES = 100000;            // files and folders of one volume
constexpr size_t ISO_MAX_PATH_BYTES = 512;
constexpr unsigned ISO_MAX_PASSES = 4; // reads of a seekable image for one tree

// Directory record fields (ECMA-119 9.1).
constexpr size_t ISO_DR_LENGTH = 0;
constexpr size_t ISO_DR_EXT_ATTR = 1;
constexpr size_t ISO_DR_EXTENT = 2;    // LBA, both-endian 32
constexpr size_t ISO_DR_DATA_LEN = 10; // bytes, both-endian 32
constexpr size_t ISO_DR_FLAGS = 25;
constexpr size_t ISO_DR_NAME_LEN = 32;
constexpr size_t ISO_DR_NAME = 33;
constexpr size_t ISO_DR_MIN_BYTES = 34;
constexpr uint8_t ISO_FLAG_DIRECTORY = 0x02;
constexpr uint8_t ISO_FLAG_MULTI_EXTENT = 0x80; // another record of this name continues it
// CD-ROM XA system use field: 14 bytes, "XA" at 6, attributes big-endian at 4.
constexpr uint16_t XA_ATTR_FORM1 = 0x0800;
constexpr uint16_t XA_ATTR_FORM2 = 0x1000;
constexpr uint16_t XA_ATTR_INTERLEAVED = 0x2000;
constexpr uint16_t XA_ATTR_CDDA = 0x4000;

struct iso_extent {
    uint32_t lba;
    uint32_t bytes;
};

struct iso_file {
    std::string path; // "/DATA/TEX.BIN": primary names, the ";1" version dropped
    uint64_t size = 0;
    bool form2 = false; // XA Form 2 (audio, video) or CD-DA: not in the data stream
    std::vector<iso_extent> extents;
    uint32_t lba() const
    {
        return extents.empty() ? 0 : extents.front().lba;
    }
};

struct iso_volume {
    bool found = false; // a primary volume descriptor was read
    std::string volume_id, system_id;
    uint32_t volume_sectors = 0;
    std::vector<iso_file> files; // every file once, in path order (folders are not listed)
    std::string boot;            // SYSTEM.CNF's BOOT file ("SLUS_005.94"), or ""
    std::string serial;          // the game's serial from it ("SLUS-00594"), or ""
    std::string problem;         // "" or one line: what of the tree could not be read
};

// The BOOT line of a SYSTEM.CNF text: the boot file without device, folders' backslashes as
// "/" and ";1", and the serial its name gives (four letters, "_", three digits, ".", two
// digits: SLUS_005.94 -> SLUS-00594; "" for another name). False when there is no BOOT line.
bool iso_parse_system_cnf(std::string_view text, std::string* boot, std::string* serial);

class iso_reader {
  public:
    iso_reader();
    // A data sector's user bytes (2048, or fewer from a damaged sector, which are not used).
    void feed(int64_t lba, const uint8_t* user, size_t len);
    // Some sector at lba or later is still wanted.
    bool wants_from(int64_t lba) const;
    bool wants(int64_t lba) const
    {
        return wanted_.count(lba) != 0;
    }
    // Nothing more is wanted: the tree is whole (or there is no volume).
    bool done() const
    {
        return wanted_.empty();
    }
    // Wanted sectors taken so far.
    uint64_t taken() const
    {
        return taken_;
    }
    // Entries added since the last call (the index needs rebuilding).
    bool changed()
    {
        bool c = changed_;
        changed_ = false;
        return c;
    }
    // The tree as read so far; what is still wanted is counted as not read.
    iso_volume volume() const;

  private:
    struct dir_read {
        std::string path; // "" for the root
        unsigned depth;
        std::vector<uint8_t> bytes; // its sectors as they come
        uint32_t left;              // sectors still to come
    };
    enum class want_kind : uint8_t { descriptor, directory, system_cnf };
    struct want {
        want_kind kind;
        size_t dir;     // directory: index in dirs_
        uint32_t index; // its sector
    };

    void read_descriptor(int64_t lba, const uint8_t* p);
    void add_dir(const std::string& path, uint32_t lba, uint32_t bytes, unsigned depth);
    void parse_dir(size_t id);

    std::map<int64_t, want> wanted_;
    std::vector<dir_read> dirs_;
    std::set<uint32_t> dir_lbas_; // every directory extent queued (loops)
    std::vector<iso_file> files_;
    bool found_ = false, changed_ = false;
    uint64_t taken_ = 0;
    std::string volume_id_, system_id_, boot_, serial_;
    uint32_t volume_sectors_ = 0;
    uint64_t pending_bytes_ = 0;
    size_t entries_ = 0;
    uint32_t system_cnf_bytes_ = 0;
    // What was left out, each counted.
    uint64_t loops_ = 0, past_volume_ = 0, too_deep_ = 0, too_large_ = 0, too_many_ = 0,
             bad_records_ = 0;
};

// Where a byte of the stream lies on the disc: the LBA of its sector (the reader's sector
// number, which the first sync's header gives) and its place in it, kept from the pieces the
// reader gives (runs of sectors whose LBAs follow on are one entry).
class iso_lba_map {
  public:
    // A piece of the stream; plain: the image has no sectors (a 2048-byte image: LBA = offset /
    // 2048). base: added to LBAs counted from the image's start (2336-byte sectors, plain).
    void add(const CdSpan& span, bool plain, int64_t base = 0);
    // The LBA and offset in its sector of stream byte x; false when unknown.
    bool lba_of(uint64_t x, int64_t* lba, uint32_t* off) const;
    // Forgets the pieces that lie wholly before stream offset `before`.
    void release(uint64_t before);

  private:
    struct run {
        uint64_t stream_off;
        int64_t lba;
        uint64_t count; // sectors of `unit` bytes
        uint32_t unit;
    };
    std::vector<run> runs_;
    size_t first_ = 0; // runs before it released
    bool plain_ = false;
    int64_t base_ = 0;
};

// Turns the reader's pieces into whole sectors for an iso_reader, and the LBA of each.
class iso_feeder {
  public:
    iso_feeder(iso_reader& r, iso_lba_map* map = nullptr, int64_t base = 0)
        : r_(r), map_(map), base_(base)
    {
    }
    void piece(const uint8_t* data, const CdSpan& span, bool plain);
    // The highest LBA given so far (-1 before any).
    int64_t reached() const
    {
        return reached_;
    }

  private:
    iso_reader& r_;
    iso_lba_map* map_;
    int64_t base_;
    int64_t reached_ = -1;
    uint8_t sector_[ISO_SECTOR_BYTES];
    uint64_t sector_at_ = UINT64_MAX; // stream offset of sector_[0] while assembling
    size_t have_ = 0;
};

// The file holding a byte of a sector, from a volume's extents.
struct iso_place {
    const iso_file* file;
    uint64_t offset; // in the file
};
class iso_index {
  public:
    explicit iso_index(const iso_volume& v);
    std::optional<iso_place> at(int64_t lba, uint32_t off) const;

  private:
    struct span {
        int64_t lba, end; // sectors [lba, end)
        uint64_t file_off, bytes;
        const iso_file* file;
    };
    std::vector<span> spans_;
};

// Reads a volume's tree from an image that can be read again from its start: make() gives a
// fresh reader each pass (nullptr when it cannot). A pass stops once nothing is wanted past the
// sectors reached; another begins while directories behind are wanted (at most ISO_MAX_PASSES).
iso_volume iso_read_tree(const std::function<std::unique_ptr<CdReader>()>& make, int64_t base = 0);

// A scan's view of the disc: the tree (read beforehand, or from the pieces as they pass when
// the image cannot be read twice) and, for each find, the disc file that holds it.
struct iso_find_place {
    int64_t lba = ISO_NO_LBA;       // the sector of its first byte
    const iso_file* file = nullptr; // the file holding that byte (valid until the next call)
    uint64_t offset = 0;            // ... its offset there
    bool crosses = false;           // the find runs past that file's end
};
class iso_scan_names {
  public:
    // tree: read beforehand; nullopt: read from the pieces.
    explicit iso_scan_names(std::optional<iso_volume> tree, int64_t base = 0);
    void piece(const uint8_t* data, const CdSpan& span, bool plain);
    iso_find_place place(uint64_t stream_off, uint64_t len);
    // The tree as read (from the pieces: as far as they went).
    const iso_volume& volume();

  private:
    int64_t base_;
    std::unique_ptr<iso_reader> reader_; // reading from the pieces
    std::unique_ptr<iso_feeder> feeder_;
    iso_lba_map map_;
    iso_volume vol_;
    std::unique_ptr<iso_index> index_;
};

// For a patcher over an image in memory: the file offset of the user byte at (lba, offset in
// its sector) for each query, from one pass over the sectors; nullopt where no data sector of
// that LBA holds it.
struct iso_byte {
    int64_t lba;
    uint32_t off;
};
std::vector<std::optional<uint64_t>> iso_image_offsets(const uint8_t* image, size_t size,
                                                       const std::vector<iso_byte>& queries);
// The (lba, offset) of byte `offset` of a file, through its extents; false past its end.
bool iso_file_byte(const iso_file& f, uint64_t offset, iso_byte* out);
