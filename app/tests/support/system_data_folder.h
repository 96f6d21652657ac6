#pragma once
// A data folder that kivo takes for the system's, without touching the machine's. As root, the
// program enters a mount namespace of its own, makes its mounts private and mounts an empty tmpfs,
// root's with mode 0755, over /usr/local/share: what a test writes there lies below folders that
// root owns and nobody else may write to, as an installed package's files do, and it goes with the
// program. This happens before main, while the program has one thread (a namespace entered later
// would be the calling thread's only), so a test program that needs it holds, at namespace scope:
//
//   static const bool kSystemFolder = kivo::app::test::enterPrivateSystemDataFolder();
//
// and each test that writes there starts with KIVO_REQUIRE_SYSTEM_DATA_FOLDER() (a skip, or under
// CI=true a failure, when the folder could not be made).

#include <errno.h>
#include <linux/magic.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "wrapper_support.h"

namespace kivo::app::test {

inline constexpr const char* kSystemDataFolder = "/usr/local/share";

struct SystemDataFolderState {
    bool entered = false;
    bool ready = false;
    std::string why = "enterPrivateSystemDataFolder() was not called before main";
};

inline SystemDataFolderState& systemDataFolderState() {
    static SystemDataFolderState state;
    return state;
}

inline bool enterPrivateSystemDataFolder() {
    SystemDataFolderState& state = systemDataFolderState();
    if (state.entered) return state.ready;
    state.entered = true;
    auto failed = [&state](const std::string& what) {
        state.why = what + ": " + std::strerror(errno);
        return false;
    };
    if (::geteuid() != 0) {
        state.why = "needs root: only a folder of root's own is the system's";
        return false;
    }
    if (::unshare(CLONE_NEWNS) != 0) return failed("no private mount namespace (unshare)");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return failed("cannot make mounts private");
    struct stat before {};
    if (::stat(kSystemDataFolder, &before) != 0) return failed(std::string("no ") + kSystemDataFolder);
    if (::mount("tmpfs", kSystemDataFolder, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755,uid=0,gid=0") != 0)
        return failed(std::string("cannot mount a tmpfs over ") + kSystemDataFolder);
    // Never go on against the machine's own folder.
    struct statfs fs {};
    struct stat after {};
    if (::statfs(kSystemDataFolder, &fs) != 0 || fs.f_type != TMPFS_MAGIC || ::stat(kSystemDataFolder, &after) != 0 ||
        after.st_dev == before.st_dev) {
        state.why = std::string("refusing to go on: ") + kSystemDataFolder + " is not the private tmpfs";
        return false;
    }
    state.ready = true;
    return true;
}

#define KIVO_REQUIRE_SYSTEM_DATA_FOLDER()                                                              \
    do {                                                                                               \
        const auto& state_ = ::kivo::app::test::systemDataFolderState();                               \
        if (!state_.ready) {                                                                           \
            if (::kivo::app::test::ciRun()) FAIL() << "no private system data folder: " << state_.why; \
            GTEST_SKIP() << "no private system data folder: " << state_.why;                          \
        }                                                                                              \
    } while (0)

}  // namespace kivo::app::test
