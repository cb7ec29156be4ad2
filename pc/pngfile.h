// 8-bit RGB PNG files through libpng.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Supplies row y of the picture as width x 3 bytes of RGB.
using pngfile_row_fn = void (*)(void* ctx, uint32_t y, uint8_t* rgb);

// Writes a width x height RGB picture to an open stream; false on any libpng or write error.
bool pngfile_write_rgb(FILE* f, uint32_t width, uint32_t height, pngfile_row_fn row, void* ctx);

// Writes the picture to path by way of a temporary file in the same folder, renamed over path
// only when every write and the close succeeded; on failure path is left as it was.
bool pngfile_save_rgb(const std::string& path, uint32_t width, uint32_t height, pngfile_row_fn row,
                  void* ctx);

// Reads an 8-bit RGB PNG (for tests): false when it is not one.
bool pngfile_load_rgb(const std::string& path, uint32_t* width, uint32_t* height,
                  std::vector<uint8_t>* rgb);
