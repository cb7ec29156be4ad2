// One scan of arbitrary bytes, strict and lenient, with the scanner's promises checked: finds
// in order and apart, each one passing the check it was found by, its record matching its
// bytes. Shared by the scanner's fuzz target and its replay tool.
#pragma once
#include <cstddef>
#include <cstdint>

void scan_harness_run(const uint8_t* data, size_t size);
