// The web pages of timscan --html (the finds of a scan beside their extracted files) and timvram
// --html (the composed VRAM to point at). Each is one file holding its style, script and data:
// no server, no outside script, style sheet or font, no request but the pictures it shows. Every
// name goes in as data, shown as text by the page.
#pragma once
#include "tim/json.h"
#include "tim/record.h"
#include "tim/vram.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The first bytes of each page, its generator named in them: what tells a page the tool wrote,
// and may write again, from any other file (tool_outputs' signature).
extern const std::string HTML_SIGNATURE_TIMSCAN;
extern const std::string HTML_SIGNATURE_TIMVRAM;

// What both pages' scripts open with, after their data block: the data parsed as `data`, and
// the helpers `$` (an element by id), `el` (a new element with a class and text) and `count`
// ("1 TIM", "2 TIMs"). The page's own script follows, and closes the function.
extern const char* const HTML_SCRIPT_HEAD;

// A relative path as a URL: each byte but letters, digits, "-._~" and "/" written %XX, so any
// file name (a "#", a ":", bytes that are not UTF-8) links to itself.
std::string html_url_path(const std::string& path);

// Bytes as base64 (RFC 4648, padded), for a data: URL.
std::string html_base64(const std::vector<uint8_t>& bytes);

// timscan's index: the finds of the run in the order of the files, whichever thread scans them.
// Each job's finds have a list of their own, added to only by the thread running that job.
class html_scan_index {
  public:
    // dir: the extraction folder the page is written in; jobs: how many jobs the run has.
    html_scan_index(std::string dir, size_t jobs) : dir_(std::move(dir)), jobs_(jobs)
    {
    }
    // One find of job `job`: its record and place, its bytes (for the palettes' colours), and
    // the files written of it (tim: empty when none; pngs: palette 0 first).
    void add(size_t job, const std::string& file, const tim_record& r,
             const tim_json_scan_place& at, const uint8_t* bytes, size_t len,
             const std::string& tim, const std::vector<std::string>& pngs);
    // A line of job `job` as the terminal shows it: a file's summary, or (error) a problem.
    void note(size_t job, const std::string& text, bool error);
    size_t finds() const;
    // Writes the page (DIR/index.html) to path through the safe writer; false with errno set
    // when it was not written.
    bool write(const std::string& path) const;

  private:
    std::string dir_;
    struct job_finds {
        std::vector<tim_json_page_find> finds;
        std::vector<tim_json_page_note> notes;
    };
    std::vector<job_finds> jobs_;
};

// The page of timscan's finds: its whole text, data_json being tim_json_scan_page's.
std::string html_scan_page(const std::string& data_json);

// timvram's page: the picture (timvram --view tims, 1024 x 512) as a PNG inside it, the files'
// blocks to point at, and the layout lines. Written through the safe writer ("-": standard
// output); false with errno set when it was not written.
bool html_write_vram_page(const std::string& path, const vram_rgb& picture,
                          const std::vector<std::string>& names, const std::vector<vram_tim>& tims,
                          const vram_report& rep, const std::vector<uint64_t>& words_missing,
                          const std::string& lines);
