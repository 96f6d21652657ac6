#pragma once
// SHA-256 of program files, each read once: kept per (device, inode, size, modification time), so a
// file is hashed again only when it changed. The app blocker compares a running program with a
// blocked one by content only when their sizes are equal, so little is ever read; but a copy of a
// large program is hundreds of MB, so the blocker's files are read on a worker thread, never on the
// thread that asks (the UI's), and the answer comes back to that thread as arrived().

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
        unreadable  // could not be read as that file (gone, changed while read, or no descriptor)
    };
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
    // read-only descriptor of it (or -1: unreadable) and the worker reads it; a file already being
    // read is not opened or read again meanwhile. What is read counts only when it still is that
    // file with that size and modification time.
    Lookup lookup(const FileIdentity& identity, const std::function<int()>& open);

    // The same, read on the calling thread: only for files known to be small (the dynamic loader,
    // and files of its size).
    std::optional<QByteArray> digestNow(const FileIdentity& identity, const std::function<int()>& open);

    // How many files were read so far (counted when their hash arrives).
    int filesHashed() const { return filesHashed_; }
    // Whether a file is being read on the worker.
    bool reading() const { return !pending_.empty(); }

signals:
    // A file read on the worker is known now (or unreadable): lookups that were pending have their
    // answer.
    void arrived();

private:
    struct Hash {
        std::size_t operator()(const FileIdentity& f) const {
            return SameFileHash()(f) ^ std::hash<std::uint64_t>()(f.size) ^
                   std::hash<std::int64_t>()(f.modifiedNs) * 31;
        }
    };
    void store(const FileIdentity& identity, const std::optional<QByteArray>& digest);

    std::unordered_map<FileIdentity, QByteArray, Hash> known_;
    // Read on the worker and found not to be that file: not read again until the cache starts again.
    std::unordered_set<FileIdentity, Hash> unreadable_;
    std::unordered_set<FileIdentity, Hash> pending_;
    int filesHashed_ = 0;
    // Set when this object goes: a read under way stops at its next block.
    std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
    // One thread: reading two large files at once would only make both slower.
    QThreadPool worker_;
};

}  // namespace kivo::app
