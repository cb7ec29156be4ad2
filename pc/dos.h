// The DOS C library's streams as the program sees them: standard output in text mode on the
// console, files opened in text or binary mode. Text mode turns each "\n" written into CR LF.
#pragma once
#include <cstddef>
#include <cstdio>

// Opens like fopen. Without 'b' in the mode a stream opened for writing is in text mode.
// A directory is no file to DOS: opening one fails with errno EISDIR.
FILE* dos_fopen(const char* name, const char* mode);

// Makes stdout a text-mode stream on file descriptor fd, flushed at each line end, and returns
// the stream it replaced (tests capture the console this way). The C start-up calls it for fd 1.
FILE* dos_console(int fd);
// Puts back a stream that dos_console returned, flushing and closing the text-mode one.
void dos_console_restore(FILE* previous);

// malloc as the DOS extender gives it: a large block is committed at once, in one call to the
// host, rather than a page fault at a time as the program first writes it. Null when malloc is.
void* dos_malloc(size_t len);
