#pragma once
// SHA-256 of program files, each read once: kept per (device, inode, size, modification time), so a
// file is hashed again only when it changed. The app blocker compares a running program with a
// blocked one by content only when their sizes are equal, so little is ever read.

#include <QByteArray>
#include <cstddef>
#include <functional>
#include <optional>
#include <unordered_map>

#include "platform/file_identity.h"

namespace kivo::app {

class ExecutableHashes {
public:
    // More files than any desktop runs programs of the same size as a blocked one: when full, the
    // cache starts again.
    static constexpr std::size_t kMaxFiles = 512;

    // The SHA-256 of the file `identity` names. `open` gives a read-only descriptor of it (or -1),
    // called only when the hash is not known yet; the descriptor is closed here, and what it reads
    // counts only when it still is that file with that size and modification time.
    std::optional<QByteArray> digest(const FileIdentity& identity, const std::function<int()>& open);

    // How many files were read so far.
    int filesHashed() const { return filesHashed_; }

private:
    struct Hash {
        std::size_t operator()(const FileIdentity& f) const {
            return SameFileHash()(f) ^ std::hash<std::uint64_t>()(f.size) ^
                   std::hash<std::int64_t>()(f.modifiedNs) * 31;
        }
    };
    std::unordered_map<FileIdentity, QByteArray, Hash> cache_;
    int filesHashed_ = 0;
};

}  // namespace kivo::app
