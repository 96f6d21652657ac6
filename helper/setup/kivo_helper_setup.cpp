// kivo-helper-setup: the one root action of setting the website helper up. The app runs it through
// pkexec, which asks for an administrator and tells us who asked (PKEXEC_UID):
//
//   kivo-helper-setup enable    adds the calling user to the group kivo and enables and starts the
//                               daemon's socket unit
//   kivo-helper-setup disable   removes the calling user from the group, removes the user's list of
//                               blocked names and rewrites the hosts block from the other members'
//                               lists, and disables and stops the socket and service units when a
//                               lookup that succeeded shows no member of the group left
//
// Nothing else is read from the caller: no other argument, no other variable. The tools run from
// fixed paths with fixed arguments and an environment of our own, never through a shell. Success is
// exit status 0; a failure is one short line on standard error (the app shows it) and status 1.
//
// `disable` changes the list folder and the hosts file itself, under the folder's lock that the
// daemon also takes: the names go at once, also when the daemon is not running or is about to be
// stopped because the caller was the last member, and never while a rewrite of the daemon runs.
//
// A test build (KIVO_SETUP_TEST_BUILD, never installed) takes, before the command, the places the
// installed program has fixed: "--systemctl PATH --lists DIR --hosts PATH --cache-tools DIR", all
// four, so that a test neither runs the system's tools nor touches the system's lists.

#include "cache_flush.h"
#include "host_list_store.h"
#include "hosts_rewrite.h"
#include "kivo_helper_info.h"
#include "member_block.h"
#include "user_gate.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr const char* kSystemctl = "/usr/bin/systemctl";
constexpr const char* kGpasswd = "/usr/bin/gpasswd";
constexpr const char* kGroupadd = "/usr/sbin/groupadd";
// What the tools see of an environment: a path for their own helpers and a fixed language.
constexpr const char* kToolEnvironment[] = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C", nullptr};
// systemctl may wait on the service manager; the app waits for us, so nothing waits for ever.
constexpr auto kToolTimeLimit = 60s;
constexpr std::size_t kMaxToolErrorBytes = 4096;

[[noreturn]] void fail(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::exit(1);
}

std::string firstLine(std::string text) {
    text = text.substr(0, text.find('\n'));
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.pop_back();
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    }
    return text;
}

// Runs a tool with fixed arguments, its output dropped and the first line of its errors kept.
// Nothing on success, else the failure line.
std::optional<std::string> runTool(const std::string& label, const std::vector<std::string>& argv) {
    int errors[2];
    if (::pipe2(errors, O_CLOEXEC) != 0) {
        return "Website-Helfer: " + label + " nicht gestartet (" + std::strerror(errno) + ")";
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, errors[1], STDERR_FILENO);
    ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    ::posix_spawnattr_init(&attributes);
    sigset_t none, all;
    ::sigemptyset(&none);
    ::sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &all);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> args = argv;
    std::vector<char*> pointers;
    for (std::string& a : args) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, args.front().c_str(), &actions, &attributes, pointers.data(),
                           const_cast<char* const*>(kToolEnvironment));
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    ::close(errors[1]);
    if (rc != 0) {
        ::close(errors[0]);
        return "Website-Helfer: " + label + " nicht gestartet (" + std::strerror(rc) + ")";
    }

    // Collect the errors until the tool closes its end, or stop it at the time limit.
    std::string errorText;
    bool timedOut = false;
    const auto deadline = std::chrono::steady_clock::now() + kToolTimeLimit;
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{errors[0], POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        char buffer[1024];
        ssize_t n = ::read(errors[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (errorText.size() < kMaxToolErrorBytes) errorText.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(errors[0]);
    if (timedOut) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timedOut) {
        return "Website-Helfer: " + label + " antwortet nicht (stopped after " +
               std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kToolTimeLimit).count()) + " s)";
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
    std::string how = WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                                        : "signal " + std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    std::string detail = firstLine(errorText);
    return "Website-Helfer: " + label + " fehlgeschlagen (" + how + (detail.empty() ? "" : ": " + detail) + ")";
}

// PKEXEC_UID as pkexec sets it.
std::optional<uid_t> callingUid() {
    const char* text = std::getenv("PKEXEC_UID");
    return text == nullptr ? std::nullopt : kivo::parseUid(text);
}

struct Places {
    std::string systemctl = kSystemctl;
    std::filesystem::path lists = kivo::kDefaultListFolder;
    std::filesystem::path hosts = "/etc/hosts";
    std::filesystem::path cacheTools;  // empty: the system's own
};

// Removes the user's list and rewrites the block from the lists of those still served. What happened
// to the lists goes to the system log: standard error is what the app shows as our failure.
std::optional<std::string> removeList(uid_t uid, const Places& places) {
    std::string why;
    std::optional<kivo::HostListStore> store = kivo::HostListStore::open(places.lists, why);
    if (!store) return "Website-Helfer: Listen nicht lesbar (" + why + ")";
    kivo::GroupMembershipGate members{std::string(kivo::KivoHelperInfo::helperGroup)};
    kivo::ToolCacheFlusher flusher(kivo::ToolCacheFlusher::systemTools(places.cacheTools));
    std::vector<std::string> log;
    kivo::HelperOutcome failed =
        kivo::removeLeaversList(*store, members, uid, kivo::HostsTarget{places.hosts, 0, 0}, flusher, log);
    ::openlog("kivo-helper-setup", LOG_PID, LOG_AUTHPRIV);
    for (const std::string& line : log) ::syslog(LOG_NOTICE, "%s", line.c_str());
    ::closelog();
    if (failed) return "Website-Helfer: Sperrliste nicht entfernt (" + failed->description + ")";
    return std::nullopt;
}

[[noreturn]] void failLookup(const std::string& error) {
    fail("Website-Helfer: " + kivo::userDatabaseUnreachable(error));
}

void check(const std::optional<std::string>& failure) {
    if (failure) fail(*failure);
}

[[noreturn]] void usage() {
    fail("Aufruf: kivo-helper-setup enable|disable (usage)");
}

}  // namespace

int main(int argc, char** argv) {
    Places places;
    int first = 1;
#ifdef KIVO_SETUP_TEST_BUILD
    int given = 0;
    for (; first + 1 < argc && std::string_view(argv[first]).starts_with("--"); first += 2, ++given) {
        const std::string_view option = argv[first];
        const char* value = argv[first + 1];
        if (option == "--systemctl") {
            places.systemctl = value;
        } else if (option == "--lists") {
            places.lists = value;
        } else if (option == "--hosts") {
            places.hosts = value;
        } else if (option == "--cache-tools") {
            places.cacheTools = value;
        } else {
            usage();
        }
    }
    if (given != 4) usage();
#endif
    if (argc != first + 1) usage();
    const std::string_view command = argv[first];
    if (command != "enable" && command != "disable") usage();

    if (::geteuid() != 0) fail("Website-Helfer: nur als Administrator einzurichten (must run as root)");
    ::umask(022);
    std::optional<uid_t> uid = callingUid();
    if (!uid) fail("Website-Helfer: aufrufender Benutzer unbekannt (PKEXEC_UID missing or invalid)");
    const kivo::Lookup<std::string> name = kivo::lookUpUserName(*uid);
    if (name.failed()) failLookup(name.error);
    if (!name.entry) fail("Website-Helfer: Benutzer " + std::to_string(*uid) + " unbekannt (no user entry)");

    const std::string group(kivo::KivoHelperInfo::helperGroup);
    const std::string socketUnit(kivo::KivoHelperInfo::socketUnit);
    const std::string serviceUnit(kivo::KivoHelperInfo::serviceUnit);
    // A database that cannot answer is not an answer: nothing is decided on it.
    const kivo::Lookup<kivo::GroupEntry> groupEntry = kivo::lookUpGroup(group);
    if (groupEntry.failed()) failLookup(groupEntry.error);

    if (command == "enable") {
        // The install step creates the group; an install that could not (not run as root) left it
        // to this step.
        if (!groupEntry.entry) check(runTool("groupadd", {kGroupadd, "--system", group}));
        check(runTool("gpasswd", {kGpasswd, "--add", *name.entry, group}));
        check(runTool("systemctl", {places.systemctl, "enable", "--now", socketUnit}));
    } else {
        // gpasswd refuses to remove a user who is not listed; not being listed is the goal.
        const std::vector<std::string>* listed = groupEntry.entry ? &groupEntry.entry->members : nullptr;
        if (listed && std::find(listed->begin(), listed->end(), *name.entry) != listed->end()) {
            check(runTool("gpasswd", {kGpasswd, "--delete", *name.entry, group}));
        }
        // After leaving the group, under the lists' lock: a request of the user's kivo that waited
        // for the lock finds the user gone and writes nothing. A failure here still lets the units go
        // when nobody is left to serve.
        std::optional<std::string> listFailure = removeList(*uid, places);
        // Switched off only when a lookup that succeeded shows nobody left: a member who merely could
        // not be looked up keeps the helper.
        const kivo::Lookup<bool> anyMember = kivo::lookUpAnyMember(group);
        if (anyMember.failed()) {
            check(listFailure);
            failLookup(anyMember.error);
        }
        if (!*anyMember.entry) {
            check(runTool("systemctl", {places.systemctl, "disable", "--now", socketUnit, serviceUnit}));
        }
        check(listFailure);
    }
    return 0;
}
