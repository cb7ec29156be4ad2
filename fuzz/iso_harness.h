// One read of a disc's ISO 9660 tree from arbitrary bytes, with the reader's promises checked:
// it ends, its paths are paths, its counts stay in their bounds, and every byte it places lies
// in the file it names. Shared by the tree's fuzz target and its replay tool.
//
// The input is the volume's sectors from LBA 16 on, 512 bytes each (the rest of a sector zero),
// so that a few KiB reach a descriptor, directories and files.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t ISO_HARNESS_SECTOR_BYTES = 512;

void iso_harness_run(const uint8_t* data, size_t size);
