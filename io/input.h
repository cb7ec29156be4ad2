// The one input opener of the tools: a name, or "-" for standard input where the tool takes
// it; files, pipes and FIFOs (read to their end, a FIFO waiting for its writer), devices; and
// a bounded read into memory for a tool that needs the whole input at hand. The opener reports
// what went wrong as a status and the errno; each tool says it in its own words.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// How io_open opens, bits or-ed together.
enum {
    IO_STDIN = 1,        // "-" is standard input (otherwise a file named "-")
    IO_REGULAR_ONLY = 2, // refuse anything but a regular file, without waiting on a FIFO
};

enum io_status {
    IO_OK,
    IO_CANNOT_OPEN, // open or fstat failed: io_input::error holds the errno
    IO_FOLDER,      // a folder
    IO_NOT_REGULAR, // with IO_REGULAR_ONLY: a FIFO, a device, a socket
};

struct io_input {
    FILE* f = nullptr;
    bool is_stdin = false; // left open by io_close
    bool regular = false;  // a regular file: size is known and it can be read at offsets
    uint64_t size = 0;     // bytes of a regular file
    int error = 0;         // the errno of IO_CANNOT_OPEN
};

// Opens name for reading; on anything but IO_OK nothing is left open.
io_status io_open(const std::string& name, unsigned how, io_input* in);
void io_close(io_input* in);
// The line saying why io_open gave st: "is a folder", "not a regular file" or "cannot open: "
// and the system's reason.
std::string io_open_failure(io_status st, const io_input& in);

// Reads from f until *bytes holds max_bytes or f ends, appending to what *bytes holds already;
// so a caller asking for one byte more than it takes knows at once that an input is too long,
// without reading the rest (a device such as /dev/zero has no end). False on a read error.
bool io_read_upto(FILE* f, uint64_t max_bytes, std::vector<uint8_t>* bytes);
// Reads f to its end, keeping its first max_bytes in *kept and counting every byte in *total.
// False on a read error (what was read stays).
bool io_read_bounded(FILE* f, uint64_t max_bytes, std::vector<uint8_t>* kept, uint64_t* total);
// Opens name as io_open does (how) and reads it to its end: its first max_bytes into *bytes,
// every byte counted in *total (more than max_bytes: too long, which the caller words). False
// with *why (io_open_failure's, or "cannot read: " and the system's reason) when it cannot be
// opened or read.
bool io_read_whole(const std::string& name, unsigned how, uint64_t max_bytes,
                   std::vector<uint8_t>* bytes, uint64_t* total, std::string* why);
