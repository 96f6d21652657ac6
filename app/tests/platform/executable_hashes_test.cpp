// Hashes of program files when reading them goes wrong: a file whose times keep changing while it
// is read (its content does not) is still hashed; one that cannot be read whole is read again only
// at later polls, after a wait that grows, never in a loop.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <thread>

#include "event_loop_wait.h"
#include "platform/executable_hashes.h"

using namespace kivo::app;
using kivo::app::test::waitUntil;
using Status = ExecutableHashes::Status;

TEST(ExecutableHashes, AFileWhoseTimesKeepChangingWhileItIsReadIsHashed) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = (dir.path() + "/program").toStdString();
    const QByteArray content(4 * 1024 * 1024, 'k');  // long enough to be read while the times change
    {
        QFile f(QString::fromStdString(path));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    const FileIdentity listed = *fileIdentityAt(path);

    // Another time at every call, as fast as it goes, until the hash is known (bounded).
    std::atomic<bool> stop = false;
    std::atomic<long> calls = 0;
    std::thread retimer([&] {
        for (long t = 1; t < 100'000'000 && !stop; ++t) {
            const timespec times[2] = {{t, 0}, {t, 0}};
            ::utimensat(AT_FDCWD, path.c_str(), times, 0);
            calls = t;
        }
    });
    // The file as it was listed is older than the file as it is read.
    ASSERT_TRUE(waitUntil([&] { return calls > 0; }));
    ExecutableHashes hashes;
    const auto open = [&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); };
    EXPECT_EQ(hashes.lookup(listed, open).status, Status::pending);
    ASSERT_TRUE(waitUntil([&] { return !hashes.reading(); }));
    const ExecutableHashes::Lookup found = hashes.lookup(listed, [] { return -1; });
    stop = true;
    retimer.join();
    EXPECT_EQ(found.status, Status::known);
    EXPECT_EQ(found.digest, QCryptographicHash::hash(content, QCryptographicHash::Sha256));
}

TEST(ExecutableHashes, AFileThatCannotBeReadWholeIsReadAgainOnlyAtLaterPolls) {
    // A file of the kernel's: regular, of size 0, yet it reads as text. It never reads whole.
    const int kept = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(kept, 0);
    struct stat st {};
    ASSERT_EQ(::fstat(kept, &st), 0);
    const FileIdentity identity = fileIdentityOf(st);
    ASSERT_TRUE(S_ISREG(st.st_mode));
    ASSERT_EQ(identity.size, 0u);
    ExecutableHashes hashes;
    int opens = 0;
    const auto open = [&] {
        ++opens;
        return ::fcntl(kept, F_DUPFD_CLOEXEC, 0);
    };
    // Each poll asks, as the blocker does for a process that waits; the arrival of a failed read
    // is no reason to read again.
    std::vector<int> readAtPoll;
    for (int poll = 1; poll <= 24; ++poll) {
        hashes.tick();
        const int before = opens;
        const Status status = hashes.lookup(identity, open).status;
        if (opens > before) {
            readAtPoll.push_back(poll);
            EXPECT_EQ(status, Status::pending) << "poll " << poll;
            ASSERT_TRUE(waitUntil([&] { return !hashes.reading(); }));
        } else {
            EXPECT_EQ(status, Status::later) << "poll " << poll;
        }
        EXPECT_EQ(hashes.lookup(identity, open).status, Status::later) << "poll " << poll;
    }
    // Waits of 1, 2, 4, then 8 polls (ExecutableHashes::kMaxRetryWaitPolls).
    EXPECT_EQ(readAtPoll, (std::vector<int>{1, 2, 4, 8, 16, 24}));
    EXPECT_EQ(hashes.filesHashed(), 0);
    ::close(kept);
}
