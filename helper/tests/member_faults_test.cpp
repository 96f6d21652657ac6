// The members' lists and the block under faults, with the real daemon and setup program in the
// private /etc: user and group lookups that fail (a directory service down), a request that waits
// for the lists while its user leaves, many large requests at once, and another program writing the
// hosts file while a member applies.

#include "group_fixture.h"
#include "helper_wire.h"
#include "hosts_rewrite.h"
#include "unique_fd.h"
#include "user_gate.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace kivo::test {
namespace {

const std::string kUnreachable = "Benutzerdatenbank nicht erreichbar: Input/output error";

// Every file of the lists folder and the hosts file, to see that nothing changed.
std::map<std::string, std::string> snapshot(const DaemonTree& tree) {
    std::map<std::string, std::string> files{{"hosts", readFile(tree.hosts())}};
    for (const auto& entry : fs::directory_iterator(tree.lists("helper.sock"))) {
        files[entry.path().filename().string()] = readFile(entry.path());
    }
    return files;
}

// A field of /proc/<pid>/status in kB ("VmHWM", "VmRSS"), or -1.
long statusKilobytes(pid_t pid, const std::string& field) {
    std::istringstream status(readFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

// The daemon and the setup program with lookups that fail while the test's file says so.
class FailingLookups : public SetupProgramTest {
protected:
    void SetUp() override {
        SetupProgramTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        shim = tree->root() / "lookup-failure.so";
        fs::copy_file(KIVO_TEST_LOOKUP_FAILURE_PRELOAD_PATH, shim);
        ASSERT_EQ(::chmod(shim.c_str(), 0644), 0);
        failures = tree->root() / "lookup-failures";
        writeFile(failures, "");
        restartDaemon(preloaded());
    }
    std::vector<std::string> preloaded() const {
        return {"LD_PRELOAD=" + shim.string(), "KIVO_TEST_LOOKUP_FAILURES=" + failures.string()};
    }
    void fail(const std::string& lines) { writeFile(failures, lines); }
    std::string uidOf(const char* user) const { return std::to_string(users.at(user).uid); }
    std::string reply(const char* user, const std::vector<std::string>& command) {
        return firstLine(runAs(user, tree->client().string(), command).output);
    }
    Outcome setupFailing(const char* user, const std::string& command) {
        std::vector<std::string> environment = calledBy(user);
        for (const std::string& entry : preloaded()) environment.push_back(entry);
        return setup(withPlaces(command), environment);
    }

    fs::path shim, failures;
};

TEST_F(FailingLookups, ARequestMeetingAFailedLookupOfTheCallerOrTheGroupChangesNothingAndAnswersWithTheError) {
    ASSERT_EQ(reply(kMember, {"apply", "m.example.com"}), "reply: none");
    ASSERT_EQ(reply(kPrimary, {"apply", "p.example.com"}), "reply: none");
    const auto before = snapshot(*tree);
    ASSERT_EQ(before.size(), 3u);

    struct Case {
        const char* what;
        std::string failing;
        std::vector<std::string> command;
        std::string reply;
    };
    const Case cases[] = {
        {"the group", "getgrnam_r * EIO", {"apply", "x.example.com"}, "reply: " + kUnreachable},
        {"the group, for a clear", "getgrnam_r * EIO", {"clear"}, "reply: " + kUnreachable},
        {"the caller", "getpwuid_r " + uidOf(kMember) + " EIO", {"apply", "x.example.com"}, "reply: " + kUnreachable},
        {"the caller's entry beyond the buffer cap", "getpwuid_r " + uidOf(kMember) + " ERANGE",
         {"apply", "x.example.com"}, "reply: Benutzerdatenbank nicht erreichbar: Numerical result out of range"},
        // The numbers the manual gives for "not found": the caller has no entry, so is no member.
        {"the caller, ENOENT", "getpwuid_r " + uidOf(kMember) + " ENOENT", {"apply", "x.example.com"}, kNotMember},
        {"the caller, ESRCH", "getpwuid_r " + uidOf(kMember) + " ESRCH", {"apply", "x.example.com"}, kNotMember},
        {"the caller, EBADF", "getpwuid_r " + uidOf(kMember) + " EBADF", {"clear"}, kNotMember},
        {"the caller, EPERM", "getpwuid_r " + uidOf(kMember) + " EPERM", {"clear"}, kNotMember},
    };
    for (const Case& c : cases) {
        fail(c.failing + "\n");
        EXPECT_EQ(reply(kMember, c.command), c.reply) << c.what;
        EXPECT_EQ(snapshot(*tree), before) << c.what;
    }
    EXPECT_EQ(daemon->log().find("removed"), std::string::npos) << daemon->log();

    fail("");
    EXPECT_EQ(reply(kMember, {"apply", "x.example.com"}), "reply: none");
    EXPECT_EQ(readFile(tree->hosts()), originalHosts + managedBlock({"p.example.com", "x.example.com"}))
        << "the other member's list is there as it was";
}

TEST_F(FailingLookups, AnotherOwnerWhoseLookupFailsKeepsTheirNamesAndStopsNobody) {
    ASSERT_EQ(reply(kPrimary, {"apply", "p.example.com"}), "reply: none");
    const std::string primaryList = readFile(tree->lists("helper.sock") / uidOf(kPrimary));
    const std::string other = "getpwuid_r " + uidOf(kPrimary) + " ";
    const std::pair<const char*, std::string> failures[] = {
        {"EIO", other + "EIO"},       {"ERANGE past the cap", other + "ERANGE"}, {"ENOENT", other + "ENOENT"},
        {"ESRCH", other + "ESRCH"},   {"EBADF", other + "EBADF"},               {"EPERM", other + "EPERM"},
    };
    int n = 0;
    for (const auto& [what, failing] : failures) {
        fail(failing + "\n");
        const std::string mine = "m" + std::to_string(++n) + ".example.com";
        EXPECT_EQ(reply(kMember, {"apply", mine}), "reply: none") << what;
        EXPECT_EQ(readFile(tree->hosts()), originalHosts + managedBlock({mine, "p.example.com"})) << what;
        const std::string roots = "r" + std::to_string(n) + ".example.com";
        EXPECT_EQ(firstLine(runProgram({tree->client().string(), "--socket", daemon->socket().string(), "apply",
                                        roots})
                                .output),
                  "reply: none")
            << what << ", root";
        EXPECT_EQ(readFile(tree->hosts()), originalHosts + managedBlock({mine, "p.example.com", roots})) << what;
        EXPECT_EQ(reply(kMember, {"clear"}), "reply: none") << what;
        EXPECT_EQ(runProgram({tree->client().string(), "--socket", daemon->socket().string(), "clear"}).exitCode, 0);
        EXPECT_EQ(readFile(tree->hosts()), originalHosts + blockFor("p.example.com")) << what;
        EXPECT_EQ(readFile(tree->lists("helper.sock") / uidOf(kPrimary)), primaryList) << what;
    }
    EXPECT_NE(daemon->log().find("list of uid " + uidOf(kPrimary) + " kept as written"), std::string::npos)
        << daemon->log();
}

// The private /etc's nsswitch.conf with the user database's line replaced, for the test's lifetime.
class UserDatabaseSources {
public:
    explicit UserDatabaseSources(const std::string& sources) : saved_(readFile(kPath)) {
        std::istringstream lines(saved_);
        std::string changed;
        for (std::string line; std::getline(lines, line);) {
            changed += line.starts_with("passwd:") ? "passwd: " + sources : line;
            changed += "\n";
        }
        writeFile(kPath, changed);
    }
    ~UserDatabaseSources() { writeFile(kPath, saved_); }

private:
    static constexpr const char* kPath = "/etc/nsswitch.conf";
    std::string saved_;
};

TEST_F(GroupAccessTest, AListOfAUserWithNoEntryStopsNobodyWhenASourceOfTheUserDatabaseIsUnavailable) {
    // hesiod comes with the C library but is not set up here: the lookup of a uid that is in no file
    // then answers ENOENT, as it does when a directory server is down.
    ASSERT_FALSE(fs::exists("/etc/hesiod.conf"));
    constexpr uid_t kGone = 4242;
    ASSERT_FALSE(lookUpUserName(kGone).entry);
    writeFile(tree->lists("helper.sock") / std::to_string(kGone), "gone.example.com\n");
    ASSERT_EQ(::chmod((tree->lists("helper.sock") / std::to_string(kGone)).c_str(), 0600), 0);

    UserDatabaseSources sources("files hesiod");
    restartDaemon({});
    EXPECT_EQ(lookUpUserName(kGone).noEntryByError, true) << "the source is not unavailable as the test means";
    const std::string client = tree->client().string();
    EXPECT_EQ(firstLine(runAs(kMember, client, {"apply", "m.example.com"}).output), "reply: none");
    EXPECT_EQ(readFile(tree->hosts()), originalHosts + managedBlock({"gone.example.com", "m.example.com"}));
    EXPECT_EQ(firstLine(runAs(kPrimary, client, {"apply", "p.example.com"}).output), "reply: none");
    EXPECT_EQ(firstLine(runProgram({client, "--socket", daemon->socket().string(), "apply", "r.example.com"}).output),
              "reply: none");
    EXPECT_EQ(readFile(tree->hosts()),
              originalHosts + managedBlock({"gone.example.com", "m.example.com", "p.example.com", "r.example.com"}))
        << "that list's names stay in the block";
    EXPECT_EQ(firstLine(runAs(kMember, client, {"clear"}).output), "reply: none");
    EXPECT_EQ(readFile(tree->hosts()),
              originalHosts + managedBlock({"gone.example.com", "p.example.com", "r.example.com"}));
    EXPECT_EQ(readFile(tree->lists("helper.sock") / std::to_string(kGone)), "gone.example.com\n");
}

TEST_F(FailingLookups, ALookupFailingDuringALeaveKeepsTheOthersListsAndTheUnits) {
    ASSERT_EQ(reply(kMember, {"apply", "m.example.com"}), "reply: none");
    ASSERT_EQ(reply(kPrimary, {"apply", "p.example.com"}), "reply: none");
    struct Case {
        const char* what;
        std::string failing;
        std::string error;  // none: the leave is done
        bool stillListed;   // the leaver in the group's list afterwards
    };
    const Case cases[] = {
        {"the group", "getgrnam_r * EIO", "Website-Helfer: " + kUnreachable + "\n", true},
        // Another member who cannot be looked up keeps their names and stops nobody.
        {"another member", "getpwuid_r " + uidOf(kPrimary) + " EIO", "", false},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(setup(withPlaces("enable"), calledBy(kJoiner)).exitCode, 0) << c.what;
        ASSERT_EQ(apply(kJoiner, "j.example.com"), "reply: none") << c.what;
        const auto before = snapshot(*tree);
        fail(c.failing + "\n");
        Outcome outcome = setupFailing(kJoiner, "disable");
        fail("");
        EXPECT_EQ(outcome.exitCode, c.error.empty() ? 0 : 1) << c.what;
        EXPECT_EQ(outcome.errors, c.error) << c.what;
        if (c.error.empty()) {
            EXPECT_FALSE(hasList(kJoiner)) << c.what;
            EXPECT_EQ(readFile(tree->hosts()), originalHosts + managedBlock({"m.example.com", "p.example.com"}))
                << c.what;
        } else {
            EXPECT_EQ(snapshot(*tree), before) << c.what << ": no list goes, the block stays";
        }
        EXPECT_EQ(contains(groupMembers(kGroup).value(), kJoiner), c.stillListed) << c.what;
        EXPECT_EQ(countOf(readFile(systemctlLog), "disable"), 0) << c.what << ": the units stay enabled";
        // Done properly once the databases answer again.
        Outcome again = setup(withPlaces("disable"), calledBy(kJoiner));
        EXPECT_EQ(again.exitCode, 0) << c.what << again.errors;
        EXPECT_FALSE(hasList(kJoiner)) << c.what;
        EXPECT_TRUE(hasList(kMember) && hasList(kPrimary)) << c.what;
    }
    EXPECT_EQ(readFile(tree->hosts()), originalHosts + managedBlock({"m.example.com", "p.example.com"}));
}

TEST_F(FailingLookups, NoMemberLeftIsDecidedOnlyFromALookupThatSucceeded) {
    // The joiner is the only listed member; the primary member belongs by its primary group, which
    // only a walk through the user database finds. That walk fails.
    std::string why;
    ASSERT_TRUE(runTool({"/usr/bin/gpasswd", "--delete", kMember, kGroup}, why)) << why;
    ASSERT_EQ(setup(withPlaces("enable"), calledBy(kJoiner)).exitCode, 0);
    ASSERT_EQ(apply(kJoiner, "j.example.com"), "reply: none");
    ASSERT_EQ(apply(kPrimary, "p.example.com"), "reply: none");
    fail("getpwent_r * EIO\ngetpwent * EIO\n");
    Outcome outcome = setupFailing(kJoiner, "disable");
    fail("");
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(outcome.errors, "Website-Helfer: " + kUnreachable + "\n");
    EXPECT_EQ(readFile(systemctlLog), kEnableLine) << "the primary member still uses the helper";
    EXPECT_FALSE(hasList(kJoiner)) << "the leaver's own list went";
    EXPECT_EQ(readFile(tree->hosts()), originalHosts + blockFor("p.example.com"));

    Outcome again = setup(withPlaces("disable"), calledBy(kJoiner));
    EXPECT_EQ(again.exitCode, 0) << again.errors;
    EXPECT_EQ(readFile(systemctlLog), kEnableLine) << "a lookup that succeeds finds the primary member";
    ASSERT_TRUE(runTool({"/usr/bin/gpasswd", "--add", kMember, kGroup}, why)) << why;
}

// Whether /proc/locks shows process `pid` waiting for a lock on the file with this inode.
bool waitsForLock(pid_t pid, ino_t inode) {
    std::istringstream locks(readFile("/proc/locks"));
    const std::string who = " " + std::to_string(pid) + " ";
    const std::string what = ":" + std::to_string(inode) + " ";
    for (std::string line; std::getline(locks, line);) {
        if (line.find("->") != std::string::npos && line.find(who) != std::string::npos &&
            line.find(what) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Stops a process (SIGSTOP) for its lifetime.
class StoppedProcess {
public:
    explicit StoppedProcess(pid_t pid) : pid_(pid) { ::kill(pid_, SIGSTOP); }
    ~StoppedProcess() { ::kill(pid_, SIGCONT); }
    // Whether every thread has stopped.
    bool stopped() const {
        const fs::path tasks = "/proc/" + std::to_string(pid_) + "/task";
        for (const auto& task : fs::directory_iterator(tasks)) {
            const std::string stat = readFile(task.path() / "stat");
            const std::size_t end = stat.rfind(')');
            if (end == std::string::npos || end + 2 >= stat.size() || stat[end + 2] != 'T') return false;
        }
        return true;
    }

private:
    pid_t pid_;
};

TEST_F(SetupProgramTest, ARequestServedAfterItsUserLeftWritesNothing) {
    ASSERT_EQ(setup(withPlaces("enable"), calledBy(kJoiner)).exitCode, 0);
    ASSERT_EQ(apply(kJoiner, "j.example.com"), "reply: none");
    ASSERT_EQ(apply(kMember, "m.example.com"), "reply: none");

    // The test holds the lists' lock, so the joiner's next request, admitted at once, waits for it.
    const fs::path lists = tree->lists("helper.sock");
    UniqueFd folder(::open(lists.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder.valid());
    struct stat st {};
    ASSERT_EQ(::fstat(folder.get(), &st), 0);
    ASSERT_EQ(::flock(folder.get(), LOCK_EX), 0);
    RunningProgram request({tree->client().string(), "--socket", daemon->socket().string(), "--patience", "60",
                            "apply", "k.example.com"},
                           {}, {}, users.at(kJoiner).runAs());
    const bool waiting = waitUntil([&] { return waitsForLock(daemon->pid(), st.st_ino); });
    {
        // Stopped while it waits, the daemon leaves the wait and cannot take the lock before the
        // leave has run to its end; it waits again once it goes on.
        StoppedProcess stopped(daemon->pid());
        ASSERT_TRUE(waitUntil([&] { return stopped.stopped(); }));
        folder = UniqueFd();
        Outcome left = setup(withPlaces("disable"), calledBy(kJoiner));
        EXPECT_EQ(left.exitCode, 0) << left.errors;
    }
    ASSERT_TRUE(waiting) << readFile("/proc/locks");
    EXPECT_EQ(firstLine(request.wait().output), kNotMember);
    EXPECT_FALSE(hasList(kJoiner)) << "the request brought the list back";
    EXPECT_EQ(readFile(tree->hosts()), originalHosts + blockFor("m.example.com"));
    EXPECT_NE(daemon->log().find("refused under the lists' lock"), std::string::npos) << daemon->log();
}

TEST_F(GroupAccessTest, ManyLargeRequestsAtOnceKeepTheDaemonSmall) {
    const std::string client = tree->client().string();
    ASSERT_EQ(firstLine(runProgram({client, "--socket", daemon->socket().string(), "apply", "r.example.com"}).output),
              "reply: none");
    constexpr long kPeakLimitKb = 128 * 1024;
    constexpr long kAfterLimitKb = 64 * 1024;
    constexpr long kGivenBackKb = 4 * 1024;
    const std::string fourMiB = std::to_string(helper_wire::kMaxRequestBytes);
    // Empty names from two members (the most names a request can carry), valid names of 253 bytes,
    // far more than may be kept, from root.
    struct Sender {
        std::optional<RunAs> as;
        std::string kind;
        int count;
        std::string reply;
    };
    const Sender senders[] = {
        {users.at(kMember).runAs(), "apply-blank", 6, "reply: none"},
        {users.at(kPrimary).runAs(), "apply-blank", 5, "reply: none"},
        {std::nullopt, "apply-long", 5, "reply: zu viele Einträge (16320)"},
    };
    const long before = statusKilobytes(daemon->pid(), "VmRSS");
    std::vector<std::pair<std::string, std::unique_ptr<RunningProgram>>> running;
    for (const Sender& s : senders) {
        for (int i = 0; i < s.count; ++i) {
            running.emplace_back(
                s.reply, std::make_unique<RunningProgram>(
                             std::vector<std::string>{client, "--socket", daemon->socket().string(),
                                                      "--patience", "60", s.kind, fourMiB},
                             std::vector<std::string>{}, fs::path{}, s.as));
        }
    }
    for (auto& [expected, program] : running) EXPECT_EQ(firstLine(program->wait().output), expected);
    const long peak = statusKilobytes(daemon->pid(), "VmHWM");
    long after = -1;
    const bool small = waitUntil([&] {
        after = statusKilobytes(daemon->pid(), "VmRSS");
        return after >= 0 && after < kAfterLimitKb;
    });
    std::printf("daemon memory around 16 requests of 4 MiB: before %ld kB, peak %ld kB, after %ld kB\n", before,
                peak, after);
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, kPeakLimitKb);
    EXPECT_TRUE(small) << after << " kB";
    // Given back, not only small: what is left is the daemon's own, its threads' stacks kept for reuse.
    EXPECT_TRUE(waitUntil([&] { return statusKilobytes(daemon->pid(), "VmRSS") - before < kGivenBackKb; }))
        << statusKilobytes(daemon->pid(), "VmRSS") << " kB, " << before << " kB before";
    EXPECT_EQ(readFile(tree->hosts()), originalHosts + blockFor("r.example.com"))
        << "the empty requests cleared only their callers' lists, the refused ones changed nothing";
}

TEST_F(GroupAccessTest, LinesAnotherProgramAppendsWhileAMemberAppliesAreKept) {
    constexpr int kApplies = 60;
    std::atomic<bool> applying{true};
    // Appends as `echo ... >> /etc/hosts` does: open, write one line, close; again and again. A line
    // whose open returned a file already replaced (no link left) was opened across a replace: when
    // the open got its write access only after the daemon's last look at the replaced file, nothing
    // can see the line. Those lines are told apart; every other one must be kept, once, in order.
    std::vector<bool> acrossReplace;
    std::thread appender([&] {
        const std::string path = tree->hosts().string();
        while (applying) {
            const std::string line = "10.7.0.1 appended-" + std::to_string(acrossReplace.size()) + ".lan\n";
            UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
            struct stat opened {};
            if (fd.valid() && ::fstat(fd.get(), &opened) == 0 &&
                ::write(fd.get(), line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
                acrossReplace.push_back(opened.st_nlink == 0);
            }
            fd.reset();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    int served = 0, busy = 0;
    std::string other;
    for (int i = 0; i < kApplies; ++i) {
        const std::string answer =
            firstLine(runAs(kMember, tree->client().string(), {"apply", i % 2 ? "b.example.com" : "a.example.com"})
                          .output);
        if (answer == "reply: none") {
            ++served;
        } else if (answer == "reply: " + std::string(kHostsChangedMeanwhile)) {
            ++busy;
        } else {
            other = answer;
        }
    }
    applying = false;
    appender.join();
    EXPECT_EQ(other, "") << "no other answer";
    EXPECT_GT(served, 0);

    // One more apply, now alone: the block at the end, every appended line once, in the order written.
    EXPECT_EQ(firstLine(runAs(kMember, tree->client().string(), {"apply", "c.example.com"}).output), "reply: none");
    const std::string hosts = readFile(tree->hosts());
    const std::string block = blockFor("c.example.com");
    ASSERT_TRUE(hosts.starts_with(originalHosts) && hosts.ends_with(block)) << hosts;
    std::map<int, int> seen;  // line number -> how often
    std::vector<int> order;
    std::istringstream lines(hosts.substr(originalHosts.size(), hosts.size() - originalHosts.size() - block.size()));
    for (std::string line; std::getline(lines, line);) {
        int number = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "10.7.0.1 appended-%d.lan", &number), 1) << line;
        ++seen[number];
        order.push_back(number);
    }
    int across = 0, acrossKept = 0, lostCount = 0, outOfOrder = 0;
    std::string lost;
    for (int i = 0; i < static_cast<int>(acrossReplace.size()); ++i) {
        EXPECT_LE(seen[i], 1) << "line " << i << " twice";
        if (acrossReplace[i]) {
            ++across;
            acrossKept += seen[i];
        } else if (seen[i] == 0 && lostCount++ < 10) {
            lost += " " + std::to_string(i);
        }
    }
    int last = -1;
    for (int number : order) {
        if (number < static_cast<int>(acrossReplace.size()) && acrossReplace[number]) continue;
        if (number < last) ++outOfOrder;
        last = number;
    }
    std::printf("%zu lines appended during %d applies: %d served, %d left to the other program; "
                "%d opened across a replace, %d of them kept\n",
                acrossReplace.size(), kApplies, served, busy, across, acrossKept);
    EXPECT_EQ(lostCount, 0) << "lines lost, the first ones:" << lost;
    EXPECT_EQ(outOfOrder, 0) << hosts;
}

}  // namespace
}  // namespace kivo::test
