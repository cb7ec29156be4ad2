// File names as the report lines show them: a name is the user's bytes, and a control byte in
// it must not reach the terminal as one (an Escape in a name can retitle the window).
#include "names.h"

namespace {

// Length of the valid UTF-8 sequence at s (2-4), 0 when none starts there.
size_t utf8_length(const unsigned char* s)
{
    auto cont = [](unsigned char c) { return (c & 0xC0) == 0x80; };
    unsigned char c = s[0];
    if (c >= 0xC2 && c <= 0xDF)
        return cont(s[1]) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        // E0 needs A0-BF next (no overlong form), ED 80-9F (no surrogates).
        unsigned char lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
        return s[1] >= lo && s[1] <= hi && cont(s[2]) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        unsigned char lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
        return s[1] >= lo && s[1] <= hi && cont(s[2]) && cont(s[3]) ? 4 : 0;
    }
    return 0;
}

bool control(unsigned char c)
{
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F);
}

} // namespace

std::string io_shown_name(const std::string& name_bytes)
{
    const char* name = name_bytes.c_str();
    static const char HEX[] = "0123456789abcdef";
    std::string out;
    auto escape = [&](unsigned char c) {
        out += "\\x";
        out += HEX[c >> 4];
        out += HEX[c & 15];
    };
    const auto* s = reinterpret_cast<const unsigned char*>(name);
    const auto* end = s + name_bytes.size();
    while (s < end) {
        size_t n = utf8_length(s);
        if (n == 2 && s[0] == 0xC2 && s[1] <= 0x9F) {
            escape(s[0]), escape(s[1]); // U+0080-U+009F: the C1 controls written in UTF-8
        } else if (n > 0) {
            out.append(reinterpret_cast<const char*>(s), n);
        } else if (control(*s)) {
            escape(*s);
            n = 1;
        } else {
            out += static_cast<char>(*s);
            n = 1;
        }
        s += n;
    }
    return out;
}
