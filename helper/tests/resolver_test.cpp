// The block seen through the system's own resolver: inside a private mount namespace a tmpfs copy
// of /etc is mounted over /etc, the daemon rewrites that copy's hosts file, and getent looks the
// name up. The machine's real /etc is never written.

#include "daemon_fixture.h"
#include "install_identity.h"

#include <linux/magic.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

namespace kivo::test {
namespace {

// Exit code of the child for an environment that cannot run the check. It differs from 0 (passed)
// and 1 (failed), so the parent can turn it into a skip.
constexpr int kSkip = 77;
constexpr const char* kGetent = "/usr/bin/getent";

// Looks the name up through the copied configuration, which asks the files only (never DNS).
std::string lookUp(const std::string& name, int& exitCode) {
    ProgramResult result = runProgram({kGetent, "hosts", name});
    exitCode = result.exitCode;
    return result.output;
}

// The space after the address makes the match exact: "::1 localhost" starts with "::" but does not
// count as blocked.
bool blockedAnswer(const std::string& getentOutput) {
    return getentOutput.starts_with("0.0.0.0 ") || getentOutput.starts_with(":: ");
}

// Runs in a child process of its own: everything it mounts disappears with it.
int checkInPrivateEtc(const DaemonTree& tree, std::string& message) {
    if (::unshare(CLONE_NEWNS) != 0) {
        message = std::string("no private mount namespace (unshare: ") + std::strerror(errno) + ")";
        return kSkip;
    }
    // Without this, a shared / would carry the mounts below back to the machine's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        message = std::string("cannot make mounts private: ") + std::strerror(errno);
        return kSkip;
    }
    const fs::path copy = tree.root() / "etc-copy";
    fs::create_directory(copy);
    if (::mount("tmpfs", copy.c_str(), "tmpfs", 0, "mode=0755") != 0) {
        message = std::string("cannot mount tmpfs: ") + std::strerror(errno);
        return kSkip;
    }
    copyTree("/etc", copy);
    writeFile(copy / "nsswitch.conf", "hosts: files\n");
    if (::mount(copy.c_str(), "/etc", nullptr, MS_BIND | MS_REC, nullptr) != 0) {
        message = std::string("cannot mount the copy over /etc: ") + std::strerror(errno);
        return kSkip;
    }
    // A running nscd would answer from the real hosts file: hide its socket.
    if (fs::is_directory("/run/nscd")) ::mount("tmpfs", "/run/nscd", "tmpfs", 0, "mode=0755");

    struct statfs etc {};
    struct stat hostsSt {
    }, copySt{};
    // The type alone would also fit a machine whose /etc is a tmpfs already, so the device numbers
    // must match too: both paths have to show the same mounted copy. A mismatch is a failure, not
    // a skip, since the daemon is about to rewrite /etc/hosts.
    if (::statfs("/etc", &etc) != 0 || etc.f_type != TMPFS_MAGIC || ::stat("/etc", &hostsSt) != 0 ||
        ::stat(copy.c_str(), &copySt) != 0 || hostsSt.st_dev != copySt.st_dev) {
        message = "refusing to go on: /etc is not the private copy";
        return 1;
    }

    try {
        Daemon daemon(tree.helper(), tree.socket("resolver.sock"), "/etc/hosts", tree.lists("resolver.sock"),
                      tree.tools(), tree.log("resolver.log"));
        // Puts the program and socket in front of the command, so {"apply"} runs as: client
        // --socket PATH apply.
        auto client = [&](std::vector<std::string> command) {
            command.insert(command.begin(), {tree.client().string(), "--socket", daemon.socket().string()});
            return runProgram(command).output;
        };
        std::ostringstream out;
        int code = 0;
        std::string reply = client({"apply", "blocked.example.com"});
        // Mismatches are collected in out instead of ending the check, so one run reports them
        // all.
        if (reply != "reply: none\n") out << "apply answered \"" << reply << "\"\n" << daemon.log();
        std::string answer = lookUp("blocked.example.com", code);
        if (code != 0 || !blockedAnswer(answer))
            out << "blocked name resolved as \"" << answer << "\" (" << code << ")\n";

        // An apply without names sends an empty host list, which has to lift the earlier block.
        reply = client({"apply"});
        if (reply != "reply: none\n") out << "empty request answered \"" << reply << "\"\n";
        answer = lookUp("blocked.example.com", code);
        // The exit code is not checked here: with files as the only source, a name that is no
        // longer listed is simply not found.
        if (blockedAnswer(answer)) out << "still blocked after the empty request: \"" << answer << "\"\n";
        message = out.str();
    } catch (const std::exception& e) {
        // Catching here keeps an exception from unwinding into the child's copy of the test
        // runner.
        message = e.what();
    }
    return message.empty() ? 0 : 1;
}

TEST(RealResolver, SeesTheBlockAndItsRemovalThroughGetent) {
    if (!isRoot()) GTEST_SKIP() << "needs root for the daemon and a private mount namespace";
    if (::access(kGetent, X_OK) != 0) GTEST_SKIP() << kGetent << " is missing (package libc-bin)";
    DaemonTree tree;
    if (!installTeam(tree.helper().string())) GTEST_SKIP() << "/tmp is not a root-owned place";

    // The child's memory is separate after fork, so its message comes back through this pipe and
    // its verdict through the exit code.
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        std::string message;
        int code = checkInPrivateEtc(tree, message);
        ssize_t ignored = ::write(report[1], message.data(), message.size());
        (void)ignored;
        ::_exit(code);
    }
    ::close(report[1]);
    std::string message;
    char buffer[4096];
    // Reads to end of stream before waitpid, so a long message cannot fill the pipe and leave the
    // child blocked while the parent waits. The end comes only because the parent has closed its
    // own write end.
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;)
        message.append(buffer, static_cast<std::size_t>(n));
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // False when a signal ended the child, in which case there is no exit code to read.
    ASSERT_TRUE(WIFEXITED(status)) << "the check died";
    if (WEXITSTATUS(status) == kSkip) GTEST_SKIP() << message;
    EXPECT_EQ(WEXITSTATUS(status), 0) << message;
    EXPECT_EQ(message, "");
}

}  // namespace
}  // namespace kivo::test
