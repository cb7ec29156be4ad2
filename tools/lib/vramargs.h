// The VRAM areas of a command line, as timvram and timpack take them: --fb WxH[,stack|side|single]
// and --reserve X,Y,W,H, in words, and timvram's positions and palette numbers.
#pragma once
#include "options.h"
#include "tim/vram.h"

#include <optional>
#include <string>
#include <vector>

// WxH[,stack|side|single] (stack when left out), W 1-1024 and H 1-512; nullopt otherwise.
std::optional<vram_framebuffer> vram_arg_framebuffer(const std::string& text);
// X,Y,W,H of decimal numbers, not empty and inside VRAM; nullopt otherwise.
std::optional<vram_rect> vram_arg_rect(const std::string& text);
// X,Y of decimal numbers inside VRAM; nullopt otherwise.
std::optional<vram_point> vram_arg_point(const std::string& text);
// One decimal number 0-65535; nullopt otherwise.
std::optional<uint32_t> vram_arg_number(const std::string& text);

// The --fb and --reserve rows of a tool's option table; reserve_help says what an area keeps
// out.
tool_option vram_fb_option(std::string* fb);
tool_option vram_reserve_option(std::vector<std::string>* reserve, const char* reserve_help);
// The areas of --fb and --reserve as given (fb empty: none); false with why, the usage line of
// the first that is not one.
bool vram_arg_areas(const std::string& fb, const std::vector<std::string>& reserve,
                    vram_check_options* out, std::string* why);
