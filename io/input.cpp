// The input opener: plain blocking reads, so a pipe or FIFO is read to its end.
#include "input.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

io_status io_open(const std::string& name, unsigned how, io_input* in)
{
    *in = io_input{};
    int fd = 0;
    if (name == "-" && (how & IO_STDIN)) {
        in->is_stdin = true;
    } else {
        // O_NONBLOCK keeps a FIFO without a writer from holding the open; it changes nothing
        // for the regular files that are all such a caller reads.
        int flags = O_RDONLY | O_CLOEXEC | (how & IO_REGULAR_ONLY ? O_NONBLOCK : 0);
        fd = open(name.c_str(), flags);
        if (fd < 0) {
            in->error = errno;
            struct stat st {};
            return stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? IO_FOLDER : IO_CANNOT_OPEN;
        }
    }
    struct stat st {};
    io_status status = IO_OK;
    if (fstat(fd, &st) != 0) {
        in->error = errno;
        status = IO_CANNOT_OPEN;
    } else if (S_ISDIR(st.st_mode)) {
        status = IO_FOLDER;
    } else if ((how & IO_REGULAR_ONLY) && !S_ISREG(st.st_mode)) {
        status = IO_NOT_REGULAR;
    }
    if (status == IO_OK) {
        in->regular = S_ISREG(st.st_mode);
        in->size = in->regular ? static_cast<uint64_t>(st.st_size) : 0;
        in->f = in->is_stdin ? stdin : fdopen(fd, "rb");
        if (!in->f) {
            in->error = errno;
            status = IO_CANNOT_OPEN;
        }
    }
    if (status != IO_OK && !in->is_stdin)
        close(fd);
    return status;
}

void io_close(io_input* in)
{
    if (in->f && !in->is_stdin)
        std::fclose(in->f);
    in->f = nullptr;
}

namespace {

constexpr size_t READ_PIECE_BYTES = 1 << 16;

} // namespace

bool io_read_upto(FILE* f, uint64_t max_bytes, std::vector<uint8_t>* bytes)
{
    // Read straight into the vector, a piece at a time, so that a short input costs no more
    // than its length whatever the bound.
    while (bytes->size() < max_bytes) {
        size_t at = bytes->size();
        size_t want = static_cast<size_t>(std::min<uint64_t>(READ_PIECE_BYTES, max_bytes - at));
        bytes->resize(at + want);
        size_t n = std::fread(bytes->data() + at, 1, want, f);
        bytes->resize(at + n);
        if (n < want)
            break;
    }
    return !std::ferror(f);
}

bool io_read_bounded(FILE* f, uint64_t max_bytes, std::vector<uint8_t>* kept, uint64_t* total)
{
    kept->clear();
    bool ok = io_read_upto(f, max_bytes, kept);
    *total = kept->size();
    if (!ok || kept->size() < max_bytes)
        return ok;
    // The rest is only counted, through a buffer of this call's own.
    std::vector<uint8_t> buf(READ_PIECE_BYTES);
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0)
        *total += n;
    return !std::ferror(f);
}

std::string io_open_failure(io_status st, const io_input& in)
{
    switch (st) {
    case IO_FOLDER: return "is a folder";
    case IO_NOT_REGULAR: return "not a regular file";
    default: return std::string("cannot open: ") + std::strerror(in.error);
    }
}

bool io_read_whole(const std::string& name, unsigned how, uint64_t max_bytes,
                   std::vector<uint8_t>* bytes, uint64_t* total, std::string* why)
{
    io_input in;
    if (io_status st = io_open(name, how, &in); st != IO_OK) {
        *why = io_open_failure(st, in);
        return false;
    }
    *total = 0;
    bool ok = io_read_bounded(in.f, max_bytes, bytes, total);
    int err = errno;
    io_close(&in);
    if (!ok)
        *why = std::string("cannot read: ") + std::strerror(err);
    return ok;
}
