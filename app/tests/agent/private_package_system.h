#pragma once
// A package system of the test program's own, where real .deb packages are installed with dpkg
// without touching the machine's: as root the program enters a mount namespace of its own, makes its
// mounts private, puts an overlay over /usr and over /opt (their changes go to a tmpfs) and binds a
// copy of /var/lib/dpkg over it. Whatever dpkg installs is then the system's as on any Debian system
// (root's, in root's folders, in dpkg's file lists), and goes with the program. This happens before
// main, while the program has one thread (a namespace entered later would be the calling thread's
// only), so a test program that needs it holds, at namespace scope:
//
//   static const bool kPackages = kivo::app::test::enterPrivatePackageSystem();
//
// and each test starts with KIVO_REQUIRE_PACKAGE_SYSTEM() (a skip, or under CI=true a failure, when
// it could not be made). Listing the tests makes nothing.
//
// The dynamic loader stays the machine's file, bound over its place in the overlay: an overlay whose
// layers lie on different file systems shows in /proc/<pid>/maps another device number than stat()
// gives, so every process maps the loader with the device stat() shows, as on a plain system, and
// the blocker's rules for what a process maps meet the loader as they do there.

#include <errno.h>
#include <linux/magic.h>
#include <sched.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "wrapper_support.h"

namespace kivo::app::test {

struct PrivatePackageSystem {
    bool entered = false;
    bool ready = false;
    std::string why = "enterPrivatePackageSystem() was not called before main";
    // The tmpfs that holds the overlays' changes and the copy of dpkg's database.
    std::string scratch;
};

inline PrivatePackageSystem& privatePackageSystem() {
    static PrivatePackageSystem state;
    return state;
}

inline bool enterPrivatePackageSystem() {
    PrivatePackageSystem& state = privatePackageSystem();
    if (state.entered) return state.ready;
    state.entered = true;
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    const std::string args((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    if (args.find("--gtest_list_tests") != std::string::npos) {
        state.why = "only listing the tests";
        return false;
    }
    auto failed = [&state](const std::string& what) {
        state.why = what + ": " + std::strerror(errno);
        return false;
    };
    if (::geteuid() != 0) {
        state.why = "needs root: dpkg installs as root, into root's folders";
        return false;
    }
    if (::unshare(CLONE_NEWNS) != 0) return failed("no private mount namespace (unshare)");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return failed("cannot make mounts private");
    char scratch[] = "/tmp/kivo-packages-XXXXXX";
    if (!::mkdtemp(scratch)) return failed("no scratch folder");
    state.scratch = scratch;
    // The folder on the machine's /tmp is only a mount point of this namespace: removed at the end.
    std::atexit([] {
        const std::string& folder = privatePackageSystem().scratch;
        ::umount2(folder.c_str(), MNT_DETACH);
        ::rmdir(folder.c_str());
    });
    if (::mount("tmpfs", scratch, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755,uid=0,gid=0") != 0)
        return failed("cannot mount a tmpfs on " + state.scratch);
    for (const char* folder : {"usr", "usr/upper", "usr/work", "usr/machine", "opt", "opt/upper", "opt/work", "dpkg"}) {
        if (::mkdir((state.scratch + "/" + folder).c_str(), 0755) != 0) return failed("cannot make " + std::string(folder));
    }
    // The machine's /usr, read-only, for the loader.
    const std::string machineUsr = state.scratch + "/usr/machine";
    if (::mount("/usr", machineUsr.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, machineUsr.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        return failed("cannot bind the machine's /usr read-only");
    for (const char* over : {"usr", "opt"}) {
        const std::string target = std::string("/") + over;
        const std::string options = "lowerdir=" + target + ",upperdir=" + state.scratch + "/" + over +
                                    "/upper,workdir=" + state.scratch + "/" + over + "/work";
        if (::mount("overlay", target.c_str(), "overlay", 0, options.c_str()) != 0)
            return failed("cannot put an overlay over " + target);
    }
    for (const char* loader : {"/lib64/ld-linux-x86-64.so.2", "/lib/ld-linux-aarch64.so.1", "/lib/ld-linux-armhf.so.3",
                               "/lib/ld-linux.so.2"}) {
        char real[PATH_MAX];
        if (!::realpath(loader, real) || std::strncmp(real, "/usr/", 5) != 0) continue;
        const std::string original = machineUsr + (real + 4);
        if (::mount(original.c_str(), real, nullptr, MS_BIND, nullptr) != 0)
            return failed(std::string("cannot bind the machine's loader over ") + real);
    }
    // dpkg's database, copied as it is (cp -a keeps owners, modes and links).
    const std::string copyTo = state.scratch + "/dpkg";
    const char* cp[] = {"/bin/cp", "-a", "/var/lib/dpkg/.", copyTo.c_str(), nullptr};
    pid_t pid = -1;
    int status = 0;
    if (::posix_spawn(&pid, cp[0], nullptr, nullptr, const_cast<char**>(cp), environ) != 0 ||
        ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        state.why = "cannot copy /var/lib/dpkg";
        return false;
    }
    if (::mount(copyTo.c_str(), "/var/lib/dpkg", nullptr, MS_BIND, nullptr) != 0)
        return failed("cannot bind the copy over /var/lib/dpkg");
    // Never go on against the machine's own folders.
    struct statfs fs {};
    struct stat database {}, copy {};
    for (const char* over : {"/usr", "/opt"}) {
        if (::statfs(over, &fs) != 0 || fs.f_type != OVERLAYFS_SUPER_MAGIC) {
            state.why = std::string("refusing to go on: ") + over + " is not the private overlay";
            return false;
        }
    }
    if (::stat("/var/lib/dpkg", &database) != 0 || ::stat(copyTo.c_str(), &copy) != 0 ||
        database.st_dev != copy.st_dev || database.st_ino != copy.st_ino) {
        state.why = "refusing to go on: /var/lib/dpkg is not the private copy";
        return false;
    }
    state.ready = true;
    return true;
}

#define KIVO_REQUIRE_PACKAGE_SYSTEM()                                                                \
    do {                                                                                             \
        const auto& state_ = ::kivo::app::test::privatePackageSystem();                              \
        if (!state_.ready) {                                                                         \
            if (::kivo::app::test::ciRun()) FAIL() << "no private package system: " << state_.why;   \
            GTEST_SKIP() << "no private package system: " << state_.why;                            \
        }                                                                                            \
    } while (0)

}  // namespace kivo::app::test
