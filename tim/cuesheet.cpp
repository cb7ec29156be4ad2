// The cue sheet parser: one line at a time, one error naming its line.
#include "cuesheet.h"

#include <cctype>
#include <optional>

namespace {

// Turns the text of a cue sheet into a list of files, each with its tracks and their byte ranges.
// cue_parse cuts the text into lines, split cuts a line into words, number and frames read the
// numerals, and MODES ties a track mode's name to its sector size. Order matters: a TRACK joins
// the last FILE and an INDEX the last TRACK, while running frame and byte bases carry the position
// from one INDEX to the next. The first error empties the sheet and ends the parse.
struct ModeName {
    const char* name;
    CueMode mode;
    uint32_t bytes;
};
constexpr ModeName MODES[] = {
    {"AUDIO",      CueMode::audio,      2352},
    {"MODE1/2352", CueMode::mode1_2352, 2352},
    {"MODE2/2352", CueMode::mode2_2352, 2352},
    {"MODE2/2336", CueMode::mode2_2336, 2336},
    {"MODE1/2048", CueMode::mode1_2048, 2048},
};

// The casts matter: toupper is undefined for a negative value, which bytes above 7Fh have where
// char is signed.
bool iequal(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++)
        if (std::toupper(uint8_t(a[i])) != std::toupper(uint8_t(b[i])))
            return false;
    return true;
}

// Splits a line into words; a quoted word keeps its spaces. False for an unclosed quote.
bool split(std::string_view s, std::vector<std::string>& words)
{
    size_t i = 0;
    while (i < s.size()) {
        if (std::isspace(uint8_t(s[i]))) {
            i++;
            continue;
        }
        std::string w;
        if (s[i] == '"') {
            // A quote counts only at the start of a word, and its partner ends the word at once:
            // "a"b gives a and b. An empty pair still yields a word, an empty one.
            size_t e = s.find('"', i + 1);
            if (e == std::string_view::npos)
                return false;
            w = s.substr(i + 1, e - i - 1);
            i = e + 1;
        } else {
            while (i < s.size() && !std::isspace(uint8_t(s[i])))
                w += s[i++];
        }
        words.push_back(std::move(w));
    }
    return true;
}

// Digits only, no sign or space. Six digits at most keep v within 999999, so it cannot overflow
// before it is compared with max.
std::optional<unsigned> number(std::string_view s, unsigned max)
{
    if (s.empty() || s.size() > 6)
        return std::nullopt;
    unsigned v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        v = v * 10 + unsigned(c - '0');
    }
    if (v > max)
        return std::nullopt;
    return v;
}

// mm:ss:ff as frames; minutes may pass 99 in sheets of long files.
std::optional<uint64_t> frames(std::string_view s)
{
    size_t a = s.find(':'), b = s.rfind(':');
    // Without a colon both are npos; a single colon makes a equal b. With more than two, the
    // middle part holds a colon and number refuses it.
    if (a == std::string_view::npos || a == b)
        return std::nullopt;
    auto m = number(s.substr(0, a), 999999);
    auto sec = number(s.substr(a + 1, b - a - 1), 59);
    auto f = number(s.substr(b + 1), 74);
    if (!m || !sec || !f || b - a - 1 != 2 || s.size() - b - 1 != 2)
        return std::nullopt;
    // 75 frames make a second: 02:03:10 gives (2 * 60 + 3) * 75 + 10 = 9235. The sum is 64 bits
    // wide because 999999 minutes pass what 32 bits hold.
    return (uint64_t(*m) * 60 + *sec) * 75 + *f;
}

// The state of the track being read. Each TRACK line starts a fresh one; open turns false once the
// track is closed, so an INDEX straight after a new FILE has no track to join.
struct Pending {
    bool open = false;
    uint64_t first = 0, index1 = 0; // in frames of the file's own track sizes
    bool has_first = false, has_index1 = false;
};

} // namespace

const char* cue_mode_name(CueMode m)
{
    for (const auto& e : MODES)
        if (e.mode == m)
            return e.name;
    return "AUDIO";
}

bool cue_is_data(CueMode m)
{
    return m != CueMode::audio;
}

CdFormat cue_format(CueMode m)
{
    switch (m) {
    case CueMode::mode1_2352:
    case CueMode::mode2_2352: return CdFormat::raw2352;
    case CueMode::mode2_2336: return CdFormat::mode2_2336;
    // MODE1/2048 stores bare user data, with no sector framing to skip. Audio lands here too.
    default: return CdFormat::plain;
    }
}

CueResult cue_parse(std::string_view text, std::string_view dir)
{
    CueResult r;
    // A UTF-8 byte order mark would otherwise stick to the first word and make it an unknown
    // command.
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    size_t line = 0;
    // Byte offsets from frames: each track's frames count in its own sector size, so a file
    // whose tracks mix sizes is still measured right.
    uint64_t base_bytes = 0, base_frames = 0, last_frames = 0;
    uint32_t base_size = 0;
    auto fail_at = [&](size_t at, std::string why) {
        r.ok = false;
        r.line = at;
        r.error = std::move(why);
        // A failed result carries no half-read sheet.
        r.sheet = {};
        return r;
    };
    auto fail = [&](std::string why) { return fail_at(line, std::move(why)); };
    // Names the TRACK line, not the later line where the gap showed. It looks at the last track,
    // so it must run before a new file or track is pushed.
    auto no_index1 = [&]() {
        const CueTrack& t = r.sheet.files.back().tracks.back();
        return fail_at(t.line, "TRACK " + std::to_string(t.number) + " has no INDEX 01");
    };
    // Needs f >= base_frames, or the unsigned subtraction wraps; the refusal of an INDEX that goes
    // back ensures it.
    auto to_bytes = [&](uint64_t f) { return base_bytes + (f - base_frames) * base_size; };
    Pending cur;
    // Closes the open track of the open file: INDEX 01 is required.
    auto close_track = [&]() -> bool {
        if (!cur.open)
            return true;
        if (!cur.has_index1)
            return false;
        cur.open = false;
        return true;
    };

    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view s = text.substr(0, nl);
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        line++;
        if (!s.empty() && s.back() == '\r')
            s.remove_suffix(1);
        std::vector<std::string> w;
        if (!split(s, w))
            return fail("unclosed quote");
        if (w.empty())
            continue;
        const std::string& k = w[0];
        if (iequal(k, "REM") || iequal(k, "CATALOG") || iequal(k, "FLAGS") || iequal(k, "PREGAP") ||
            iequal(k, "POSTGAP") || iequal(k, "TITLE") || iequal(k, "PERFORMER") ||
            iequal(k, "SONGWRITER") || iequal(k, "ISRC") || iequal(k, "CDTEXTFILE"))
            continue;
        if (iequal(k, "FILE")) {
            // A name with spaces must be quoted, or its parts count as extra words and fail here.
            if (w.size() != 3)
                return fail("FILE wants a name and a type");
            bool binary = iequal(w[2], "BINARY") || iequal(w[2], "MOTOROLA");
            if (!binary && !iequal(w[2], "WAVE") && !iequal(w[2], "AIFF") && !iequal(w[2], "MP3") &&
                !iequal(w[2], "FLAC"))
                return fail("unknown file type " + w[2]);
            if (!close_track())
                return no_index1();
            // A quoted empty name gets this far, and path.front() below needs at least one
            // character.
            if (w[1].empty())
                return fail("FILE without a name");
            std::string path = w[1];
            for (char& c : path)
                if (c == '\\')
                    c = '/';
            if (!dir.empty() && path.front() != '/')
                path = std::string(dir) + (dir.back() == '/' ? "" : "/") + path;
            r.sheet.files.push_back(CueFile{w[1], path, binary, line, {}});
            // Times start over in each file. A base_size of 0 marks that no INDEX has been read in
            // it yet.
            base_bytes = base_frames = last_frames = 0;
            base_size = 0;
            continue;
        }
        if (iequal(k, "TRACK")) {
            if (r.sheet.files.empty())
                return fail("TRACK before any FILE");
            if (w.size() != 3)
                return fail("TRACK wants a number and a mode");
            auto n = number(w[1], 99);
            if (!n || *n == 0)
                return fail("bad track number " + w[1]);
            const ModeName* m = nullptr;
            for (const auto& e : MODES)
                if (iequal(w[2], e.name))
                    m = &e;
            if (!m)
                return fail("unknown track mode " + w[2]);
            CueFile& f = r.sheet.files.back();
            if (!close_track())
                return no_index1();
            if (!f.binary && m->mode != CueMode::audio)
                return fail("a data track in an audio file");
            // end stays CUE_TO_END unless a later track of the same file gets its first INDEX.
            f.tracks.push_back(CueTrack{*n, m->mode, m->bytes, 0, CUE_TO_END, 0, line});
            cur = Pending{};
            cur.open = true;
            continue;
        }
        if (iequal(k, "INDEX")) {
            if (!cur.open)
                return fail("INDEX outside a track");
            if (w.size() != 3)
                return fail("INDEX wants a number and mm:ss:ff");
            auto n = number(w[1], 99);
            auto f = frames(w[2]);
            if (!n)
                return fail("bad index number " + w[1]);
            if (!f)
                return fail("bad time " + w[2] + " (mm:ss:ff, ss < 60, ff < 75)");
            CueFile& file = r.sheet.files.back();
            CueTrack& t = file.tracks.back();
            // Holds across all tracks of one file; equal times pass.
            if (*f < last_frames)
                return fail("INDEX goes back in the file");
            last_frames = *f;
            // base_size is still the previous track's here, so the bases may change only after b
            // is known. Example: a MODE1/2048 track from 0, then AUDIO with INDEX 00 at 00:04:00
            // (frame 300), which begins at 300 * 2048 = 614400.
            if (!cur.has_first) {
                // The track begins here: the one before ends here, measured in its size.
                uint64_t b = base_size ? to_bytes(*f) : *f * t.sector_bytes;
                if (file.tracks.size() >= 2)
                    file.tracks[file.tracks.size() - 2].end = b;
                base_bytes = b;
                base_frames = *f;
                base_size = t.sector_bytes;
                t.begin = b;
                cur.has_first = true;
            }
            // The bases are now this track's own: in the same example INDEX 01 at 00:06:00 (frame
            // 450) gives 614400 + 150 * 2352 = 967200.
            if (*n == 1) {
                cur.has_index1 = true;
                t.index1 = to_bytes(*f);
            }
            continue;
        }
        return fail("unknown command " + k);
    }
    // No further line closes the last track, so the end of the text does. Empty text passes as a
    // sheet without files.
    if (!close_track())
        return no_index1();
    r.ok = true;
    return r;
}
