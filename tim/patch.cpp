// See patch.h.
#include "patch.h"

#include "record.h"
#include "scanner.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

namespace {

std::string hex32(uint32_t v)
{
    // "0x", eight digits and the closing null make 11 bytes, so 16 hold any 32-bit value.
    char b[16];
    std::snprintf(b, sizeof b, "0x%08x", v);
    return b;
}

std::string pair(uint32_t a, uint32_t b, const char* sep)
{
    return std::to_string(a) + sep + std::to_string(b);
}

// One line for a field that differs.
std::string differs(const std::string& what, const std::string& here, const std::string& there)
{
    return what + " " + here + " here, " + there + " in the new TIM";
}

// Tells the first difference only, in the order length, size, position, and "" when none is left.
// Length and size must match whatever allow_header says, since they decide where the bytes that
// follow lie; only the position can be let through.
std::string block_diff(const char* name, const tim_block& a, const tim_block& b, bool allow_header)
{
    if (a.length != b.length)
        return differs(std::string(name) + " length", std::to_string(a.length),
                       std::to_string(b.length));
    if (a.w != b.w || a.h != b.h)
        return differs(std::string(name) + " size", pair(a.w, a.h, " x ") + " units",
                       pair(b.w, b.h, " x ") + " units");
    if (!allow_header && (a.x != b.x || a.y != b.y))
        return differs(std::string(name) + " position", pair(a.x, a.y, ","), pair(b.x, b.y, ",")) +
               " (--allow-header accepts it)";
    return "";
}

// The bytes of one sector as the image stores what the parity covers.
size_t sector_unit(CdFormat f)
{
    // A 2336-byte sector is stored without its sync and header, so its unit is shorter. For the
    // other formats the unit is the 2352 raw bytes, which leaves the subchannel bytes of a
    // 2448-byte sector out of what is copied and written.
    return f == CdFormat::mode2_2336 ? CD_MODE2_BYTES : CD_RAW_BYTES;
}

// Looks at the EDC alone. patch_prepare asks this of sectors before they change;
// patch_sector_sound is the stricter test, parity included, used on the result.
bool edc_sound(const uint8_t* s, CdFormat f, CdKind kind)
{
    if (f == CdFormat::mode2_2336)
        return cd_edc_check_2336(s);
    return cd_edc_check(s, kind);
}

std::string sector_name(uint64_t sector)
{
    return "sector " + std::to_string(sector);
}

} // namespace

// Compares from the coarse to the fine, so the line returned names the widest difference. The
// caller must pass at least 8 bytes of old, as only the new file's length is checked before both
// flag words are read.
std::string tim_layout_diff(const uint8_t* old, size_t old_len, const uint8_t* neu, size_t new_len,
                            bool allow_header)
{
    if (new_len < 8 || neu[0] != TIM_ID)
        return "the new file is not a TIM";
    uint32_t id_a = tim_le32(old), id_b = tim_le32(neu);
    if (id_a != id_b)
        return differs("ID word", hex32(id_a), hex32(id_b));
    uint32_t flag_a = tim_le32(old + 4), flag_b = tim_le32(neu + 4);
    // The bits that decide the layout.
    if ((flag_a & TIM_FLAG_USED) != (flag_b & TIM_FLAG_USED))
        return differs("pixel mode",
                       std::string(tim_mode_name(flag_a & TIM_FLAG_MODE)) +
                           (flag_a & TIM_FLAG_CLUT ? " with CLUT" : " without CLUT"),
                       std::string(tim_mode_name(flag_b & TIM_FLAG_MODE)) +
                           (flag_b & TIM_FLAG_CLUT ? " with CLUT" : " without CLUT"));
    // Reached when the layout bits agree, so what differs here are the other flag bits. Flags 0x08
    // and 0x18, for example, pass the pixel mode test and are stopped here unless allow_header is
    // set.
    if (!allow_header && flag_a != flag_b)
        return differs("flag", hex32(flag_a), hex32(flag_b)) + " (--allow-header accepts it)";
    tim_record a = tim_describe(old, old_len), b = tim_describe(neu, new_len);
    if (a.clut && b.clut)
        if (std::string d = block_diff("CLUT", *a.clut, *b.clut, allow_header); !d.empty())
            return d;
    if (std::string d = block_diff("pixel block", a.pixels, b.pixels, allow_header); !d.empty())
        return d;
    // Turns down both a cut file and one with bytes after its pixel block. patch_prepare relies on
    // this: it takes the request's size as the exact length of the TIM it writes.
    if (b.end != new_len)
        return "the new TIM is " + std::to_string(new_len) + " bytes, its header says " +
               std::to_string(b.end);
    return "";
}

// Needs a whole sector unit at file_off and answers false when the image is too short for one, or
// is plain and so has no EDC to check.
bool patch_sector_sound(const uint8_t* image, size_t size, CdFormat f, uint64_t file_off,
                        CdKind kind)
{
    size_t unit = sector_unit(f);
    // The offset is compared with the size first, so the subtraction after it cannot wrap around.
    if (f == CdFormat::plain || file_off > size || size - file_off < unit)
        return false;
    uint8_t raw[CD_RAW_BYTES];
    // The 2336 form is expanded to a raw sector first, so the same EDC and parity checks serve
    // every format.
    if (f == CdFormat::mode2_2336)
        cd_raw_of_2336(image + file_off, raw);
    else
        std::memcpy(raw, image + file_off, unit);
    return cd_edc_check(raw, kind) && cd_parity_check(raw, kind);
}

std::vector<std::vector<uint8_t>> patch_read_tims(const uint8_t* image, size_t size,
                                                  const std::vector<uint64_t>& offsets)
{
    // Every query asks for the longest TIM there can be; a shorter stream leaves the place
    // unfound with what there is in its spans.
    std::vector<CdQuery> queries;
    for (uint64_t o : offsets)
        queries.push_back({o, SCAN_MAX_TIM_BYTES});
    std::vector<CdPlace> places = cd_place(image, size, {}, queries);
    std::vector<std::vector<uint8_t>> out(offsets.size());
    for (size_t i = 0; i < places.size(); i++) {
        std::vector<uint8_t>& t = out[i];
        // Bytes are taken until the header says where the TIM ends, and then to there.
        uint64_t want = SCAN_MAX_TIM_BYTES;
        for (const CdSpan& s : places[i].spans) {
            if (t.size() >= want)
                break;
            // The last span is cut to what is still wanted once the end is known; until then whole
            // spans are taken.
            uint64_t n = std::min<uint64_t>(s.len, want - t.size());
            t.insert(t.end(), image + s.file_off, image + s.file_off + n);
            // Once the ID, flag and a CLUT's length word are in.
            if (want == SCAN_MAX_TIM_BYTES && t.size() >= 8 + 4) {
                // The end can be told only when the pixel block's header is in, and with a CLUT
                // that header lies behind it. With a CLUT span of 44 bytes it ends at 8 + 44 + 12
                // = 64. While fewer bytes are held, the next span tries again.
                uint64_t header = 8 + TIM_BLOCK_HEADER_BYTES;
                if (tim_le32(t.data() + 4) & TIM_FLAG_CLUT)
                    header += tim_clut_span(tim_le32(t.data() + 4) & TIM_FLAG_MODE,
                                            tim_le32(t.data() + 8));
                if (t.size() >= header)
                    want = std::min(want, tim_describe(t.data(), t.size()).end);
            }
        }
        // The span in which the end became known was appended whole, so the excess is cut off
        // here: with 2048 bytes in the first span and an end at 1000, the last 1048 go. A stream
        // that stops early keeps what it gave, if the scanner's check accepts it.
        if (scan_accept(t.data(), t.size(), true) == SCAN_NO)
            t.clear();
        else if (t.size() > want)
            t.resize(static_cast<size_t>(want));
    }
    return out;
}

// Only reads the image; every change is returned in plan.writes for the caller to carry out.
// Requests are handled in offset order, but each result stays at its request's index.
patch_plan patch_prepare(const uint8_t* image, size_t size, const std::vector<patch_request>& reqs,
                         const patch_options& opt)
{
    patch_plan plan;
    plan.results.resize(reqs.size());
    std::vector<CdQuery> queries;
    // At least 8 bytes are asked for even when the replacement is shorter, so the scanner's check
    // still has the ID and flag words to judge.
    for (const patch_request& r : reqs)
        queries.push_back({r.offset, std::max<uint64_t>(r.tim.size(), 8)});
    std::vector<CdPlace> places = cd_place(image, size, {}, queries, &plan.stats);
    const CdFormat fmt = plan.stats.format;
    const size_t unit = sector_unit(fmt);

    std::vector<size_t> order(reqs.size());
    for (size_t i = 0; i < order.size(); i++)
        order[i] = i;
    // Sorted by offset, a request has to be compared only with the last one taken. The sort is
    // stable, so of two requests for one offset the earlier in reqs is taken first.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t x, size_t y) { return reqs[x].offset < reqs[y].offset; });

    // Sectors to write, by file offset: the image's bytes with the new user bytes put in.
    struct pending {
        std::vector<uint8_t> bytes;
        CdKind kind;
    };
    // Keyed by the sector's place in the file, so two TIMs that share a sector are put into the
    // same copy. With a separate copy for each, the later write would undo the earlier one.
    std::map<uint64_t, pending> sectors;
    uint64_t taken_end = 0; // stream end of the last request accepted (they come in order)
    bool any_taken = false;
    size_t last_taken = 0;

    for (size_t i : order) {
        const patch_request& rq = reqs[i];
        const CdPlace& pl = places[i];
        patch_result& r = plan.results[i];
        char at[32];
        std::snprintf(at, sizeof at, "0x%08llx", static_cast<unsigned long long>(rq.offset));
        r.spans = pl.spans;
        // Gathered before any check, so a refused result also shows what the image holds there.
        for (const CdSpan& s : pl.spans)
            r.old_tim.insert(r.old_tim.end(), image + s.file_off, image + s.file_off + s.len);
        auto refuse = [&](std::string why) {
            r.status = patch_status::refused;
            r.why = std::move(why);
        };
        if (rq.offset >= size) {
            refuse(std::string(at) + " is past the end of the image (" + std::to_string(size) +
                   " bytes)");
            continue;
        }
        if (pl.spans.empty()) {
            refuse(std::string(at) + " is not a byte of the image's data (a sector header, "
                                     "parity, a Form 2 or empty sector)");
            continue;
        }
        if (scan_accept(r.old_tim.data(), r.old_tim.size(), true) == SCAN_NO) {
            refuse("no TIM starts at " + std::string(at));
            continue;
        }
        if (std::string d = tim_layout_diff(r.old_tim.data(), r.old_tim.size(), rq.tim.data(),
                                            rq.tim.size(), opt.allow_header);
            !d.empty()) {
            refuse(d);
            continue;
        }
        // Comes after the layout check, so a differing layout is named before a short image. That
        // check also let through only sizes of 8 and up, so the query was for exactly
        // rq.tim.size() bytes.
        if (!pl.found) {
            refuse("the image ends " + std::to_string(r.old_tim.size()) +
                   " bytes into the TIM (of " + std::to_string(rq.tim.size()) + ")");
            continue;
        }
        if (pl.damaged) {
            // The place can be marked damaged without a damaged span that has a sector number; the
            // second message is for that case.
            auto bad = std::find_if(pl.spans.begin(), pl.spans.end(),
                                    [](const CdSpan& s) { return s.damaged; });
            refuse(bad != pl.spans.end() && bad->sector != CD_NO_SECTOR
                       ? "the TIM runs through damaged " + sector_name(bad->sector)
                       : "the TIM runs from bytes in front of the sectors into them");
            continue;
        }
        // Measured in the user data stream, where the headers and parity between sectors do not
        // count. After a TIM at stream offset 1000 with 500 bytes, one at 1499 is refused and one
        // at 1500 is not.
        if (any_taken && pl.stream_off < taken_end) {
            char other[32];
            std::snprintf(other, sizeof other, "0x%08llx",
                          static_cast<unsigned long long>(reqs[last_taken].offset));
            refuse("overlaps the TIM at " + std::string(other));
            continue;
        }
        // The sectors whose share of the TIM changes.
        uint64_t pos = 0;
        std::vector<const CdSpan*> touched;
        for (const CdSpan& s : pl.spans) {
            uint64_t n = 0;
            for (uint64_t k = 0; k < s.len; k++)
                n += r.old_tim[pos + k] != rq.tim[pos + k];
            if (n)
                touched.push_back(&s);
            r.bytes_changed += n;
            pos += s.len;
        }
        // The range is claimed before the unchanged and EDC outcomes are known. An unchanged TIM
        // has to keep it, because patch_verify also compares its bytes and a later overlapping
        // patch would alter them.
        any_taken = true;
        last_taken = i;
        taken_end = pl.stream_off + rq.tim.size();
        if (r.bytes_changed == 0) {
            r.status = patch_status::unchanged;
            continue;
        }
        std::string bad_edc;
        for (const CdSpan* s : touched) {
            // Bytes outside any sector carry no EDC, so there is nothing to judge.
            if (s->sector == CD_NO_SECTOR)
                continue;
            r.sectors.push_back(s->sector);
            // A sector an earlier request of this run writes was judged there.
            if (sectors.count(static_cast<uint64_t>(s->sector_off)))
                continue;
            // Judged on the bytes still in the image, before any change. Only sectors whose share
            // of the TIM differs get here, so a wrong EDC in an untouched sector does not stop the
            // patch.
            if (!edc_sound(image + s->sector_off, fmt, s->kind)) {
                if (bad_edc.empty())
                    bad_edc = sector_name(s->sector);
                r.edc_mended++;
            }
        }
        // Decided before anything goes into sectors or plan.writes, so a request refused here
        // leaves no part of itself in the plan.
        if (!bad_edc.empty() && !opt.fix_edc) {
            refuse("the EDC of " + bad_edc +
                   " was wrong before the patch (--fix-edc writes it with a new one)");
            r.sectors.clear();
            r.edc_mended = 0;
            continue;
        }
        if (!opt.fix_edc)
            r.edc_mended = 0;
        r.status = patch_status::patched;
        pos = 0;
        for (const CdSpan& s : pl.spans) {
            const uint8_t* src = rq.tim.data() + pos;
            // Advanced before the untouched spans are skipped; otherwise src would point at the
            // wrong part of the TIM for the spans after them.
            pos += s.len;
            if (std::find(touched.begin(), touched.end(), &s) == touched.end())
                continue;
            // A plain run has no checksums to renew, so the new bytes go out as they are.
            if (s.sector == CD_NO_SECTOR) {
                plan.writes.push_back({s.file_off, std::vector<uint8_t>(src, src + s.len)});
                continue;
            }
            uint64_t so = static_cast<uint64_t>(s.sector_off);
            auto it = sectors.find(so);
            // The first touch copies the whole unit from the image, because the EDC and parity are
            // worked out over more than the TIM's bytes.
            if (it == sectors.end())
                it = sectors
                         .emplace(so, pending{std::vector<uint8_t>(image + so, image + so + unit),
                                              s.kind})
                         .first;
            // The difference is the span's place within the sector. In a raw Mode 2 Form 1 sector
            // user data starts at byte 24, so a TIM 100 bytes into it is copied to 124.
            std::memcpy(it->second.bytes.data() + (s.file_off - so), src, s.len);
        }
    }
    // Mended once all requests are in, since any byte put in later would make the new EDC and
    // parity wrong again.
    for (auto& [off, p] : sectors) {
        if (fmt == CdFormat::mode2_2336)
            cd_sector_mend_2336(p.bytes.data());
        else
            cd_sector_mend(p.bytes.data(), p.kind);
        plan.writes.push_back({off, std::move(p.bytes)});
    }
    // Plain runs were added during the loop and sectors after it, so the two are brought into file
    // order here.
    std::sort(plan.writes.begin(), plan.writes.end(),
              [](const patch_write& a, const patch_write& b) { return a.file_off < b.file_off; });
    return plan;
}

// Takes the image after the writes, with the same requests and the plan patch_prepare made from
// them, as results are matched by index. The first thing that does not hold ends the check.
std::string patch_verify(const uint8_t* image, size_t size, const std::vector<patch_request>& reqs,
                         const patch_plan& plan)
{
    std::vector<CdQuery> queries;
    // Refused requests get no query, so this leads from a query's index back to its request.
    std::vector<size_t> which;
    for (size_t i = 0; i < reqs.size(); i++)
        if (plan.results[i].status != patch_status::refused) {
            queries.push_back({reqs[i].offset, reqs[i].tim.size()});
            which.push_back(i);
        }
    CdStats st;
    std::vector<CdPlace> places = cd_place(image, size, {}, queries, &st);
    const CdStats& was = plan.stats;
    // A patch replaces user data and check bytes only, so the format, sector counts and stream
    // length must come out as they were in the plan.
    if (st.format != was.format || st.sectors != was.sectors || st.form2 != was.form2 ||
        st.damaged != was.damaged || st.stream_bytes != was.stream_bytes)
        return "the written image no longer reads as the original did";
    for (size_t q = 0; q < which.size(); q++) {
        const patch_request& rq = reqs[which[q]];
        const patch_result& r = plan.results[which[q]];
        char at[48];
        std::snprintf(at, sizeof at, "the TIM at 0x%08llx",
                      static_cast<unsigned long long>(rq.offset));
        const CdPlace& pl = places[q];
        // The span counts are compared first, so the loop never indexes past the end of the plan's
        // spans.
        bool same_spans = pl.found && pl.spans.size() == r.spans.size();
        for (size_t k = 0; same_spans && k < pl.spans.size(); k++)
            same_spans = pl.spans[k].file_off == r.spans[k].file_off &&
                         pl.spans[k].len == r.spans[k].len && !pl.spans[k].damaged;
        if (!same_spans)
            return std::string(at) + " does not read back from the same sectors";
        uint64_t pos = 0;
        for (const CdSpan& s : pl.spans) {
            if (std::memcmp(image + s.file_off, rq.tim.data() + pos, s.len) != 0)
                return std::string(at) + " reads back different bytes";
            pos += s.len;
        }
        // The request's own bytes can stand for the image's here, as the loop above has just found
        // them equal.
        if (scan_accept(rq.tim.data(), rq.tim.size(), true) == SCAN_NO)
            return std::string(at) + " is not found by the scanner";
        // Limited to the sectors this request changed. One that was merely read through may have
        // had a wrong EDC all along and is not held against the patch.
        for (const CdSpan& s : pl.spans)
            if (s.sector != CD_NO_SECTOR &&
                std::find(r.sectors.begin(), r.sectors.end(), s.sector) != r.sectors.end() &&
                !patch_sector_sound(image, size, st.format, static_cast<uint64_t>(s.sector_off),
                                    s.kind))
                return "the EDC or parity of " + sector_name(s.sector) + " does not check";
    }
    return "";
}
