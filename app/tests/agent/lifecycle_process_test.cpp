// The lifecycle with real processes: the probe program runs the app delegate, the model and the
// production parts (a real core in a private keyring) on the offscreen platform, in private XDG
// directories. The program re-runs itself under scripts/with-keyring.sh.

#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>

#include "copy_for_other_users.h"
#include "lifecycle_harness.h"

namespace kivo::app::test {
namespace {

std::string readyLine(Probe& probe) {
    const std::string line = probe.waitFor("ready ");
    EXPECT_FALSE(line.empty()) << probe.output();
    return line;
}

// A Unix socket bound at `path` that accepts nothing (or, closed, leaves a stale file behind).
int bindSocket(const std::filesystem::path& path, bool listening) {
    std::filesystem::create_directories(path.parent_path());
    ::chmod(path.parent_path().c_str(), 0700);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return -1;
    if (listening && ::listen(fd, 4) != 0) return -1;
    return fd;
}

TEST(Lifecycle, ASecondStartByHandShowsTheFirstAndExitsWithZero) {
    KIVO_REQUIRE_WRAPPERS("KIVO_KEYRING");
    ProbeHome home;
    home.noSystemBus();
    Probe first(home.env);
    first.start();
    EXPECT_NE(readyLine(first).find("listening=1"), std::string::npos);

    Probe second(home.env);
    second.start();
    const pid_t secondPid = second.pid();
    EXPECT_EQ(second.waitForExit(), 0) << second.output();
    EXPECT_FALSE(second.saw("ready")) << "a second instance never launches";
    EXPECT_FALSE(first.waitFor("show from=" + std::to_string(secondPid)).empty()) << first.output();
    EXPECT_TRUE(first.running());
}

TEST(Lifecycle, AnAgentStartTakesOverAndTheOldInstanceEndsWithoutTheQuitRule) {
    KIVO_REQUIRE_WRAPPERS("KIVO_KEYRING");
    ProbeHome home;
    home.noSystemBus();
    home.prepareCore(1, true);
    Probe old(home.env);
    old.start();
    readyLine(old);
    ASSERT_FALSE(old.waitFor("block active=1").empty()) << old.output();
    ASSERT_TRUE(std::filesystem::exists(home.runningFile()));

    Probe agent(home.agentEnv());
    agent.start();
    EXPECT_EQ(old.waitForExit(), 0) << old.output();
    EXPECT_FALSE(old.saw("quit")) << "the hand-over does not ask the quit rule";
    EXPECT_NE(readyLine(agent).find("listening=1"), std::string::npos) << agent.output();
    ASSERT_FALSE(agent.waitFor("block active=1").empty()) << agent.output();
    // The old instance removed its running file, so the new one reports no bypass, and writes the
    // file again for the block it applies.
    EXPECT_EQ(readFile(home.eventsFile()).find("bypass_detected"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(home.runningFile()));

    // The new instance owns the socket now.
    Probe third(home.env);
    third.start();
    const pid_t thirdPid = third.pid();
    EXPECT_EQ(third.waitForExit(), 0);
    EXPECT_FALSE(agent.waitFor("show from=" + std::to_string(thirdPid)).empty()) << agent.output();
}

TEST(Lifecycle, AnAgentStartWaitsAtMostFourSecondsForAnInstanceThatStays) {
    KIVO_REQUIRE_WRAPPERS("KIVO_KEYRING");
    ProbeHome home;
    home.noSystemBus();
    Probe old(home.env);
    old.start();
    readyLine(old);
    // Stopped, the old instance neither answers nor ends.
    ASSERT_EQ(::kill(old.pid(), SIGSTOP), 0);

    QElapsedTimer elapsed;
    elapsed.start();
    Probe agent(home.agentEnv());
    agent.start();
    EXPECT_NE(readyLine(agent).find("listening=1"), std::string::npos) << agent.output();
    EXPECT_GE(elapsed.elapsed(), 3900) << "launch waits while the old instance runs";

    // Woken, the old one reads the hand-over the new one left, in the new one's own name, and ends.
    // (Root can look at the new one, which is no longer dumpable by now.)
    ASSERT_EQ(::kill(old.pid(), SIGCONT), 0);
    if (::geteuid() == 0) {
        EXPECT_EQ(old.waitForExit(), 0) << old.output();
    }

    // The new instance answers on the path now.
    Probe manual(home.env);
    manual.start();
    EXPECT_EQ(manual.waitForExit(), 0);
    EXPECT_FALSE(agent.waitFor("show from=").empty()) << agent.output();
}

// Runs `--send <line>` of `program` as a client and waits for it.
int sendAs(const ProbeHome& home, const std::string& line, const QString& program = QStringLiteral(KIVO_PROBE)) {
    Probe client(home.env, program);
    client.start({QStringLiteral("--send"), QString::fromStdString(line)});
    return client.waitForExit();
}

// Runs `--send <line>` of the probe itself (our program, so only the user differs) as another user
// (uid/gid 65534), from a copy that user can reach; the directories on the way to the socket are
// opened for it for the time being. The client's exit status: 0 when it reached the socket, 10 when
// it could not become that user, 11 when it could not start the probe.
int sendAsOtherUser(const ProbeHome& home, const std::string& line) {
    CopyForOtherUsers copies;
    const std::string probe = copies.add(KIVO_PROBE);
    if (probe.empty() || copies.add(KIVO_CORE_LIBRARY).empty()) return 12;
    const std::string libraries = copies.libraryPath();
    const std::filesystem::path socket = home.socketFile();
    const std::filesystem::path dirs[] = {home.base, std::filesystem::path(home.base) / "run", home.socketDir()};
    for (const auto& dir : dirs) ::chmod(dir.c_str(), 0711);
    ::chmod(socket.c_str(), 0777);
    const std::string runtime = "XDG_RUNTIME_DIR=" + home.base + "/run";
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(10);
        const char* argv[] = {probe.c_str(), "--send", line.c_str(), nullptr};
        const char* envp[] = {runtime.c_str(), libraries.c_str(), "PATH=/usr/bin:/bin", nullptr};
        ::execve(probe.c_str(), const_cast<char* const*>(argv), const_cast<char* const*>(envp));
        ::_exit(11);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ::chmod(socket.c_str(), 0700);
    for (const auto& dir : dirs) ::chmod(dir.c_str(), 0700);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Lifecycle, OnlyItsOwnUserRunningKivoIsHeard) {
    KIVO_REQUIRE_WRAPPERS("KIVO_KEYRING");
    ProbeHome home;
    home.noSystemBus();
    Probe running(home.env);
    running.start();
    readyLine(running);
    const std::string ownPid = std::to_string(running.pid());

    // Another program (an executable that carries another identifier) is ignored.
    EXPECT_EQ(sendAs(home, "show", QStringLiteral(KIVO_PROBE_OTHER)), 0);
    EXPECT_EQ(sendAs(home, "handover 1", QStringLiteral(KIVO_PROBE_OTHER)), 0);
    // Our own program, but a hand-over that names another process, this one, or no number.
    for (const std::string& line :
         std::vector<std::string>{"handover 1", "handover " + ownPid, "handover 12a", "handover ", "hello"}) {
        EXPECT_EQ(sendAs(home, line), 0) << line;
    }
    // Another user.
    if (::geteuid() == 0) {
        EXPECT_EQ(sendAsOtherUser(home, "show"), 0);
    } else if (const char* ci = std::getenv("CI"); ci && std::strcmp(ci, "true") == 0) {
        ADD_FAILURE() << "the other-user case needs root";
    }

    // Then one that counts: exactly one "show", from it.
    Probe legit(home.env);
    legit.start({QStringLiteral("--send"), QStringLiteral("show")});
    const pid_t legitPid = legit.pid();
    EXPECT_EQ(legit.waitForExit(), 0);
    EXPECT_EQ(running.waitFor("show from="), "show from=" + std::to_string(legitPid)) << running.output();
    EXPECT_TRUE(running.running()) << running.output();
    EXPECT_EQ(running.count("show from="), 1) << running.output();
    EXPECT_FALSE(running.saw("exit")) << running.output();
}

// A program of the user that carries kivo's identifier, as any program can: a copy of the probe,
// another file. It can neither end the running instance during a block nor make it show itself.
TEST(Lifecycle, AProgramWithKivosIdentifierThatIsAnotherFileIsNotObeyed) {
    KIVO_REQUIRE_WRAPPERS("KIVO_KEYRING");
    ProbeHome home;
    home.noSystemBus();
    home.prepareCore(1, true);
    Probe running(home.env);
    running.start();
    readyLine(running);
    ASSERT_FALSE(running.waitFor("block active=1").empty()) << running.output();

    QTemporaryDir copies;
    const QString impostor = copies.path() + QStringLiteral("/kivo");
    ASSERT_TRUE(std::filesystem::copy_file(KIVO_PROBE, impostor.toStdString()));
    EXPECT_EQ(sendAs(home, "handover $PID", impostor), 0);
    EXPECT_EQ(sendAs(home, "show", impostor), 0);

    // Still running, its block and running file intact; the first "show" it hears is our program's.
    Probe legit(home.env);
    legit.start({QStringLiteral("--send"), QStringLiteral("show")});
    const pid_t legitPid = legit.pid();
    EXPECT_EQ(legit.waitForExit(), 0);
    EXPECT_EQ(running.waitFor("show from="), "show from=" + std::to_string(legitPid)) << running.output();
    EXPECT_TRUE(running.running()) << running.output();
    EXPECT_FALSE(running.saw("exit")) << running.output();
    EXPECT_TRUE(std::filesystem::exists(home.runningFile()));
}

// A program of the user listening on the socket path is not a running kivo: a start, by hand or by
// the agent, takes its place at once and says nothing to it.
TEST(Lifecycle, APlainListenerOnTheSocketPathIsReplacedByTheStartingKivo) {
    KIVO_REQUIRE_WRAPPERS("KIVO_KEYRING");
    for (const bool agentStart : {false, true}) {
        SCOPED_TRACE(agentStart ? "agent start" : "start by hand");
        ProbeHome home;
        home.noSystemBus();
        // This test program listens: it is not kivo.
        const int listener = bindSocket(home.socketFile(), true);
        ASSERT_GE(listener, 0) << std::strerror(errno);

        Probe probe(agentStart ? home.agentEnv() : home.env);
        probe.start();
        EXPECT_NE(readyLine(probe).find("listening=1"), std::string::npos) << probe.output();

        // The start connected to look at us, and closed again without a word.
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client >= 0) {
            char buffer[80];
            EXPECT_EQ(::read(client, buffer, sizeof buffer), 0) << "a message went to a program that is not kivo";
            ::close(client);
        }
        ::close(listener);

        EXPECT_EQ(sendAs(home, "show"), 0);
        EXPECT_FALSE(probe.waitFor("show from=").empty()) << probe.output();
    }
}

// ---- As an ordinary user ----

// Probes of user 65534, from a copy any user can run: not root, a probe cannot look into another
// process that is not dumpable. Fails under CI when this test program cannot start them (not root).
struct OrdinaryUser {
    static constexpr uid_t kUid = 65534;

    OrdinaryUser() : program(copies.add(KIVO_PROBE)), home(QStringLiteral("/tmp")) {
        given = !program.empty() && !copies.add(KIVO_CORE_LIBRARY).empty() && home.handTo(kUid, copies.folder());
    }

    std::unique_ptr<Probe> start(bool agent) {
        auto probe = std::make_unique<Probe>(agent ? home.agentEnv() : home.env, QStringLiteral("/usr/bin/setpriv"));
        probe->start({QStringLiteral("--reuid=%1").arg(kUid), QStringLiteral("--regid=%1").arg(kUid),
                      QStringLiteral("--clear-groups"), QString::fromStdString(program.string())});
        return probe;
    }

    // Runs a shell command as that user, with `argument` as $0; its standard output.
    std::string shell(const std::string& command, const std::string& argument) {
        QProcess process;
        process.start(QStringLiteral("/usr/bin/setpriv"),
                      {QStringLiteral("--reuid=%1").arg(kUid), QStringLiteral("--regid=%1").arg(kUid),
                       QStringLiteral("--clear-groups"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                       QString::fromStdString(command), QString::fromStdString(argument)});
        process.waitForFinished(kDeadlineMs);
        return process.readAllStandardOutput().toStdString();
    }

    CopyForOtherUsers copies;
    std::filesystem::path program;
    ProbeHome home;
    bool given = false;
};

#define KIVO_REQUIRE_ROOT()                                                                  \
    do {                                                                                     \
        if (::geteuid() != 0) {                                                              \
            if (const char* ci = std::getenv("CI"); ci && std::strcmp(ci, "true") == 0)      \
                FAIL() << "starting processes of another user needs root";                  \
            GTEST_SKIP() << "starting processes of another user needs root";                 \
        }                                                                                    \
    } while (false)

TEST(Lifecycle, AsAnOrdinaryUserASecondStartShowsTheFirstAndAnAgentStartTakesOver) {
    KIVO_REQUIRE_WRAPPERS("KIVO_KEYRING");
    KIVO_REQUIRE_ROOT();
    OrdinaryUser user;
    ASSERT_TRUE(user.given);
    auto first = user.start(false);
    EXPECT_NE(readyLine(*first).find("listening=1"), std::string::npos) << first->output();

    auto second = user.start(false);
    const pid_t secondPid = second->pid();
    EXPECT_EQ(second->waitForExit(), 0) << second->output();
    EXPECT_FALSE(second->saw("ready")) << second->output();
    EXPECT_EQ(first->waitFor("show from="), "show from=" + std::to_string(secondPid)) << first->output();

    auto agent = user.start(true);
    EXPECT_EQ(first->waitForExit(), 0) << first->output();
    EXPECT_NE(readyLine(*agent).find("listening=1"), std::string::npos) << agent->output();
}

// Waits (bounded) until process `pid` runs `program`. A process started through setpriv is first
// setpriv as root, then, with the user changed, not dumpable until it has exec'd the program.
bool waitUntilRuns(pid_t pid, const std::filesystem::path& program) {
    const std::filesystem::path wanted = std::filesystem::canonical(program);
    const std::filesystem::path exe = "/proc/" + std::to_string(pid) + "/exe";
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < kDeadlineMs) {
        std::error_code error;
        if (std::filesystem::read_symlink(exe, error) == wanted) return true;
        QThread::msleep(2);
    }
    return false;
}

TEST(Lifecycle, NoOtherProcessOfItsUserCanOpenTheRunningKivosMemory) {
    KIVO_REQUIRE_WRAPPERS("KIVO_KEYRING");
    KIVO_REQUIRE_ROOT();
    OrdinaryUser user;
    ASSERT_TRUE(user.given);
    auto running = user.start(false);
    readyLine(*running);
    const std::string open = "exec 3</proc/$0/mem && echo opened";

    // The same user opens the memory of a dumpable process of its own: the opener can open it.
    QProcess control;
    control.start(QStringLiteral("/usr/bin/setpriv"),
                  {QStringLiteral("--reuid=%1").arg(OrdinaryUser::kUid), QStringLiteral("--regid=%1").arg(OrdinaryUser::kUid),
                   QStringLiteral("--clear-groups"), QStringLiteral("/bin/sleep"), QStringLiteral("30")});
    ASSERT_TRUE(control.waitForStarted(kDeadlineMs));
    ASSERT_TRUE(waitUntilRuns(static_cast<pid_t>(control.processId()), "/bin/sleep"));
    EXPECT_EQ(user.shell(open, std::to_string(control.processId())), "opened\n");
    control.kill();
    control.waitForFinished(kDeadlineMs);

    // Not kivo's.
    EXPECT_EQ(user.shell(open, std::to_string(running->pid())), "");
    EXPECT_TRUE(running->running()) << running->output();
}

TEST(Lifecycle, KilledDuringABlockTheNextStartReportsTheBypass) {
    KIVO_REQUIRE_WRAPPERS("KIVO_KEYRING");
    ProbeHome home;
    home.noSystemBus();
    const std::string profile = home.prepareCore(1, true);
    {
        Probe first(home.env);
        first.start();
        readyLine(first);
        ASSERT_FALSE(first.waitFor("block active=1").empty()) << first.output();
        ::kill(first.pid(), SIGKILL);
        EXPECT_EQ(first.waitForExit(), -2);
    }
    ASSERT_TRUE(std::filesystem::exists(home.runningFile()));
    EXPECT_NE(readFile(home.runningFile()).find(profile), std::string::npos);
    EXPECT_EQ(readFile(home.eventsFile()).find("bypass_detected"), std::string::npos);

    // The killed instance left its socket behind as well: the next start replaces it.
    Probe next(home.env);
    next.start();
    EXPECT_NE(readyLine(next).find("listening=1"), std::string::npos) << next.output();
    ASSERT_FALSE(next.waitFor("block active=1").empty()) << next.output();
    const std::string events = readFile(home.eventsFile());
    const auto bypass = events.find("bypass_detected");
    ASSERT_NE(bypass, std::string::npos) << events;
    const auto begin = events.rfind('{', bypass);
    const auto end = events.find('}', bypass);
    ASSERT_TRUE(begin != std::string::npos && end != std::string::npos) << events;
    EXPECT_NE(events.substr(begin, end - begin).find(profile), std::string::npos) << "the bypass names the profile: " << events;
}

TEST(Lifecycle, TerminationSignalsOutsideAShutdownEndWithStatusOneAndKeepTheRunningFile) {
    KIVO_REQUIRE_WRAPPERS("KIVO_KEYRING");
    ProbeHome home;
    home.noSystemBus();
    home.prepareCore(1, true);
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        Probe probe(home.env);
        probe.start();
        readyLine(probe);
        ASSERT_FALSE(probe.waitFor("block active=1").empty()) << probe.output();
        ::kill(probe.pid(), signalNumber);
        EXPECT_EQ(probe.waitForExit(), 1) << "signal " << signalNumber << "\n" << probe.output();
        EXPECT_TRUE(std::filesystem::exists(home.runningFile())) << "signal " << signalNumber;
    }
}

TEST(Lifecycle, QuittingWithoutABlockEndsWithZeroAndLeavesNoRunningFile) {
    KIVO_REQUIRE_WRAPPERS("KIVO_KEYRING");
    ProbeHome home;
    home.noSystemBus();
    home.prepareCore(1, false);
    Probe probe(home.env);
    probe.start();
    readyLine(probe);
    probe.send("quit");
    EXPECT_FALSE(probe.waitFor("quit accepted").empty()) << probe.output();
    EXPECT_EQ(probe.waitForExit(), 0) << probe.output();
    EXPECT_FALSE(std::filesystem::exists(home.runningFile()));
}

TEST(Lifecycle, AStaleSocketIsReplaced) {
    KIVO_REQUIRE_WRAPPERS("KIVO_KEYRING");
    ProbeHome home;
    home.noSystemBus();
    const int stale = bindSocket(home.socketFile(), false);
    ASSERT_GE(stale, 0);
    ::close(stale);  // the file stays, nobody listens
    ASSERT_TRUE(std::filesystem::exists(home.socketFile()));

    Probe probe(home.env);
    probe.start();
    EXPECT_NE(readyLine(probe).find("listening=1"), std::string::npos) << probe.output();
    EXPECT_EQ(sendAs(home, "show"), 0);
    EXPECT_FALSE(probe.waitFor("show from=").empty()) << probe.output();
}

// The socket's folder of the user that others may look into (as an older kivo, or a hand, may have
// left it) is closed to them and used.
TEST(Lifecycle, AnOpenSocketFolderOfItsUserIsClosedAndUsed) {
    KIVO_REQUIRE_WRAPPERS("KIVO_KEYRING");
    ProbeHome home;
    home.noSystemBus();
    std::filesystem::create_directories(home.socketDir());
    ASSERT_EQ(::chmod(home.socketDir().c_str(), 0755), 0);

    Probe probe(home.env);
    probe.start();
    EXPECT_NE(readyLine(probe).find("listening=1"), std::string::npos) << probe.output();
    struct stat info {};
    ASSERT_EQ(::stat(home.socketDir().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
}

TEST(Lifecycle, SimultaneousStartsLeaveExactlyOneInstance) {
    KIVO_REQUIRE_WRAPPERS("KIVO_KEYRING");
    ProbeHome home;
    home.noSystemBus();
    constexpr int kStarts = 4;
    std::vector<std::unique_ptr<Probe>> probes;
    for (int i = 0; i < kStarts; ++i) probes.push_back(std::make_unique<Probe>(home.env));
    for (auto& p : probes) p->start();

    // All but one end with status 0; wait for that, then the one left must still run.
    QElapsedTimer elapsed;
    elapsed.start();
    std::vector<int> status(kStarts, -1);
    int exitedWithZero = 0;
    while (exitedWithZero < kStarts - 1 && elapsed.elapsed() < kDeadlineMs) {
        for (int i = 0; i < kStarts; ++i) {
            if (status[static_cast<std::size_t>(i)] != -1) continue;
            status[static_cast<std::size_t>(i)] = probes[static_cast<std::size_t>(i)]->waitForExit(20);
            if (status[static_cast<std::size_t>(i)] == 0) ++exitedWithZero;
        }
    }
    Probe* survivor = nullptr;
    for (int i = 0; i < kStarts; ++i) {
        Probe& p = *probes[static_cast<std::size_t>(i)];
        if (status[static_cast<std::size_t>(i)] == -1 && p.running()) {
            EXPECT_EQ(survivor, nullptr) << "two instances run";
            survivor = &p;
        } else if (status[static_cast<std::size_t>(i)] != 0) {
            ADD_FAILURE() << "status " << status[static_cast<std::size_t>(i)] << "\n" << p.output();
        }
    }
    EXPECT_EQ(exitedWithZero, kStarts - 1);
    ASSERT_NE(survivor, nullptr);
    EXPECT_NE(survivor->waitFor("ready ").find("listening=1"), std::string::npos);
    // Each of the others asked it to show itself.
    for (int i = 0; i < kStarts - 1; ++i) EXPECT_FALSE(survivor->waitFor("show from=").empty()) << survivor->output();
}

}  // namespace
}  // namespace kivo::app::test

int main(int argc, char** argv) {
    kivo::app::test::reexecUnder(argc, argv, "KIVO_KEYRING", {KIVO_WITH_KEYRING});
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
