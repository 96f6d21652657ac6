// The program of the packages that the blocker's package test builds: each package gets a copy with
// a tail of its own, so that every app's program is an ELF file of its own content. With
// `--map FILE` it first maps FILE as code, as a process that loads a library does. It then waits
// until it is killed, and ends itself after five minutes at the latest, so that a test that dies
// leaves nothing behind.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--map") == 0) {
        const int fd = ::open(argv[2], O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size == 0 ||
            ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ | PROT_EXEC, MAP_PRIVATE, fd, 0) == MAP_FAILED) {
            std::perror(argv[2]);
            return 3;
        }
        ::close(fd);
        std::printf("mapped\n");
        std::fflush(stdout);
    }
    ::alarm(300);
    while (true) ::pause();
}
