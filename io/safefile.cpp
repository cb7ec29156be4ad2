// The safe replace shared by pic.h, the PNG writers, screenshots and the tools' outputs.
//
// The temporary file is ".STEM.XXXXXX" beside the target, STEM at most 40 bytes of the
// target's name, so a target of any legal length (up to 255 bytes) has a temporary within the
// limit too; mkstemp's O_EXCL keeps it unique. While it exists, SIGINT, SIGTERM and SIGHUP
// remove it before the disposition that was there takes over (by default the process ends
// by the signal, status 128 + signal): the handler touches only a static path and calls
// unlink, sigaction and raise, all async-signal-safe. The handlers go in at the first write
// and stay (a batch of a thousand PNGs would otherwise spend a third of its system time on
// them); outside a write they only hand the signal on.
#include "safefile.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t STEM_BYTES = 40;
constexpr int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int NSIGNALS = sizeof SIGNALS / sizeof SIGNALS[0];

// The temporary's path while it exists; read by the handler, so a static buffer.
char tmpPath[PATH_MAX + 64];
volatile sig_atomic_t tmpLive;
struct sigaction previous[NSIGNALS];
volatile sig_atomic_t installed; // our handlers are in place (until one of them has run)

void onSignal(int sig)
{
    if (tmpLive) {
        unlink(tmpPath);
        tmpLive = 0;
    }
    // The dispositions that were there take over again, all three: a later write puts ours
    // back if the process goes on.
    for (int i = 0; i < NSIGNALS; i++)
        if (previous[i].sa_handler != SIG_IGN)
            sigaction(SIGNALS[i], &previous[i], nullptr);
    installed = 0;
    // Delivered at once (SA_NODEFER): the default ends the process, a handler runs.
    raise(sig);
}

sigset_t blockSignals()
{
    sigset_t set, old;
    sigemptyset(&set);
    for (int s : SIGNALS)
        sigaddset(&set, s);
    sigprocmask(SIG_BLOCK, &set, &old);
    return old;
}

// Handlers for the signals not ignored (a program started under nohup keeps its SIGHUP off),
// once: later calls find them in place.
void catchSignals()
{
    if (installed)
        return;
    installed = 1;
    for (int i = 0; i < NSIGNALS; i++) {
        if (sigaction(SIGNALS[i], nullptr, &previous[i]) != 0) {
            previous[i].sa_handler = SIG_IGN; // left alone, as an ignored one is
            continue;
        }
        if (previous[i].sa_handler == SIG_IGN)
            continue;
        struct sigaction sa {};
        sa.sa_handler = onSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_NODEFER;
        sigaction(SIGNALS[i], &sa, nullptr);
    }
}

// The process's file mode mask, read once: umask can only be read by setting it, which races
// with another thread's create.
mode_t fileMask()
{
    static const mode_t mask = [] {
        mode_t m = umask(0);
        umask(m);
        return m;
    }();
    return mask;
}

// "-" goes to file descriptor 1 in binary, whatever stdio's stdout has become (the viewer's
// console writes each "\n" as CR LF: a PNG must pass unchanged).
bool writeStdout(const std::function<bool(FILE*)>& fill)
{
    std::fflush(stdout);
    int fd = dup(1);
    FILE* f = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!f) {
        if (fd >= 0)
            close(fd);
        return false;
    }
    bool ok = fill(f);
    ok = std::fflush(f) == 0 && ok;
    ok = !std::ferror(f) && ok;
    return std::fclose(f) == 0 && ok;
}

} // namespace

std::string safe_temp_template(const std::string& path)
{
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    return dir + "." + base.substr(0, STEM_BYTES) + ".XXXXXX";
}

bool safe_write_file(const std::string& path, const std::function<bool(FILE*)>& fill,
                     safe_open_fn open)
{
    if (path == "-")
        return writeStdout(fill);
    std::string tmp = safe_temp_template(path);
    if (tmp.size() >= sizeof tmpPath) {
        errno = ENAMETOOLONG;
        return false;
    }
    // The signals wait while the temporary is made and the handlers go in, so that no moment
    // has a file on disk that a signal would leave behind.
    sigset_t old = blockSignals();
    std::memcpy(tmpPath, tmp.c_str(), tmp.size() + 1);
    int fd = mkstemp(tmpPath);
    if (fd < 0) {
        int e = errno;
        sigprocmask(SIG_SETMASK, &old, nullptr);
        errno = e;
        return false;
    }
    tmp = tmpPath;
    tmpLive = 1;
    catchSignals();
    sigprocmask(SIG_SETMASK, &old, nullptr);

    // mkstemp makes the file private; give it the mode a plain create would.
    bool ok = fchmod(fd, 0666 & ~fileMask()) == 0;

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
    // A signal after the rename unlinks a name that is gone; before it, the target is as it was.
    if (ok)
        ok = std::rename(tmp.c_str(), path.c_str()) == 0;
    int e = errno;
    tmpLive = 0;
    if (!ok)
        unlink(tmp.c_str());
    errno = e;
    return ok;
}
