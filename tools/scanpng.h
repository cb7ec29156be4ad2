// The PNG of a TIM that timscan extracted, written as tim2png writes it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Writes the TIM held in tim (len bytes) to path as a PNG, safely; false when nothing was
// written (no picture to show, no memory for it, or the write failed).
bool scan_writePNG(const std::string& path, const uint8_t* tim, size_t len);
