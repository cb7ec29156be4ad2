// kitty graphics: the image sent as 24-bit RGB (f=24) in base64, in chunks of at most 4096
// bytes (m=1 on every chunk but the last), quiet (q=2: the terminal answers nothing), shown at
// the cursor without moving it (C=1) so a picture down to the last row never scrolls.
#include "term.h"

#include <cstdio>

namespace {

constexpr size_t KITTY_CHUNK = 4096; // base64 bytes per escape, a multiple of 4

std::string base64(const std::vector<uint8_t>& in)
{
    static const char ALPHABET[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        uint32_t v = uint32_t{in[i]} << 16 | uint32_t{in[i + 1]} << 8 | in[i + 2];
        out += ALPHABET[v >> 18], out += ALPHABET[v >> 12 & 63];
        out += ALPHABET[v >> 6 & 63], out += ALPHABET[v & 63];
    }
    if (i < in.size()) {
        uint32_t v = uint32_t{in[i]} << 16 | (i + 1 < in.size() ? uint32_t{in[i + 1]} << 8 : 0);
        out += ALPHABET[v >> 18], out += ALPHABET[v >> 12 & 63];
        out += i + 1 < in.size() ? ALPHABET[v >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

} // namespace

std::string term_kitty_encode(const term_image& img)
{
    std::string data = base64(img.rgb);
    std::string out;
    char head[128];
    for (size_t at = 0; at < data.size() || at == 0; at += KITTY_CHUNK) {
        bool more = at + KITTY_CHUNK < data.size();
        if (at == 0)
            std::snprintf(head, sizeof head, "\x1b_Ga=T,f=24,s=%d,v=%d,i=%d,q=2,C=1,m=%d;",
                          img.width_px, img.height_px, KITTY_IMAGE_ID, more ? 1 : 0);
        else
            std::snprintf(head, sizeof head, "\x1b_Gm=%d;", more ? 1 : 0);
        out += head;
        out.append(data, at, KITTY_CHUNK);
        out += "\x1b\\";
        if (data.empty())
            break;
    }
    return out;
}
