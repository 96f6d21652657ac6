/*
 * Puts the calling process on a tmpfs copy of /etc, and gives tests helpers to run a tool and read
 * back users and group members. enterPrivateEtc goes step by step and stops at the first failure,
 * with the reason in why. It does not touch the record that privateEtc() returns, so its caller
 * has to store the result there.
 */
#include "private_etc.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/magic.h>
#include <pwd.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace kivo::test {

PrivateEtcState& privateEtc() {
    static PrivateEtcState state;
    return state;
}

bool enterPrivateEtc(std::string& why) {
    namespace fs = std::filesystem;
    auto failed = [&](const std::string& what) {
        why = what + ": " + std::strerror(errno);
        return false;
    };
    if (!isRoot()) {
        why = "needs root";
        return false;
    }
    if (::unshare(CLONE_NEWNS) != 0) return failed("no private mount namespace (unshare)");
    // A new namespace starts with the propagation settings of the old one. Were / still shared,
    // the mounts below would spread to the machine's own namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return failed("cannot make mounts private");

    char pattern[] = "/tmp/kivo-private-etc-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return failed("mkdtemp");
    const fs::path copy = pattern;
    if (::mount("tmpfs", copy.c_str(), "tmpfs", 0, "mode=0755") != 0) {
        ::rmdir(copy.c_str());
        return failed("cannot mount tmpfs");
    }
    copyTree("/etc", copy);
    bool bound = ::mount(copy.c_str(), "/etc", nullptr, MS_BIND | MS_REC, nullptr) == 0;
    // Saved at once, because the umount2 and rmdir below may overwrite errno before the bind
    // failure is reported.
    int bindError = errno;
    // The tmpfs lives on at /etc; its first mount point and folder are not needed any more.
    ::umount2(copy.c_str(), MNT_DETACH);
    ::rmdir(copy.c_str());
    if (!bound) {
        errno = bindError;
        return failed("cannot mount the copy over /etc");
    }
    // A running nscd would answer from the machine's databases: hide its socket.
    if (fs::is_directory("/run/nscd")) ::mount("tmpfs", "/run/nscd", "tmpfs", 0, "mode=0755");

    struct statfs etc {};
    // A last check on the filesystem type actually seen at /etc, so that no test adds accounts to
    // the machine's own files.
    if (::statfs("/etc", &etc) != 0 || etc.f_type != TMPFS_MAGIC) {
        why = "refusing to go on: /etc is not the private copy";
        return false;
    }
    return true;
}

bool runTool(const std::vector<std::string>& argv, std::string& why) {
    TempDir scratch;
    const auto errors = scratch / "errors";
    RunningProgram program(argv, {}, errors);
    // Waits first, so the file of errors is complete when it is read.
    ProgramResult result = program.wait();
    if (result.exitCode == 0) return true;
    why = argv.front() + " exited with " + std::to_string(result.exitCode) + ": " + readFile(errors);
    return false;
}

std::optional<TestUser> findUser(const std::string& name) {
    std::vector<char> buffer(64 * 1024);
    struct passwd entry {};
    struct passwd* found = nullptr;
    // A missing user is not an error for getpwnam_r: it returns 0 and leaves found null. Both
    // cases give nullopt.
    if (::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    return TestUser{entry.pw_name, entry.pw_uid, entry.pw_gid};
}

std::optional<std::vector<std::string>> groupMembers(const std::string& group) {
    std::vector<char> buffer(64 * 1024);
    struct group entry {};
    struct group* found = nullptr;
    if (::getgrnam_r(group.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    std::vector<std::string> members;
    // gr_mem ends with a null pointer. A group without listed members gives an empty vector, not
    // nullopt.
    for (char** m = entry.gr_mem; m != nullptr && *m != nullptr; ++m) members.emplace_back(*m);
    return members;
}

}  // namespace kivo::test
