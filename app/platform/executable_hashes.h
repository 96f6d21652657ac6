#pragma once
// SHA-256 of program files, each read once: kept per (device, inode, size, modification time), so a
// file is hashed again only when it changed. The app blocker compares a running program with a
// blocked one by content only when their sizes are equal, so little is ever read; but a copy of a
// large program is hundreds of MB, so the blocker's files are read on a worker thread, never on the
// thread that asks (the UI's), and the answer comes back to that thread as arrived().
// A file is read as it is when it is opened: its times may have changed since it was listed (a
// loop that touches it), which says nothing about its content. A read during which the file
// changed is repeated at once; content that reads the same twice in a row at an unchanged size is
// what the file holds, whatever its times say. A file that still cannot be read that way (its
// content keeps changing, or a passing failure) is read again at a later poll (see tick()), after a
// wait that doubles with each failure, never in a loop.

#include <QByteArray>
#include <QObject>
#include <QThreadPool>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "platform/file_identity.h"

namespace kivo::app {

class ExecutableHashes final : public QObject {
    Q_OBJECT
public:
    // More files than any desktop runs programs of the same size as a blocked one: when full, the
    // cache starts again.
    static constexpr std::size_t kMaxFiles = 512;

    enum class Status {
        known,      // `digest` holds the hash
        pending,    // being read on the worker; arrived() follows
        later,      // could not be read just now (it kept changing, or a passing failure): ask again
                    // at a later poll
        unreadable  // cannot be read as that file (gone, another file now, or no descriptor)
    };
    // Polls a file waits at most before it is read again after failed reads.
    static constexpr std::uint64_t kMaxRetryWaitPolls = 8;
    struct Lookup {
        Status status = Status::unreadable;
        QByteArray digest;
    };

    explicit ExecutableHashes(QObject* parent = nullptr);
    // Stops a read under way (it is abandoned, not finished) and waits for the worker to let go.
    ~ExecutableHashes() override;
    ExecutableHashes(const ExecutableHashes&) = delete;
    ExecutableHashes& operator=(const ExecutableHashes&) = delete;

    // The SHA-256 of the file `identity` names, if it is known. If not, `open` is called here for a
    // read-only descriptor of it (or -1 with errno: unreadable, or later for a passing failure) and
    // the worker reads it; a file already being read is not opened or read again meanwhile, and one
    // whose read failed only once its wait is over. What is read counts only when the descriptor is
    // that file (device and inode) and its content did not change while it was read.
    Lookup lookup(const FileIdentity& identity, const std::function<int()>& open);

    // The same, read on the calling thread: only for files known to be small (the dynamic loader,
    // and files of its size).
    std::optional<QByteArray> digestNow(const FileIdentity& identity, const std::function<int()>& open);

    // A poll began: a file whose read failed may be read again once as many polls as its wait
    // passed.
    void tick() { ++tick_; }

    // How many files were read so far (counted when their hash arrives).
    int filesHashed() const { return filesHashed_; }
    // Whether a file is being read on the worker.
    bool reading() const { return !pending_.empty(); }

signals:
    // A file read on the worker is known now (or unreadable, or to be read at a later poll): lookups
    // that were pending have their answer.
    void arrived();

private:
    struct Hash {
        std::size_t operator()(const FileIdentity& f) const {
            return SameFileHash()(f) ^ std::hash<std::uint64_t>()(f.size) ^
                   std::hash<std::int64_t>()(f.modifiedNs) * 31;
        }
    };
    // What reading a descriptor gave.
    struct Read {
        enum class Outcome { hashed, otherFile, failed } outcome = Outcome::failed;
        QByteArray digest;
        FileIdentity file;  // the file as it was read (its times may be newer than the ones asked for)
    };
    // Reads the whole of `fd` (closed by the caller) if it is the file `asked` names (device and
    // inode), unless `stopping` is set meanwhile.
    static Read readDigest(int fd, const FileIdentity& asked, const std::atomic<bool>* stopping);
    void store(const FileIdentity& identity, const Read& read);
    void failed(const FileIdentity& identity);

    struct Retry {
        std::uint64_t failures = 0;
        std::uint64_t notBefore = 0;  // the tick from which it may be read again
    };

    std::unordered_map<FileIdentity, QByteArray, Hash> known_;
    // Found not to be that file: not read again until the cache starts again.
    std::unordered_set<FileIdentity, Hash> unreadable_;
    // Files (device and inode, whatever their times) being read on the worker, and those whose last
    // read failed.
    std::unordered_set<FileIdentity, SameFileHash, SameFileEqual> pending_;
    std::unordered_map<FileIdentity, Retry, SameFileHash, SameFileEqual> retries_;
    std::uint64_t tick_ = 0;
    int filesHashed_ = 0;
    // Set when this object goes: a read under way stops at its next block.
    std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
    // One thread: reading two large files at once would only make both slower.
    QThreadPool worker_;
};

}  // namespace kivo::app
