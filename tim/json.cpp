// The tools' JSON on nlohmann-json, included here only: key names, order and the line.
#include "json.h"

#include <nlohmann/json.hpp>

namespace {

using nlohmann::ordered_json;

// The JSON keys, each named here only.
namespace key {
constexpr const char* FILE = "file";
constexpr const char* ERROR = "error";
constexpr const char* SIZE = "size";
constexpr const char* ID = "id";
constexpr const char* VERSION = "version";
constexpr const char* FLAG = "flag";
constexpr const char* MODE = "mode";
constexpr const char* BPP = "bpp";
constexpr const char* CLUT = "clut";
constexpr const char* PIXELS = "pixels";
constexpr const char* OFFSET = "offset";
constexpr const char* LENGTH = "length";
constexpr const char* X = "x";
constexpr const char* Y = "y";
constexpr const char* W = "w";
constexpr const char* H = "h";
constexpr const char* ENTRIES = "entries";
constexpr const char* PALETTES = "palettes";
constexpr const char* WIDTH = "width";
constexpr const char* HEIGHT = "height";
constexpr const char* END = "end";
constexpr const char* PROBLEMS = "problems";
constexpr const char* SECTOR = "sector";
constexpr const char* RECORD = "record";
constexpr const char* TRACK = "track";
constexpr const char* DAMAGED = "damaged";
constexpr const char* EXTRACTED = "extracted";
constexpr const char* FORMAT = "format";
constexpr const char* SECTORS = "sectors";
constexpr const char* FORM2 = "form2";
constexpr const char* TIMS = "tims";
constexpr const char* BYTES = "bytes";
} // namespace key

ordered_json object(const std::string& file, const tim_record& r)
{
    auto rect = [](const tim_block& b) {
        ordered_json j;
        j[key::OFFSET] = b.offset;
        j[key::LENGTH] = b.length;
        j[key::X] = b.x;
        j[key::Y] = b.y;
        j[key::W] = b.w;
        j[key::H] = b.h;
        return j;
    };
    ordered_json j;
    j[key::FILE] = file;
    j[key::SIZE] = r.size;
    j[key::ID] = r.id;
    j[key::VERSION] = r.version;
    j[key::FLAG] = r.flag;
    j[key::MODE] = r.mode;
    unsigned bpp = tim_bpp(r.mode);
    j[key::BPP] = bpp ? ordered_json(bpp) : ordered_json(nullptr);
    if (r.clut) {
        ordered_json c = rect(*r.clut);
        c[key::ENTRIES] = r.entries;
        c[key::PALETTES] = r.palettes;
        j[key::CLUT] = c;
    } else {
        j[key::CLUT] = nullptr;
    }
    j[key::PIXELS] = rect(r.pixels);
    j[key::WIDTH] = r.width;
    j[key::HEIGHT] = r.height;
    j[key::END] = r.end;
    ordered_json problems = ordered_json::array();
    for (int i = 0; i < TIM_PROBLEM_COUNT; i++)
        if (r.problems & 1u << i)
            problems.push_back(TIM_PROBLEM_NAMES[i]);
    j[key::PROBLEMS] = problems;
    return j;
}

// The record's kind first, then the keys of body in their order.
ordered_json tagged(const char* kind, const ordered_json& body)
{
    ordered_json j;
    j[key::RECORD] = kind;
    for (auto it = body.begin(); it != body.end(); ++it)
        j[it.key()] = it.value();
    return j;
}

std::string line(const ordered_json& j)
{
    return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

} // namespace

std::string tim_json(const std::string& file, const tim_record& r)
{
    return line(object(file, r));
}

std::string tim_json_found(const std::string& file, const tim_record& r, uint64_t offset,
                           std::optional<uint64_t> sector)
{
    ordered_json j = object(file, r);
    j[key::OFFSET] = offset;
    j[key::SECTOR] = sector ? ordered_json(*sector) : ordered_json(nullptr);
    return line(j);
}

std::string tim_json_error(const std::string& file, const std::string& error)
{
    ordered_json j;
    j[key::FILE] = file;
    j[key::ERROR] = error;
    return line(j);
}

std::string tim_json_scan_tim(const std::string& file, const tim_record& r,
                              const tim_json_scan_place& at)
{
    ordered_json j = tagged("tim", object(file, r));
    j[key::OFFSET] = at.offset;
    j[key::SECTOR] = at.sector ? ordered_json(*at.sector) : ordered_json(nullptr);
    if (at.track)
        j[key::TRACK] = *at.track;
    j[key::DAMAGED] = at.damaged;
    j[key::EXTRACTED] = at.extracted ? ordered_json(*at.extracted) : ordered_json(nullptr);
    return line(j);
}

std::string tim_json_scan_summary_line(const std::string& file, const tim_json_scan_summary& s)
{
    ordered_json b;
    b[key::FILE] = file;
    if (s.track)
        b[key::TRACK] = *s.track;
    b[key::FORMAT] = s.format;
    b[key::SECTORS] = s.sectors;
    b[key::FORM2] = s.form2;
    b[key::DAMAGED] = s.damaged;
    b[key::TIMS] = s.tims;
    b[key::BYTES] = s.bytes;
    return line(tagged("summary", b));
}

std::string tim_json_scan_error(const std::string& file, const std::string& error)
{
    ordered_json b;
    b[key::FILE] = file;
    b[key::ERROR] = error;
    return line(tagged("error", b));
}
