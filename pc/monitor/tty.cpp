// Terminal settings and signal-time restore for the monitors that read keys from a terminal.
#include "tty.h"

#include <cerrno>
#include <csignal>
#include <termios.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t raw_fd = -1;
termios saved;

constexpr int MAX_HOOKS = 4;
void (*hooks[MAX_HOOKS])(void);
volatile sig_atomic_t hook_count;
bool installed;

// The ways out that skip atexit: the terminal must be put back before the default action.
const int DEADLY[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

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

} // namespace

bool tty_raw_begin(int fd)
{
    termios t;
    if (tcgetattr(fd, &t) != 0)
        return false;
    saved = t;
    raw_fd = fd;
    t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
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
    for (int sig : DEADLY) {
        struct sigaction old, sa = {};
        sigaction(sig, nullptr, &old);
        // A signal the caller ignores (nohup, a background job) stays ignored.
        if (old.sa_handler == SIG_IGN)
            continue;
        sa.sa_handler = on_deadly;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = static_cast<int>(SA_RESETHAND);
        sigaction(sig, &sa, nullptr);
    }
}

bool tty_write(int fd, const char* p, unsigned long len)
{
    while (len > 0) {
        ssize_t k = write(fd, p, len);
        if (k < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += k;
        len -= static_cast<unsigned long>(k);
    }
    return true;
}
