// Text-mode streams: the DOS C library writes each "\n" as CR LF. Built on fopencookie so the
// program keeps using the ordinary stdio calls.
#include "dos.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct text_sink {
    int fd;
    bool owns_fd;    // a file's stream closes its descriptor; the console's does not
    std::string out; // the translated bytes of one write
};

// The console's sink lives as long as the process: stdout is flushed at exit, never closed.
text_sink consoleSink;

bool write_all(int fd, const char* p, size_t n)
{
    while (n > 0) {
        ssize_t k = ::write(fd, p, n);
        if (k < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

// stdio hands us whole buffers: translate each into one run of bytes and write that once.
ssize_t text_write(void* cookie, const char* buf, size_t size)
{
    auto* s = static_cast<text_sink*>(cookie);
    s->out.clear();
    s->out.reserve(2 * size);
    size_t done = 0;
    while (done < size) {
        const void* lf = std::memchr(buf + done, '\n', size - done);
        size_t run =
            lf ? static_cast<size_t>(static_cast<const char*>(lf) - (buf + done)) : size - done;
        s->out.append(buf + done, run);
        done += run;
        if (lf) {
            s->out.append("\r\n", 2);
            done++;
        }
    }
    return write_all(s->fd, s->out.data(), s->out.size()) ? static_cast<ssize_t>(size) : -1;
}

int text_close(void* cookie)
{
    auto* s = static_cast<text_sink*>(cookie);
    if (s == &consoleSink)
        return 0;
    int rc = s->owns_fd ? ::close(s->fd) : 0;
    delete s;
    return rc;
}

FILE* text_stream(text_sink* s, const char* mode)
{
    cookie_io_functions_t io{};
    io.write = text_write;
    io.close = text_close;
    return fopencookie(s, mode, io);
}

} // namespace

FILE* dos_fopen(const char* name, const char* mode)
{
    bool binary = std::strchr(mode, 'b') != nullptr;
    bool reading = mode[0] == 'r' && std::strchr(mode, '+') == nullptr;
    FILE* f = nullptr;
    int fd = -1;
    if (binary || reading) {
        f = std::fopen(name, mode);
        if (!f)
            return nullptr;
        fd = fileno(f);
    } else {
        int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (mode[0] == 'a' ? O_APPEND : O_TRUNC);
        fd = ::open(name, flags, 0666);
        if (fd < 0)
            return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        if (f)
            std::fclose(f);
        else
            ::close(fd);
        errno = EISDIR;
        return nullptr;
    }
    if (f)
        return f;
    auto* sink = new text_sink{fd, true, {}};
    f = text_stream(sink, "w");
    if (!f) {
        int e = errno;
        delete sink;
        ::close(fd);
        errno = e;
    }
    return f;
}

FILE* dos_console(int fd)
{
    FILE* previous = stdout;
    std::fflush(previous);
    consoleSink.fd = fd;
    consoleSink.owns_fd = false;
    FILE* f = text_stream(&consoleSink, "w");
    if (!f)
        return previous;
    setvbuf(f, nullptr, _IOLBF, BUFSIZ);
    stdout = f;
    return previous;
}

void dos_console_restore(FILE* previous)
{
    if (stdout == previous)
        return;
    std::fclose(stdout);
    stdout = previous;
}
