// Numbers are plain decimal digits, at most five of them, so nothing overflows on the way.
#include "vramargs.h"

#include <vector>

namespace {

// "A,B,..." of exactly n numbers 0-65535; false for anything else.
bool numbers(const std::string& text, size_t n, std::vector<uint32_t>* out)
{
    out->clear();
    size_t at = 0;
    while (true) {
        size_t end = text.find(',', at);
        std::string part = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // The digit check keeps out what std::stoul would accept, such as a sign or leading
        // blanks, and five digits, at most 99999, cannot make it throw. An empty part is refused
        // as well, so "1,,2", "1,2," and "" all fail.
        if (part.empty() || part.size() > 5 || part.find_first_not_of("0123456789") != part.npos)
            return false;
        uint32_t v = static_cast<uint32_t>(std::stoul(part));
        if (v > 65535)
            return false;
        out->push_back(v);
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    // The count is compared last, so after a false return out may still hold the numbers read so
    // far.
    return out->size() == n;
}

} // namespace

std::optional<vram_framebuffer> vram_arg_framebuffer(const std::string& text)
{
    vram_framebuffer fb;
    std::string size = text, layout = "stack";
    // The first comma splits: "320x240,side" gives 320x240 and side, while "320x240," gives an
    // empty layout, which no branch below accepts.
    if (size_t comma = text.find(','); comma != std::string::npos)
        size = text.substr(0, comma), layout = text.substr(comma + 1);
    size_t x = size.find('x');
    std::vector<uint32_t> n;
    // The x is swapped for a comma so that numbers() can read both sizes; a second x stays in the
    // text and fails its digit check. n is indexed only once it is known to hold two values.
    if (x == std::string::npos || !numbers(size.substr(0, x) + "," + size.substr(x + 1), 2, &n) ||
        n[0] < 1 || n[0] > VRAM_W || n[1] < 1 || n[1] > VRAM_H)
        return std::nullopt;
    if (layout == "stack")
        fb.layout = vram_fb_layout::stack;
    else if (layout == "side")
        fb.layout = vram_fb_layout::side;
    else if (layout == "single")
        fb.layout = vram_fb_layout::single;
    else
        return std::nullopt;
    fb.w_units = n[0], fb.h = n[1];
    return fb;
}

std::optional<vram_rect> vram_arg_rect(const std::string& text)
{
    std::vector<uint32_t> n;
    // X and Y are bounded before the subtractions, which are unsigned and would wrap for a
    // position past the edge. With X = 1000 the width may be at most 1024 - 1000 = 24.
    if (!numbers(text, 4, &n) || n[2] == 0 || n[3] == 0 || n[0] >= VRAM_W || n[1] >= VRAM_H ||
        n[2] > VRAM_W - n[0] || n[3] > VRAM_H - n[1])
        return std::nullopt;
    return vram_rect{n[0], n[1], n[2], n[3]};
}

std::optional<vram_point> vram_arg_point(const std::string& text)
{
    std::vector<uint32_t> n;
    if (!numbers(text, 2, &n) || n[0] >= VRAM_W || n[1] >= VRAM_H)
        return std::nullopt;
    return vram_point{n[0], n[1]};
}

std::optional<uint32_t> vram_arg_number(const std::string& text)
{
    std::vector<uint32_t> n;
    if (!numbers(text, 1, &n))
        return std::nullopt;
    return n[0];
}

tool_option vram_fb_option(std::string* fb)
{
    return {.names = "--fb",
            .value = fb,
            .help = "frame buffers: two stacked (0,0 and 0,H), side by side (0,0 and W,0), or one",
            .type_name = "WxH[,stack|side|single]"};
}

tool_option vram_reserve_option(std::vector<std::string>* reserve, const char* reserve_help)
{
    return {.names = "--reserve",
            .value = reserve,
            .help = reserve_help,
            .type_name = "X,Y,W,H",
            .one_each = true};
}

bool vram_arg_areas(const std::string& fb, const std::vector<std::string>& reserve,
                    vram_check_options* out, std::string* why)
{
    *out = {};
    if (!fb.empty()) {
        out->fb = vram_arg_framebuffer(fb);
        if (!out->fb) {
            *why = "--fb wants WxH[,stack|side|single], at most 1024x512";
            return false;
        }
    }
    // The first area that does not parse ends the loop; out then still holds what was read before
    // it, so its content means something only after true.
    for (const std::string& r : reserve) {
        std::optional<vram_rect> rect = vram_arg_rect(r);
        if (!rect) {
            *why = "--reserve wants X,Y,W,H in words, inside the 1024 x 512 VRAM";
            return false;
        }
        out->reserved.push_back(*rect);
    }
    return true;
}
