// The safe replace shared by pic.h, the PNG writers, screenshots and the tools' outputs.
//
// The temporary file is ".STEM.XXXXXX" beside the target, STEM at most 40 bytes of the
// target's name, so a target of any legal length (up to 255 bytes) has a temporary within the
// limit too; mkstemp's O_EXCL keeps it unique. While one exists, SIGINT, SIGTERM and SIGHUP
// remove it before the disposition that was there takes over (by default the process ends by
// the signal, status 128 + signal). Several writes may be under way at once (from threads, or
// one nested in another's fill): each holds a slot of a table the handler walks, removing every
// live temporary. The handler touches only that table (lock-free atomics and the slots' own
// path buffers) and calls unlink, sigaction, sigprocmask and raise, all async-signal-safe. The
// handlers go in at the first write and stay (a batch of a thousand PNGs would otherwise spend a
// third of its system time on them); outside a write they only hand the signal on.
#include "safefile.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t STEM_BYTES = 40;
constexpr int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int NSIGNALS = sizeof SIGNALS / sizeof SIGNALS[0];

// One temporary's place in the table. A slot is taken by one write at a time and never freed:
// the table grows to the most writes that were ever under way at once.
enum slot_state : int {
    SLOT_FREE,
    SLOT_MAKING,   // its write is making the temporary, with the signals blocked in its thread
    SLOT_LIVE,     // path names a temporary on disk
    SLOT_REMOVING, // a handler is removing it: no handler ends the process meanwhile
    SLOT_GONE,     // the handler removed it; the write finds its rename failing
};
struct slot {
    std::atomic<int> state{SLOT_FREE};
    char path[PATH_MAX + 64];
    slot* next = nullptr; // set before the slot is published, never changed after
};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<slot*>::is_always_lock_free,
              "the signal handler reads the table through lock-free atomics only");

std::atomic<slot*> slots{nullptr};
struct sigaction previous[NSIGNALS];
std::atomic<int> installed{0}; // our handlers are in place (until one of them has run)
std::mutex installing;

// A free slot, marked SLOT_MAKING: an old one when there is one, else a new one put at the head.
slot* takeSlot()
{
    for (slot* s = slots.load(); s; s = s->next) {
        int free = SLOT_FREE;
        if (s->state.compare_exchange_strong(free, SLOT_MAKING))
            return s;
    }
    slot* s = new slot;
    s->state.store(SLOT_MAKING);
    s->next = slots.load();
    while (!slots.compare_exchange_weak(s->next, s)) {
    }
    return s;
}

void onSignal(int sig)
{
    for (slot* s = slots.load(); s; s = s->next) {
        // Another thread making its temporary (its signals blocked meanwhile) is done within a
        // few system calls: its file is waited for rather than left behind. So is a handler in
        // another thread that is removing one: were this one to end the process first, that
        // file would stay.
        int state;
        while ((state = s->state.load()) == SLOT_MAKING || state == SLOT_REMOVING) {
        }
        int live = SLOT_LIVE;
        if (s->state.compare_exchange_strong(live, SLOT_REMOVING)) {
            unlink(s->path);
            s->state.store(SLOT_GONE);
        }
    }
    // The dispositions that were there take over again, all three: a later write puts ours
    // back if the process goes on.
    for (int i = 0; i < NSIGNALS; i++)
        if (previous[i].sa_handler != SIG_IGN)
            sigaction(SIGNALS[i], &previous[i], nullptr);
    installed.store(0);
    // The three signals wait while a handler runs (a second one in this thread would spin on
    // the slot this one is removing); unblocked, this one is delivered at once: the default
    // ends the process, a handler runs.
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    sigprocmask(SIG_UNBLOCK, &one, nullptr);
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
    std::lock_guard<std::mutex> hold(installing);
    if (installed.load())
        return;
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
        for (int other : SIGNALS)
            sigaddset(&sa.sa_mask, other);
        sigaction(SIGNALS[i], &sa, nullptr);
    }
    installed.store(1);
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
    if (tmp.size() >= sizeof slot::path) {
        errno = ENAMETOOLONG;
        return false;
    }
    // The signals wait in this thread while the temporary is made and the handlers go in, so
    // that no moment has a file on disk that a signal here would leave behind; a handler run by
    // another thread meanwhile waits for the slot to leave SLOT_MAKING.
    sigset_t old = blockSignals();
    slot* sl = takeSlot();
    std::memcpy(sl->path, tmp.c_str(), tmp.size() + 1);
    int fd = mkstemp(sl->path);
    if (fd < 0) {
        int e = errno;
        sl->state.store(SLOT_FREE);
        sigprocmask(SIG_SETMASK, &old, nullptr);
        errno = e;
        return false;
    }
    tmp = sl->path;
    sl->state.store(SLOT_LIVE);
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
    // The slot is given back with the signals blocked, so that the handler never unlinks a
    // name this write no longer owns while the unlink below runs.
    old = blockSignals();
    if (!ok && sl->state.load() == SLOT_LIVE)
        unlink(tmp.c_str());
    while (sl->state.load() == SLOT_REMOVING) {
    }
    sl->state.store(SLOT_FREE);
    sigprocmask(SIG_SETMASK, &old, nullptr);
    errno = e;
    return ok;
}
