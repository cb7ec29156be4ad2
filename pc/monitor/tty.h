// The terminal transport: the controlling terminal opened once, raw key input, resize
// notices, the size in cells and pixels, and the terminal put back on every way out: normal
// end and every signal whose default action ends the process; put back on Ctrl-Z as well, and
// raw again when the process goes on.
#pragma once
#include <string>

// Saves the settings of terminal fd and turns off echo and line editing for one key; signal
// keys keep working so Ctrl-C still ends the program. True only when this call saved them
// (the caller then ends raw mode); false when fd is no terminal or raw mode is already on.
bool tty_raw_begin(int fd);
// Puts the saved settings back; does nothing when none are saved. Async-signal-safe.
void tty_raw_end(void);

// Runs restore (async-signal-safe code only) before the process dies of a signal, after
// which the signal's default action ends it (Ctrl-C: status 130). Installed once per hook.
// Also catches Ctrl-Z (SIGTSTP) and SIGCONT for tty_on_stop.
void tty_on_signal(void (*restore)(void));
// Ctrl-Z: stop runs (async-signal-safe) and raw mode is ended before the process stops. On
// SIGCONT raw mode comes back, cont runs and the wait of tty_read_key is told to redraw (as on
// a resize). One pair; tty_on_signal installs the handlers.
void tty_on_stop(void (*stop)(void), void (*cont)(void));

// Writes all of len bytes to fd, retrying after interruptions.
bool tty_write(int fd, const char* p, unsigned long len);
inline bool tty_write(int fd, const std::string& s)
{
    return tty_write(fd, s.data(), s.size());
}

// /dev/tty (never standard output), opened on first use; -1 when the process has none.
int tty_open(void);

// The terminal's size; the pixel fields are 0 when the terminal does not say (TIOCGWINSZ).
struct tty_size {
    int cols = 80, rows = 24, px_w = 0, px_h = 0;
};
tty_size tty_get_size(int fd);

// From the first call on, SIGWINCH (and SIGCONT) is noted in a pipe that tty_read_key watches.
void tty_watch_resize(void);

// What tty_read_key calls while it waits: resized says SIGWINCH came since the last call.
struct tty_waiter {
    virtual void tick(bool resized) = 0;
};

// One key from terminal fd, which must be in raw mode. Bytes already read from the terminal
// (kept) come first. The rest of an escape sequence is read so it cannot reach the shell,
// and given in esc_rest (when not null) for the caller to judge. While waiting, waiter (if
// any) is called every tick_ms and on each resize. 0 when the terminal has gone.
int tty_read_key(int fd, std::string* kept, tty_waiter* waiter, int tick_ms,
                 std::string* esc_rest = nullptr);
