// The VRAM areas of a command line, as timvram and timpack take them: --fb WxH[,stack|side|single]
// and --reserve X,Y,W,H, in words, and timvram's positions and palette numbers.
#pragma once
#include "tim/vram.h"

#include <optional>
#include <string>

// WxH[,stack|side|single] (stack when left out), W 1-1024 and H 1-512; nullopt otherwise.
std::optional<vram_framebuffer> vram_arg_framebuffer(const std::string& text);
// X,Y,W,H of decimal numbers, not empty and inside VRAM; nullopt otherwise.
std::optional<vram_rect> vram_arg_rect(const std::string& text);
// X,Y of decimal numbers inside VRAM; nullopt otherwise.
std::optional<vram_point> vram_arg_point(const std::string& text);
// One decimal number 0-65535; nullopt otherwise.
std::optional<uint32_t> vram_arg_number(const std::string& text);
