// Raw key input on a terminal, and the terminal put back on every way out: normal end,
// Ctrl-C, SIGTERM, SIGHUP and the fatal signals.
#pragma once

// Saves the settings of terminal fd and turns off echo and line editing for one key; signal
// keys keep working so Ctrl-C still ends the program. False when fd is no terminal.
bool tty_raw_begin(int fd);
// Puts the saved settings back; does nothing when none are saved. Async-signal-safe.
void tty_raw_end(void);

// Runs restore (async-signal-safe code only) before the process dies of a signal, after
// which the signal's default action ends it (Ctrl-C: status 130). Installed once per hook.
void tty_on_signal(void (*restore)(void));

// Writes all of len bytes to fd, retrying after interruptions.
bool tty_write(int fd, const char* p, unsigned long len);
