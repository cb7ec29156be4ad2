// The terminal transport: settings, signal-time restore, resize notices and key reading for
// the monitors that read keys from a terminal.
#include "tty.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t raw_fd = -1;
termios saved, raw_settings;

constexpr int MAX_HOOKS = 4;
void (*hooks[MAX_HOOKS])(void);
volatile sig_atomic_t hook_count;
bool installed;

int term_fd = -1;
int winch_pipe[2] = {-1, -1};

void (*stop_hook)(void);
void (*cont_hook)(void);

// The ways out that skip atexit: the terminal must be put back before the default action. Every
// signal whose default ends the process is here, the quiet ones (SIGPIPE, SIGALRM) too.
const int DEADLY[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGSEGV, SIGBUS,    SIGFPE,  SIGILL,
                      SIGABRT, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE, SIGVTALRM, SIGXCPU, SIGPROF};

void on_stop(int sig);

void catch_signal(int sig, void (*handler)(int), int flags)
{
    struct sigaction sa = {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = flags;
    sigaction(sig, &sa, nullptr);
}

bool ignored(int sig)
{
    struct sigaction old;
    return sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN;
}

void note_redraw(void);

void on_deadly(int sig)
{
    int e = errno;
    for (int i = 0; i < hook_count; i++)
        hooks[i]();
    tty_raw_end();
    errno = e;
    // SA_RESETHAND put the default action back; the signal stays blocked until we return,
    // then it ends the process with the status a shell expects (130 for Ctrl-C).
    raise(sig);
}

// Ctrl-Z: the terminal as the shell wants it, then the stop itself (the default action, let
// through here); the process goes on below once continued.
void on_stop(int sig)
{
    int e = errno;
    if (stop_hook)
        stop_hook();
    int fd = raw_fd;
    if (fd >= 0)
        tcsetattr(fd, TCSANOW, &saved);
    catch_signal(sig, SIG_DFL, 0);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig);
    catch_signal(sig, on_stop, SA_RESTART);
    errno = e;
}

// Continued (after Ctrl-Z, or SIGSTOP that nothing could catch): raw mode again if it was on,
// the monitor's screen back, and a redraw for the wait.
void on_cont(int)
{
    int e = errno;
    int fd = raw_fd;
    if (fd >= 0)
        tcsetattr(fd, TCSANOW, &raw_settings);
    if (cont_hook)
        cont_hook();
    note_redraw();
    errno = e;
}

void on_winch(int)
{
    int e = errno;
    if (winch_pipe[1] >= 0) {
        char c = 'w';
        ssize_t ignored = write(winch_pipe[1], &c, 1);
        (void)ignored;
    }
    errno = e;
}

void note_redraw(void)
{
    on_winch(SIGWINCH);
}

// Empties the resize pipe; true when a resize was noted.
bool winch_take(void)
{
    bool any = false;
    char sink[16];
    while (winch_pipe[0] >= 0 && read(winch_pipe[0], sink, sizeof sink) > 0)
        any = true;
    return any;
}

// Reads what follows an Escape: the rest of a sequence comes within a few ms.
std::string drain(int fd)
{
    pollfd q = {fd, POLLIN, 0};
    char buf[64];
    std::string rest;
    ssize_t k;
    while (poll(&q, 1, 30) > 0 && (k = read(fd, buf, sizeof buf)) > 0)
        rest.append(buf, static_cast<size_t>(k));
    return rest;
}

} // namespace

bool tty_raw_begin(int fd)
{
    if (raw_fd >= 0)
        return false;
    termios t;
    if (tcgetattr(fd, &t) != 0)
        return false;
    saved = t;
    raw_fd = fd;
    t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    raw_settings = t;
    tcsetattr(fd, TCSANOW, &t);
    return true;
}

void tty_raw_end(void)
{
    int fd = raw_fd;
    if (fd < 0)
        return;
    raw_fd = -1;
    tcsetattr(fd, TCSANOW, &saved);
}

void tty_on_signal(void (*restore)(void))
{
    for (int i = 0; i < hook_count; i++)
        if (hooks[i] == restore)
            return;
    if (hook_count < MAX_HOOKS) {
        hooks[hook_count] = restore;
        hook_count = hook_count + 1;
    }
    if (installed)
        return;
    installed = true;
    // A signal the caller ignores (nohup, a background job, a shell without job control) stays
    // ignored.
    for (int sig : DEADLY)
        if (!ignored(sig))
            catch_signal(sig, on_deadly, static_cast<int>(SA_RESETHAND));
    if (!ignored(SIGTSTP))
        catch_signal(SIGTSTP, on_stop, SA_RESTART);
    catch_signal(SIGCONT, on_cont, SA_RESTART);
}

void tty_on_stop(void (*stop)(void), void (*cont)(void))
{
    stop_hook = stop;
    cont_hook = cont;
}

bool tty_write(int fd, const char* p, unsigned long len)
{
    while (len > 0) {
        ssize_t k = write(fd, p, len);
        if (k < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN) {
                pollfd q = {fd, POLLOUT, 0};
                poll(&q, 1, 100);
                continue;
            }
            return false;
        }
        p += k;
        len -= static_cast<unsigned long>(k);
    }
    return true;
}

int tty_open(void)
{
    if (term_fd < 0)
        term_fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    return term_fd;
}

tty_size tty_get_size(int fd)
{
    tty_size s;
    winsize ws = {};
    if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
        s.cols = ws.ws_col, s.rows = ws.ws_row;
        s.px_w = ws.ws_xpixel, s.px_h = ws.ws_ypixel;
    }
    return s;
}

void tty_watch_resize(void)
{
    if (winch_pipe[0] >= 0)
        return;
    if (pipe2(winch_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    catch_signal(SIGWINCH, on_winch, SA_RESTART);
}

int tty_read_key(int fd, std::string* kept, tty_waiter* waiter, int tick_ms, std::string* esc_rest)
{
    if (kept && !kept->empty()) {
        auto c = static_cast<unsigned char>((*kept)[0]);
        // A sequence typed during the terminal query goes with its Escape, as below.
        if (c == 0x1b)
            kept->clear(), drain(fd);
        else
            kept->erase(0, 1);
        return c;
    }
    winch_take();
    for (;;) {
        pollfd p[2] = {
            {fd,            POLLIN, 0},
            {winch_pipe[0], POLLIN, 0}
        };
        int n = poll(p, waiter && winch_pipe[0] >= 0 ? 2 : 1, waiter ? tick_ms : -1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return 0;
        if (waiter)
            waiter->tick((p[1].revents & POLLIN) && winch_take());
        if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            unsigned char c = 0;
            ssize_t k = read(fd, &c, 1);
            if (k < 0 && errno == EINTR)
                continue;
            if (k != 1)
                return 0;
            if (c == 0x1b) {
                std::string rest = drain(fd);
                if (esc_rest)
                    *esc_rest = rest;
            }
            return c;
        }
    }
}
