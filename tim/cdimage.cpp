// The image reader: framing, resynchronisation and the map from stream to file.
#include "cdimage.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr size_t BUF_CAP = 512 * 1024;
// The page size the reads are aligned to (the largest in common use: 4 KiB pages align to it).
constexpr size_t READ_ALIGN = 4096;
// Zero bytes kept in front of the first non-zero one while skipping a pregap: a sync begins
// with 00, and the 2336-byte test looks from the start of the sector that holds it.
constexpr size_t ZERO_KEEP = CD_RAW_SUB_BYTES;
// Strides looked ahead for the second sync that confirms the first.
constexpr size_t CONFIRM_STRIDES = 8;
// Worst case for confirming a sync: the kept zeros, a sync at the far end of the framing window,
// eight strides of the longest sector after it and a whole sync there. The assertion matters
// because ensure() cannot hold more than the buffer.
constexpr size_t DETECT_BYTES =
    ZERO_KEEP + CD_FRAMING_WINDOW + (CONFIRM_STRIDES + 1) * CD_RAW_SUB_BYTES + CD_SYNC_BYTES;
static_assert(DETECT_BYTES <= BUF_CAP);

// Stands in for skipped zeros that detect() has already consumed, so next() can still hand them
// out as data.
const uint8_t ZEROS[64 * 1024] = {};

// Returns n when all bytes are zero, also for n = 0. The word loop only finds the group of eight
// with a non-zero byte; the byte loop then finds its place, and also covers a tail shorter than
// eight.
size_t first_nonzero(const uint8_t* p, size_t n)
{
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        // Copied with memcpy since p + i need not be aligned for a 64-bit load.
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        if (w)
            break;
    }
    for (; i < n; i++)
        if (p[i])
            return i;
    return n;
}

// The first sync that starts in [lo, hi) and ends within n bytes; n when there is none. A sync's
// second byte is FFh, so memchr skips the rest.
size_t find_sync(const uint8_t* p, size_t lo, size_t hi, size_t n)
{
    // Without this test the unsigned subtraction below would wrap round.
    if (n < CD_SYNC_BYTES)
        return n;
    // Clipped so that testing a candidate never reads past n.
    hi = std::min(hi, n - CD_SYNC_BYTES + 1);
    // The search is for the second byte, so a sync starting at lo has its FFh at lo + 1 and the
    // last one allowed has it at hi.
    size_t i = lo + 1;
    while (i < hi + 1) {
        const void* f = std::memchr(p + i, 0xFF, hi + 1 - i);
        if (!f)
            return n;
        size_t at = size_t(static_cast<const uint8_t*>(f) - p);
        if (cd_is_sync(p + at - 1))
            return at - 1;
        i = at + 1;
    }
    return n;
}

bool is_data(CdKind k)
{
    return k == CdKind::mode1 || k == CdKind::mode2_form1;
}

} // namespace

const char* cd_format_name(CdFormat f)
{
    switch (f) {
    case CdFormat::plain: return "plain";
    case CdFormat::raw2352: return "2352";
    case CdFormat::raw2448: return "2448";
    case CdFormat::mode2_2336: return "2336";
    }
    // Reached only by a value outside the enumeration.
    return "plain";
}

// 0 means that the format has no sectors; confirm_sync() also takes it as "no stride forced".
size_t cd_format_stride(CdFormat f)
{
    switch (f) {
    case CdFormat::raw2352: return CD_RAW_BYTES;
    case CdFormat::raw2448: return CD_RAW_SUB_BYTES;
    case CdFormat::mode2_2336: return CD_MODE2_BYTES;
    default: return 0;
    }
}

void CdReader::page_free::operator()(uint8_t* p) const
{
    std::free(p);
}

CdReader::CdReader(ReadFn read, CdReaderOptions opt)
    : read_(std::move(read)), opt_(opt), number_(int64_t(opt.first_sector))
{
    // Room for a whole BUF_CAP after any lead.
    buf_.reset(static_cast<uint8_t*>(std::aligned_alloc(READ_ALIGN, BUF_CAP + READ_ALIGN)));
    if (!buf_)
        throw std::bad_alloc();
    lead_ = size_t(opt_.file_start % READ_ALIGN);
    mem_ = buf_.get() + lead_;
}

CdReader::CdReader(const uint8_t* data, size_t size, CdReaderOptions opt)
    : opt_(opt), mem_(data), end_(size), eof_(true), number_(int64_t(opt.first_sector))
{
    stats_.file_bytes = size;
}

bool CdReader::ensure(size_t n)
{
    if (avail() >= n)
        return true;
    if (eof_)
        return false;
    assert(n <= BUF_CAP);
    if (pos_ > 0) {
        // What is left goes to the front, at its offset within a page in the file.
        size_t keep = avail();
        base_off_ += pos_;
        size_t lead = size_t((opt_.file_start + base_off_) % READ_ALIGN);
        std::memmove(buf_.get() + lead, mem_ + pos_, keep);
        lead_ = lead;
        mem_ = buf_.get() + lead;
        end_ = keep;
        pos_ = 0;
    }
    while (avail() < n && !eof_) {
        // Up to the buffer's end, which is page-aligned: reads of whole pages stay aligned.
        int64_t r = read_(buf_.get() + lead_ + end_, BUF_CAP + READ_ALIGN - lead_ - end_);
        if (r <= 0) {
            eof_ = true;
            failed_ = r < 0;
        } else {
            end_ += size_t(r);
            stats_.file_bytes += uint64_t(r);
        }
    }
    return avail() >= n;
}

// Accepts the sync at index at when another one follows a whole number of strides later, and so
// also learns the stride. Looking further than one stride lets a sector with a spoilt sync stand
// in between.
bool CdReader::confirm_sync(size_t at, size_t& stride) const
{
    if (at + CD_MODE_OFF >= end_ || mem_[at + CD_MODE_OFF] > 2)
        return false;
    size_t forced = opt_.format ? cd_format_stride(*opt_.format) : 0;
    for (size_t k = 1; k <= CONFIRM_STRIDES; k++) {
        // The two strides cannot be confused here: their multiples first meet at 51 x 2352 = 49 x
        // 2448 = 119952, far beyond eight strides.
        for (size_t s : {CD_RAW_BYTES, CD_RAW_SUB_BYTES}) {
            if (forced && s != forced)
                continue;
            size_t q = at + k * s;
            if (q + CD_SYNC_BYTES <= end_ && cd_is_sync(mem_ + q)) {
                stride = s;
                return true;
            }
        }
    }
    // A one-sector image: nothing follows to confirm it.
    if (eof_ && end_ < at + CD_RAW_BYTES + CD_SYNC_BYTES) {
        stride = forced ? forced : CD_RAW_BYTES;
        return true;
    }
    return false;
}

// Such sectors have no sync, but each starts with a four-byte subheader stored twice. Checks up to
// 16 whole buffered sectors, and one unequal pair refuses the format.
bool CdReader::detect_2336(size_t at) const
{
    size_t whole = 0;
    bool any = false;
    for (size_t k = 0; k < 16; k++) {
        size_t o = at + k * CD_MODE2_BYTES;
        if (o + CD_MODE2_BYTES > end_)
            break;
        if (std::memcmp(mem_ + o, mem_ + o + 4, 4) != 0)
            return false;
        // Zeros equal zeros, so blank sectors alone prove nothing; one subheader must be non-zero.
        any |= std::memcmp(mem_ + o, ZEROS, 4) != 0;
        whole++;
    }
    // One sector could match by chance, hence at least two.
    return whole >= 2 && any;
}

void CdReader::detect()
{
    state_ = State::plain;
    if (opt_.format == CdFormat::plain)
        return;
    if (opt_.format == CdFormat::mode2_2336) {
        stats_.format = CdFormat::mode2_2336;
        stride_ = CD_MODE2_BYTES;
        state_ = State::sectors;
        return;
    }
    // Skip the zeros, consuming whole units of the stride that will be tried last.
    size_t unit = opt_.format ? cd_format_stride(*opt_.format) : CD_MODE2_BYTES;
    uint64_t z;
    for (;;) {
        ensure(avail() + 1);
        size_t nz = first_nonzero(mem_ + pos_, avail());
        if (nz < avail()) {
            z = file_pos() + nz;
            break;
        }
        if (eof_) {
            zeros_ = file_pos(); // all zero (or empty): plain bytes
            return;
        }
        uint64_t known = file_pos() + avail();
        if (known > ZERO_KEEP + unit) {
            uint64_t to = (known - ZERO_KEEP) / unit * unit;
            if (to > file_pos())
                consume(size_t(to - file_pos()));
        }
    }
    if (z > ZERO_KEEP) {
        uint64_t to = (z - ZERO_KEEP) / unit * unit;
        if (to > file_pos())
            consume(size_t(to - file_pos()));
    }
    ensure(size_t(z - file_pos()) + DETECT_BYTES - ZERO_KEEP);

    size_t zi = size_t(z - base_off_);
    size_t lo = zi > pos_ ? zi - 1 : zi;
    size_t hi = zi + CD_FRAMING_WINDOW;
    for (size_t s = lo;;) {
        s = find_sync(mem_, s, hi, end_);
        if (s == end_)
            break;
        size_t stride;
        if (!confirm_sync(s, stride)) {
            s++;
            continue;
        }
        uint64_t f = base_off_ + s;
        stride_ = uint32_t(stride);
        stats_.format = stride == CD_RAW_BYTES ? CdFormat::raw2352 : CdFormat::raw2448;
        stats_.lead_bytes = f;
        index_ = (f + stride - 1) / stride;
        lead_end_ = f;
        state_ = State::sectors;
        // An image that ends inside its first sector's header has no kind to go by.
        CdClass c = end_ - s >= CD_FORM1_USER_OFF ? cd_classify(mem_ + s) : CdClass{};
        if (c.kind == CdKind::mode2_form1 || c.kind == CdKind::mode2_form2)
            last_kind_ = CdKind::mode2_form1;
        // The first sync's header numbers the sectors: bytes in front of it (a cut sector, a
        // file header) then do not shift the addresses the file system gives. A header that
        // does not read, or in the pregap (below LBA 0), leaves them counted in the image.
        std::optional<int32_t> lba =
            end_ - s >= CD_SYNC_BYTES + 4 ? cd_header_lba(mem_ + s) : std::nullopt;
        if (lba && *lba >= 0)
            number_ = int64_t(*lba) - int64_t(index_);
        if (first_nonzero(mem_ + pos_, s - pos_) == s - pos_) {
            stats_.lead_zero = true;
            consume(s - pos_);
        } else if (f < stride) {
            state_ = State::lead_tail; // pos_ is at file offset 0 here
        } else {
            zeros_ = file_pos();
            state_ = State::lead_plain;
        }
        return;
    }

    if (!opt_.format) {
        uint64_t b = z / CD_MODE2_BYTES * CD_MODE2_BYTES;
        if (b >= base_off_ && detect_2336(size_t(b - base_off_))) {
            consume(size_t(b - file_pos()));
            stats_.format = CdFormat::mode2_2336;
            stats_.lead_bytes = b;
            stats_.lead_zero = true;
            stride_ = CD_MODE2_BYTES;
            index_ = b / CD_MODE2_BYTES;
            state_ = State::sectors;
            return;
        }
        zeros_ = file_pos();
        return;
    }
    // A forced raw format without a sync: sectors from the first whole unit, all damaged.
    stats_.format = *opt_.format;
    stride_ = uint32_t(unit);
    stats_.lead_bytes = file_pos();
    stats_.lead_zero = true;
    index_ = file_pos() / unit;
    state_ = State::sectors;
}

// Run-length coding of the map. Plain pieces grow the unit of a single-count run; sectors raise
// the count of a run whose units are equally long and lie one stride apart.
void CdReader::record(const CdSpan& s)
{
    if (!opt_.keep_map)
        return;
    // A break always opens a new run, since a run can carry the mark only at its start.
    if (!map_.empty() && !s.after_break) {
        Run& r = map_.back();
        if (s.sector == CD_NO_SECTOR) {
            if (r.sector == CD_NO_SECTOR && r.file_off + r.unit == s.file_off &&
                r.stream_end() == s.stream_off) {
                r.unit += s.len;
                return;
            }
        } else if (r.sector != CD_NO_SECTOR && r.kind == s.kind && r.damaged == s.damaged &&
                   r.unit == s.len && r.stride == stride_ && s.sector == r.sector + r.count &&
                   s.sector_off == r.sector_off + int64_t(r.count * r.stride) &&
                   s.stream_off == r.stream_end() &&
                   s.file_off - uint64_t(s.sector_off) == r.file_off - uint64_t(r.sector_off)) {
            r.count++;
            return;
        }
    }
    map_.push_back(Run{s.stream_off, s.file_off, s.len, 1, s.sector, s.sector_off, stride_, s.kind,
                       s.damaged, s.after_break});
}

bool CdReader::emit(uint64_t file_off, uint64_t len, int64_t sector_off, CdKind kind, bool damaged,
                    bool sector, CdSpan& span)
{
    int64_t number = int64_t(index_ - 1) + number_;
    span = CdSpan{stats_.stream_bytes,
                  file_off,
                  len,
                  sector && number >= 0 ? uint64_t(number) : CD_NO_SECTOR,
                  sector ? sector_off : -1,
                  sector ? kind : CdKind::unknown,
                  damaged,
                  brk_next_};
    brk_next_ = false;
    stats_.stream_bytes += len;
    record(span);
    return true;
}

// The next sector that gives user bytes (data, span); false at the end.
bool CdReader::next_sector(const uint8_t*& data, CdSpan& span)
{
    for (;;) {
        const size_t s = stride_;
        // One sync more than the sector, to see whether the next sector starts where it should.
        ensure(s + CD_SYNC_BYTES);
        size_t a = avail();
        if (a == 0)
            return false;
        const uint8_t* p = mem_ + pos_;
        uint64_t at = file_pos();
        index_++;
        stats_.sectors++;
        size_t len = std::min(a, s); // bytes of this sector in the image
        CdKind kind;
        bool damaged = false;

        if (s == CD_MODE2_BYTES) {
            auto k = a >= 8 ? cd_classify_mode2(p) : std::nullopt;
            damaged = !k || a < s;
            kind = k.value_or(CdKind::mode2_form1);
            if (kind == CdKind::mode2_form1 && !damaged && opt_.check_edc &&
                !cd_edc_check_2336(p)) {
                damaged = true;
                stats_.edc_bad++;
            }
            consume(len);
            if (damaged)
                stats_.damaged++;
            // Form 2 sectors are left out without a break, so the user bytes on either side join.
            if (kind == CdKind::mode2_form2) {
                stats_.form2++;
                continue;
            }
            size_t n = len > 8 ? std::min(len - 8, CD_USER_BYTES) : 0;
            if (n == 0) {
                // User bytes are missing here, so the next piece must not pass as a continuation.
                brk_next_ = true;
                continue;
            }
            data = p + 8;
            return emit(at + 8, n, int64_t(at), kind, damaged, true, span);
        }

        if (a >= CD_SYNC_BYTES && cd_is_sync(p)) {
            CdClass c =
                a >= CD_FORM1_USER_OFF ? cd_classify(p) : CdClass{CdKind::unknown, true, false};
            kind = c.kind;
            // Bytes lost inside this sector: the next sync comes before a stride is over.
            if (a >= s + CD_SYNC_BYTES && !cd_is_sync(p + s)) {
                // If 100 bytes of a 2352-byte sector are lost, the next sync is at 2252; taking
                // that as the length puts the next sector back in step.
                size_t q = find_sync(p, 1, s, a);
                if (q < a) {
                    len = q;
                    damaged = true;
                }
            }
            // Compared with 2352 and not the stride, so a last 2448-byte sector that lacks only
            // its trailing 96 bytes does not count as damaged.
            if (a < CD_RAW_BYTES || !c.header_ok) {
                damaged = true; // cut by the end of the image, or a mode that does not read
                if (!c.header_ok)
                    kind = last_kind_;
            }
        } else {
            // Lost framing: the next sync within a stride ends this sector.
            size_t q = find_sync(p, 1, s, a);
            if (q < a)
                len = q;
            CdClass c = len >= CD_FORM1_USER_OFF ? cd_classify(p) : CdClass{};
            kind = c.header_ok ? c.kind : last_kind_;
            damaged = true;
        }
        consume(len);
        // An undamaged sector has at least its 2352 bytes at p, which the check needs. consume()
        // comes first, so it must leave the buffer in place.
        if (!damaged && opt_.check_edc && is_data(kind) && !cd_edc_check(p, kind)) {
            damaged = true;
            stats_.edc_bad++;
        }
        if (damaged)
            stats_.damaged++;
        switch (kind) {
        case CdKind::mode0: stats_.empty++; continue;
        case CdKind::mode2_form2:
            stats_.form2++;
            // A following sector with an unreadable header is then taken as Form 1, and its bytes
            // are kept rather than left out.
            if (!damaged)
                last_kind_ = CdKind::mode2_form1;
            continue;
        default: break;
        }
        if (!damaged)
            last_kind_ = kind;
        size_t uo = cd_user_offset(kind);
        // A shortened sector gives what it has: 1000 bytes of Mode 1, with user bytes from 16,
        // give 984.
        size_t n = len > uo ? std::min(len - uo, CD_USER_BYTES) : 0;
        if (n == 0) {
            brk_next_ = true;
            continue;
        }
        data = p + uo;
        return emit(at + uo, n, int64_t(at), kind, damaged, true, span);
    }
}

// Each turn either returns a piece or changes state. data points into the buffer, the caller's
// image or ZEROS, and holds only until the next call.
bool CdReader::next(const uint8_t*& data, CdSpan& span)
{
    for (;;) {
        switch (state_) {
        case State::start: detect(); break;
        case State::lead_plain:
        case State::plain: {
            if (zeros_ > 0) {
                uint64_t n = std::min<uint64_t>(zeros_, sizeof ZEROS);
                // The zeros lie just before pos_, which stands still while they are given. With
                // zeros_ = 100000 the pieces start at 0 and 65536.
                uint64_t off = file_pos() - zeros_;
                zeros_ -= n;
                data = ZEROS;
                return emit(off, n, -1, CdKind::unknown, false, false, span);
            }
            uint64_t limit = UINT64_MAX;
            if (state_ == State::lead_plain) {
                // Stops exactly at the first sync, however much is buffered.
                limit = lead_end_ - file_pos();
                if (limit == 0) {
                    state_ = State::sectors;
                    brk_next_ = true; // nothing joins the bytes in front to the sectors
                    break;
                }
            }
            if (!ensure(1)) {
                state_ = State::done;
                break;
            }
            size_t n = size_t(std::min<uint64_t>(avail(), limit));
            data = mem_ + pos_;
            uint64_t off = file_pos();
            consume(n);
            return emit(off, n, -1, CdKind::unknown, false, false, span);
        }
        case State::lead_tail: {
            // The end of a sector whose start is not in the image, laid out as the first one.
            state_ = State::sectors;
            size_t f = size_t(lead_end_);
            // Negative, as the sector began before the file. With stride 2352, f = 1000 and Mode
            // 1, start is -1352 and the user bytes would span -1336 to 712, so file bytes 0 to 712
            // are given; the last 288 are not user bytes.
            int64_t start = int64_t(f) - int64_t(stride_);
            int64_t u0 = start + int64_t(cd_user_offset(last_kind_));
            int64_t u1 = u0 + int64_t(CD_USER_BYTES);
            stats_.sectors++;
            stats_.damaged++;
            index_ = 1;
            uint64_t b = uint64_t(std::max<int64_t>(u0, 0));
            // Cut before its user bytes would begin: nothing of it to give (never a negative end).
            uint64_t e = uint64_t(std::max<int64_t>(std::min<int64_t>(u1, int64_t(f)), 0));
            const uint8_t* p = mem_ + pos_;
            consume(f);
            if (b >= e) {
                brk_next_ = true;
                break;
            }
            data = p + b;
            return emit(b, e - b, start, last_kind_, true, true, span);
        }
        case State::sectors:
            if (next_sector(data, span))
                return true;
            state_ = State::done;
            break;
        case State::done: return false;
        }
    }
}

// Returns less than cap only at the end or after a read error. The rest of a piece stays pending
// between calls, and next() is called only once it is used up, because that may move the bytes.
size_t CdReader::read(uint8_t* out, size_t cap)
{
    size_t n = 0;
    while (n < cap) {
        if (pending_len_ == 0) {
            CdSpan s;
            if (!next(pending_, s))
                break;
            pending_len_ = size_t(s.len);
        }
        size_t take = std::min(cap - n, pending_len_);
        std::memcpy(out + n, pending_, take);
        pending_ += take;
        pending_len_ -= take;
        n += take;
    }
    return n;
}

// Binary search, which relies on runs being appended in stream order. Takes the last run starting
// at or before x; null if x lies past its end, was released or was never recorded.
const CdReader::Run* CdReader::find(uint64_t x) const
{
    auto it = std::upper_bound(map_.begin(), map_.end(), x,
                               [](uint64_t v, const Run& r) { return v < r.stream_off; });
    if (it == map_.begin())
        return nullptr;
    --it;
    return x < it->stream_end() ? &*it : nullptr;
}

// Appends one span per sector touched in [a, b). On false, the spans found before the gap stay in
// out.
bool CdReader::spans(uint64_t a, uint64_t b, std::vector<CdSpan>& out) const
{
    for (uint64_t x = a; x < b;) {
        const Run* r = find(x);
        if (!r)
            return false;
        // k is the sector within the run, w the byte within its user bytes. For unit 2048, stride
        // 2352 and a run at stream 0, file 16, x = 5000 gives k = 2, w = 904 and file offset 16 +
        // 4704 + 904 = 5624.
        uint64_t k = (x - r->stream_off) / r->unit, w = (x - r->stream_off) % r->unit;
        uint64_t take = std::min(b, r->stream_off + (k + 1) * r->unit) - x;
        bool sector = r->sector != CD_NO_SECTOR;
        bool brk = r->brk && k == 0 && w == 0;
        // A break counts as damage only after a; at the very start it separates nothing inside the
        // range.
        out.push_back(CdSpan{x, r->file_off + k * r->stride + w, take,
                             sector ? r->sector + k : CD_NO_SECTOR,
                             sector ? r->sector_off + int64_t(k * r->stride) : -1, r->kind,
                             r->damaged || (brk && x > a), brk});
        x += take;
    }
    return true;
}

// Summarises [a, b) run by run, without visiting each sector. An empty range succeeds with zeros
// and no sectors.
bool CdReader::range(uint64_t a, uint64_t b, CdRange& out) const
{
    out = CdRange{0, 0, CD_NO_SECTOR, CD_NO_SECTOR, 0, false};
    for (uint64_t x = a; x < b;) {
        const Run* r = find(x);
        if (!r)
            return false;
        uint64_t e = std::min(b, r->stream_end());
        // Measured at the last byte, e - 1, so that an end on a boundary does not count the next
        // sector: 0 to 4096 with unit 2048 gives k1 = 1, two sectors.
        uint64_t k0 = (x - r->stream_off) / r->unit, k1 = (e - 1 - r->stream_off) / r->unit;
        uint64_t w0 = (x - r->stream_off) % r->unit, w1 = (e - 1 - r->stream_off) % r->unit;
        bool sector = r->sector != CD_NO_SECTOR;
        if (x == a) {
            out.file_off = r->file_off + k0 * r->stride + w0;
            out.first_sector = sector ? r->sector + k0 : CD_NO_SECTOR;
        }
        out.file_end = r->file_off + k1 * r->stride + w1 + 1;
        out.last_sector = sector ? r->sector + k1 : CD_NO_SECTOR;
        out.sectors += sector ? k1 - k0 + 1 : 0;
        out.damaged |= r->damaged || (r->brk && r->stream_off > a);
        x = e;
    }
    return true;
}

// Drops whole runs only; one that reaches past before stays complete, so some earlier offsets may
// still be found.
void CdReader::release(uint64_t before)
{
    while (!map_.empty() && map_.front().stream_end() <= before)
        map_.pop_front();
}

std::vector<CdPlace> cd_place(const uint8_t* image, size_t size, const CdReaderOptions& opt,
                              std::span<const CdQuery> queries, CdStats* stats)
{
    std::vector<CdPlace> places(queries.size());
    std::vector<size_t> order(queries.size());
    for (size_t i = 0; i < order.size(); i++)
        order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](size_t x, size_t y) { return queries[x].file_off < queries[y].file_off; });
    std::vector<size_t> active;
    CdReaderOptions o = opt;
    o.keep_map = false;
    CdReader rd(image, size, o);
    size_t qi = 0;
    const uint8_t* data;
    CdSpan s;
    auto take = [&](size_t i) {
        CdPlace& pl = places[i];
        uint64_t end = pl.stream_off + queries[i].len;
        uint64_t b = std::max(pl.stream_off, s.stream_off);
        uint64_t e = std::min(end, s.stream_off + s.len);
        if (b < e) {
            CdSpan t = s;
            t.stream_off = b;
            t.file_off = s.file_off + (b - s.stream_off);
            t.len = e - b;
            t.after_break = s.after_break && b == s.stream_off;
            pl.damaged |= t.damaged || (t.after_break && b > pl.stream_off);
            pl.spans.push_back(t);
        }
        return e == end; // complete
    };
    // The first piece is read whatever is asked: the framing (the stats' format) is known then,
    // so a run with nothing to place still says how the image reads.
    for (bool first = true; (first || qi < order.size() || !active.empty()) && rd.next(data, s);
         first = false) {
        for (; qi < order.size() && queries[order[qi]].file_off < s.file_off + s.len; qi++) {
            size_t i = order[qi];
            if (queries[i].file_off < s.file_off)
                continue; // not a user byte: a header, parity, a left-out sector
            places[i].stream_off = s.stream_off + (queries[i].file_off - s.file_off);
            active.push_back(i);
        }
        std::erase_if(active, [&](size_t i) {
            if (!take(i))
                return false;
            places[i].found = true;
            return true;
        });
    }
    if (stats)
        *stats = rd.stats();
    return places;
}
