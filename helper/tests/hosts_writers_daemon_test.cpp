// Other programs writing the hosts file while the real daemon rewrites it for a member, in the
// private /etc: a writer never waits for the daemon's disk, a writer that truncates the file and
// writes it slowly is never mixed with the daemon's text, and each reply says what is in the file.

#include "group_fixture.h"
#include "unique_fd.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <thread>

namespace kivo::test {
namespace {

using Clock = std::chrono::steady_clock;

// The lines of every managed block in the text: what the daemon's reply is about.
std::string blockLines(const std::string& text) {
    std::istringstream lines(text);
    std::string block;
    bool inside = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("# >>> kivo")) inside = true;
        if (inside) block += line + "\n";
        if (line.starts_with("# <<< kivo")) inside = false;
    }
    return block;
}

// Opens the file to append, writes the line and closes it, as `echo line >> file` does; how long that
// took.
Clock::duration appendLine(const fs::path& path, const std::string& line) {
    const auto start = Clock::now();
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    EXPECT_TRUE(fd.valid()) << std::strerror(errno);
    if (fd.valid()) {
        EXPECT_EQ(::write(fd.get(), line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
    fd.reset();
    return Clock::now() - start;
}

long milliseconds(Clock::duration d) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// The daemon on a slow disk: every fsync in the hosts file's folder takes 2 s longer. It logs each
// such sync's path before it waits, so the test can act while it runs.
class SlowDisk : public GroupAccessTest {
protected:
    void SetUp() override {
        GroupAccessTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        const fs::path shim = tree->root() / "slow-fsync.so";
        fs::copy_file(KIVO_TEST_SLOW_FSYNC_PRELOAD_PATH, shim);
        ASSERT_EQ(::chmod(shim.c_str(), 0644), 0);
        folder = fs::canonical(tree->hosts().parent_path());
        syncs = tree->root() / "fsyncs";
        restartDaemon({"LD_PRELOAD=" + shim.string(), "KIVO_TEST_SLOW_FSYNC_DIR=" + folder.string(),
                       "KIVO_TEST_SLOW_FSYNC_MS=2000", "KIVO_TEST_SLOW_FSYNC_LOG=" + syncs.string()});
    }
    // Waits until the daemon has begun the nth slow sync of `path` (counting from 1).
    bool syncing(const fs::path& path, int nth) {
        return waitUntil(
            [&] { return fs::exists(syncs) && countOf(readFile(syncs), path.string() + "\n") >= nth; },
            std::chrono::seconds(60));
    }

    fs::path folder, syncs;
};

TEST_F(SlowDisk, AWriterNeverWaitsForTheDaemonsDisk) {
    const fs::path temporary = folder / ".hosts.kivo.tmp";
    RunningProgram request({tree->client().string(), "--socket", daemon->socket().string(), "--patience", "60",
                            "apply", "a.example.com"},
                           {}, {}, users.at(kMember).runAs());
    // While the new file is synced (before the swap), and while the folder is synced (after it).
    struct Moment {
        const char* what;
        fs::path synced;
        std::string line;
    };
    const Moment moments[] = {
        {"while the new file is synced", temporary, "10.8.0.1 during-file-sync.lan\n"},
        {"while the folder is synced", folder, "10.8.0.2 during-folder-sync.lan\n"},
    };
    for (const Moment& m : moments) {
        ASSERT_TRUE(syncing(m.synced, 1)) << m.what << ": " << (fs::exists(syncs) ? readFile(syncs) : "");
        const Clock::duration took = appendLine(tree->hosts(), m.line);
        std::printf("a writer %s (the daemon's fsync takes 2 s more): open, write and close took %ld ms\n", m.what,
                    milliseconds(took));
        // A writer should wait for no more than a compare and a rename; this bound only tells that
        // from the 2 s sync on a loaded machine.
        EXPECT_LT(took, std::chrono::seconds(1)) << m.what;
    }
    EXPECT_EQ(firstLine(request.wait().output), "reply: none");
    const std::string hosts = readFile(tree->hosts());
    EXPECT_EQ(hosts, originalHosts + moments[0].line + blockFor("a.example.com") + moments[1].line)
        << "the first line was composed into the new file, the second appended to it";
}

// Holds an inotify watch for files created in a folder.
class CreationWatch {
public:
    explicit CreationWatch(const fs::path& folder) : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
        if (!fd_.valid() || ::inotify_add_watch(fd_.get(), folder.c_str(), IN_CREATE) < 0) {
            throw std::runtime_error("no inotify watch");
        }
    }
    // Waits until a file of that name was created.
    bool created(const std::string& name, int timeoutMs) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        alignas(inotify_event) char buffer[4096];
        while (Clock::now() < deadline) {
            pollfd p{fd_.get(), POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
            for (ssize_t at = 0; at < n;) {
                auto* event = reinterpret_cast<inotify_event*>(buffer + at);
                if (event->len > 0 && name == event->name) return true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return false;
    }

private:
    UniqueFd fd_;
};

TEST_F(GroupAccessTest, AWriterThatTruncatesAndWritesSlowlyIsNeverMixedWithTheDaemonsText) {
    // The writer truncates the file and writes its first line; once the daemon has read the file and
    // written its new one, the writer writes its other three lines slowly, past the daemon's wait for
    // writers to close the file. Its half-written text must never become the base of the daemon's.
    const std::vector<std::string> lines = {"10.9.0.1 one.lan\n", "10.9.0.2 two.lan\n", "10.9.0.3 three.lan\n",
                                            "10.9.0.4 four.lan\n"};
    std::string complete;
    for (const std::string& line : lines) complete += line;
    const std::string block = blockFor("a.example.com");

    CreationWatch watch(tree->hosts().parent_path());
    UniqueFd writer(::open(tree->hosts().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    ASSERT_TRUE(writer.valid());
    ASSERT_EQ(::write(writer.get(), lines[0].data(), lines[0].size()), static_cast<ssize_t>(lines[0].size()));
    RunningProgram request({tree->client().string(), "--socket", daemon->socket().string(), "--patience", "60",
                            "apply", "a.example.com"},
                           {}, {}, users.at(kMember).runAs());
    EXPECT_TRUE(watch.created(".hosts.kivo.tmp", 60000)) << "the daemon never wrote its new file";
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(120));  // the writer's own pace
        ASSERT_EQ(::write(writer.get(), lines[i].data(), lines[i].size()), static_cast<ssize_t>(lines[i].size()));
    }
    writer.reset();
    const std::string reply = firstLine(request.wait().output);

    const std::string hosts = readFile(tree->hosts());
    EXPECT_TRUE(hosts == complete || hosts == complete + block || hosts == originalHosts + block)
        << "a mix of the writer's text and the daemon's:\n" << hosts;
    EXPECT_EQ(reply == "reply: none", blockLines(hosts) == block) << reply << "\n" << hosts;
    std::printf("reply: %s\n", reply.c_str());
}

TEST_F(GroupAccessTest, EachReplySaysWhetherTheBlockIsInTheFileWhileAnotherProgramAppends) {
    constexpr int kApplies = 100;
    // Every tenth apply runs while the other program rests, so that some replies are successes
    // however loaded the machine is and the replies cannot all match by being refusals.
    constexpr int kQuietEvery = 10;
    std::atomic<bool> applying{true}, quiet{false}, resting{false};
    std::atomic<int> appended{0};
    std::thread appender([&] {
        const fs::path path = tree->hosts();
        while (applying) {
            resting = quiet.load();
            if (resting) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            appendLine(path, "10.7.1.1 busy-" + std::to_string(appended++) + ".lan\n");
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    int served = 0, refused = 0, wrong = 0;
    std::string firstWrong;
    for (int i = 0; i < kApplies; ++i) {
        const std::string name = i % 2 ? "b.example.com" : "a.example.com";
        quiet = i % kQuietEvery == kQuietEvery - 1;
        if (quiet && !waitUntil([&] { return resting.load(); })) {
            ADD_FAILURE() << "the other program never rested";
            break;
        }
        const std::string reply = firstLine(runAs(kMember, tree->client().string(), {"apply", name}).output);
        // Nothing else changes the block until the next request: the file as the reply left it.
        const bool inFile = blockLines(readFile(tree->hosts())) == blockFor(name);
        reply == "reply: none" ? ++served : ++refused;
        if ((reply == "reply: none") != inFile && wrong++ == 0) {
            firstWrong = "request " + std::to_string(i) + ": " + reply + ", block " + (inFile ? "in" : "not in") +
                         " the file";
        }
    }
    applying = false;
    appender.join();
    std::printf("%d applies under %d appended lines: %d served, %d refused, %d replies not matching the file\n",
                kApplies, appended.load(), served, refused, wrong);
    EXPECT_EQ(wrong, 0) << firstWrong;
    EXPECT_GT(served, 0);
}

}  // namespace
}  // namespace kivo::test
