// The ISO 9660 reader: descriptors, directories as their sectors arrive, the extents' index.
#include "iso9660.h"

#include "scanner.h"

#include <algorithm>
#include <cstring>

namespace {

// ISO 9660's both-endian fields store the little-endian half first, so the first four bytes are
// enough. Each byte is widened to 32 bits before its shift, because a p[3] of 0x80 or more shifted
// by 24 would overflow an int.
uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

// Rounds up to whole sectors: 0 bytes give 0, 2048 give 1, 2049 give 2. The 64-bit parameter keeps
// the rounding from wrapping for a 32-bit size near its limit.
uint64_t sectors_of(uint64_t bytes)
{
    return (bytes + ISO_SECTOR_BYTES - 1) / ISO_SECTOR_BYTES;
}

// A d-characters field padded with spaces: the padding dropped.
std::string trimmed(const uint8_t* p, size_t n)
{
    while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == 0))
        n--;
    return std::string(reinterpret_cast<const char*>(p), n);
}

// A record's name as a path part: ";1" dropped, and the dot of a name without extension
// ("README.;1"); a byte that would make it another path ("/", NUL) or a name "." or ".." is "_".
std::string file_name(const uint8_t* p, size_t n, bool dir)
{
    std::string s(reinterpret_cast<const char*>(p), n);
    if (!dir) {
        // The last semicolon starts the version. It goes before the dot is looked at, since in
        // "README.;1" the dot is last only once ";1" is gone. Folder names skip both steps.
        size_t semi = s.rfind(';');
        if (semi != std::string::npos)
            s.resize(semi);
        if (!s.empty() && s.back() == '.')
            s.pop_back();
    }
    for (char& c : s)
        if (c == '/' || c == 0)
            c = '_';
    // An empty name is replaced too, so that each record gives a path part of at least one
    // character.
    if (s.empty() || s == "." || s == "..")
        s.assign(1, '_');
    return s;
}

// The XA attributes in a record's system use area, when it holds the "XA" signature.
std::optional<uint16_t> xa_attributes(const uint8_t* r, size_t len, size_t name_len)
{
    // The system use area begins at an even offset in the record, so a name of even length is
    // followed by a pad byte. A 12-byte name gives 33 + 12 + 1 = 46, an 11-byte name 33 + 11 = 44.
    size_t su = ISO_DR_NAME + name_len + (name_len % 2 == 0 ? 1 : 0);
    if (su + 14 > len || r[su + 6] != 'X' || r[su + 7] != 'A')
        return std::nullopt;
    // These attributes are big-endian, unlike the record fields that le32 reads.
    return uint16_t(r[su + 4] << 8 | r[su + 5]);
}

} // namespace

// Goes through the text line by line and stops at the first BOOT line that has an "=". For "BOOT =
// cdrom:\BIN\MAIN.EXE;1" boot becomes "BIN/MAIN.EXE" and serial "". When no such line exists, both
// outputs keep their old values.
bool iso_parse_system_cnf(std::string_view text, std::string* boot, std::string* serial)
{
    size_t at = 0;
    while (at < text.size()) {
        // Either character ends a line, so "\r\n" also yields an empty line between the two, which
        // the length test below skips.
        size_t nl = text.find_first_of("\r\n", at);
        std::string_view line = text.substr(at, nl == std::string_view::npos ? nl : nl - at);
        at = nl == std::string_view::npos ? text.size() : nl + 1;
        size_t i = line.find_first_not_of(" \t");
        if (i == std::string_view::npos || line.size() - i < 4)
            continue;
        std::string key(line.substr(i, 4));
        for (char& c : key)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        if (key != "BOOT")
            continue;
        // Only blanks may stand between the key and "=": for "BOOT2 = x" the text between is "2 ",
        // which rejects the line.
        size_t eq = line.find('=', i + 4);
        // BOOT = ..., not BOOT2 (a later console's line).
        if (eq == std::string_view::npos ||
            line.substr(i + 4, eq - i - 4).find_first_not_of(" \t") != std::string_view::npos)
            continue;
        std::string_view v = line.substr(eq + 1);
        size_t b = v.find_first_not_of(" \t");
        v = b == std::string_view::npos ? std::string_view() : v.substr(b);
        // Drops the device, as in "cdrom:"; a value without a colon is kept whole.
        size_t colon = v.find(':');
        if (colon != std::string_view::npos)
            v = v.substr(colon + 1);
        // Arguments after the name ("cdrom:\MAIN.EXE;1 arg") are not the name.
        v = v.substr(0, v.find_first_of(" \t"));
        std::string path;
        for (char c : v)
            path += c == '\\' ? '/' : c;
        size_t semi = path.rfind(';');
        if (semi != std::string::npos)
            path.resize(semi);
        // Leading slashes go, so boot is relative to the root, unlike iso_file paths, which begin
        // with "/". A path of slashes alone becomes empty.
        path.erase(0, path.find_first_not_of('/'));
        *boot = path;
        // Only the last path part can give a serial, so a boot file inside a folder is recognised
        // as well.
        std::string name =
            path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
        serial->clear();
        auto alpha = [&](size_t k) { return std::isalpha(static_cast<unsigned char>(name[k])); };
        auto digit = [&](size_t k) { return std::isdigit(static_cast<unsigned char>(name[k])); };
        // The length is tested first, because the lambdas index name without a check of their own.
        if (name.size() == 11 && alpha(0) && alpha(1) && alpha(2) && alpha(3) && name[4] == '_' &&
            digit(5) && digit(6) && digit(7) && name[8] == '.' && digit(9) && digit(10)) {
            for (size_t k = 0; k < 4; k++)
                *serial += char(std::toupper(static_cast<unsigned char>(name[k])));
            *serial += '-';
            *serial += name.substr(5, 3) + name.substr(9, 2);
        }
        return true;
    }
    return false;
}

// Reading starts from this single want. The root directory, its subfolders and SYSTEM.CNF are
// queued as the sectors naming them are read.
iso_reader::iso_reader()
{
    wanted_[ISO_PVD_LBA] = {want_kind::descriptor, 0, 0};
}

// Sectors may come in any order and more than once: those not in wanted_ are ignored. A short
// sector leaves its want in place, so a later pass can still deliver it.
void iso_reader::feed(int64_t lba, const uint8_t* user, size_t len)
{
    auto it = wanted_.find(lba);
    if (it == wanted_.end() || len < ISO_SECTOR_BYTES)
        return;
    // Copied and erased before the handlers run, since the iterator dies with the entry and the
    // handlers add new wants to the same map.
    want w = it->second;
    wanted_.erase(it);
    taken_++;
    switch (w.kind) {
    case want_kind::descriptor: read_descriptor(lba, user); break;
    case want_kind::system_cnf: {
        // Only the first sector of SYSTEM.CNF is used. The file's size cuts off the bytes after
        // its end, so the sector's padding isn't parsed.
        std::string text(reinterpret_cast<const char*>(user),
                         std::min<size_t>(system_cnf_bytes_, ISO_SECTOR_BYTES));
        if (iso_parse_system_cnf(text, &boot_, &serial_))
            changed_ = true;
        break;
    }
    case want_kind::directory: {
        dir_read& d = dirs_[w.dir];
        // The index fixes each sector's place in the buffer, so a directory is put together
        // correctly whatever order its sectors arrive in. It is parsed once the last one is in,
        // when left reaches 0.
        std::memcpy(d.bytes.data() + size_t(w.index) * ISO_SECTOR_BYTES, user, ISO_SECTOR_BYTES);
        if (--d.left == 0)
            parse_dir(w.dir);
        break;
    }
    }
}

// wanted_ is ordered by LBA, so the first key not below lba answers this without a walk through
// the map.
bool iso_reader::wants_from(int64_t lba) const
{
    return wanted_.lower_bound(lba) != wanted_.end();
}

void iso_reader::read_descriptor(int64_t lba, const uint8_t* p)
{
    // Type 255 ends the descriptor set. Returning without a new want leaves wanted_ empty, so
    // done() becomes true with found_ still false.
    if (std::memcmp(p + 1, "CD001", 5) != 0 || p[0] == 255)
        return; // not a volume, or the set ends without a primary descriptor
    // Accepts only a primary descriptor (type 1, version 1) with 2048-byte logical blocks. Any
    // other one passes the want on to the next sector, up to LBA 16 + 32 - 1 = 47.
    if (p[0] != 1 || p[6] != 1 || le16(p + 128) != ISO_SECTOR_BYTES) {
        if (lba + 1 < ISO_PVD_LBA + ISO_MAX_DESCRIPTORS)
            wanted_[lba + 1] = {want_kind::descriptor, 0, 0};
        return;
    }
    found_ = changed_ = true;
    system_id_ = trimmed(p + 8, 32);
    volume_id_ = trimmed(p + 40, 32);
    // Must be set before add_dir below, which checks each directory against it.
    volume_sectors_ = le32(p + 80);
    const uint8_t* root = p + 156;
    // An extended attribute record, when present, occupies the first blocks of the extent, so the
    // data begins that many blocks later. The root's own record is embedded in the descriptor at
    // byte 156.
    uint32_t extent = le32(root + ISO_DR_EXTENT) + root[ISO_DR_EXT_ATTR];
    add_dir("", extent, le32(root + ISO_DR_DATA_LEN), 0);
}

// Queues a directory's sectors, or counts why it is left out. The limits are checked before the
// buffer is allocated, so a huge size in a record costs no memory.
void iso_reader::add_dir(const std::string& path, uint32_t lba, uint32_t bytes, unsigned depth)
{
    uint64_t n = sectors_of(bytes);
    if (depth > ISO_MAX_DEPTH) {
        too_deep_++;
        return;
    }
    if (n == 0)
        return;
    // Done in 64 bits, as lba + n could wrap in 32. A directory may end exactly at the volume's
    // end.
    if (uint64_t{lba} + n > volume_sectors_) {
        past_volume_++;
        return;
    }
    // The second limit is on the sum of the directories in flight, so many directories of allowed
    // size can't add up to more than 64 MB of buffers.
    if (bytes > ISO_MAX_DIR_BYTES ||
        pending_bytes_ + n * ISO_SECTOR_BYTES > ISO_MAX_PENDING_BYTES) {
        too_large_++;
        return;
    }
    // A directory met twice (a record pointing back up the tree, or into another folder) is read
    // once: the tree stays a tree.
    if (!dir_lbas_.insert(lba).second) {
        loops_++;
        return;
    }
    // The index, not a pointer, is kept in each want, because dirs_ may move its elements as it
    // grows. Entries are not removed, so the index stays valid.
    size_t id = dirs_.size();
    dirs_.push_back({path, depth, std::vector<uint8_t>(size_t(n) * ISO_SECTOR_BYTES), uint32_t(n)});
    pending_bytes_ += n * ISO_SECTOR_BYTES;
    for (uint32_t i = 0; i < n; i++)
        wanted_[int64_t(lba) + i] = {want_kind::directory, id, i};
}

// Runs once per directory, when its last sector has arrived. Files go into files_, and subfolders
// go back through add_dir, so the tree is walked by the queue of wants and not by recursion.
void iso_reader::parse_dir(size_t id)
{
    // Taken out first: add_dir grows dirs_, which moves its elements.
    std::vector<uint8_t> records = std::move(dirs_[id].bytes);
    // A copy, not a reference: add_dir may reallocate dirs_ while the loop still uses the path.
    const std::string dpath = dirs_[id].path;
    const unsigned depth = dirs_[id].depth;
    dirs_[id].bytes = {};
    const uint8_t* b = records.data();
    const size_t size = records.size();
    bool continues = false; // the last file's record said another extent follows
    size_t pos = 0;
    while (pos < size) {
        size_t in_sector = pos % ISO_SECTOR_BYTES;
        uint8_t len = b[pos + ISO_DR_LENGTH];
        // Records never cross a sector: a zero length pads to the next one.
        if (len == 0) {
            // Moves to the next sector's start: at pos 2100, in_sector is 52 and 1996 is added,
            // giving 4096.
            pos += ISO_SECTOR_BYTES - in_sector;
            continue;
        }
        // A record needs its fixed fields and one name byte, must end within its sector, and its
        // name must end within the record. If not, its length can't lead to the next record, so
        // the rest of the sector is dropped and reading resumes at the next one.
        if (len < ISO_DR_MIN_BYTES || in_sector + len > ISO_SECTOR_BYTES ||
            ISO_DR_NAME + size_t{b[pos + ISO_DR_NAME_LEN]} > len) {
            bad_records_++;
            pos += ISO_SECTOR_BYTES - in_sector;
            continue;
        }
        const uint8_t* r = b + pos;
        // Advanced before the tests below, so that each continue moves on to the next record.
        pos += len;
        size_t name_len = r[ISO_DR_NAME_LEN];
        uint8_t flags = r[ISO_DR_FLAGS];
        // The directory itself and its parent are stored as one-byte names, 0 and 1. Queuing them
        // would count each as a loop.
        if (name_len == 1 && r[ISO_DR_NAME] <= 1)
            continue; // "." and ".."
        // The loop goes on past the limit, so the problem line can say how many entries were left
        // out.
        if (entries_ >= ISO_MAX_ENTRIES) {
            too_many_++;
            continue;
        }
        bool dir = (flags & ISO_FLAG_DIRECTORY) != 0;
        std::string name = file_name(r + ISO_DR_NAME, name_len, dir);
        // The root's path is "", so its entries come out as "/NAME".
        std::string path = dpath + "/" + name;
        if (path.size() > ISO_MAX_PATH_BYTES) {
            too_deep_++;
            continue;
        }
        uint32_t extent = le32(r + ISO_DR_EXTENT) + r[ISO_DR_EXT_ATTR];
        uint32_t bytes = le32(r + ISO_DR_DATA_LEN);
        entries_++;
        if (dir) {
            // A folder record breaks a chain of extents: the next file record starts a new file.
            continues = false;
            add_dir(path, extent, bytes, depth + 1);
            continue;
        }
        // A file may lie past the volume: a Video CD's MPEG files are in the tracks after it.
        std::optional<uint16_t> xa = xa_attributes(r, len, name_len);
        // Form 2 or CD-DA marks a file as outside the data stream, but a Form 1 bit beside them
        // wins and keeps it as data.
        bool form2 = xa && (*xa & (XA_ATTR_FORM2 | XA_ATTR_CDDA)) && !(*xa & XA_ATTR_FORM1);
        // Both the previous record's flag and an equal path are needed to join extents. Records
        // flagged 1, 1, 0 with the same name become one file of three extents, its size their sum.
        if (continues && !files_.empty() && files_.back().path == path) {
            files_.back().extents.push_back({extent, bytes});
            files_.back().size += bytes;
        } else {
            files_.push_back({path, bytes, form2, {{extent, bytes}}});
            // Only the root's SYSTEM.CNF counts, and only its first sector is wanted. If that
            // sector lies behind the point reached, it waits for another pass.
            if (depth == 0 && path == "/SYSTEM.CNF" && bytes > 0 && !form2) {
                system_cnf_bytes_ = bytes;
                wanted_[extent] = {want_kind::system_cnf, 0, 0};
            }
        }
        continues = (flags & ISO_FLAG_MULTI_EXTENT) != 0;
        changed_ = true;
    }
    // Given back only after the subfolders were queued, so this directory still counts against the
    // pending limit while they are added. The size equals what add_dir put in: whole sectors.
    pending_bytes_ -= records.size();
}

// Builds a snapshot and leaves the reader's state alone, so it can be called while sectors are
// still arriving.
iso_volume iso_reader::volume() const
{
    iso_volume v;
    v.found = found_;
    v.volume_id = volume_id_;
    v.system_id = system_id_;
    v.volume_sectors = volume_sectors_;
    v.files = files_;
    // The stable sort keeps files with equal paths in the order they were read.
    std::stable_sort(v.files.begin(), v.files.end(),
                     [](const iso_file& a, const iso_file& b) { return a.path < b.path; });
    v.boot = boot_;
    v.serial = serial_;
    if (!found_)
        return v;
    uint64_t unread = 0;
    // Only directory sectors are counted; a SYSTEM.CNF still wanted just leaves boot and serial
    // empty.
    for (const auto& [lba, w] : wanted_)
        if (w.kind == want_kind::directory)
            unread++;
    std::string why;
    auto add = [&](uint64_t n, const char* one, const char* many) {
        if (n == 0)
            return;
        why += (why.empty() ? "" : ", ") + std::to_string(n) + " " + (n == 1 ? one : many);
    };
    add(unread, "directory sector not read", "directory sectors not read");
    add(loops_, "directory met twice (a loop)", "directories met twice (loops)");
    add(past_volume_, "record points past the volume", "records point past the volume");
    add(too_deep_, "entry nests too deep", "entries nest too deep");
    add(too_large_, "directory too large", "directories too large");
    add(too_many_, "entry past the limit", "entries past the limit");
    add(bad_records_, "directory sector with a broken record",
        "directory sectors with broken records");
    if (!why.empty())
        v.problem = "the disc's directories are damaged (" + why +
                    "): the files that could be read are named";
    return v;
}

// Expects pieces in rising stream order, as lba_of searches runs_ by stream_off. A plain image
// needs no runs: its LBAs follow from the offset alone.
void iso_lba_map::add(const CdSpan& span, bool plain, int64_t base)
{
    if (plain) {
        plain_ = true;
        base_ = base;
        return;
    }
    if (span.sector == CD_NO_SECTOR || span.len == 0 || span.len > ISO_SECTOR_BYTES)
        return;
    const int64_t lba = int64_t(span.sector);
    uint32_t unit = uint32_t(span.len);
    // A run already released must not be extended. Only full sectors are joined, and only when
    // both stream offset and LBA follow on; a short sector gets a run of its own, so the division
    // in lba_of stays exact.
    if (runs_.size() > first_) {
        run& r = runs_.back();
        if (r.unit == ISO_SECTOR_BYTES && unit == ISO_SECTOR_BYTES &&
            r.stream_off + r.count * r.unit == span.stream_off && r.lba + int64_t(r.count) == lba) {
            r.count++;
            return;
        }
    }
    runs_.push_back({span.stream_off, lba, 1, unit});
}

bool iso_lba_map::lba_of(uint64_t x, int64_t* lba, uint32_t* off) const
{
    if (plain_) {
        *lba = int64_t(x / ISO_SECTOR_BYTES) + base_;
        *off = uint32_t(x % ISO_SECTOR_BYTES);
        return true;
    }
    auto b = runs_.begin() + std::ptrdiff_t(first_);
    // Finds the first run that starts after x; the one before it is the only one that can hold x.
    // With runs at 0 and 4096 and x = 5000, the second is taken and rel is 904.
    auto it = std::upper_bound(b, runs_.end(), x,
                               [](uint64_t v, const run& r) { return v < r.stream_off; });
    if (it == b)
        return false;
    --it;
    uint64_t rel = x - it->stream_off;
    // x lies in a gap: in the stream, but in a piece that add did not record.
    if (rel >= it->count * it->unit)
        return false;
    *lba = it->lba + int64_t(rel / it->unit);
    *off = uint32_t(rel % it->unit);
    return true;
}

void iso_lba_map::release(uint64_t before)
{
    // The last run is kept even when it lies wholly before the offset, so add can still extend it.
    while (first_ + 1 < runs_.size() &&
           runs_[first_].stream_off + runs_[first_].count * runs_[first_].unit <= before)
        first_++;
    // Compacted now and then, so the vector's size stays that of what is held.
    if (first_ > 1024 && first_ * 2 > runs_.size()) {
        // Erasing only when over half the vector is dead keeps the cost of moving the rest small
        // per released run.
        runs_.erase(runs_.begin(), runs_.begin() + std::ptrdiff_t(first_));
        first_ = 0;
    }
}

void iso_feeder::piece(const uint8_t* data, const CdSpan& span, bool plain)
{
    // The map gets each piece, damaged ones included, before the filters below, so a find there
    // can still be placed.
    if (map_)
        map_->add(span, plain, base_);
    if (!plain) {
        if (span.sector == CD_NO_SECTOR)
            return;
        const int64_t lba = int64_t(span.sector);
        // A damaged sector counts as reached though it isn't fed. Its want stays, and
        // iso_read_tree sees it as lying behind.
        reached_ = std::max(reached_, lba);
        if (!span.damaged)
            r_.feed(lba, data, size_t(span.len));
        return;
    }
    // Plain bytes: whole 2048-byte sectors from the stream's start, in place where a piece holds
    // one, else assembled.
    uint64_t x = span.stream_off, end = span.stream_off + span.len;
    // Each turn handles the part of the piece within one sector. A piece at 3000 of 2048 bytes
    // gives 1096 bytes at offset 952 of sector 1, then 952 bytes at the start of sector 2.
    while (x < end) {
        uint64_t s = x / ISO_SECTOR_BYTES, off = x % ISO_SECTOR_BYTES;
        int64_t lba = int64_t(s) + base_;
        size_t take = size_t(std::min<uint64_t>(end - x, ISO_SECTOR_BYTES - off));
        const uint8_t* p = data + (x - span.stream_off);
        if (off == 0 && take == ISO_SECTOR_BYTES) {
            reached_ = std::max(reached_, lba);
            r_.feed(lba, p, ISO_SECTOR_BYTES);
        } else if (r_.wants(lba)) {
            // A new sector drops what was gathered of another one.
            if (sector_at_ != s * ISO_SECTOR_BYTES)
                sector_at_ = s * ISO_SECTOR_BYTES, have_ = 0;
            // Bytes are taken only if they continue what is held, so a sector whose start was
            // missed is never completed.
            if (have_ == off) {
                std::memcpy(sector_ + off, p, take);
                have_ += take;
            }
            if (have_ == ISO_SECTOR_BYTES) {
                reached_ = std::max(reached_, lba);
                r_.feed(lba, sector_, ISO_SECTOR_BYTES);
                sector_at_ = UINT64_MAX;
            }
        } else if (off + take == ISO_SECTOR_BYTES) {
            // An unwanted sector counts as reached only when its last byte has passed, without
            // being copied.
            reached_ = std::max(reached_, lba);
        }
        x += take;
    }
}

// The spans point into v.files, so v must outlive the index and its file list must not change.
iso_index::iso_index(const iso_volume& v)
{
    for (const iso_file& f : v.files) {
        uint64_t off = 0;
        for (const iso_extent& e : f.extents) {
            // The end rounds up to whole sectors while bytes keeps the exact length, which at()
            // needs to tell a file's last bytes from the padding after them.
            if (e.bytes > 0)
                spans_.push_back(
                    {e.lba, int64_t(e.lba) + int64_t(sectors_of(e.bytes)), off, e.bytes, &f});
            off += e.bytes;
        }
    }
    std::sort(spans_.begin(), spans_.end(),
              [](const span& a, const span& b) { return a.lba < b.lba; });
}

std::optional<iso_place> iso_index::at(int64_t lba, uint32_t off) const
{
    auto it = std::upper_bound(spans_.begin(), spans_.end(), lba,
                               [](int64_t v, const span& s) { return v < s.lba; });
    if (it == spans_.begin())
        return std::nullopt;
    --it;
    // Not negative, as upper_bound leaves a span starting at or before lba. For a span at LBA 100
    // of 3000 bytes, LBA 101 offset 951 gives 2999 and is inside; offset 952 gives 3000 and is
    // padding.
    uint64_t in = uint64_t(lba - it->lba) * ISO_SECTOR_BYTES + off;
    if (lba >= it->end || in >= it->bytes)
        return std::nullopt;
    return iso_place{it->file, it->file_off + in};
}

iso_volume iso_read_tree(const std::function<std::unique_ptr<CdReader>()>& make, int64_t base)
{
    iso_reader tree;
    for (unsigned pass = 0; pass < ISO_MAX_PASSES && !tree.done(); pass++) {
        std::unique_ptr<CdReader> r = make();
        if (!r)
            break;
        uint64_t taken = tree.taken();
        // A new feeder for each pass, so reached() starts again at -1; the reader, with its wants
        // and finished directories, is carried over.
        iso_feeder feed(tree, nullptr, base);
        const uint8_t* data;
        CdSpan span;
        // done() is tested first, so no further piece is pulled once the tree is whole.
        while (!tree.done() && r->next(data, span)) {
            feed.piece(data, span, r->stats().format == CdFormat::plain);
            if (feed.reached() >= 0 && !tree.wants_from(feed.reached() + 1))
                break; // all that is still wanted lies behind: the next pass
        }
        // The same wants would fail again on the next pass, for instance when their sectors are
        // damaged.
        if (tree.taken() == taken)
            break; // nothing wanted was found in a whole pass
    }
    return tree.volume();
}

// With a tree given, there is no reader and pieces only feed the map. Otherwise feeder_ holds a
// reference to the reader and a pointer to map_, so this object must stay at its address.
iso_scan_names::iso_scan_names(std::optional<iso_volume> tree, int64_t base) : base_(base)
{
    if (tree) {
        vol_ = std::move(*tree);
        index_ = std::make_unique<iso_index>(vol_);
    } else {
        reader_ = std::make_unique<iso_reader>();
        feeder_ = std::make_unique<iso_feeder>(*reader_, &map_, base);
    }
}

void iso_scan_names::piece(const uint8_t* data, const CdSpan& span, bool plain)
{
    // The feeder fills map_ itself, so just one of the two branches may add the piece. Once the
    // tree is whole, the map alone goes on.
    if (feeder_ && !reader_->done())
        feeder_->piece(data, span, plain);
    else
        map_.add(span, plain, base_);
    // A find is reported within a window of a TIM's greatest length: older places are not asked.
    if (span.stream_off > 4 * SCAN_MAX_TIM_BYTES)
        map_.release(span.stream_off - 4 * SCAN_MAX_TIM_BYTES);
}

const iso_volume& iso_scan_names::volume()
{
    // changed() clears its flag, so the tree is copied and indexed again only after new entries or
    // a BOOT line. The index must be rebuilt along with vol_, as its spans point into the old file
    // list.
    if (reader_ && reader_->changed()) {
        vol_ = reader_->volume();
        index_ = std::make_unique<iso_index>(vol_);
    }
    return vol_;
}

iso_find_place iso_scan_names::place(uint64_t stream_off, uint64_t len)
{
    iso_find_place p;
    uint32_t off;
    if (!map_.lba_of(stream_off, &p.lba, &off)) {
        p.lba = ISO_NO_LBA;
        return p;
    }
    // Called for its effect: it brings index_ up to date with the pieces seen so far. That may
    // replace vol_, which ends the life of file pointers given out earlier.
    volume();
    if (!index_)
        return p;
    // Without a match the LBA is still returned, with file null: the byte lies in no known file.
    if (std::optional<iso_place> at = index_->at(p.lba, off)) {
        p.file = at->file;
        p.offset = at->offset;
        p.crosses = at->offset + len > at->file->size;
    }
    return p;
}

std::vector<std::optional<uint64_t>> iso_image_offsets(const uint8_t* image, size_t size,
                                                       const std::vector<iso_byte>& queries)
{
    std::vector<std::optional<uint64_t>> out(queries.size());
    // A multimap, as several queries may ask for bytes of the same sector; the value is the
    // query's index, which puts answers back in the caller's order.
    std::multimap<int64_t, size_t> by_lba;
    for (size_t i = 0; i < queries.size(); i++)
        by_lba.emplace(queries[i].lba, i);
    CdReader r(image, size);
    const uint8_t* data;
    CdSpan span;
    while (!by_lba.empty() && r.next(data, span)) {
        // Settled at the first piece, since offsets follow from the LBA without reading on.
        if (r.stats().format == CdFormat::plain) {
            // A 2048-byte image: the stream is the file.
            for (auto& [lba, i] : by_lba) {
                uint64_t at = uint64_t(lba) * ISO_SECTOR_BYTES + queries[i].off;
                if (lba >= 0 && at < size)
                    out[i] = at;
            }
            break;
        }
        if (span.sector == CD_NO_SECTOR || span.damaged)
            continue;
        auto [a, b] = by_lba.equal_range(int64_t(span.sector));
        for (auto it = a; it != b; ++it)
            if (queries[it->second].off < span.len)
                out[it->second] = span.file_off + queries[it->second].off;
        // The first undamaged sector with an LBA settles its queries, even those whose offset it
        // is too short for, which stay nullopt. It also lets the loop end once all are settled.
        by_lba.erase(a, b);
    }
    return out;
}

bool iso_file_byte(const iso_file& f, uint64_t offset, iso_byte* out)
{
    // Each extent passed is subtracted from offset. With extents of 3000 and 5000 bytes, byte 3500
    // becomes byte 500 of the second, in its first sector.
    for (const iso_extent& e : f.extents) {
        if (offset < e.bytes) {
            *out = {int64_t(e.lba) + int64_t(offset / ISO_SECTOR_BYTES),
                    uint32_t(offset % ISO_SECTOR_BYTES)};
            return true;
        }
        offset -= e.bytes;
    }
    return false;
}
