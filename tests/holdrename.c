/* Preloaded into a program by the signal tests: the rename of an output whose name ends in
 * QIVO_HOLD_SUFFIX writes the temporary file's name into the file QIVO_HOLD_MARKER and then
 * waits for ever, so that a test can send a signal while the temporary file stands whole and
 * not yet renamed. Without QIVO_HOLD_MARKER every rename is the C library's. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int rename(const char* from, const char* to)
{
    const char* marker = getenv("QIVO_HOLD_MARKER");
    const char* suffix = getenv("QIVO_HOLD_SUFFIX");
    size_t n = strlen(to), k = suffix ? strlen(suffix) : 0;
    if (marker && n >= k && strcmp(to + n - k, suffix ? suffix : "") == 0) {
        /* Written under another name and renamed, so the test never reads half of it. */
        char part[4096];
        size_t m = strlen(marker);
        if (m + 6 < sizeof part) {
            memcpy(part, marker, m);
            memcpy(part + m, ".part", 6);
            int fd = open(part, O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                ssize_t w = write(fd, from, strlen(from));
                (void)w;
                close(fd);
                int (*real)(const char*, const char*) =
                    (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
                real(part, marker);
            }
        }
        for (;;)
            pause();
    }
    int (*real)(const char*, const char*) =
        (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
    return real(from, to);
}
