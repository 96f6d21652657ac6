// Another program writing the hosts file while the daemon rewrites it. The other program's write is
// placed exactly between the rewrite's steps: a fanotify permission watch holds the rewrite's open of
// its temporary file (after the hosts file was read, before it is replaced) until the test has acted,
// and the cache flush (after the rename) is the test's own. Needs root, for fanotify. A program that
// has the file open for writing keeps the rewrite from taking its lease, and is left the file while it
// does; the cases where the test keeps a descriptor open across the rewrite therefore show the rewrite
// as it works on a file system without leases (`withoutLeases`).

#include "hosts_rewrite.h"

#include "test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

namespace kivo {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;
using test::writeFile;
using test::managedBlock;

const std::string kOriginal = "127.0.0.1 localhost\n";

// Holds each open of the file `name` in `folder` until `action` has run for it. The action must not
// open anything in the folder itself: the watch would hold that open too, and nobody would answer.
class OpenHold {
public:
    OpenHold(const fs::path& folder, std::string name, std::function<void(int count)> action)
        : name_(std::move(name)), action_(std::move(action)) {
        fan_ = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC | O_LARGEFILE);
        stop_ = ::eventfd(0, EFD_CLOEXEC);
        if (fan_ < 0 || stop_ < 0 ||
            ::fanotify_mark(fan_, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD, folder.c_str()) != 0) {
            throw std::runtime_error("no fanotify permission watch");
        }
        thread_ = std::thread([this] { run(); });
    }
    ~OpenHold() {
        std::uint64_t one = 1;
        ssize_t ignored = ::write(stop_, &one, sizeof one);
        (void)ignored;
        thread_.join();
        ::close(fan_);  // anything still held is let through
        ::close(stop_);
    }
    int held() const { return count_; }

private:
    void run() {
        alignas(fanotify_event_metadata) char buffer[4096];
        while (true) {
            pollfd p[2] = {{fan_, POLLIN, 0}, {stop_, POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) continue;
            if (p[1].revents) return;
            ssize_t n = ::read(fan_, buffer, sizeof buffer);
            if (n <= 0) continue;
            auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
            for (; FAN_EVENT_OK(event, n); event = FAN_EVENT_NEXT(event, n)) {
                if (event->fd < 0) continue;
                char target[4096] = {};
                const std::string link = "/proc/self/fd/" + std::to_string(event->fd);
                ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
                if (length > 0 && fs::path(std::string(target, static_cast<std::size_t>(length))).filename() == name_) {
                    action_(++count_);
                }
                fanotify_response response{event->fd, FAN_ALLOW};
                ssize_t ignored = ::write(fan_, &response, sizeof response);
                (void)ignored;
                ::close(event->fd);
            }
        }
    }

    std::string name_;
    std::function<void(int)> action_;
    int fan_ = -1;
    int stop_ = -1;
    std::atomic<int> count_{0};
    std::thread thread_;
};

// A cache flush that runs the test's action, as another program's write right after the rename.
class ActingFlusher : public CacheFlusher {
public:
    void flush() override {
        ++count;
        if (action) action(count);
    }
    std::function<void(int count)> action;
    int count = 0;
};

void appendThrough(int fd, const std::string& line) {
    ASSERT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
}

class AnotherWriter : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::isRoot()) {
            if (test::inCi()) FAIL() << "needs root for a fanotify permission watch";
            GTEST_SKIP() << "needs root for a fanotify permission watch";
        }
        fs::create_directory(dir / "etc");
        fs::create_directory(dir / "aside");  // the other program's files, outside the watched folder
        writeFile(hosts, kOriginal + managedBlock({"old.example.com"}));
    }
    HelperOutcome rewrite(const std::vector<std::string>& names) {
        return rewriteHostsBlock(names, HostsTarget{hosts, ::geteuid(), ::getegid(), leases}, flusher);
    }
    void withoutLeases() { leases = false; }
    int appender() const { return ::open(hosts.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC); }

    TempDir dir;
    fs::path hosts = dir / "etc" / "hosts";
    ActingFlusher flusher;
    bool leases = true;
};

TEST_F(AnotherWriter, ALineAppendedBeforeTheReplaceIsKept) {
    withoutLeases();
    int fd = appender();
    ASSERT_GE(fd, 0);
    {
        OpenHold hold(dir / "etc", ".hosts.kivo.tmp", [&](int count) {
            if (count == 1) {
                appendThrough(fd, "10.0.0.1 nas.lan\n");
            }
        });
        EXPECT_FALSE(rewrite({"a.example.com"}));
        EXPECT_EQ(hold.held(), 2) << "composed again once";
    }
    ::close(fd);
    EXPECT_EQ(readFile(hosts), kOriginal + "10.0.0.1 nas.lan\n" + managedBlock({"a.example.com"}));
    EXPECT_EQ(flusher.count, 1);
    EXPECT_FALSE(fs::exists(dir / "etc" / ".hosts.kivo.tmp"));
}

TEST_F(AnotherWriter, AFileReplacedBeforeTheReplaceIsComposedAgain) {
    writeFile(dir / "aside" / "hosts", "127.0.0.1 localhost\n10.0.0.2 printer.lan\n");
    {
        OpenHold hold(dir / "etc", ".hosts.kivo.tmp", [&](int count) {
            if (count == 1) {
                ASSERT_EQ(::rename((dir / "aside" / "hosts").c_str(), hosts.c_str()), 0);
            }
        });
        EXPECT_FALSE(rewrite({"a.example.com"}));
    }
    EXPECT_EQ(readFile(hosts), "127.0.0.1 localhost\n10.0.0.2 printer.lan\n" + managedBlock({"a.example.com"}));
}

TEST_F(AnotherWriter, AFileCreatedWhereThereWasNoneIsNotReplaced) {
    fs::remove(hosts);
    writeFile(dir / "aside" / "hosts", "10.0.0.3 new.lan\n");
    {
        OpenHold hold(dir / "etc", ".hosts.kivo.tmp", [&](int count) {
            if (count == 1) {
                ASSERT_EQ(::rename((dir / "aside" / "hosts").c_str(), hosts.c_str()), 0);
            }
        });
        EXPECT_FALSE(rewrite({"a.example.com"}));
    }
    EXPECT_EQ(readFile(hosts), "10.0.0.3 new.lan\n" + managedBlock({"a.example.com"}));
}

TEST_F(AnotherWriter, ALineWrittenToTheOldFileAfterTheReplaceIsCarriedOver) {
    withoutLeases();
    // Opened before the rewrite, written after the rename: the line lands in the file just replaced.
    int fd = appender();
    ASSERT_GE(fd, 0);
    flusher.action = [&](int count) {
        if (count == 1) {
            appendThrough(fd, "10.0.0.4 late.lan\n");
        }
    };
    EXPECT_FALSE(rewrite({"a.example.com"}));
    ::close(fd);
    EXPECT_EQ(readFile(hosts), kOriginal + "10.0.0.4 late.lan\n" + managedBlock({"a.example.com"}));
    EXPECT_EQ(flusher.count, 2) << "the caches are flushed again after the second replace";
}

TEST_F(AnotherWriter, ALineCarriedOverSurvivesARoundThatMustComposeAgain) {
    withoutLeases();
    // A late line to the old file, then, while the next round writes, a line appended to the new one.
    int old = appender();
    ASSERT_GE(old, 0);
    int current = -1;
    flusher.action = [&](int count) {
        if (count == 1) {
            appendThrough(old, "10.0.0.5 late.lan\n");
            current = appender();  // the new file, opened by the rewriting thread, not the watch's
        }
    };
    {
        OpenHold hold(dir / "etc", ".hosts.kivo.tmp", [&](int count) {
            if (count == 2) {
                appendThrough(current, "10.0.0.6 later.lan\n");
            }
        });
        EXPECT_FALSE(rewrite({"a.example.com"}));
        EXPECT_EQ(hold.held(), 3);
    }
    ::close(old);
    ::close(current);
    EXPECT_EQ(readFile(hosts), kOriginal + "10.0.0.5 late.lan\n10.0.0.6 later.lan\n" + managedBlock({"a.example.com"}));
}

TEST_F(AnotherWriter, LinesWrittenToBothFilesAfterTheReplaceKeepTheirOrder) {
    withoutLeases();
    // After the rename, a late line to the old file, then one to the new file: the late one cannot
    // simply be appended any more, so the next round composes both in the order written.
    int old = appender();
    ASSERT_GE(old, 0);
    flusher.action = [&](int count) {
        if (count == 1) {
            appendThrough(old, "10.0.0.8 late.lan\n");
            int current = appender();
            ASSERT_GE(current, 0);
            appendThrough(current, "10.0.0.9 after.lan\n");
            ::close(current);
        }
    };
    EXPECT_FALSE(rewrite({"a.example.com"}));
    ::close(old);
    EXPECT_EQ(readFile(hosts), kOriginal + "10.0.0.8 late.lan\n10.0.0.9 after.lan\n" + managedBlock({"a.example.com"}));
    EXPECT_EQ(flusher.count, 2);
}

TEST_F(AnotherWriter, ALineWrittenToTheOldFileKeepsItsPlaceWhenTheFileKeepsChanging) {
    withoutLeases();
    // The late line goes to the end of the new file at once, before the lines appended to it in each
    // later round; the block cannot be put last again, but no line is lost or out of order. The block
    // is in the file, and the caches were flushed for it: the reply says so.
    int old = appender();
    ASSERT_GE(old, 0);
    int current = -1;
    flusher.action = [&](int count) {
        if (count == 1) {
            appendThrough(old, "10.0.0.7 late.lan\n");
            current = appender();
        }
    };
    {
        OpenHold hold(dir / "etc", ".hosts.kivo.tmp", [&](int count) {
            if (count >= 2) {
                appendThrough(current, "10.0.2." + std::to_string(count) + " busy.lan\n");
            }
        });
        HelperOutcome outcome = rewrite({"a.example.com"});
        EXPECT_FALSE(outcome) << outcome->description;
        EXPECT_EQ(hold.held(), kMaxRewriteRounds);
    }
    EXPECT_EQ(flusher.count, 1);
    ::close(old);
    ::close(current);
    std::string expected = kOriginal + managedBlock({"a.example.com"}) + "10.0.0.7 late.lan\n";
    for (int i = 2; i <= kMaxRewriteRounds; ++i) expected += "10.0.2." + std::to_string(i) + " busy.lan\n";
    EXPECT_EQ(readFile(hosts), expected) << "nothing lost, in the order written, the block not at the end";
}

// Whether /proc/locks shows a lease on the inode being broken: a program waits in its open for the
// lease's holder to let it through.
bool leaseBreaking(ino_t inode) {
    std::ifstream locks("/proc/locks");
    const std::string ofInode = ":" + std::to_string(inode) + " ";
    for (std::string line; std::getline(locks, line);) {
        if (line.find(" LEASE ") != std::string::npos && line.find("BREAKING") != std::string::npos &&
            line.find(ofInode) != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST_F(AnotherWriter, AProgramOpeningTheFileWhileTheNewOneIsWrittenNeverWaitsAndItsLineIsKept) {
    // The other program opens the file while the rewrite writes its new file, and writes only once the
    // rewrite has returned (or after 50 ms). No lease is held while the new file goes to disk, so the
    // open does not wait; the rewrite waits for the program to close the file, and composes again from
    // its complete text. It opens the file through a second link outside the watched folder, so that
    // its open is not held by the watch.
    const fs::path link = dir / "aside" / "hosts-link";
    fs::create_hard_link(hosts, link);
    struct stat st {};
    ASSERT_EQ(::stat(hosts.c_str(), &st), 0);
    std::atomic<bool> opened{false};
    std::atomic<bool> returned{false};
    std::atomic<bool> waited{false};
    std::thread writer;
    {
        OpenHold hold(dir / "etc", ".hosts.kivo.tmp", [&](int count) {
            if (count != 1) return;
            writer = std::thread([&] {
                const int fd = ::open(link.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
                opened = true;
                ASSERT_GE(fd, 0);
                for (int i = 0; i < 50 && !returned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                appendThrough(fd, "10.0.0.10 waited.lan\n");
                ::close(fd);
            });
            // The rewrite goes on once the open has returned, or waits for the rewrite.
            for (int i = 0; i < 1000 && !waited && !opened; ++i) {
                waited = leaseBreaking(st.st_ino);
                if (!waited) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        EXPECT_FALSE(rewrite({"a.example.com"}));
        returned = true;
        writer.join();
        EXPECT_EQ(hold.held(), 2) << "composed again once the other program had written";
    }
    EXPECT_TRUE(opened);
    EXPECT_FALSE(waited) << "the other program's open waited while the new file was written";
    EXPECT_EQ(readFile(hosts), kOriginal + "10.0.0.10 waited.lan\n" + managedBlock({"a.example.com"}));
}

TEST_F(AnotherWriter, ALateLineThatCannotBeReadLeavesTheNewFileInPlaceAndTheReplySuccess) {
    withoutLeases();
    // After the replace, bytes that are not UTF-8 go to the old file: they cannot be taken, but the
    // new file is in place with the block, so the reply is success, and the caches were flushed.
    int old = appender();
    ASSERT_GE(old, 0);
    flusher.action = [&](int count) {
        if (count == 1) appendThrough(old, "10.0.0.11 \xff\xfe.lan\n");
    };
    HelperOutcome outcome = rewrite({"a.example.com"});
    ::close(old);
    EXPECT_FALSE(outcome) << outcome->description;
    EXPECT_EQ(flusher.count, 1);
    EXPECT_EQ(readFile(hosts), kOriginal + managedBlock({"a.example.com"}));
}

TEST_F(AnotherWriter, AFileChangedAtEveryRoundIsLeftToTheOtherProgram) {
    withoutLeases();
    int fd = appender();
    ASSERT_GE(fd, 0);
    {
        OpenHold hold(dir / "etc", ".hosts.kivo.tmp",
                      [&](int count) { appendThrough(fd, "10.0.1." + std::to_string(count) + " busy.lan\n"); });
        HelperOutcome outcome = rewrite({"a.example.com"});
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->description, "hosts nicht ersetzt: wird gerade von einem anderen Programm geändert");
        EXPECT_EQ(hold.held(), kMaxRewriteRounds);
    }
    ::close(fd);
    std::string expected = kOriginal + managedBlock({"old.example.com"});
    for (int i = 1; i <= kMaxRewriteRounds; ++i) expected += "10.0.1." + std::to_string(i) + " busy.lan\n";
    EXPECT_EQ(readFile(hosts), expected);
    EXPECT_EQ(flusher.count, 0);
    EXPECT_FALSE(fs::exists(dir / "etc" / ".hosts.kivo.tmp"));
}

}  // namespace
}  // namespace kivo
