// Who may use the daemon, tried for real as other local users would: inside a private mount
// namespace whose /etc is a tmpfs copy, the test adds the group kivo and a few users, runs the
// daemon as root and its clients as those users. Also the setup program that adds a user to the
// group, and the install step that creates it. The machine's own /etc is never touched.

#include "connection_log.h"
#include "daemon_fixture.h"
#include "install_identity.h"
#include "kivo_helper_info.h"
#include "private_etc.h"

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

constexpr const char* kMember = "kivo-member";      // a supplementary member of the group
constexpr const char* kPrimary = "kivo-primary";    // the group is its primary group
constexpr const char* kStranger = "kivo-stranger";  // not a member
constexpr const char* kJoiner = "kivo-joiner";      // joins and leaves through the setup program
constexpr int kDeepLevels = 2000;
constexpr int kFloodProcesses = 64;
// The flood runs until the member's requests are done, at most this long.
constexpr int kFloodLimitSeconds = 120;
constexpr int kMemberRequests = 10;

const std::string kGroup(KivoHelperInfo::helperGroup);
const std::string kNotMember = "reply: Zugriff verweigert: Benutzer nicht in der Gruppe kivo";

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

int countOf(const std::string& text, const std::string& needle) {
    int n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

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

class GroupAccessTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!isRoot() || !privateEtc().ready) {
            const std::string why = isRoot() ? privateEtc().why : "needs root";
            if (inCi()) FAIL() << why;
            GTEST_SKIP() << why;
        }
        tree = std::make_unique<DaemonTree>();
        if (!installTeam(tree->helper().string())) {
            if (inCi()) FAIL() << "/tmp is not a root-owned place";
            GTEST_SKIP() << "/tmp is not a root-owned place (" << tree->root() << "): the daemon would have no team";
        }
        writeFile(tree->hosts(), originalHosts);
        daemon = std::make_unique<Daemon>(tree->helper(), tree->socket("helper.sock"), tree->hosts(), tree->tools(),
                                          tree->log("helper.log"));
        for (const char* name : {kMember, kPrimary, kStranger, kJoiner}) {
            std::optional<TestUser> user = findUser(name);
            ASSERT_TRUE(user) << name;
            users[name] = *user;
        }
    }

    ProgramResult runAs(const char* user, const std::string& program, const std::vector<std::string>& command,
                        const std::vector<std::string>& environment = {}) {
        std::vector<std::string> argv = {program, "--socket", daemon->socket().string()};
        argv.insert(argv.end(), command.begin(), command.end());
        return RunningProgram(argv, environment, {}, users.at(user).runAs()).wait();
    }

    std::unique_ptr<DaemonTree> tree;
    std::unique_ptr<Daemon> daemon;
    std::map<std::string, TestUser> users;
    const std::string originalHosts = "127.0.0.1 localhost\n";
};

std::string blockFor(const std::string& name) {
    return "# >>> kivo \u2013 automatisch von kivo verwaltet, nicht bearbeiten\n0.0.0.0 " + name + "\n:: " + name +
           "\n# <<< kivo\n";
}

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
    EXPECT_EQ(firstLine(runAs(kPrimary, tree->client().string(), {"clear"}).output), "reply: none");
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
        const std::string name = "m" + std::to_string(i) + ".example.com";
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
    const std::string lastName = "m" + std::to_string(kMemberRequests - 1) + ".example.com";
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

class SetupProgramTest : public GroupAccessTest {
protected:
    void SetUp() override {
        GroupAccessTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // Copies in the root-owned tree, so that other users may run them too.
        testBuild = tree->root() / "bin" / "setup-testbuild";
        production = tree->root() / "bin" / "kivo-helper-setup";
        for (const auto& [from, to] : {std::pair{fs::path(KIVO_SETUP_TESTBUILD_PATH), testBuild},
                                       std::pair{fs::path(KIVO_SETUP_PATH), production}}) {
            fs::copy_file(from, to);
            ASSERT_EQ(::chmod(to.c_str(), 0755), 0);
        }
        systemctlLog = tree->root() / "systemctl.log";
        writeScript(tree->tools() / "systemctl", "printf '%s\\n' \"$*\" >> " + systemctlLog.string());
        writeScript(tree->tools() / "systemctl-failing",
                    "echo 'Failed to enable unit: Unit file is masked.' >&2\necho second line >&2\nexit 3");
    }

    struct Outcome {
        int exitCode = -1;
        std::string errors;
    };
    Outcome setup(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                  const std::optional<RunAs>& as = std::nullopt, fs::path program = {}) {
        std::vector<std::string> argv = {program.empty() ? testBuild.string() : program.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        const fs::path errors = tree->root() / "setup-errors";
        fs::remove(errors);
        RunningProgram run(argv, environment, errors, as);
        int code = run.wait().exitCode;
        return Outcome{code, readFile(errors)};
    }
    std::vector<std::string> calledBy(const char* user) const {
        return {"PKEXEC_UID=" + std::to_string(users.at(user).uid), "PATH=/nonexistent"};
    }

    fs::path testBuild, production, systemctlLog;
};

TEST_F(SetupProgramTest, AddsAndRemovesTheCallingUserAndSwitchesTheUnits) {
    const std::string fake = (tree->tools() / "systemctl").string();
    EXPECT_FALSE(contains(groupMembers(kGroup).value(), kJoiner));
    EXPECT_EQ(firstLine(runAs(kJoiner, tree->client().string(), {"apply", "a.example.com"}).output), kNotMember);

    Outcome enabled = setup({"--systemctl", fake, "enable"}, calledBy(kJoiner));
    EXPECT_EQ(enabled.exitCode, 0) << enabled.errors;
    EXPECT_TRUE(contains(groupMembers(kGroup).value(), kJoiner));
    EXPECT_EQ(readFile(systemctlLog), "enable --now com.tarnholm.kivo.mac.helper.socket\n");
    EXPECT_EQ(firstLine(runAs(kJoiner, tree->client().string(), {"apply", "a.example.com"}).output), "reply: none")
        << "served at once, without logging in again";

    Outcome disabled = setup({"--systemctl", fake, "disable"}, calledBy(kJoiner));
    EXPECT_EQ(disabled.exitCode, 0) << disabled.errors;
    EXPECT_FALSE(contains(groupMembers(kGroup).value(), kJoiner));
    EXPECT_EQ(firstLine(runAs(kJoiner, tree->client().string(), {"clear"}).output), kNotMember);

    Outcome again = setup({"--systemctl", fake, "disable"}, calledBy(kJoiner));
    EXPECT_EQ(again.exitCode, 0) << "not being a member is what disable wants: " << again.errors;
    EXPECT_EQ(readFile(systemctlLog),
              "enable --now com.tarnholm.kivo.mac.helper.socket\n"
              "disable --now com.tarnholm.kivo.mac.helper.socket com.tarnholm.kivo.mac.helper.service\n"
              "disable --now com.tarnholm.kivo.mac.helper.socket com.tarnholm.kivo.mac.helper.service\n");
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
    const Case cases[] = {
        {"not root", {"--systemctl", fake, "enable"}, calledBy(kStranger), users.at(kStranger).runAs(),
         {}, "Website-Helfer: nur als Administrator einzurichten (must run as root)\n"},
        {"no calling user", {"--systemctl", fake, "enable"}, {"PATH=/usr/bin"}, std::nullopt,
         {}, "Website-Helfer: aufrufender Benutzer unbekannt (PKEXEC_UID missing or invalid)\n"},
        {"a calling user that is no number", {"--systemctl", fake, "enable"}, {"PKEXEC_UID=12x"}, std::nullopt,
         {}, "Website-Helfer: aufrufender Benutzer unbekannt (PKEXEC_UID missing or invalid)\n"},
        {"an unknown calling user", {"--systemctl", fake, "enable"}, {"PKEXEC_UID=3999999"}, std::nullopt,
         {}, "Website-Helfer: Benutzer 3999999 unbekannt (no user entry)\n"},
        {"another command", {"--systemctl", fake, "reload"}, calledBy(kStranger), std::nullopt,
         {}, "Aufruf: kivo-helper-setup enable|disable (usage)\n"},
        {"two commands", {"--systemctl", fake, "enable", "disable"}, calledBy(kStranger), std::nullopt,
         {}, "Aufruf: kivo-helper-setup enable|disable (usage)\n"},
        {"the installed program asked for another systemctl", {"--systemctl", fake, "enable"}, calledBy(kStranger),
         std::nullopt, production, "Aufruf: kivo-helper-setup enable|disable (usage)\n"},
    };
    for (const Case& c : cases) {
        Outcome outcome = setup(c.args, c.environment, c.as, c.program);
        EXPECT_EQ(outcome.exitCode, 1) << c.what;
        EXPECT_EQ(outcome.errors, c.error) << c.what;
        EXPECT_FALSE(fs::exists(systemctlLog)) << c.what;
        EXPECT_EQ(groupMembers(kGroup).value(), members) << c.what;
    }

    // A failing tool: one line, with the tool's first line of errors.
    Outcome failing = setup({"--systemctl", (tree->tools() / "systemctl-failing").string(), "disable"},
                            calledBy(kStranger));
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

// The accounts every test here uses, added to the private /etc once per process.
bool addAccounts(std::string& why) {
    const std::string nologin = "/usr/sbin/nologin";
    auto user = [&](const char* name, std::vector<std::string> options) {
        if (findUser(name)) return true;
        std::vector<std::string> argv = {"/usr/sbin/useradd", "--system", "--no-create-home", "--shell", nologin};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(name);
        return runTool(argv, why);
    };
    if (!groupMembers(kGroup) && !runTool({"/usr/sbin/groupadd", "--system", kGroup}, why)) return false;
    return user(kMember, {"--groups", kGroup}) && user(kPrimary, {"--gid", kGroup}) && user(kStranger, {}) &&
           user(kJoiner, {});
}

}  // namespace
}  // namespace kivo::test

int main(int argc, char** argv) {
    bool listing = false;
    for (int i = 1; i < argc; ++i) listing |= std::string_view(argv[i]).starts_with("--gtest_list_tests");
    if (!listing) {
        // Before any thread exists: the whole process, and everything it starts, gets the private /etc.
        kivo::test::PrivateEtcState& state = kivo::test::privateEtc();
        std::string why;
        state.ready = kivo::test::enterPrivateEtc(why) && kivo::test::addAccounts(why);
        state.why = why;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
