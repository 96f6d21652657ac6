/* A directory service that fails on request, for tests: preloaded into a program, it makes the user
 * and group lookups the daemon and the setup program use fail with an error while the file named by
 * KIVO_TEST_LOOKUP_FAILURES says so, and passes every other call to the C library. Each line of that
 * file is "<function> <uid or *> <error>", the function one of getgrnam_r, getpwuid_r, getpwent_r
 * and getpwent, the error one of EIO, ERANGE, ENOENT, ESRCH, EBADF and EPERM; the file is read at
 * every call. */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* The error to fail `function` with for `uid` (-1: any), or 0. */
static int failure(const char* function, long uid) {
    const char* path = getenv("KIVO_TEST_LOOKUP_FAILURES");
    if (path == NULL) return 0;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[4096];
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return 0;
    text[n] = '\0';
    char* save = NULL;
    for (char* line = strtok_r(text, "\n", &save); line != NULL; line = strtok_r(NULL, "\n", &save)) {
        char name[32], who[32], error[16];
        if (sscanf(line, "%31s %31s %15s", name, who, error) != 3 || strcmp(name, function) != 0) continue;
        if (strcmp(who, "*") != 0 && (uid < 0 || strtol(who, NULL, 10) != uid)) continue;
        static const struct {
            const char* name;
            int number;
        } kErrors[] = {{"ERANGE", ERANGE}, {"ENOENT", ENOENT}, {"ESRCH", ESRCH}, {"EBADF", EBADF}, {"EPERM", EPERM}};
        for (size_t i = 0; i < sizeof kErrors / sizeof kErrors[0]; ++i) {
            if (strcmp(error, kErrors[i].name) == 0) return kErrors[i].number;
        }
        return EIO;
    }
    return 0;
}

int getgrnam_r(const char* name, struct group* entry, char* buffer, size_t size, struct group** result) {
    int error = failure("getgrnam_r", -1);
    if (error != 0) {
        *result = NULL;
        return error;
    }
    int (*real)(const char*, struct group*, char*, size_t, struct group**) = dlsym(RTLD_NEXT, "getgrnam_r");
    return real(name, entry, buffer, size, result);
}

int getpwuid_r(uid_t uid, struct passwd* entry, char* buffer, size_t size, struct passwd** result) {
    int error = failure("getpwuid_r", (long)uid);
    if (error != 0) {
        *result = NULL;
        return error;
    }
    int (*real)(uid_t, struct passwd*, char*, size_t, struct passwd**) = dlsym(RTLD_NEXT, "getpwuid_r");
    return real(uid, entry, buffer, size, result);
}

int getpwent_r(struct passwd* entry, char* buffer, size_t size, struct passwd** result) {
    int error = failure("getpwent_r", -1);
    if (error != 0) {
        *result = NULL;
        return error;
    }
    int (*real)(struct passwd*, char*, size_t, struct passwd**) = dlsym(RTLD_NEXT, "getpwent_r");
    return real(entry, buffer, size, result);
}

struct passwd* getpwent(void) {
    int error = failure("getpwent", -1);
    if (error != 0) {
        errno = error;
        return NULL;
    }
    struct passwd* (*real)(void) = dlsym(RTLD_NEXT, "getpwent");
    return real();
}
