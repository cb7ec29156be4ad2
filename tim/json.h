// The record as JSON Lines, the one place the tools' JSON is written: each function returns one
// line without its line end. Names that are not UTF-8 are kept readable (U+FFFD) in "file",
// and given exactly in "file_hex" (their bytes in hex), which follows "file" then.
#pragma once
#include "iso9660.h"
#include "patch.h"
#include "record.h"
#include "vram.h"
#include "vrammatch.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The keys of timinfo --json, in order, with "file" first and "palette_only" (a CLUT and
// a 0 x 0 pixel block of length 12) last.
std::string tim_json(const std::string& file, const tim_record& r);
// A TIM found inside a file: the record's keys plus "offset" (of its first byte in the file)
// and "sector" (the 2352-byte sector holding that byte, null in a plain file).
std::string tim_json_found(const std::string& file, const tim_record& r, uint64_t offset,
                           std::optional<uint64_t> sector);
// The object for a file that cannot be described: {"file", "error"}.
std::string tim_json_error(const std::string& file, const std::string& error);
// The same as a record of the tools whose records name what they are (timvram, timscan,
// timpatch): {"record": "error", "file", "error"}.
std::string tim_json_error_record(const std::string& file, const std::string& error);

// timpal's record of one palette: "file", "palette" (its number), "x", "y" (the VRAM position
// of its first entry), "entries" (the CLUT holds), "used" (of them, by the picture's pixels),
// "transparent" (words 0x0000) and "stp" (words with bit 15 set).
struct tim_json_palette_info {
    uint32_t palette = 0, x = 0, y = 0, entries = 0, used = 0, transparent = 0, stp = 0;
};
std::string tim_json_palette(const std::string& file, const tim_json_palette_info& p);

// timvram --json: each record says what it is in "record" ("file", "summary" or "error", the
// last tim_json_error_record's). A file's record names the other files of its overlaps and shared
// CLUTs by names[with]; bpp is 4, 8, 16 or 24 (null for modes 4-7); words_missing counts the words
// its blocks lack.
std::string vram_json_file(const std::string& file, const vram_tim& t, const vram_file_check& c,
                           const std::vector<std::string>& names, uint64_t words_missing);
std::string vram_json_summary(size_t files, const vram_report& r);

// A find's disc file, as timscan and timvram --match give it: "disc_file" {"path", "offset"
// (in that file), "lba" (the sector of the find's first byte)}, null when the find lies in no
// file of the disc's tree (or there is none).
struct tim_json_disc_file {
    std::string path;
    uint64_t offset = 0;
    int64_t lba = 0;
};

// timvram --match: a TIM found in a file and where it is in the VRAM. "record": "match",
// "file", "offset" (of its first byte in that file), "sector" (null in plain bytes), "track"
// (cue sheets only), "bpp", "pixels" and "clut" (x, y, w, h as its header gives them), "match"
// ("in-place", "moved", "partial", "absent"), "at" (moved: x, y; else null), "share" (of the
// words it holds, those equal at its own position, to 3 places), "palettes" (those at the
// CLUT position; null without a CLUT), "palette_count", "problems" (the find's, as timscan
// lists them) and "disc_file" (last).
struct vram_json_place {
    std::string file;
    uint64_t offset = 0;
    std::optional<uint64_t> sector;
    std::optional<unsigned> track;
    uint32_t problems = 0; // tim_problem bits
    std::optional<tim_json_disc_file> disc_file;
};
std::string vram_json_match(const vram_json_place& at, const vram_tim& t, const vram_match& m);
// One file's matches counted: "record": "summary", "file", "tims", "in_place", "moved",
// "partial", "absent".
struct vram_match_counts {
    uint64_t tims = 0, in_place = 0, moved = 0, partial = 0, absent = 0;
};
std::string vram_json_match_summary(const std::string& file, const vram_match_counts& c);

// timscan's records, each naming what it is first ("record": "tim", "summary" or "error").
// A find: "record", the keys of tim_json_found, "address" (a find in a save state's RAM: the
// console's address of its first byte, else left out), "track" (a cue sheet's track, else left
// out), "damaged" and "extracted" (the path written, or null).
// "disc_file" (last, as above).
struct tim_json_scan_place {
    uint64_t offset = 0;
    std::optional<uint64_t> address;
    std::optional<uint64_t> sector;
    std::optional<unsigned> track;
    bool damaged = false;
    std::optional<std::string> extracted;
    std::optional<tim_json_disc_file> disc_file;
};
std::string tim_json_scan_tim(const std::string& file, const tim_record& r,
                              const tim_json_scan_place& at);
// How one file (or one track of a cue sheet) was read: "file", "track" (cue sheets only),
// "format" ("plain", "2352", "2448", "2336", or "ram": a save state's main RAM), "state" (the
// emulator whose state it is, else left out), "sectors", "form2", "damaged", "tims" and "bytes"
// (read from the file, or the RAM's).
// Then the disc's ISO 9660 tree: "volume" (its name, null without a volume), "files" (each as
// the --list records give them, without "record"), "serial" and "boot" (null without
// SYSTEM.CNF's BOOT line).
struct tim_json_scan_summary {
    std::optional<unsigned> track;
    std::string format;
    std::optional<std::string> state;
    uint64_t sectors = 0, form2 = 0, damaged = 0, tims = 0, bytes = 0;
    const iso_volume* disc = nullptr;
};
std::string tim_json_scan_summary_line(const std::string& file, const tim_json_scan_summary& s);
// timscan --list: a file of the disc, {"record": "file", "path", "lba", "size", "form" (1 or
// 2)}; and after them a summary {"record": "summary", "file", "volume", "serial", "boot"}.
std::string tim_json_disc_file_line(const iso_file& f);
std::string tim_json_disc_summary_line(const std::string& file, const iso_volume& v);
// A texture pack's index.jsonl: one record per name, {"name", "png" (one was written),
// "disc_file" (the path, or null), "offset" (in that file, else in the image), "palette" (as
// tim2png --clut counts it, null for none), "width", "height", "matches" (false: the pixel
// block wraps past VRAM's edge, so the emulator never sees this upload)}.
struct tim_json_texpack {
    std::string name;
    bool png = false;
    std::optional<std::string> disc_file;
    uint64_t offset = 0;
    std::optional<uint32_t> palette;
    uint32_t width = 0, height = 0;
    bool matches = true;
};
std::string tim_json_texpack_line(const tim_json_texpack& t);

// timpatch --json, each record naming what it is first ("patch", "summary" or "error"). A patch:
// "offset" (of the TIM in IMAGE), "file" (the NEW taken), "sectors" (those touched),
// "bytes_changed", "status" ("patched", "unchanged", "refused"), then "edc_mended" when
// --fix-edc mended any, "recoloured" (the CLUT entries a recoloured PNG changed, when patched)
// and "error" when refused. result is null for a NEW that could not be made a TIM (error says
// why).
std::string patch_json_patch(uint64_t offset, const std::string& file, const patch_result* result,
                             const std::string& error, const std::string& recoloured = "");
// The run: "file" (IMAGE), "output" (the file written, null when none; "output_hex" beside a
// name that is not UTF-8), "format", the counts and "dry_run".
struct patch_json_totals {
    std::optional<std::string> output;
    std::string format;
    uint64_t patched = 0, unchanged = 0, refused = 0, bytes_changed = 0, sectors_written = 0;
    bool dry_run = false;
};
std::string patch_json_summary(const std::string& image, const patch_json_totals& t);
// What stopped the run or its output: tim_json_error_record's line.

// timpack's layout.json: an object whose first key is "timpack" (the layout's version), then
// "textures", one object a line: "file" (NAME.tim in the output folder), "mode", "bpp",
// "pixels" and "clut" ({x, y, w, h} in words, or null), "tpage", "clutid" (null without a
// CLUT), "u", "v", "width" and "height" (texels).
struct pack_json_texture {
    std::string file;
    uint32_t mode = 0;
    vram_rect pixels;
    std::optional<vram_rect> clut;
    uint16_t tpage = 0;
    std::optional<uint16_t> clutid;
    uint32_t u = 0, v = 0, width = 0, height = 0;
};
std::string pack_json_layout(const std::vector<pack_json_texture>& textures);
// The textures of a layout.json (file, mode, pixels, clut; the rest is left 0), or false with
// why when the text is not such a layout.
bool pack_json_read_layout(const std::string& text, std::vector<pack_json_texture>* out,
                           std::string* why);

// The pages of timscan --html and timvram --html carry their data as one JSON text inside a
// <script> element. There '<', '>' and '&' are written as \u escapes (only strings can hold
// them), so no name can end the element or open a comment in it.

// One find on timscan's page: what its "tim" record says, and what the page links and shows.
struct tim_json_page_find {
    std::string file;
    tim_record rec;
    tim_json_scan_place at;
    std::optional<std::string> tim_href;   // the .tim written, as a URL relative to the page
    std::vector<std::string> png_hrefs;    // its PNGs, palette 0 first, the same way
    std::vector<std::string> palettes_rgb; // each palette's colours, six hex digits an entry
    std::optional<uint16_t> tpage, clutid;
};
// A line of the run beside the finds: a file's summary, or a problem.
struct tim_json_page_note {
    std::string text;
    bool error = false;
};
// {"tims": [...], "notes": [...]}: each find the keys of its "tim" record without "record" and
// "extracted", then "mode_name" ("4-bit" ... "mode 7"), "tim" (or null), "pngs",
// "palettes_rgb", "tpage" and "clutid" (null when none); each note "text" and "error".
std::string tim_json_scan_page(const std::vector<tim_json_page_find>& finds,
                               const std::vector<tim_json_page_note>& notes);

// timvram's page: {"files": [...], "summary": {...}, "lines": "..."}. Each file is its record as
// vram_json_file gives it, without "record", then "pieces": {"pixels": [...], "clut": [...]},
// the rectangles its blocks cover once wrapped at 1024 x 512; the summary is the summary
// record's keys after "record"; lines the layout lines as the terminal shows them.
std::string vram_json_page(const std::vector<std::string>& names, const std::vector<vram_tim>& tims,
                           const vram_report& rep, const std::vector<uint64_t>& words_missing,
                           const std::string& lines);
