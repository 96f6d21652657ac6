// Starts a program the way a privileged launcher does: `kivo_drop_launcher UID MILLISECONDS PROGRAM
// ARG…` stays root for that long (as a launcher asking for a password does), then drops to UID
// (group UID as well, no supplementary groups) and execs PROGRAM in the same process. Run by root, or
// installed set-user-id root and run by a user; it refuses to start without root rights (exit 3),
// so a test cannot pass on a mount that ignores set-user-id bits.

#include <grp.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s UID MILLISECONDS PROGRAM [ARG...]\n", argv[0]);
        return 2;
    }
    if (::geteuid() != 0) {
        std::fprintf(stderr, "%s: not root (a mount without set-user-id?)\n", argv[0]);
        return 3;
    }
    const auto uid = static_cast<uid_t>(std::strtoul(argv[1], nullptr, 10));
    const long milliseconds = std::strtol(argv[2], nullptr, 10);
    timespec wait{milliseconds / 1000, (milliseconds % 1000) * 1'000'000};
    while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
    if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) {
        std::perror("drop");
        return 4;
    }
    ::execv(argv[3], argv + 3);
    std::perror("execv");
    return 127;
}
