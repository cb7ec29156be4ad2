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
