// The daemon run for real, as root, with the test clients installed in a root-owned tree.

#include "daemon_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace kivo::test {
namespace {

// Text without a newline comes back whole, since substr accepts npos as a length.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// The expected block, spelled out byte for byte: two marker lines around an IPv4 and an IPv6 line
// for each name, so one name gives four lines. Names stay in the order given, so callers pass them
// lower-cased and sorted, as the daemon writes them.
std::string blockFor(const std::vector<std::string>& names) {
    std::string text = "# >>> kivo \u2013 automatisch von kivo verwaltet, nicht bearbeiten\n";
    for (const std::string& n : names) text += "0.0.0.0 " + n + "\n:: " + n + "\n";
    return text + "# <<< kivo\n";
}

TEST_F(HelperDaemonTest, ServesTheAppEveryCall) {
    EXPECT_EQ(firstLine(runClient(tree->client(), {"version"}).output), "reply: 1");

    // One request shows three rules: "B.example.com" is lower-cased, the names are sorted so that
    // a comes before b, and "not_valid" is dropped without failing the rest.
    ProgramResult applied = runClient(tree->client(), {"apply", "B.example.com", "a.example.com", "not_valid"});
    EXPECT_EQ(firstLine(applied.output), "reply: none");
    EXPECT_EQ(readFile(tree->hosts()), originalHosts + blockFor({"a.example.com", "b.example.com"}));
    struct stat st {};
    ASSERT_EQ(::stat(tree->hosts().c_str(), &st), 0);
    // The mask takes in the set-id and sticky bits as well, so the mode must be exactly 0644.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 0u);

    EXPECT_EQ(firstLine(runClient(tree->client(), {"clear"}).output), "reply: none");
    // Clearing gives back the original text to the byte, with no blank line or marker left behind.
    EXPECT_EQ(readFile(tree->hosts()), originalHosts);
}

TEST_F(HelperDaemonTest, RefusesEveryClientThatIsNotTheInstalledApp) {
    struct Case {
        const char* what;
        fs::path program;
        std::vector<std::string> clientArgs;
        std::vector<std::string> environment;
        std::string reason;
    };
    // The libraries named in the LD_ cases do not exist. The dynamic loader carries on without
    // them, so the client still runs and sends its request, and it is the variable itself that
    // gets it refused.
    const Case cases[] = {
        {"another executable", tree->otherExecutable(), {}, {}, "executable carries no identity"},
        {"the app from another team", tree->foreignTeamClient(), {}, {}, "team 65534 is not the daemon's"},
        {"the app in a folder anybody may change",
         tree->openFolderClient(),
         {},
         {},
         "executable is not installed where only its owner"},
        {"the app with LD_PRELOAD",
         tree->client(),
         {},
         environmentWith({"LD_PRELOAD=/nonexistent/kivo-preload.so"}),
         "started with LD_PRELOAD"},
        {"the app with LD_LIBRARY_PATH",
         tree->client(),
         {},
         environmentWith({"LD_LIBRARY_PATH=/nonexistent"}),
         "started with LD_LIBRARY_PATH"},
        {"the app with LD_AUDIT",
         tree->client(),
         {},
         environmentWith({"LD_AUDIT=/nonexistent/audit.so"}),
         "started with LD_AUDIT"},
    };
    for (const Case& c : cases) {
        // Told why, in the reply to its request.
        ProgramResult result = runClient(c.program, {"apply", "evil.example.com"}, c.clientArgs, c.environment);
        // The reason is compared as a prefix, because the reply may go on after it.
        EXPECT_TRUE(firstLine(result.output).starts_with("reply: Zugriff verweigert: " + c.reason))
            << c.what << ": " << result.output;
        // The log grows from case to case, but the reasons all differ, so an earlier refusal
        // cannot satisfy a later search.
        EXPECT_NE(daemon->log().find(c.reason), std::string::npos) << c.what << "\n" << daemon->log();
        EXPECT_EQ(readFile(tree->hosts()), originalHosts) << c.what;
    }
}

TEST_F(HelperDaemonTest, TracedAppIsRefused) {
    ProgramResult result = runClient(tree->client(), {"apply", "evil.example.com"}, {"--traced"});
    // The client prints "untraceable" in place of a reply when tracing could not be set up; there
    // is then nothing to refuse, so the test is skipped.
    if (firstLine(result.output) == "untraceable") GTEST_SKIP() << "this machine does not allow ptrace";
    EXPECT_TRUE(firstLine(result.output).starts_with("reply: Zugriff verweigert: being traced by pid"))
        << result.output;
    EXPECT_NE(daemon->log().find("being traced by pid"), std::string::npos) << daemon->log();
    EXPECT_EQ(readFile(tree->hosts()), originalHosts);
}

TEST_F(HelperDaemonTest, ConnectingAndThenBecomingTheAppDoesNotPass) {
    // The process that connected executes the app; its request was written before, or is written
    // by a child it left behind.
    for (const char* pose : {"--exec-after-connect", "--writer-child-then-exec"}) {
        // Counted before the client starts, so that the wait below needs a new refusal. Without
        // it, the refusal from the first pose would satisfy the second.
        int before = daemon->refusals();
        ProgramResult result =
            runClient(tree->otherExecutable(), {"apply", "evil.example.com"}, {pose, tree->client().string()});
        EXPECT_TRUE(waitForRefusal(*daemon, before)) << pose << "\n" << daemon->log();
        // Whichever process the daemon saw first, it was refused (told why, or closed).
        EXPECT_EQ(result.output.find("reply: none"), std::string::npos) << pose << ": " << result.output;
        EXPECT_EQ(readFile(tree->hosts()), originalHosts) << pose;
    }
}

TEST_F(HelperDaemonTest, DaemonInAFolderWritableByOthersRefusesEveryone) {
    // A second daemon beside the fixture's, with its own socket but the same hosts file. Each call
    // below has to pass exposed.get() to be sent to it.
    auto exposed = startDaemon("exposed.sock", tree->hosts(), tree->openFolderHelper());
    ProgramResult result = runClient(tree->client(), {"apply", "a.example.com"}, {}, {}, exposed.get());
    EXPECT_EQ(firstLine(result.output),
              "reply: Zugriff verweigert: the daemon has no team: its executable is not installed where only root "
              "can change it");
    // A refused version call shows just "refused"; the reason appears in the reply to apply and in
    // the log.
    EXPECT_EQ(firstLine(runClient(tree->client(), {"version"}, {}, {}, exposed.get()).output), "refused");
    EXPECT_NE(exposed->log().find("the daemon has no team"), std::string::npos) << exposed->log();
    EXPECT_EQ(readFile(tree->hosts()), originalHosts);
}

TEST_F(HelperDaemonTest, ClientsAtTheSameMomentAreServedOneAfterTheOther) {
    // The flush tool notes which block it finds when it starts and when it ends.
    const fs::path log = tree->root() / "flush.log";
    // The pause of 0.1 s between the two notes gives another rewrite time to start. If two
    // overlapped, their notes would mix, as in begin, begin, end, end.
    writeScript(tree->tools() / "resolvectl", "echo \"begin $(grep -m1 '^0.0.0.0 ' " + tree->hosts().string() +
                                                  ")\" >> " + log.string() + "\nsleep 0.1\necho end >> " +
                                                  log.string());

    std::vector<std::unique_ptr<RunningProgram>> clients;
    // All four are started before any is waited for. The names differ, so each request changes the
    // file and causes a flush of its own.
    for (const char* name : {"one.example.com", "two.example.com", "three.example.com", "four.example.com"}) {
        clients.push_back(std::make_unique<RunningProgram>(
            std::vector<std::string>{tree->client().string(), "--socket", daemon->socket().string(), "apply", name}));
    }
    for (auto& client : clients) EXPECT_EQ(firstLine(client->wait().output), "reply: none");

    std::istringstream lines(readFile(log));
    std::vector<std::string> entries;
    for (std::string line; std::getline(lines, line);) entries.push_back(line);
    // Four clients with a begin and an end each make 8 lines. Stopping here on any other number
    // also keeps the index 6 used below in range.
    ASSERT_EQ(entries.size(), 8u) << readFile(log);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].starts_with("begin 0.0.0.0 "), i % 2 == 0) << readFile(log);
        if (i % 2 == 1) {
            EXPECT_EQ(entries[i], "end") << readFile(log);
        }
    }
    const std::string lastServed = entries[6].substr(std::string("begin 0.0.0.0 ").size());
    EXPECT_EQ(readFile(tree->hosts()), originalHosts + blockFor({lastServed}));
}

TEST_F(HelperDaemonTest, VersionIsAnsweredWhileARewriteRuns) {
    // The flush tool holds the rewrite (and its lock) until the test releases it.
    const fs::path started = tree->root() / "started", release = tree->root() / "release",
                   log = tree->root() / "flush.log";
    // The loop gives up after 180 rounds of 0.01 s, about 1.8 s, so the script ends even if the
    // test never releases it. It then notes which of the two happened.
    writeScript(tree->tools() / "resolvectl", "touch " + started.string() + "\ni=0\nwhile [ ! -e " + release.string() +
                                                  " ] && [ $i -lt 180 ]; do sleep 0.01; i=$((i+1)); done\n"
                                                  "if [ -e " +
                                                  release.string() +
                                                  " ]; then echo released; else echo timeout; fi >> " + log.string());

    RunningProgram apply({tree->client().string(), "--socket", daemon->socket().string(), "apply", "a.example.com"});
    // The script creates this file once the flush has begun; asking for the version earlier could
    // find no rewrite running.
    ASSERT_TRUE(waitUntil([&] { return fs::exists(started); }));
    EXPECT_EQ(firstLine(runClient(tree->client(), {"version"}).output), "reply: 1");
    // The apply must still be running after the version reply, which shows that the reply did not
    // wait for the rewrite.
    EXPECT_FALSE(apply.exited());
    writeFile(release, "");
    EXPECT_EQ(firstLine(apply.wait().output), "reply: none");
    // "timeout" here would mean that the script had stopped waiting by itself, and the version
    // reply might then have come after the rewrite.
    EXPECT_EQ(readFile(log), "released\n");
}

TEST_F(HelperDaemonTest, HungFlushToolIsStoppedAndReleasesTheLock) {
    const fs::path sleeper = tree->root() / "sleeper";
    // The sleep runs as a child of the script, whose wait keeps it hanging. Stopping the shell
    // alone would leave the sleep alive, so its pid is saved for the check below.
    writeScript(tree->tools() / "resolvectl", "sleep 60 & echo $! > " + sleeper.string() + "\nwait");

    // The names are already in the file when the flush hangs, so the request still counts as a
    // success.
    EXPECT_EQ(firstLine(runClient(tree->client(), {"apply", "a.example.com"}).output), "reply: none");
    // Served only if the lock was released; unchanged, so it flushes nothing.
    EXPECT_EQ(firstLine(runClient(tree->client(), {"apply", "a.example.com"}).output), "reply: none");
    std::string pid = readFile(sleeper);
    ASSERT_FALSE(pid.empty());
    // Drops the newline that echo wrote, so that the pid fits into the /proc path. The assertion
    // before it matters, as pop_back on an empty string is undefined.
    pid.pop_back();
    EXPECT_TRUE(waitUntil([&] {
        std::string stat = readFile("/proc/" + pid + "/stat");
        // An empty text means that the process is gone. A killed process not yet reaped still has
        // its entry, with state Z after the name in parentheses, as in "1234 (sleep) Z", and
        // counts as ended too.
        return stat.empty() || stat.find(") Z ") != std::string::npos;
    })) << "the tool's child "
        << pid << " survived";
}

TEST_F(HelperDaemonTest, FiveThousandNamesAreWrittenAndMoreAreRefused) {
    EXPECT_EQ(firstLine(runClient(tree->client(), {"apply-generated", "5000"}).output), "reply: none");
    const std::string written = readFile(tree->hosts());
    // 5000 names at two lines each plus the two markers make 10002; the other 2 are the lines of
    // the original file.
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 2 + 10002);

    // One name over the limit refuses the whole request. The list is not cut to 5000, and the
    // block written before stays in place.
    EXPECT_EQ(firstLine(runClient(tree->client(), {"apply-generated", "5001"}).output),
              "reply: zu viele Einträge (5001)");
    EXPECT_EQ(readFile(tree->hosts()), written);
}

TEST_F(HelperDaemonTest, HostsPathThroughASymbolicLinkKeepsTheLink) {
    fs::create_directory(tree->root() / "etc" / "real");
    // Created with mode 0600, so that the 0644 expected below can only come from the rewrite and
    // not from the old file.
    writeFile(tree->root() / "etc" / "real" / "hosts", originalHosts, 0600);
    // The target is relative and resolves from the link's own folder, etc, not from the daemon's
    // working directory.
    fs::create_symlink("real/hosts", tree->root() / "etc" / "link");
    auto linked = startDaemon("linked.sock", tree->root() / "etc" / "link");

    ProgramResult result = runClient(tree->client(), {"apply", "a.example.com"}, {}, {}, linked.get());
    EXPECT_EQ(firstLine(result.output), "reply: none");
    // Renaming a new file onto the link's path would turn the link into a regular file, so the
    // daemon has to replace the file it points to.
    EXPECT_TRUE(fs::is_symlink(tree->root() / "etc" / "link"));
    EXPECT_EQ(readFile(tree->root() / "etc" / "real" / "hosts"), originalHosts + blockFor({"a.example.com"}));
    struct stat st {};
    ASSERT_EQ(::stat((tree->root() / "etc" / "real" / "hosts").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 0u);
}

}  // namespace
}  // namespace kivo::test

namespace kivo::test {
namespace {

TEST_F(HelperDaemonTest, ServesTheSocketHandedOverBySocketActivation) {
    // As a systemd socket unit does it: the listening socket is descriptor 3, announced by
    // LISTEN_FDS and LISTEN_PID; the --socket option is then not used.
    const fs::path path = tree->socket("activated.sock");
    const fs::path log = tree->log("activated.log");
    int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zeroed and at most size - 1 bytes are copied, so the path stays terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Connecting needs write permission on the socket file, and the mode that bind gives it
    // depends on the umask.
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    ASSERT_EQ(::listen(listening, 8), 0);
    int handedOver = ::fcntl(listening, F_DUPFD_CLOEXEC, 10);  // never 3 itself, so dup2 below clears close-on-exec
    ::close(listening);

    pid_t child = ::fork();
    if (child == 0) {
        int errors = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        // dup2 leaves descriptor 3 open across the exec, and stderr becomes the log read below.
        // LISTEN_PID has to name the process that takes the socket, so it is set after the fork;
        // exec keeps the pid. Failures leave through _exit, which runs none of the test program's
        // exit handlers in the child.
        if (errors < 0 || ::dup2(errors, STDERR_FILENO) < 0 || ::dup2(handedOver, 3) < 0) ::_exit(127);
        ::setenv("LISTEN_FDS", "1", 1);
        ::setenv("LISTEN_PID", std::to_string(::getpid()).c_str(), 1);
        ::execl(tree->helper().c_str(), tree->helper().c_str(), "--socket", "/nonexistent/unused.sock", "--hosts",
                tree->hosts().c_str(), "--lists", tree->lists("activated").c_str(), "--cache-tools",
                tree->tools().c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(handedOver);
    // This wording shows that the daemon took descriptor 3 and not the --socket path. It is an
    // EXPECT, so that a failure still reaches the kill and waitpid at the end and no daemon is
    // left running.
    EXPECT_TRUE(waitUntil([&] {
        return readFile(log).find("listening on the socket of its unit") != std::string::npos;
    })) << readFile(log);
    ProgramResult result = runProgram({tree->client().string(), "--socket", path.string(), "apply", "a.example.com"});
    EXPECT_EQ(firstLine(result.output), "reply: none");
    EXPECT_EQ(readFile(tree->hosts()), originalHosts + blockFor({"a.example.com"}));
    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);
}

}  // namespace
}  // namespace kivo::test
