/*
 * Runs client and setup programs as other local users against a real daemon, in a private /etc
 * prepared before the tests start. main enters that /etc, adds the accounts and leaves the outcome
 * in the state that privateEtc() returns; GroupAccessTest::SetUp reads it and skips, or fails in
 * CI, when it is not ready. SetUp then builds the tree, writes the hosts file, starts the daemon
 * and fills the users map that the later helpers look names up in. SetupProgramTest puts its
 * binaries and fake systemctl scripts into the same tree, so the base SetUp has to come first.
 */
#include "group_fixture.h"

#include "install_identity.h"

#include <sys/stat.h>

#include <algorithm>

namespace kivo::test {

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// Matches may overlap, because the search resumes one character after the last hit: "aa" is found
// twice in "aaa". An empty needle counts size + 1 times.
int countOf(const std::string& text, const std::string& needle) {
    int n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

std::string blockFor(const std::string& name) { return managedBlock({name}); }

void GroupAccessTest::SetUp() {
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
    restartDaemon({});
    for (const char* name : {kMember, kPrimary, kStranger, kJoiner}) {
        // A missing account ends SetUp here with a fatal failure, which SetupProgramTest::SetUp
        // checks for.
        std::optional<TestUser> user = findUser(name);
        ASSERT_TRUE(user) << name;
        users[name] = *user;
    }
}

void GroupAccessTest::restartDaemon(const std::vector<std::string>& environment) {
    // The old daemon has to be gone before the new one is built, since both use helper.sock; a
    // plain assignment would construct the second while the first still ran.
    daemon.reset();
    // A log of its own: the daemon counts as started once its log says it listens.
    const std::string log = starts_++ == 0 ? "helper.log" : "helper-" + std::to_string(starts_) + ".log";
    // The increment is done before the name is put together, so the first start logs to helper.log
    // and the second to helper-2.log.
    daemon = std::make_unique<Daemon>(tree->helper(), tree->socket("helper.sock"), tree->hosts(),
                                      tree->lists("helper.sock"), tree->tools(), tree->log(log),
                                      environment.empty() ? std::vector<std::string>{} : environmentWith(environment));
}

ProgramResult GroupAccessTest::runAs(const char* user, const std::string& program,
                                     const std::vector<std::string>& command,
                                     const std::vector<std::string>& environment) {
    // The socket is read at each call, so clients reach the new daemon after restartDaemon. A user
    // that SetUp did not look up makes users.at throw.
    std::vector<std::string> argv = {program, "--socket", daemon->socket().string()};
    argv.insert(argv.end(), command.begin(), command.end());
    return RunningProgram(argv, environment, {}, users.at(user).runAs()).wait();
}

void SetupProgramTest::SetUp() {
    GroupAccessTest::SetUp();
    // A skip or failure in the base returns from the base function alone; going on here could
    // dereference a tree that was not created.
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
    // "$*" joins the arguments with spaces, so each call adds one line, which tests can compare
    // with kEnableLine or kDisableLine.
    writeScript(tree->tools() / "systemctl", "printf '%s\\n' \"$*\" >> " + systemctlLog.string());
    writeScript(tree->tools() / "systemctl-failing",
                "echo 'Failed to enable unit: Unit file is masked.' >&2\necho second line >&2\nexit 3");
}

SetupProgramTest::Outcome SetupProgramTest::setup(const std::vector<std::string>& args,
                                                  const std::vector<std::string>& environment,
                                                  const std::optional<RunAs>& as, fs::path program) {
    std::vector<std::string> argv = {program.empty() ? testBuild.string() : program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    const fs::path errors = tree->root() / "setup-errors";
    // Removed first, so that the errors returned belong to this run and not to an earlier one.
    fs::remove(errors);
    RunningProgram run(argv, environment, errors, as);
    int code = run.wait().exitCode;
    return Outcome{code, readFile(errors)};
}

std::vector<std::string> SetupProgramTest::calledBy(const char* user) const {
    // pkexec passes its caller's uid in PKEXEC_UID. The PATH leads nowhere, so a tool looked up
    // through it is not found.
    return {"PKEXEC_UID=" + std::to_string(users.at(user).uid), "PATH=/nonexistent"};
}

std::vector<std::string> SetupProgramTest::withPlaces(const std::string& command, const std::string& systemctl) const {
    return {"--systemctl", systemctl.empty() ? (tree->tools() / "systemctl").string() : systemctl,
            "--lists", tree->lists("helper.sock").string(), "--hosts", tree->hosts().string(),
            "--cache-tools", tree->tools().string(), command};
}

std::string SetupProgramTest::apply(const char* user, const std::string& name) {
    return firstLine(runAs(user, tree->client().string(), {"apply", name}).output);
}

bool SetupProgramTest::hasList(const char* user) const {
    // A user's list is a file named after the numeric uid: uid 998 has the file 998 in the lists
    // folder.
    return fs::exists(tree->lists("helper.sock") / std::to_string(users.at(user).uid));
}

namespace {

// The accounts every test here uses, added to the private /etc once per process.
bool addAccounts(std::string& why) {
    const std::string nologin = "/usr/sbin/nologin";
    auto user = [&](const char* name, std::vector<std::string> options) {
        // The private /etc starts as a copy, so an account may be there already; it is then kept
        // as it is and counts as success.
        if (findUser(name)) return true;
        std::vector<std::string> argv = {"/usr/sbin/useradd", "--system", "--no-create-home", "--shell", nologin};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(name);
        return runTool(argv, why);
    };
    // The group comes first because useradd refuses a --groups or --gid group that does not exist.
    if (!groupMembers(kGroup) && !runTool({"/usr/sbin/groupadd", "--system", kGroup}, why)) return false;
    return user(kMember, {"--groups", kGroup}) && user(kPrimary, {"--gid", kGroup}) && user(kStranger, {}) &&
           user(kJoiner, {});
}

}  // namespace
}  // namespace kivo::test

int main(int argc, char** argv) {
    bool listing = false;
    // Looked for before InitGoogleTest, which takes its own flags out of argv. Listing runs no
    // test, so it needs neither root nor the namespace.
    for (int i = 1; i < argc; ++i) listing |= std::string_view(argv[i]).starts_with("--gtest_list_tests");
    if (!listing) {
        // Before any thread exists: the whole process, and everything it starts, gets the private /etc.
        kivo::test::PrivateEtcState& state = kivo::test::privateEtc();
        std::string why;
        // The order matters: if entering fails, addAccounts is not run, as useradd would then
        // change the machine's own /etc.
        state.ready = kivo::test::enterPrivateEtc(why) && kivo::test::addAccounts(why);
        state.why = why;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
