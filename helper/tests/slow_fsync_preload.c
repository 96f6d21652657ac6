/* A slow disk, for tests: preloaded into a program, it makes fsync of a file or folder below the
 * folder named by KIVO_TEST_SLOW_FSYNC_DIR take KIVO_TEST_SLOW_FSYNC_MS milliseconds longer. Before it
 * waits, it appends the synced path and a line feed to the file named by KIVO_TEST_SLOW_FSYNC_LOG, so
 * that a test can act while the sync is under way. Every other fsync goes to the C library at once. */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

int fsync(int fd) {
    const char* folder = getenv("KIVO_TEST_SLOW_FSYNC_DIR");
    const char* delay = getenv("KIVO_TEST_SLOW_FSYNC_MS");
    const char* log = getenv("KIVO_TEST_SLOW_FSYNC_LOG");
    int (*real)(int) = dlsym(RTLD_NEXT, "fsync");
    if (folder != NULL && delay != NULL && log != NULL) {
        char link[64], path[4096];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        ssize_t n = readlink(link, path, sizeof path - 2);
        size_t length = strlen(folder);
        if (n > 0 && (size_t)n >= length && strncmp(path, folder, length) == 0 &&
            ((size_t)n == length || path[length] == '/')) {
            path[n] = '\n';
            int out = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
            if (out >= 0) {
                ssize_t ignored = write(out, path, (size_t)n + 1);
                (void)ignored;
                close(out);
            }
            long ms = strtol(delay, NULL, 10);
            struct timespec wait = {ms / 1000, (ms % 1000) * 1000000L};
            while (nanosleep(&wait, &wait) != 0) {
            }
        }
    }
    return real(fd);
}
