// The input opener: plain blocking reads, so a pipe or FIFO is read to its end.
#include "input.h"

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

bool io_read_bounded(FILE* f, uint64_t max_bytes, std::vector<uint8_t>* kept, uint64_t* total)
{
    static uint8_t buf[1 << 16];
    *total = 0;
    kept->clear();
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        if (kept->size() < max_bytes) {
            uint64_t room = max_bytes - kept->size();
            kept->insert(kept->end(), buf, buf + (n < room ? n : static_cast<size_t>(room)));
        }
        *total += n;
    }
    return !std::ferror(f);
}
