#pragma once
// Which file a program is, as the kernel sees it: device and inode name one file whatever path led
// to it (symbolic links, hard links, bind mounts, renames); size and modification time tell whether
// its content may have changed since it was last read. Device and inode alone do not name a file for
// good: once a file is gone its inode is handed to the next file made, so a file learned earlier is
// recognised again only with its size and change time too (see sameLearnedFile).

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kivo::app {

struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedNs = 0;
    // Status change time (ctime): set anew by every write, rename, link and unlink of the file.
    std::int64_t changedNs = 0;

    // The same file, whatever its content now.
    bool sameFile(const FileIdentity& other) const { return device == other.device && inode == other.inode; }
    // The same file, unchanged since `learned` was taken: device, inode, size and change time.
    bool sameLearnedFile(const FileIdentity& learned) const {
        return sameFile(learned) && size == learned.size && changedNs == learned.changedNs;
    }
    bool operator==(const FileIdentity&) const = default;
};

inline FileIdentity fileIdentityOf(const struct stat& st) {
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                        static_cast<std::uint64_t>(st.st_size),
                        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                        static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
}

// The identity of the regular file a path names (symbolic links followed); none for anything else.
std::optional<FileIdentity> fileIdentityAt(const std::string& path);

// Hash of (device, inode): the key of lookups by file.
struct SameFileHash {
    std::size_t operator()(const FileIdentity& f) const {
        return std::hash<std::uint64_t>()(f.inode * 1'000'003u ^ f.device);
    }
};
struct SameFileEqual {
    bool operator()(const FileIdentity& a, const FileIdentity& b) const { return a.sameFile(b); }
};

}  // namespace kivo::app
