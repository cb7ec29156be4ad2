// The safe replace shared by pic.h, the PNG writers, screenshots and the tools' outputs.
#include "safefile.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

bool safe_write_file(const std::string& path, const std::function<bool(FILE*)>& fill,
                     safe_open_fn open)
{
    if (path == "-") {
        bool ok = fill(stdout);
        ok = std::fflush(stdout) == 0 && ok;
        return !std::ferror(stdout) && ok;
    }
    std::string tmp = path + ".XXXXXX";
    int fd = mkstemp(tmp.data());
    if (fd < 0)
        return false;
    // mkstemp makes the file private; give it the mode a plain create would.
    mode_t mask = umask(0);
    umask(mask);
    bool ok = fchmod(fd, 0666 & ~mask) == 0;

    FILE* f = nullptr;
    if (ok && open) {
        close(fd);
        fd = -1;
        f = open(tmp.c_str());
    } else if (ok) {
        f = fdopen(fd, "wb");
        if (f)
            fd = -1;
    }
    if (fd >= 0)
        close(fd);
    if (f) {
        ok = fill(f);
        ok = std::fflush(f) == 0 && ok;
        ok = !std::ferror(f) && ok;
        ok = std::fclose(f) == 0 && ok;
    } else {
        ok = false;
    }
    if (ok)
        ok = std::rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) {
        int e = errno;
        unlink(tmp.c_str());
        errno = e;
    }
    return ok;
}
