// The one input opener of the tools: a name or "-" (standard input); files, pipes and FIFOs
// (read to their end, a FIFO waiting for its writer), devices; and a bounded read into memory
// for a tool that needs random access to a stream.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct io_input {
    FILE* f = nullptr;
    bool is_stdin = false; // "-": left open by io_close
    bool regular = false;  // a regular file: size is known and it can be read at offsets
    uint64_t size = 0;     // bytes of a regular file
};

// Opens name ("-" is standard input) for reading. False with *error set to "cannot open: WHY"
// or "is a folder"; nothing is left open then.
bool io_open(const std::string& name, io_input* in, std::string* error);
void io_close(io_input* in);

// Reads f to its end, keeping its first max_bytes in *kept and counting every byte in *total.
// False on a read error (what was read stays).
bool io_read_bounded(FILE* f, uint64_t max_bytes, std::vector<uint8_t>* kept, uint64_t* total);
