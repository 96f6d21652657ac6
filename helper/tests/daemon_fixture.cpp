#include "daemon_fixture.h"

#include "install_identity.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

namespace kivo::test {
namespace {

void makeDir(const fs::path& path, mode_t mode) {
    if (::mkdir(path.c_str(), 0700) != 0 || ::chmod(path.c_str(), mode) != 0) {
        throw std::runtime_error("cannot create " + path.string());
    }
}

void install(const fs::path& from, const fs::path& to, uid_t owner = 0) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    if (::chown(to.c_str(), owner, 0) != 0 || ::chmod(to.c_str(), 0755) != 0) {
        throw std::runtime_error("cannot install " + to.string());
    }
}

int count(const std::string& text, const std::string& needle) {
    int n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

}  // namespace

DaemonTree::DaemonTree() {
    ::chmod(root().c_str(), 0755);
    for (const char* name : {"bin", "foreign", "etc", "run", "tools", "log", "lists"}) makeDir(root() / name, 0755);
    makeDir(root() / "open", 0777);
    install(KIVO_HELPER_PATH, helper());
    install(KIVO_TEST_CLIENT_PATH, client());
    install(KIVO_TEST_CLIENT_NOID_PATH, otherExecutable());
    install(KIVO_TEST_CLIENT_PATH, foreignTeamClient(), 65534);
    install(KIVO_TEST_CLIENT_PATH, openFolderClient());
    install(KIVO_HELPER_PATH, openFolderHelper());
}

Daemon::Daemon(const fs::path& executable, const fs::path& socket, const fs::path& hosts, const fs::path& lists,
               const fs::path& tools, const fs::path& log, const std::vector<std::string>& environment)
    : socket_(socket), log_(log) {
    process_ = std::make_unique<RunningProgram>(
        std::vector<std::string>{executable.string(), "--socket", socket.string(), "--hosts", hosts.string(),
                                 "--lists", lists.string(), "--cache-tools", tools.string()},
        environment, log);
    if (!waitUntil([this] { return this->log().find("listening on") != std::string::npos || process_->exited(); }) ||
        process_->exited()) {
        throw std::runtime_error("daemon did not start: " + this->log());
    }
}

Daemon::~Daemon() {
    ::kill(process_->pid(), SIGTERM);
    process_->wait();
}

std::string Daemon::log() const { return readFile(log_); }

int Daemon::refusals() const { return count(log(), "refused pid"); }

void HelperDaemonTest::SetUp() {
    if (!isRoot()) {
        if (inCi()) FAIL() << "the daemon runs as root: these tests start it for real and need root";
        GTEST_SKIP() << "the daemon runs as root: these tests start it for real and need root";
    }
    tree = std::make_unique<DaemonTree>();
    if (!installTeam(tree->helper().string())) {
        GTEST_SKIP() << "/tmp is not a root-owned place (" << tree->root() << "): the daemon would have no team";
    }
    writeFile(tree->hosts(), originalHosts);
    daemon = startDaemon("helper.sock", tree->hosts());
}

std::unique_ptr<Daemon> HelperDaemonTest::startDaemon(const std::string& name, const fs::path& hosts,
                                                      const fs::path& executable) {
    return std::make_unique<Daemon>(executable.empty() ? tree->helper() : executable, tree->socket(name), hosts,
                                    tree->lists(name), tree->tools(), tree->log(name + ".log"));
}

ProgramResult HelperDaemonTest::runClient(const fs::path& program, const std::vector<std::string>& command,
                                          const std::vector<std::string>& clientArgs,
                                          const std::vector<std::string>& env, const Daemon* target) {
    std::vector<std::string> argv = {program.string(), "--socket", (target ? target : daemon.get())->socket().string()};
    argv.insert(argv.end(), clientArgs.begin(), clientArgs.end());
    argv.insert(argv.end(), command.begin(), command.end());
    return runProgram(argv, env);
}

bool HelperDaemonTest::waitForRefusal(const Daemon& target, int before) {
    return waitUntil([&] { return target.refusals() > before; });
}

}  // namespace kivo::test
