// The tools' JSON names: a name that is not UTF-8 keeps "file" readable (U+FFFD for what does
// not decode) and adds "file_hex", its exact bytes, right after "file", in every kind of record
// and through both programs that print them.
#include "helpers.h"
#include "tim/json.h"
#include "tim/record.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Two lowercase digits a byte, high half first, so byte ff gives "ff" and a 9-byte name gives 18
// digits.
std::string hex_of(const std::string& s)
{
    static const char HEX[] = "0123456789abcdef";
    std::string h;
    // The loop variable is unsigned because a plain char may be signed: byte ff would then be -1
    // and index before the start of HEX.
    for (unsigned char c : s)
        h += {HEX[c >> 4], HEX[c & 15]};
    return h;
}

// A tiny valid picture, one row of two 15-bit words; the tests look at the names, not at these
// pixels.
tim_image fifteen()
{
    tim_image t;
    t.flags = 2, t.w_units = 2, t.h = 1;
    t.data = tim_pack15({0x001F, 0x83E0});
    return t;
}

} // namespace

TEST(JsonNames, FileHexExactlyForNamesThatAreNotUtf8)
{
    // A \x escape takes every hex digit that follows it, so a new name needs a character such as
    // '.' or another escape after the byte, not a digit or a to f.
    const struct {
        const char* what;
        std::string name;
        bool utf8;
    } rows[] = {
        {"ASCII",                     "a/b.tim",              true },
        {"two-byte UTF-8",            "caf\xc3\xa9.tim",      true },
        {"three-byte UTF-8",          "\xe2\x82\xac.tim",     true },
        {"four-byte UTF-8, U+10FFFF", "\xf4\x8f\xbf\xbf.tim", true },
        {"a control byte is UTF-8",   "a\x1b]0;x\x07.tim",    true },
        {"a lone FF",                 "bad\xff.tim",          false},
        {"a stray continuation",      "\x80.tim",             false},
        {"an overlong slash",         "\xc0\xaf.tim",         false},
        {"an overlong three-byte",    "\xe0\x80\xaf.tim",     false},
        {"a surrogate",               "\xed\xa0\x80.tim",     false},
        {"past U+10FFFF",             "\xf4\x90\x80\x80.tim", false},
        {"cut short at the end",      "a\xe2\x82",            false},
        {"cut short before ASCII",    "\xe2\x82.tim",         false},
    };
    // The record comes from bytes in memory and the name is passed separately, so none of these
    // names has to exist on disk.
    std::vector<uint8_t> bytes = tim_encode(fifteen());
    tim_record r = tim_describe(bytes.data(), bytes.size());
    for (const auto& row : rows) {
        for (int kind = 0; kind < 3; kind++) {
            std::string line = kind == 0   ? tim_json(row.name, r)
                               : kind == 1 ? tim_json_found(row.name, r, 4, std::nullopt)
                                           : tim_json_error(row.name, "cannot open");
            std::string where = std::string(row.what) + ", kind " + std::to_string(kind);
            // ordered_json keeps the keys in the order of the text; plain json sorts them and
            // could not show that "file_hex" comes right after "file".
            ordered_json j = ordered_json::parse(line);
            auto it = j.begin();
            ASSERT_EQ(it.key(), "file") << where;
            // The replace handler puts U+FFFD where the name does not decode, while the default
            // one would throw; parsing the dump again removes the quotes and escapes.
            std::string readable =
                json::parse(json(row.name).dump(-1, ' ', false, json::error_handler_t::replace))
                    .get<std::string>();
            EXPECT_EQ(it.value(), row.utf8 ? row.name : readable) << where;
            // Guards the expected text itself: without a U+FFFD (ef bf bd) in it, the row's name
            // would not be broken UTF-8 at all.
            if (!row.utf8) {
                EXPECT_NE(readable.find("\xef\xbf\xbd"), std::string::npos) << where;
            }
            ++it;
            if (row.utf8) {
                EXPECT_EQ(j.count("file_hex"), 0u) << where;
            } else {
                ASSERT_EQ(it.key(), "file_hex") << where;
                EXPECT_EQ(it.value(), hex_of(row.name)) << where;
            }
        }
    }
}

// Through timinfo and timscan: the bytes of file_hex open the file again.
TEST(JsonNames, ToolsGiveTheBytesBack)
{
    temp_dir dir;
    std::string name = "pic\xff\xfe.tim";
    write_file(dir.file(name), tim_encode(fifteen()));
    for (const char* tool : {"timinfo", "timscan"}) {
        run_result r = run_program({bin(std::string("tools/") + tool), "--json", name}, {},
                                   "/dev/null", 20, dir.path);
        EXPECT_EQ(r.status, 0) << tool;
        ASSERT_FALSE(r.out.empty()) << tool;
        ASSERT_EQ(r.out.back(), '\n') << tool;
        // Only the first line is parsed; the check for a final newline above ensures that find has
        // one to stop at.
        json j = json::parse(r.out.substr(0, r.out.find('\n')));
        ASSERT_TRUE(j.contains("file_hex")) << tool << ": " << r.out;
        std::string hex = j["file_hex"], back;
        // Two digits make one byte: "fffe" gives ff at i = 0 and fe at i = 2.
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            back += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        EXPECT_EQ(back, name) << tool;
        EXPECT_TRUE(std::filesystem::exists(dir.file(back))) << tool;
    }
}
