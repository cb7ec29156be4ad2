// What both pages share: their signatures, URLs of file names, base64, and timscan's index of
// finds. The pages' own text is in htmlscan.cpp and htmlvram.cpp.
#include "htmlpage.h"

#include "io/safefile.h"
#include "tim/colour.h"
#include "tim/picture.h"

#include <algorithm>
#include <filesystem>

// The text starts by ending the JSON data block that the page's head left open, so it fits only
// directly behind the data, and the data itself must not hold a closing script tag, since the
// browser would end the block there. The function opened here stays open: the page's own script
// runs inside it, sees these helpers as locals, and has to close it. In `el`, an empty class adds
// no attribute and an empty text is still set; only an undefined text is skipped.
const char* const HTML_SCRIPT_HEAD = R"PAGE(</script>
<script>
'use strict';
(function () {
  const $ = (id) => document.getElementById(id);
  const data = JSON.parse($('data').textContent);
  const el = (tag, cls, text) => {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  };
  const count = (n, one, many) => n + ' ' + (n === 1 ? one : many);
)PAGE";

namespace {

// Builds the opening that the two signatures share, differing only in the generator's name. It
// stops with the head element still open, so a page's text goes on with the rest of its head. A
// change to these bytes also changes what an already written page is recognised by.
std::string signature(const char* generator)
{
    // The charset stands first in the head because browsers look for it only near the start of a
    // page. The explicit std::string makes the first + a string concatenation instead of an
    // addition of two pointers.
    return std::string("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                       "<meta name=\"generator\" content=\"") +
           generator + "\">\n";
}

// A path written below dir, relative to it and as a URL.
std::string href(const std::string& dir, const std::string& path)
{
    namespace fs = std::filesystem;
    // This works on the text of the two paths and does not touch the disk, so the file need not
    // exist. With dir "out", the path "out/a b.png" becomes "a b.png" and then the URL
    // "a%20b.png". The result is empty when no relative form exists, as between an absolute and a
    // relative path, and path is then used as it came.
    fs::path rel = fs::path(path).lexically_relative(dir);
    // generic_string gives "/" between folders on every platform; a backslash would come out of
    // html_url_path as %5C and no longer separate anything.
    return html_url_path(rel.empty() ? path : rel.generic_string());
}

// The CLUT entries a page shows as swatches at most; a CLUT this large is rare, and past it the
// swatches are shown without their colours.
constexpr uint64_t SWATCH_ENTRIES_MAX = 1u << 16;

} // namespace

// Both strings are built during static initialisation, so code in another source file that runs
// before main must not count on them: the order between files is not fixed.
const std::string HTML_SIGNATURE_TIMSCAN = signature("timscan");
const std::string HTML_SIGNATURE_TIMVRAM = signature("timvram");

// Works byte by byte with no notion of characters, so a UTF-8 letter of two bytes becomes two %XX
// groups. A "%" is escaped too (%25), which keeps a name that already looks escaped from being
// decoded into another one. An empty path gives an empty URL.
std::string html_url_path(const std::string& path)
{
    static const char HEX[] = "0123456789ABCDEF";
    std::string out;
    // The bytes are taken as unsigned: with a signed char a byte such as 0xE9 would be negative,
    // and c >> 4 would index before HEX. Here it gives 14 and 9, hence "%E9".
    for (unsigned char c : path) {
        // The ranges are spelled out because isalnum depends on the locale and could let other
        // bytes through unescaped.
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (plain)
            out += static_cast<char>(c);
        else
            out += {'%', HEX[c >> 4], HEX[c & 15]};
    }
    return out;
}

// Turns each three bytes into four characters of six bits, then pads what is left over. Empty
// input gives an empty string.
std::string html_base64(const std::vector<uint8_t>& bytes)
{
    static const char B64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // This is the exact final length, since the division rounds up to whole groups before the
    // multiplication: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    // The test adds to i instead of subtracting from the size, which is unsigned and would wrap
    // round for fewer than 3 bytes.
    for (; i + 3 <= bytes.size(); i += 3) {
        // The first byte goes into the highest bits: 4D 61 6E make 0x4D616E, which is written
        // "TWFu". The value has 24 bits, so v >> 18 is below 64 without a mask.
        uint32_t v = uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
        out += {B64[v >> 18], B64[v >> 12 & 63], B64[v >> 6 & 63], B64[v & 63]};
    }
    // One or two bytes can be left. The missing ones count as zero bits, and the second is read
    // only when it exists.
    if (size_t left = bytes.size() - i; left) {
        uint32_t v = uint32_t{bytes[i]} << 16 | (left == 2 ? uint32_t{bytes[i + 1]} << 8 : 0);
        // One byte left gives two characters and "==", two give three characters and "=": 4D alone
        // is "TQ==", 4D 61 is "TWE=".
        out += {B64[v >> 18], B64[v >> 12 & 63], left == 2 ? B64[v >> 6 & 63] : '=', '='};
    }
    return out;
}

// Needs no lock as long as each job is run by one thread: jobs_ gets its full size in the
// constructor and never grows, so calls for different jobs touch different elements. Finds of one
// job keep the order of the calls. The bytes are read only when PNGs were written and the mode has
// palettes.
void html_scan_index::add(size_t job, const std::string& file, const tim_record& r,
                          const tim_json_scan_place& at, const uint8_t* bytes, size_t len,
                          const std::string& tim, const std::vector<std::string>& pngs)
{
    // The find is completed here and put in the list by the last statement, so an exception on the
    // way leaves the index without a half-filled entry.
    tim_json_page_find f;
    f.file = file;
    f.rec = r;
    f.at = at;
    if (!tim.empty())
        f.tim_href = href(dir_, tim);
    for (const std::string& png : pngs)
        f.png_hrefs.push_back(href(dir_, png));
    // As the console addresses them: positions wrapped at 1024 x 512; no page for 24-bit.
    if (r.mode <= 2)
        f.tpage = tim_tpage(r.mode, r.pixels.x & (TIM_VRAM_W - 1), r.pixels.y & (TIM_VRAM_H - 1));
    // The masks wrap because the VRAM's sides are powers of two: an x of 1030 becomes 1030 & 1023
    // = 6. Without a CLUT, clutid is left unset.
    if (r.clut)
        f.clutid = tim_clutid(r.clut->x & (TIM_VRAM_W - 1), r.clut->y & (TIM_VRAM_H - 1));
    // The swatches: the palettes the PNGs were written of.
    if (pngs.size() > 0 && tim_palette_size(r.mode) > 0) {
        // The record holds the layout but not the colours, so the picture is read again from its
        // bytes.
        tim_picture p = tim_picture_from_bytes(bytes, len);
        uint32_t size = tim_picture_palette_size(p);
        // Palette n belongs to pngs[n], so there are no more swatches than PNGs, nor more than the
        // picture has palettes. The page relies on this when it uses one number for both lists.
        uint32_t palettes =
            std::min<uint32_t>(tim_picture_palettes(p), static_cast<uint32_t>(pngs.size()));
        // The product is taken in 64 bits so that a large count cannot wrap round and pass the
        // limit. 256 palettes of 256 entries are exactly 65536 and still get colours; 257 do not.
        // Past the limit palettes_rgb gets nothing, and the page's buttons show just their
        // numbers.
        if (size > 0 && uint64_t{palettes} * size <= SWATCH_ENTRIES_MAX) {
            static const char HEX[] = "0123456789abcdef";
            // One buffer serves all the palettes, each overwriting the one before; its colours are
            // turned into text before the next is read.
            std::vector<uint16_t> words(size);
            for (uint32_t n = 0; n < palettes; n++) {
                tim_picture_palette(p, n, words.data());
                std::string rgb;
                rgb.reserve(6 * size_t{size});
                // Each entry becomes six digits, two each for red, green and blue, with no
                // separator: levels 255, 0 and 128 give "ff0080". The page's script divides the
                // length by 6 to count the entries, so the width and the order must stay in step
                // with it.
                for (uint16_t w : words)
                    for (uint8_t v : {tim_level8(tim_red5(w)), tim_level8(tim_green5(w)),
                                      tim_level8(tim_blue5(w))})
                        rgb += {HEX[v >> 4], HEX[v & 15]};
                f.palettes_rgb.push_back(std::move(rgb));
            }
        }
    }
    // at() throws for a job number outside the run, where [] would write out of bounds.
    jobs_.at(job).finds.push_back(std::move(f));
}

// Follows the same threading rule as add: only the thread running the job may call it for that
// job.
void html_scan_index::note(size_t job, const std::string& text, bool error)
{
    jobs_.at(job).notes.push_back({text, error});
}

// Walks the lists of all the jobs without a lock, so it must not run while a job may still be
// adding finds.
size_t html_scan_index::finds() const
{
    size_t n = 0;
    for (const job_finds& j : jobs_)
        n += j.finds.size();
    return n;
}

// Joins the jobs' lists by job number, which makes the page's order independent of which thread
// finished first. Call it once the scanning threads are done, because it reads every list
// unlocked. It copies the finds and leaves the index as it was.
bool html_scan_index::write(const std::string& path) const
{
    std::vector<tim_json_page_find> all;
    std::vector<tim_json_page_note> notes;
    all.reserve(finds());
    for (const job_finds& j : jobs_) {
        all.insert(all.end(), j.finds.begin(), j.finds.end());
        notes.insert(notes.end(), j.notes.begin(), j.notes.end());
    }
    // The whole page is built in memory before the writer is called, so a failure while building
    // it happens before any output is begun.
    std::string page = html_scan_page(tim_json_scan_page(all, notes));
    // With an item size of 1, fwrite returns the number of bytes written, so a short write makes
    // the callback report failure to the safe writer.
    return safe_write_file(
        path, [&](FILE* f) { return std::fwrite(page.data(), 1, page.size(), f) == page.size(); });
}
