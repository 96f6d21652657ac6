// The app blocker as it runs for an ordinary user (uid 65534, in a program of its own started by
// this test as root), against starts that pass through another user before they run the blocked
// program as that user: root launchers that drop to the user (su, runuser, sudo, setpriv do so), and
// a set-user-id root launcher that the user starts and that stays root for a while (as one asking
// for a password does). The process is root's when the blocker first sees it; once it is the user's
// and runs the blocked program, it must be closed. Needs root (CI runs as root).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QFile>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "copy_for_other_users.h"
#include "wrapper_support.h"

using kivo::app::test::CopyForOtherUsers;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uid_t kUser = 65534;
constexpr auto kDeadline = 15s;  // generous: the machine may be heavily loaded
const std::string kBlockedId = "org.kivo.TestSleepyOfAUser" + std::to_string(::getpid());

#define KIVO_REQUIRE_ROOT()                                                    \
    do {                                                                       \
        if (::geteuid() != 0) {                                                \
            const char* why = "starting processes as another user needs root"; \
            if (kivo::app::test::ciRun()) FAIL() << why;                       \
            GTEST_SKIP() << why;                                               \
        }                                                                      \
    } while (false)

// A child process, with its standard input and output as pipes where asked for.
struct Child {
    pid_t pid = -1;
    int input = -1;   // its standard input (write end), or -1
    int output = -1;  // its standard output (read end), or -1
    std::string buffered;

    // The next line it writes, without the newline; none when it closes its output or by `until`.
    std::optional<std::string> line(Clock::time_point until) {
        while (true) {
            if (const auto end = buffered.find('\n'); end != std::string::npos) {
                std::string line = buffered.substr(0, end);
                buffered.erase(0, end + 1);
                return line;
            }
            if (output < 0) return std::nullopt;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            pollfd p{output, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(std::max<long>(left, 0))) <= 0) {
                if (left <= 0) return std::nullopt;
                continue;
            }
            char chunk[256];
            const ssize_t n = ::read(output, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffered.append(chunk, static_cast<std::size_t>(n));
        }
    }
    void closePipes() {
        if (input >= 0) ::close(input);
        if (output >= 0) ::close(output);
        input = output = -1;
    }
};

Child spawn(const std::vector<std::string>& argv, bool withInput, bool withOutput) {
    Child child;
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    if ((withInput && ::pipe2(in, O_CLOEXEC) != 0) || (withOutput && ::pipe2(out, O_CLOEXEC) != 0)) return child;
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    if (withInput) ::posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    else ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (withOutput) ::posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    else ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    char path[] = "PATH=/usr/bin:/bin";
    char* env[] = {path, nullptr};
    if (::posix_spawn(&child.pid, args[0], &actions, nullptr, args.data(), env) != 0) child.pid = -1;
    ::posix_spawn_file_actions_destroy(&actions);
    if (withInput) {
        ::close(in[0]);
        child.input = in[1];
    }
    if (withOutput) {
        ::close(out[1]);
        child.output = out[0];
    }
    return child;
}

std::vector<std::string> asUser(std::vector<std::string> argv) {
    std::vector<std::string> all = {"/usr/bin/setpriv", "--reuid=" + std::to_string(kUser),
                                    "--regid=" + std::to_string(kUser), "--clear-groups"};
    all.insert(all.end(), argv.begin(), argv.end());
    return all;
}

// How a child ended: "killed" for SIGKILL (the blocker's signal), else what happened.
std::string endOf(int status) {
    if (WIFSIGNALED(status))
        return WTERMSIG(status) == SIGKILL ? "killed" : "signal " + std::to_string(WTERMSIG(status));
    return "exit " + std::to_string(WEXITSTATUS(status));
}

// Waits for `pid` (a child, or an orphan this process reaps) until `until`, then kills it.
std::string waitForEnd(pid_t pid, Clock::time_point until) {
    int status = 0;
    while (Clock::now() < until) {
        const pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid) return endOf(status);
        if (got < 0 && errno != ECHILD) return "lost";
        ::usleep(2000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return "still running";
}

void writeFile(const std::filesystem::path& path, const QByteArray& content, mode_t mode) {
    std::ofstream(path, std::ios::binary).write(content.constData(), content.size());
    ::chmod(path.c_str(), mode);
}

// The blocker as the user, and what it needs where that user can reach it: a copy of /bin/sleep
// with a tail of its own as the blocked program, its entry, a wrapper that execs it, and the
// launcher, also as a set-user-id root copy.
class BlockerAsAnOrdinaryUser : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) return;
        ASSERT_FALSE(copies.folder().empty());
        const auto& folder = copies.folder();
        program = (folder / "kivo-test-sleepy").string();
        QFile sleep("/bin/sleep");
        ASSERT_TRUE(sleep.open(QIODevice::ReadOnly));
        writeFile(program, sleep.readAll() + "kivo test: blocked for a user " + QByteArray(folder.c_str()), 0755);
        wrapper = (folder / "wrapper").string();
        writeFile(wrapper, QByteArray("#!/bin/sh\nexec ") + program.c_str() + " 30\n", 0755);
        std::filesystem::create_directory(folder / "applications");
        ::chmod((folder / "applications").c_str(), 0755);
        writeFile(folder / "applications" / (kBlockedId + ".desktop"),
                  QByteArray("[Desktop Entry]\nType=Application\nName=Schläfer\nExec=") + program.c_str() + " 30\n",
                  0644);
        probe = copies.add(KIVO_BLOCKER_PROBE).string();
        setuidLauncher = copies.add(KIVO_DROP_LAUNCHER).string();
        ASSERT_FALSE(probe.empty());
        ASSERT_FALSE(setuidLauncher.empty());
        ASSERT_EQ(::chmod(setuidLauncher.c_str(), 04755), 0);
    }
    void TearDown() override { stopBlocker(); }

    void startBlocker() {
        blocker = spawn(asUser({probe, (copies.folder() / "applications").string(), kBlockedId, "300"}), true, true);
        ASSERT_GT(blocker.pid, 0);
        EXPECT_EQ(blocker.line(Clock::now() + kDeadline), std::optional<std::string>("ready"));
    }
    // The notices it gave meanwhile, and whether it was still running.
    std::pair<int, bool> stopBlocker() {
        if (blocker.pid < 0) return {0, false};
        int notices = 0;
        while (auto line = blocker.line(Clock::now() + 100ms))
            if (*line == "closed " + kBlockedId) ++notices;
        const bool running = ::waitpid(blocker.pid, nullptr, WNOHANG) == 0;
        blocker.closePipes();  // it ends when its input closes
        if (waitForEnd(blocker.pid, Clock::now() + kDeadline) == "still running") ADD_FAILURE() << "the blocker hung";
        blocker.pid = -1;
        return {notices, running};
    }

    CopyForOtherUsers copies;
    std::string program, wrapper, probe, setuidLauncher;
    Child blocker;
};

}  // namespace

TEST_F(BlockerAsAnOrdinaryUser, AStartThatPassesThroughRootIsClosedOnceItIsTheUsers) {
    KIVO_REQUIRE_ROOT();
    startBlocker();
    const std::string user = std::to_string(kUser);
    struct Start {
        const char* what;
        std::vector<std::string> argv;
    };
    const std::vector<Start> starts = {
        {"root waits, then drops to the user and execs it", {KIVO_DROP_LAUNCHER, user, "1000", program, "30"}},
        {"the user's shell execs a set-user-id launcher that stays root, then drops back and execs it",
         asUser({"/bin/sh", "-c", "sleep 1; exec \"$0\" \"$1\" 1000 \"$2\" 30", setuidLauncher, user, program})},
    };
    for (const Start& s : starts) {
        SCOPED_TRACE(s.what);
        const Child started = spawn(s.argv, false, false);
        ASSERT_GT(started.pid, 0);
        // Killed, not ended by a failure of the launcher (exit 3: the set-user-id bit did not count).
        EXPECT_EQ(waitForEnd(started.pid, Clock::now() + 2s + kDeadline), "killed");
    }
    const auto [notices, running] = stopBlocker();
    EXPECT_TRUE(running);
    EXPECT_EQ(notices, int(starts.size()));
}

// Root starts each plain form of the program a few hundred times, dropping to the user at a random
// moment (0 to 1.5 s after the start), many at once, against one running blocker: each is closed.
TEST_F(BlockerAsAnOrdinaryUser, RootStartsThatDropToTheUserAtRandomMomentsAreAllClosed) {
    KIVO_REQUIRE_ROOT();
    startBlocker();
    // The program of the fork-then-exit form runs in a grandchild, reaped here once its parent ended.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);

    struct Form {
        const char* what;
        std::vector<std::string> argv;
        bool printsPid;  // the program runs in the pid it prints
    };
    const std::vector<Form> forms = {
        {"by its path", {program, "30"}, false},
        {"under another name (exec -a)", {"/bin/bash", "-c", "exec -a other-name \"$0\" 30", program}, false},
        {"by a wrapper that execs it", {wrapper}, false},
        {"by a child whose parent exits", {"/bin/sh", "-c", "\"$0\" 30 & echo $!", program}, true},
    };
    constexpr int kStarts = 300;
    constexpr std::size_t kAtOnce = 24;
    constexpr int kGiveUpAfterFailures = 5;
    struct Running {
        const Form* form;
        int gapMs;
        Child child;
        pid_t target = -1;
        Clock::time_point deadline;
    };
    const auto seed = static_cast<unsigned>(::time(nullptr));
    SCOPED_TRACE("random gaps from seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> gap(0, 1500);
    std::vector<Running> running;
    std::vector<std::string> failures;
    int launched = 0, closed = 0;
    const auto fail = [&](const Running& r, const std::string& what) {
        failures.push_back(std::string(r.form->what) + ", dropped after " + std::to_string(r.gapMs) + " ms: " + what);
    };

    while ((launched < kStarts && int(failures.size()) < kGiveUpAfterFailures) || !running.empty()) {
        while (running.size() < kAtOnce && launched < kStarts && int(failures.size()) < kGiveUpAfterFailures) {
            const Form& form = forms[std::size_t(launched++) % forms.size()];
            Running r{&form, gap(random), {}, -1, {}};
            std::vector<std::string> argv = {KIVO_DROP_LAUNCHER, std::to_string(kUser), std::to_string(r.gapMs)};
            argv.insert(argv.end(), form.argv.begin(), form.argv.end());
            r.child = spawn(argv, false, form.printsPid);
            ASSERT_GT(r.child.pid, 0);
            if (!form.printsPid) r.target = r.child.pid;
            r.deadline = Clock::now() + std::chrono::milliseconds(r.gapMs) + kDeadline;
            running.push_back(std::move(r));
        }
        for (auto it = running.begin(); it != running.end();) {
            Running& r = *it;
            bool done = false;
            if (r.target < 0) {
                // The fork-then-exit form: the pid of its grandchild first, then its own end.
                const auto line = r.child.line(Clock::now() + 1ms);
                if (line) {
                    r.target = static_cast<pid_t>(std::stol(*line));
                    r.child.closePipes();
                    const std::string parent = waitForEnd(r.child.pid, r.deadline);
                    if (parent != "exit 0") fail(r, "its parent: " + parent);
                } else if (Clock::now() > r.deadline) {
                    fail(r, "no pid written");
                    r.child.closePipes();
                    waitForEnd(r.child.pid, Clock::now());
                    done = true;
                }
            } else {
                int status = 0;
                const pid_t got = ::waitpid(r.target, &status, WNOHANG);
                if (got == r.target) {
                    if (endOf(status) == "killed") ++closed;
                    else fail(r, endOf(status));
                    done = true;
                } else if ((got < 0 && errno != ECHILD) || Clock::now() > r.deadline) {
                    fail(r, waitForEnd(r.target, Clock::now()));
                    done = true;
                }
            }
            it = done ? running.erase(it) : it + 1;
        }
        ::usleep(2000);
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);

    EXPECT_EQ(closed, kStarts);
    for (const std::string& f : failures) ADD_FAILURE() << f;
    const auto [notices, alive] = stopBlocker();
    EXPECT_TRUE(alive);
    EXPECT_GT(notices, 0);
}
