// Runs a program from an anonymous in-memory copy of it: `kivo_memfd_launcher PROGRAM ARG…` copies
// PROGRAM into a memfd and execs that, so the process runs a file that has no path at all.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

extern char** environ;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PROGRAM [ARG...]\n", argv[0]);
        return 2;
    }
    const int in = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    const int copy = ::memfd_create("kivo-test-copy", MFD_CLOEXEC);
    if (in < 0 || copy < 0) {
        std::perror("open");
        return 1;
    }
    char buffer[64 * 1024];
    while (true) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return 1;
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(copy, buffer + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return 1;
            done += w;
        }
    }
    ::close(in);
    ::fexecve(copy, argv + 1, environ);
    std::perror("fexecve");
    return 127;
}
