// The input opener: plain blocking reads, so a pipe or FIFO is read to its end.
#include "input.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool io_open(const std::string& name, io_input* in, std::string* error)
{
    *in = io_input{};
    int fd = 0;
    if (name == "-") {
        in->is_stdin = true;
    } else {
        fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            *error = std::string("cannot open: ") + std::strerror(errno);
            return false;
        }
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        *error = S_ISDIR(st.st_mode) ? "is a folder"
                                     : std::string("cannot open: ") + std::strerror(errno);
        if (!in->is_stdin)
            close(fd);
        return false;
    }
    in->regular = S_ISREG(st.st_mode);
    in->size = in->regular ? static_cast<uint64_t>(st.st_size) : 0;
    in->f = in->is_stdin ? stdin : fdopen(fd, "rb");
    if (!in->f) {
        *error = std::string("cannot open: ") + std::strerror(errno);
        close(fd);
        return false;
    }
    return true;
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
