/*
 * Starts child programs and prepares files for tests. Each program goes through spawn(), which
 * uses posix_spawn or, when a user is given, fork and exec, and returns the child's pid and the
 * read end of a pipe on its standard output. RunningProgram owns both until wait() or its
 * destructor gives them up: reaped_ records that the child was collected, and output_ is -1 once
 * closed.
 */
#include "test_support.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace kivo::test {
namespace {

// The result points into the strings' own storage, so they must outlive it unchanged. The closing
// null ends the list for exec.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// fork and exec, for a program that must run as another user (posix_spawn cannot change users).
// Between fork and exec only async-signal-safe calls.
pid_t spawnAs(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
              const std::filesystem::path& errorLog, int outputWrite, const RunAs& as) {
    // Whatever allocates is done before fork, since another thread may hold the allocator's lock
    // at that moment and the child would wait for it forever.
    std::vector<std::string> args = argv;
    std::vector<std::string> env = environment;
    std::vector<char*> argp = pointers(args);
    std::vector<char*> envp = pointers(env);
    char* const* envArray = environment.empty() ? environ : envp.data();
    std::string errorPath = errorLog.string();
    pid_t pid = ::fork();
    if (pid != 0) return pid;
    if (::dup2(outputWrite, STDOUT_FILENO) < 0) ::_exit(127);
    if (!errorPath.empty()) {
        int errors = ::open(errorPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (errors < 0 || ::dup2(errors, STDERR_FILENO) < 0) ::_exit(127);
    }
    // The uid goes last: once it is given up, the process may no longer change its groups. Exit
    // code 126 marks a failure here, 127 one in the redirections or the exec.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(as.gid, as.gid, as.gid) != 0 ||
        ::setresuid(as.uid, as.uid, as.uid) != 0) {
        ::_exit(126);
    }
    ::execve(argp.front(), argp.data(), envArray);
    ::_exit(127);
}

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
            const std::filesystem::path& errorLog, int& outputFd, const std::optional<RunAs>& as) {
    int pipeFds[2];
    // Close-on-exec keeps the original descriptors out of the started program, while the copy made
    // on standard output lacks the flag. A stray write end in another child would keep drain()
    // waiting.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    if (as) {
        pid_t pid = spawnAs(argv, environment, errorLog, pipeFds[1], *as);
        ::close(pipeFds[1]);
        if (pid < 0) {
            ::close(pipeFds[0]);
            throw std::runtime_error("cannot start " + argv.front());
        }
        outputFd = pipeFds[0];
        return pid;
    }
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    if (!errorLog.empty()) {
        ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorLog.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                           0644);
    }
    std::vector<std::string> args = argv;
    std::vector<std::string> env = environment;
    std::vector<char*> argp = pointers(args);
    std::vector<char*> envp = pointers(env);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, args.front().c_str(), &actions, nullptr, argp.data(),
                           environment.empty() ? environ : envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (rc != 0) {
        ::close(pipeFds[0]);
        throw std::runtime_error("cannot start " + args.front());
    }
    outputFd = pipeFds[0];
    return pid;
}

// Ends when the last holder of the write end closes it, so a background process that inherited the
// output delays it too.
std::string drain(int fd) {
    std::string out;
    char buffer[4096];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace

TempDir::TempDir() {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char pattern[] = "/tmp/kivo-helper-test-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Make everything removable first (tests take permissions away).
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // The mode is changed before the increment steps into the directory. Links are left out
        // because chmod follows them and would change a directory elsewhere.
        if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
    }
    std::filesystem::remove_all(path_, ec);
}

void writeFile(const std::filesystem::path& path, const std::string& content, mode_t mode) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
        if (!out) throw std::runtime_error("cannot write " + path.string());
    }
    ::chmod(path.c_str(), mode);
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeScript(const std::filesystem::path& path, const std::string& body) {
    writeFile(path, "#!/bin/sh\n" + body + "\n", 0755);
}

ProgramResult runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
    RunningProgram program(argv, environment);
    return program.wait();
}

RunningProgram::RunningProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                               const std::filesystem::path& errorLog, const std::optional<RunAs>& as) {
    pid_ = spawn(argv, environment, errorLog, output_, as);
}

RunningProgram::~RunningProgram() {
    // An uncollected child keeps its pid reserved even after it has ended. Once it is reaped, the
    // pid may belong to another process and must not be signalled.
    if (!reaped_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (output_ >= 0) ::close(output_);
}

// Stores the status for a later wait(). Nothing reads the pipe here, so a program that fills it
// blocks and is not seen to exit by polling alone.
bool RunningProgram::exited() {
    if (reaped_) return true;
    if (::waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
    return reaped_;
}

ProgramResult RunningProgram::wait() {
    ProgramResult result;
    // Read to the end before waiting: a child blocked on a full pipe would never exit.
    result.output = drain(output_);
    ::close(output_);
    output_ = -1;
    if (!reaped_) {
        while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
    }
    result.exitCode = WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    return result;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        // Checked after the condition, which therefore runs at least once. With a limit of 25 ms,
        // a quick condition is tried at about 0, 10, 20 and 30 ms.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool isRoot() { return ::geteuid() == 0; }

bool inCi() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

void copyTree(const std::filesystem::path& from, const std::filesystem::path& to) {
    namespace fs = std::filesystem;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(from, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path target = to / fs::relative(it->path(), from);
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        std::error_code ignored;
        if (S_ISLNK(st.st_mode)) {
            fs::copy_symlink(it->path(), target, ignored);
        } else if (S_ISDIR(st.st_mode)) {
            fs::create_directory(target, ignored);
        } else if (S_ISREG(st.st_mode)) {
            fs::copy_file(it->path(), target, ignored);
        } else {
            continue;
        }
        ::lchown(target.c_str(), st.st_uid, st.st_gid);
        // Done after lchown, since a change of owner can clear the set-user-ID and set-group-ID
        // bits. The mask drops the file type from the mode.
        if (!S_ISLNK(st.st_mode)) ::chmod(target.c_str(), st.st_mode & 07777);
    }
}

std::vector<std::string> environmentWith(const std::vector<std::string>& extra) {
    std::vector<std::string> out;
    for (char** e = environ; *e != nullptr; ++e) out.emplace_back(*e);
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
}

// An empty list gives just the two marker lines.
std::string managedBlock(const std::vector<std::string>& names) {
    std::string text = "# >>> kivo \u2013 automatisch von kivo verwaltet, nicht bearbeiten\n";
    for (const std::string& name : names) text += "0.0.0.0 " + name + "\n:: " + name + "\n";
    return text + "# <<< kivo\n";
}

}  // namespace kivo::test
