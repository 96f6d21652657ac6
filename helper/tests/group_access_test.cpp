// Who may use the daemon, tried for real as other local users would: inside a private mount
// namespace whose /etc is a tmpfs copy, the test adds the group kivo and a few users, runs the
// daemon as root and its clients as those users. Also the setup program that adds a user to the
// group, and the install step that creates it. The machine's own /etc is never touched.

#include "connection_log.h"
#include "group_fixture.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <sstream>

namespace kivo::test {
namespace {

constexpr int kDeepLevels = 2000;
constexpr int kFloodProcesses = 64;
// The flood runs until the member's requests are done, at most this long.
constexpr int kFloodLimitSeconds = 120;
constexpr int kMemberRequests = 10;

// A copy of a program at the bottom of a chain of directories "d/d/.../d" below base, created and
// removed through directory descriptors (the chain is too deep for one path to name every level
// to the usual tools, and too deep to hold every level open).
class DeepPath {
public:
    DeepPath(const fs::path& base, int levels, const fs::path& program) : base_(base), levels_(levels) {
        std::string path = base.string();
        int dir = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int i = 0; i < levels && dir >= 0; ++i) {
            ::mkdirat(dir, "d", 0755);
            int next = ::openat(dir, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            ::close(dir);
            dir = next;
            path += "/d";
        }
        if (dir < 0) throw std::runtime_error("cannot create the deep folder");
        const std::string bytes = readFile(program);
        int out = ::openat(dir, "client", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
        bool written = out >= 0 && ::write(out, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
                       ::fchown(out, 0, 0) == 0 && ::fchmod(out, 0755) == 0;
        if (out >= 0) ::close(out);
        ::close(dir);
        if (!written) throw std::runtime_error("cannot copy the client into the deep folder");
        program_ = path + "/client";
    }
    ~DeepPath() {
        int dir = ::open(base_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int i = 0; i < levels_ && dir >= 0; ++i) {
            int next = ::openat(dir, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            ::close(dir);
            dir = next;
        }
        if (dir < 0) return;
        ::unlinkat(dir, "client", 0);
        for (int i = 0; i < levels_; ++i) {
            int parent = ::openat(dir, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(dir);
            if (parent < 0) return;
            ::unlinkat(parent, "d", AT_REMOVEDIR);
            dir = parent;
        }
        ::close(dir);
    }
    const std::string& program() const { return program_; }

private:
    fs::path base_;
    int levels_;
    std::string program_;
};

TEST_F(GroupAccessTest, NonMembersAreRefusedBeforeTheirExecutableIsLookedAt) {
    DeepPath deep(tree->root(), kDeepLevels, tree->client());
    // Each of these would be refused by a check of its process, with that check's own reason; a
    // non-member must be refused for being one, and nothing else.
    struct Case {
        const char* what;
        std::string program;
        std::vector<std::string> environment;
    };
    const Case cases[] = {
        {"the installed app", tree->client().string(), {}},
        {"the app with LD_PRELOAD", tree->client().string(), environmentWith({"LD_PRELOAD=/nonexistent/k.so"})},
        {"another executable", tree->otherExecutable().string(), {}},
        {"the app far down a deep folder", deep.program(), {}},
    };
    for (const Case& c : cases) {
        ProgramResult result = runAs(kStranger, c.program, {"apply", "evil.example.com"}, c.environment);
        EXPECT_EQ(firstLine(result.output), kNotMember) << c.what;
        EXPECT_EQ(readFile(tree->hosts()), originalHosts) << c.what;
    }
    EXPECT_EQ(firstLine(runAs(kStranger, tree->client().string(), {"version"}).output), "refused")
        << "a version request gets no refusal text: it would read as the version";

    const std::string log = daemon->log();
    EXPECT_EQ(countOf(log, "user kivo-stranger is not a member of group kivo"), 5) << log;
    for (const char* checkOfTheProcess : {"identity", "started with", "installed", "executable"}) {
        EXPECT_EQ(log.find(checkOfTheProcess), std::string::npos) << checkOfTheProcess << "\n" << log;
    }
}

TEST_F(GroupAccessTest, MembersAreServedWithoutANewLoginAndStillChecked) {
    // The clients run with no supplementary groups at all: only the group database says they belong.
    EXPECT_EQ(firstLine(runAs(kMember, tree->client().string(), {"apply", "a.example.com"}).output), "reply: none");
    EXPECT_EQ(readFile(tree->hosts()), originalHosts + blockFor("a.example.com"));
    EXPECT_EQ(firstLine(runAs(kMember, tree->client().string(), {"version"}).output), "reply: 1");
    EXPECT_EQ(firstLine(runAs(kPrimary, tree->client().string(), {"apply", "p.example.com"}).output), "reply: none");
    EXPECT_EQ(readFile(tree->hosts()), originalHosts + managedBlock({"a.example.com", "p.example.com"}));
    EXPECT_EQ(firstLine(runAs(kPrimary, tree->client().string(), {"clear"}).output), "reply: none");
    EXPECT_EQ(firstLine(runAs(kMember, tree->client().string(), {"clear"}).output), "reply: none");
    EXPECT_EQ(readFile(tree->hosts()), originalHosts);

    DeepPath deep(tree->root(), kDeepLevels, tree->client());
    struct Case {
        const char* what;
        std::string program;
        std::vector<std::string> environment;
        std::string reply;
    };
    const Case cases[] = {
        {"another executable", tree->otherExecutable().string(), {},
         "reply: Zugriff verweigert: executable carries no identity"},
        {"the app with LD_PRELOAD", tree->client().string(), environmentWith({"LD_PRELOAD=/nonexistent/k.so"}),
         "reply: Zugriff verweigert: started with LD_PRELOAD"},
        {"the app far down a deep folder", deep.program(), {},
         "reply: Zugriff verweigert: executable is not installed where only its owner can change it"},
    };
    for (const Case& c : cases) {
        ProgramResult result = runAs(kMember, c.program, {"apply", "evil.example.com"}, c.environment);
        EXPECT_EQ(firstLine(result.output), c.reply) << c.what;
        EXPECT_EQ(readFile(tree->hosts()), originalHosts) << c.what;
    }
}

TEST_F(GroupAccessTest, EachMemberChangesOnlyItsOwnListAndTheBlockIsTheUnion) {
    const std::string client = tree->client().string();
    auto apply = [&](const char* user, std::vector<std::string> names) {
        names.insert(names.begin(), "apply");
        return firstLine(runAs(user, client, names).output);
    };
    const fs::path lists = tree->lists("helper.sock");
    const std::string member = std::to_string(users.at(kMember).uid);
    const std::string primary = std::to_string(users.at(kPrimary).uid);

    // Two members, two lists: the block holds both, each name once.
    EXPECT_EQ(apply(kMember, {"b.example.com", "A.example.com"}), "reply: none");
    EXPECT_EQ(apply(kPrimary, {"c.example.com", "b.example.com"}), "reply: none");
    EXPECT_EQ(readFile(tree->hosts()), originalHosts + managedBlock({"a.example.com", "b.example.com", "c.example.com"}));

    // Kept by uid in a folder of root's that nobody else may enter, normalised.
    struct stat folder {};
    ASSERT_EQ(::stat(lists.c_str(), &folder), 0);
    EXPECT_EQ(folder.st_uid, 0u);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(lists)) files.push_back(entry.path().filename().string());
    std::vector<std::string> expected = {member, primary};
    std::sort(files.begin(), files.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files, expected);
    EXPECT_EQ(readFile(lists / member), "a.example.com\nb.example.com\n");

    // A restart of the daemon keeps both lists: the next request of one keeps the other's names.
    daemon.reset();
    daemon = std::make_unique<Daemon>(tree->helper(), tree->socket("helper.sock"), tree->hosts(), lists,
                                      tree->tools(), tree->log("restarted.log"));
    EXPECT_EQ(apply(kMember, {"d.example.com"}), "reply: none");
    EXPECT_EQ(readFile(tree->hosts()), originalHosts + managedBlock({"b.example.com", "c.example.com", "d.example.com"}));

    // One member clears: only its own names go.
    EXPECT_EQ(firstLine(runAs(kPrimary, client, {"clear"}).output), "reply: none");
    EXPECT_EQ(readFile(tree->hosts()), originalHosts + blockFor("d.example.com"));
    EXPECT_FALSE(fs::exists(lists / primary));
    EXPECT_EQ(apply(kPrimary, {"p.example.com"}), "reply: none");
    EXPECT_EQ(readFile(tree->hosts()), originalHosts + managedBlock({"d.example.com", "p.example.com"}));

    // A user removed from the group counts for nothing at the next request, but keeps the list: a
    // directory service that is down could make a member look removed too.
    std::string why;
    ASSERT_TRUE(runTool({"/usr/bin/gpasswd", "--delete", kMember, kGroup}, why)) << why;
    EXPECT_EQ(readFile(tree->hosts()), originalHosts + managedBlock({"d.example.com", "p.example.com"}))
        << "nothing happens until the next request";
    EXPECT_EQ(apply(kPrimary, {"p.example.com", "q.example.com"}), "reply: none");
    EXPECT_EQ(readFile(tree->hosts()), originalHosts + managedBlock({"p.example.com", "q.example.com"}));
    EXPECT_EQ(readFile(lists / member), "d.example.com\n");
    EXPECT_EQ(daemon->log().find("list of uid " + member + " removed"), std::string::npos) << daemon->log();
    ASSERT_TRUE(runTool({"/usr/bin/gpasswd", "--add", kMember, kGroup}, why)) << why;
    EXPECT_EQ(apply(kPrimary, {"p.example.com"}), "reply: none");
    EXPECT_EQ(readFile(tree->hosts()), originalHosts + managedBlock({"d.example.com", "p.example.com"}))
        << "back in the group, its list counts again";
    EXPECT_EQ(apply(kMember, {"m.example.com"}), "reply: none");
    EXPECT_EQ(readFile(tree->hosts()), originalHosts + managedBlock({"m.example.com", "p.example.com"}));
    EXPECT_EQ(firstLine(runAs(kMember, client, {"clear"}).output), "reply: none");
    EXPECT_FALSE(fs::exists(lists / member)) << "its owner's empty request removes a list";
    EXPECT_NE(daemon->log().find("list of uid " + member + " removed: emptied by its owner"), std::string::npos)
        << daemon->log();
}

TEST_F(GroupAccessTest, TheLimitHoldsForEachMembersListNotForTheUnion) {
    const std::string client = tree->client().string();
    EXPECT_EQ(firstLine(runAs(kMember, client, {"apply-generated", "5001"}).output),
              "reply: zu viele Einträge (5001)");
    EXPECT_FALSE(fs::exists(tree->lists("helper.sock") / std::to_string(users.at(kMember).uid)))
        << "a refused request keeps no list";
    EXPECT_EQ(firstLine(runAs(kMember, client, {"apply-generated", "5000"}).output), "reply: none");
    // One member's full list leaves another member room for a full list of other names.
    std::vector<std::string> own = {"apply"};
    for (int i = 0; i < 5000; ++i) own.push_back("p" + std::to_string(i) + ".example.org");
    EXPECT_EQ(firstLine(runAs(kPrimary, client, own).output), "reply: none");
    EXPECT_EQ(countOf(readFile(tree->hosts()), "\n0.0.0.0 "), 10000);
    const std::string withBoth = readFile(tree->hosts());
    own.push_back("p5000.example.org");
    EXPECT_EQ(firstLine(runAs(kPrimary, client, own).output), "reply: zu viele Einträge (5001)");
    EXPECT_EQ(readFile(tree->hosts()), withBoth) << "a refused request changes nothing";
}

TEST_F(GroupAccessTest, ACorruptListCostsOnlyItsOwnersNames) {
    const std::string client = tree->client().string();
    const fs::path lists = tree->lists("helper.sock");
    EXPECT_EQ(firstLine(runAs(kMember, client, {"apply", "a.example.com"}).output), "reply: none");
    EXPECT_EQ(firstLine(runAs(kPrimary, client, {"apply", "p.example.com"}).output), "reply: none");
    writeFile(lists / std::to_string(users.at(kPrimary).uid), "p.example.com\nNOT A NAME\n", 0600);

    EXPECT_EQ(firstLine(runAs(kMember, client, {"apply", "a.example.com", "b.example.com"}).output), "reply: none");
    EXPECT_EQ(readFile(tree->hosts()), originalHosts + managedBlock({"a.example.com", "b.example.com"}));
    EXPECT_NE(daemon->log().find("left out: not a list of host names"), std::string::npos) << daemon->log();
    // Its owner's next request replaces it; the other list was never touched.
    EXPECT_EQ(firstLine(runAs(kPrimary, client, {"apply", "p.example.com"}).output), "reply: none");
    EXPECT_EQ(readFile(tree->hosts()), originalHosts + managedBlock({"a.example.com", "b.example.com", "p.example.com"}));
}

TEST_F(GroupAccessTest, ScrubbedPreloadAndADeepPathFloodOfNonMembersLeaveTheMemberServed) {
    const fs::path scrubber = tree->root() / "scrub.so";
    fs::copy_file(KIVO_TEST_SCRUB_PRELOAD_PATH, scrubber);
    ASSERT_EQ(::chmod(scrubber.c_str(), 0644), 0);
    const std::vector<std::string> preloaded = environmentWith({"LD_PRELOAD=" + scrubber.string()});

    // The attack works: what the daemon would read of the process shows no LD_PRELOAD.
    {
        RunningProgram idle({tree->client().string(), "idle", "5"}, preloaded, {}, users.at(kStranger).runAs());
        const std::string environ = "/proc/" + std::to_string(idle.pid()) + "/environ";
        EXPECT_TRUE(waitUntil([&] {
            std::string entries = readFile(environ);
            return entries.find("XX_PRELOAD=") != std::string::npos &&
                   entries.find("LD_PRELOAD=") == std::string::npos;
        })) << readFile(environ);
    }
    // It does not help a non-member.
    EXPECT_EQ(firstLine(runAs(kStranger, tree->client().string(), {"apply", "evil.example.com"}, preloaded).output),
              kNotMember);

    DeepPath deep(tree->root(), kDeepLevels, tree->client());
    const int refusalsBefore = daemon->refusals();
    const fs::path stopFlood = tree->root() / "stop-flood";
    const auto floodStart = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<RunningProgram>> flood;
    for (int i = 0; i < kFloodProcesses; ++i) {
        flood.push_back(std::make_unique<RunningProgram>(
            std::vector<std::string>{deep.program(), "--socket", daemon->socket().string(), "flood",
                                     std::to_string(kFloodLimitSeconds), stopFlood.string()},
            std::vector<std::string>{}, fs::path{}, users.at(kStranger).runAs()));
    }
    ASSERT_TRUE(waitUntil([&] { return daemon->refusals() > refusalsBefore + 5; })) << daemon->log();

    auto slowest = std::chrono::milliseconds(0);
    for (int i = 0; i < kMemberRequests; ++i) {
        const std::string name = std::string("m").append(std::to_string(i)).append(".example.com");
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(firstLine(runAs(kMember, tree->client().string(), {"apply", name}).output), "reply: none") << i;
        slowest = std::max(slowest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - start));
    }
    const bool floodStillRunning =
        std::any_of(flood.begin(), flood.end(), [](const auto& p) { return !p->exited(); });
    EXPECT_TRUE(floodStillRunning) << "the member's requests must have run during the flood";
    // The count of the lines left out comes with the first line of a later window: the flood goes on
    // until the daemon has written it.
    EXPECT_TRUE(waitUntil([&] { return daemon->log().find("lines not logged (rate limit)") != std::string::npos; }))
        << daemon->log();
    writeFile(stopFlood, "", 0644);
    const std::string lastName = std::string("m").append(std::to_string(kMemberRequests - 1)).append(".example.com");
    EXPECT_EQ(readFile(tree->hosts()), originalHosts + blockFor(lastName));
    std::printf("member requests during the flood: slowest %lld ms\n", static_cast<long long>(slowest.count()));

    long connections = 0;
    for (auto& p : flood) {
        std::string out = firstLine(p->wait().output);
        ASSERT_TRUE(out.starts_with("flooded ")) << out;
        connections += std::stol(out.substr(8));
    }
    const auto floodSeconds = static_cast<int>(
        std::chrono::ceil<std::chrono::seconds>(std::chrono::steady_clock::now() - floodStart).count());
    std::printf("flood: %ld connections from %d processes in %d s\n", connections, kFloodProcesses, floodSeconds);

    // Refusals are logged at a bounded rate: about a second's worth per second, and a count of the rest.
    const std::string log = daemon->log();
    const int lines = countOf(log, "\n");
    EXPECT_LT(lines, (floodSeconds + 5) * (ConnectionLog::kDefaultLinesPerWindow + 1))
        << "lines logged for " << connections << " connections";
}

// --- the setup program ------------------------------------------------------------------------

TEST_F(SetupProgramTest, AddsAndRemovesTheCallingUserAndOnlyItsNames) {
    EXPECT_FALSE(contains(groupMembers(kGroup).value(), kJoiner));
    EXPECT_EQ(apply(kJoiner, "a.example.com"), kNotMember);

    Outcome enabled = setup(withPlaces("enable"), calledBy(kJoiner));
    EXPECT_EQ(enabled.exitCode, 0) << enabled.errors;
    EXPECT_TRUE(contains(groupMembers(kGroup).value(), kJoiner));
    EXPECT_EQ(readFile(systemctlLog), kEnableLine);
    EXPECT_EQ(apply(kJoiner, "j.example.com"), "reply: none") << "served at once, without logging in again";
    EXPECT_EQ(apply(kMember, "m.example.com"), "reply: none");
    EXPECT_EQ(readFile(tree->hosts()), originalHosts + managedBlock({"j.example.com", "m.example.com"}));

    // Two members are left: the units stay, and of the names only the caller's go, at once.
    Outcome disabled = setup(withPlaces("disable"), calledBy(kJoiner));
    EXPECT_EQ(disabled.exitCode, 0) << disabled.errors;
    EXPECT_FALSE(contains(groupMembers(kGroup).value(), kJoiner));
    EXPECT_FALSE(hasList(kJoiner));
    EXPECT_TRUE(hasList(kMember));
    EXPECT_EQ(readFile(tree->hosts()), originalHosts + blockFor("m.example.com"));
    EXPECT_EQ(readFile(systemctlLog), kEnableLine) << "the other members still use the helper";
    EXPECT_EQ(firstLine(runAs(kJoiner, tree->client().string(), {"clear"}).output), kNotMember);
    EXPECT_EQ(apply(kMember, "n.example.com"), "reply: none") << "the daemon still serves the others";
    EXPECT_EQ(readFile(tree->hosts()), originalHosts + blockFor("n.example.com"));

    Outcome again = setup(withPlaces("disable"), calledBy(kJoiner));
    EXPECT_EQ(again.exitCode, 0) << "not being a member is what disable wants: " << again.errors;
    EXPECT_EQ(readFile(tree->hosts()), originalHosts + blockFor("n.example.com"));
    EXPECT_EQ(readFile(systemctlLog), kEnableLine);
}

TEST_F(SetupProgramTest, TheLastMemberToLeaveSwitchesTheUnitsOff) {
    // Only the joiner stays a member: the listed member leaves, the other one gets another primary group.
    std::string why;
    ASSERT_TRUE(runTool({"/usr/bin/gpasswd", "--delete", kMember, kGroup}, why)) << why;
    ASSERT_TRUE(runTool({"/usr/sbin/usermod", "--gid", "nogroup", kPrimary}, why)) << why;
    EXPECT_EQ(setup(withPlaces("enable"), calledBy(kJoiner)).exitCode, 0);
    EXPECT_EQ(apply(kJoiner, "j.example.com"), "reply: none");

    Outcome disabled = setup(withPlaces("disable"), calledBy(kJoiner));
    EXPECT_EQ(disabled.exitCode, 0) << disabled.errors;
    EXPECT_EQ(readFile(systemctlLog), kEnableLine + kDisableLine);
    EXPECT_EQ(readFile(tree->hosts()), originalHosts) << "the daemon is stopped: its block must not stay behind";
    EXPECT_FALSE(hasList(kJoiner));

    ASSERT_TRUE(runTool({"/usr/sbin/usermod", "--gid", kGroup, kPrimary}, why)) << why;
    ASSERT_TRUE(runTool({"/usr/bin/gpasswd", "--add", kMember, kGroup}, why)) << why;
}

TEST_F(SetupProgramTest, RefusesEveryCallItMustNotServe) {
    const std::string fake = (tree->tools() / "systemctl").string();
    const std::vector<std::string> members = groupMembers(kGroup).value();
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> environment;
        std::optional<RunAs> as;
        fs::path program;
        std::string error;
    };
    const std::string usageLine = "Aufruf: kivo-helper-setup enable|disable (usage)\n";
    std::vector<std::string> twoCommands = withPlaces("enable");
    twoCommands.push_back("disable");
    const Case cases[] = {
        {"not root", withPlaces("enable"), calledBy(kStranger), users.at(kStranger).runAs(),
         {}, "Website-Helfer: nur als Administrator einzurichten (must run as root)\n"},
        {"no calling user", withPlaces("enable"), {"PATH=/usr/bin"}, std::nullopt,
         {}, "Website-Helfer: aufrufender Benutzer unbekannt (PKEXEC_UID missing or invalid)\n"},
        {"a calling user that is no number", withPlaces("enable"), {"PKEXEC_UID=12x"}, std::nullopt,
         {}, "Website-Helfer: aufrufender Benutzer unbekannt (PKEXEC_UID missing or invalid)\n"},
        {"an unknown calling user", withPlaces("enable"), {"PKEXEC_UID=3999999"}, std::nullopt,
         {}, "Website-Helfer: Benutzer 3999999 unbekannt (no user entry)\n"},
        {"another command", withPlaces("reload"), calledBy(kStranger), std::nullopt, {}, usageLine},
        {"two commands", twoCommands, calledBy(kStranger), std::nullopt, {}, usageLine},
        {"the test build without all its places", {"--systemctl", fake, "disable"}, calledBy(kStranger),
         std::nullopt, {}, usageLine},
        {"the installed program asked for another systemctl", {"--systemctl", fake, "enable"}, calledBy(kStranger),
         std::nullopt, production, usageLine},
        {"the installed program asked for other lists", withPlaces("disable"), calledBy(kStranger), std::nullopt,
         production, usageLine},
    };
    for (const Case& c : cases) {
        Outcome outcome = setup(c.args, c.environment, c.as, c.program);
        EXPECT_EQ(outcome.exitCode, 1) << c.what;
        EXPECT_EQ(outcome.errors, c.error) << c.what;
        EXPECT_FALSE(fs::exists(systemctlLog)) << c.what;
        EXPECT_EQ(groupMembers(kGroup).value(), members) << c.what;
    }

    // A failing tool: one line, with the tool's first line of errors.
    Outcome failing = setup(withPlaces("enable", (tree->tools() / "systemctl-failing").string()), calledBy(kMember));
    EXPECT_EQ(failing.exitCode, 1);
    EXPECT_EQ(failing.errors,
              "Website-Helfer: systemctl fehlgeschlagen (exit 3: Failed to enable unit: Unit file is masked.)\n");
}

// --- the install step -------------------------------------------------------------------------

TEST(CreateGroupScript, CreatesTheGroupOnceAndNotInAStagedOrUnprivilegedInstall) {
    if (!isRoot() || !privateEtc().ready) {
        const std::string why = isRoot() ? privateEtc().why : "needs root";
        if (inCi()) FAIL() << why;
        GTEST_SKIP() << why;
    }
    // A copy another user may read.
    TempDir scratch;
    ::chmod(scratch.path().c_str(), 0755);
    const fs::path script = scratch / "create_group.cmake";
    fs::copy_file(KIVO_CREATE_GROUP_SCRIPT, script);
    ::chmod(script.c_str(), 0644);
    auto run = [&](const std::string& group, const std::vector<std::string>& extraEnvironment,
                   const std::optional<RunAs>& as = std::nullopt) {
        return RunningProgram({KIVO_CMAKE_COMMAND, "-DKIVO_HELPER_GROUP=" + group, "-P", script.string()},
                              environmentWith(extraEnvironment), {}, as)
            .wait();
    };
    auto gidOf = [](const std::string& name) -> std::optional<gid_t> {
        std::vector<char> buffer(64 * 1024);
        struct group entry {};
        struct group* found = nullptr;
        if (::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return {};
        return entry.gr_gid;
    };

    ProgramResult created = run("kivo-install-test", {});
    EXPECT_EQ(created.exitCode, 0) << created.output;
    std::optional<gid_t> gid = gidOf("kivo-install-test");
    ASSERT_TRUE(gid);
    EXPECT_LT(*gid, 1000u) << "a system group";
    ProgramResult again = run("kivo-install-test", {});
    EXPECT_EQ(again.exitCode, 0) << again.output;
    EXPECT_EQ(gidOf("kivo-install-test"), gid);

    EXPECT_EQ(run("kivo-staged-test", {"DESTDIR=/tmp/kivo-stage"}).exitCode, 0);
    EXPECT_FALSE(gidOf("kivo-staged-test")) << "a staged install leaves the group to the package";

    std::optional<TestUser> stranger = findUser(kStranger);
    ASSERT_TRUE(stranger);
    EXPECT_EQ(run("kivo-user-test", {}, stranger->runAs()).exitCode, 0) << "harmless without root";
    EXPECT_FALSE(gidOf("kivo-user-test"));
}

}  // namespace
}  // namespace kivo::test
