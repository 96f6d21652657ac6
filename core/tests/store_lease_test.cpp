// The lock file or a document under a lease that another process holds, as a file server exporting
// the home folder takes them: the store's open waits until the holder gives the lease up, as any
// program's open would, and then succeeds. The holder is a child process that gives its lease up a
// little while after the kernel told it of the store's open.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "model/doc_json.h"
#include "storage/store.h"
#include "test_support.h"

using namespace kivo;
using kivo::storage::Store;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// How long the holder keeps its lease after the kernel told it of a conflicting open.
constexpr auto kHold = 200ms;
// Bounds on the child's steps: far beyond what they take, short enough to end a hang.
constexpr auto kStepLimit = 20s;

// Whether this process may take both kinds of lease on a file in `dir`: empty when it may, else why not.
std::string leases_refused_in(const fs::path& dir) {
    const fs::path probe = dir / "lease-probe";
    test::write_file(probe, "x");
    std::string why;
    const int fd = ::open(probe.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::string("open: ") + std::strerror(errno);
    for (int type : {F_RDLCK, F_WRLCK}) {
        if (::fcntl(fd, F_SETLEASE, type) != 0) {
            why = std::string("F_SETLEASE on ") + dir.string() + ": " + std::strerror(errno);
            break;
        }
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
    }
    ::close(fd);
    fs::remove(probe);
    return why;
}

// A fresh directory where leases can be taken: under the temporary directory, or else on tmpfs
// (/dev/shm), as some file systems refuse leases. Removed with everything in it at the end.
class LeaseDir {
public:
    LeaseDir() {
        for (const fs::path& base : {fs::temp_directory_path(), fs::path("/dev/shm")}) {
            std::string tmpl = (base / "kivo-lease-XXXXXX").string();
            if (::mkdtemp(tmpl.data()) == nullptr) {
                why_ += base.string() + ": " + std::strerror(errno) + "; ";
                continue;
            }
            const std::string refused = leases_refused_in(tmpl);
            if (refused.empty()) {
                path_ = tmpl;
                return;
            }
            why_ += refused + "; ";
            fs::remove_all(tmpl);
        }
    }
    ~LeaseDir() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    LeaseDir(const LeaseDir&) = delete;
    LeaseDir& operator=(const LeaseDir&) = delete;

    bool usable() const { return !path_.empty(); }
    const std::string& why() const { return why_; }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
    std::string why_;
};

// Reads from `fd` until `done` says the text is complete or the stream ends, at most `limit`.
std::string read_until(int fd, std::chrono::milliseconds limit, const std::function<bool(const std::string&)>& done) {
    std::string got;
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done(got)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[256];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

void say(int fd, const std::string& text) { (void)!::write(fd, text.data(), text.size()); }

// A child process holding a lease of `type` (F_RDLCK or F_WRLCK) on `file`. It reports on a pipe:
// "taken\n" once the lease stands (or why it could not take it), then "broken\n" when the kernel
// signals that an open waits for it; it gives the lease up kHold after that signal and ends.
class LeaseHolder {
public:
    LeaseHolder(const fs::path& file, int type) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            hold(file, type, fds[1]);
        }
        ::close(fds[1]);
        report_ = fds[0];
    }
    ~LeaseHolder() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (report_ >= 0) ::close(report_);
    }
    LeaseHolder(const LeaseHolder&) = delete;
    LeaseHolder& operator=(const LeaseHolder&) = delete;

    // "taken" once the lease stands, else what went wrong.
    std::string taken() {
        if (report_ < 0) return "no child process";
        std::string line = read_until(report_, kStepLimit, [](const std::string& s) { return s.find('\n') != std::string::npos; });
        rest_ = line.substr(line.find('\n') == std::string::npos ? line.size() : line.find('\n') + 1);
        return line.substr(0, line.find('\n'));
    }
    // Everything the child said after "taken", once it has ended.
    std::string rest() {
        rest_ += read_until(report_, kStepLimit, [](const std::string&) { return false; });
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return rest_;
    }

private:
    [[noreturn]] static void hold(const fs::path& file, int type, int out) {
        // The break arrives as SIGIO, waited for here rather than handled.
        sigset_t io;
        ::sigemptyset(&io);
        ::sigaddset(&io, SIGIO);
        ::sigprocmask(SIG_BLOCK, &io, nullptr);
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::fcntl(fd, F_SETLEASE, type) != 0) {
            say(out, std::string("lease refused: ") + std::strerror(errno) + "\n");
            ::_exit(1);
        }
        say(out, "taken\n");
        const timespec limit{std::chrono::duration_cast<std::chrono::seconds>(kStepLimit).count(), 0};
        if (::sigtimedwait(&io, nullptr, &limit) != SIGIO) {
            say(out, "no break\n");
            ::_exit(1);
        }
        say(out, "broken\n");
        const timespec pause{0, std::chrono::duration_cast<std::chrono::nanoseconds>(kHold).count()};
        ::nanosleep(&pause, nullptr);
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
        ::_exit(0);
    }

    pid_t pid_ = -1;
    int report_ = -1;
    std::string rest_;
};

bool in_ci() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::strcmp(ci, "true") == 0;
}

struct Case {
    const char* name;
    const char* file;
    int lease;
    // The store call that opens the file: "ok", or the error's text.
    std::function<std::string(const std::string& storage_dir)> call;
};

TEST(StoreLease, AFileUnderALeaseOfAnotherProcessIsWaitedForAndThenOpened) {
    LeaseDir dir;
    if (!dir.usable()) {
        if (in_ci()) FAIL() << "no directory allows leases: " << dir.why();
        GTEST_SKIP() << "no directory allows leases: " << dir.why();
    }
    const std::string storage = dir.path().string();
    auto store = Store::open(storage);
    ASSERT_TRUE(store.ok());
    model::ConfigDoc written;
    written.version = 7;
    ASSERT_TRUE(store->write("config.json", written).ok());
    ASSERT_TRUE(store->lock().ok());  // creates ".lock"; the guard is released at once

    const Case cases[] = {
        // The store opens ".lock" for writing, which a read lease holds off.
        {"a read lease on the lock file", ".lock", F_RDLCK,
         [](const std::string& at) {
             auto s = Store::open(at);
             if (!s) return s.error().text();
             auto guard = s->lock();
             return guard ? std::string("ok") : guard.error().text();
         }},
        // A read would not wait for a read lease; a write lease holds it off.
        {"a write lease on a document", "config.json", F_WRLCK,
         [](const std::string& at) {
             // A store of its own, which has not seen the document yet and so must open it.
             auto s = Store::open(at);
             if (!s) return s.error().text();
             auto doc = s->read<model::ConfigDoc>("config.json");
             if (!doc) return doc.error().text();
             if (!doc->has_value()) return std::string("no document");
             return (*doc)->version == 7 ? std::string("ok") : "version " + std::to_string((*doc)->version);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LeaseHolder holder(fs::path(store->dir()) / c.file, c.lease);
        ASSERT_EQ(holder.taken(), "taken");
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(c.call(storage), "ok");
        const auto waited = std::chrono::steady_clock::now() - start;
        // The lease stood in the call's way, and the call went on only once it was given up.
        EXPECT_EQ(holder.rest(), "broken\n");
        EXPECT_GE(waited, kHold);
    }
}

}  // namespace
