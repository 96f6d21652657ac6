#pragma once
// The host names each user's kivo asked to block, kept per uid in a folder of the daemon's own, so
// that one user's request never replaces another's and the lists outlive a restart of the daemon.
//
// The folder belongs to the user the daemon runs as (root) and is open to nobody else (0700). One
// file per user, named by the decimal uid and nothing else, holds the user's normalised names, one
// per line; a user with no names has no file. Every file is replaced whole through a temporary file
// that is synced before the rename, and the folder is synced after it, so a crash leaves the old
// list or the new one. Everything goes through the folder's descriptor, never through a path that
// a link could redirect.

#include "helper_error.h"
#include "unique_fd.h"

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kivo {

// Where the daemon and the setup program keep the lists (the unit declares it as its state folder).
inline constexpr const char* kDefaultListFolder = "/var/lib/kivo";

// A list file larger than this cannot be one the daemon wrote (5000 names of at most 253 bytes).
inline constexpr std::size_t kMaxListFileBytes = 2 * 1024 * 1024;

class HostListStore {
public:
    // Opens the folder, creating it (0700) when it is missing; it must be a real folder of the
    // running user, and is closed to everybody else when it was not. Nothing, with the reason in
    // `why`, when it cannot be used.
    static std::optional<HostListStore> open(const std::filesystem::path& folder, std::string& why);

    // Held while one process reads, changes and applies the lists: the daemon's rewrites and the
    // setup program's removal of a user exclude each other (a lock on the folder, across processes).
    class Lock {
    public:
        explicit Lock(UniqueFd fd) : fd_(std::move(fd)) {}

    private:
        UniqueFd fd_;
    };
    // Waits for the lock; nothing, with the reason, when the folder cannot be locked.
    std::optional<Lock> lock(std::string& why) const;

    // Every list in the folder, by uid. A list that cannot be read or is not one the store wrote
    // (wrong format, too large, not a regular file) is present with no names (nullopt), so that its
    // owner is known but nothing of it is used; what was wrong goes to `problems`.
    using Lists = std::map<uid_t, std::optional<std::vector<std::string>>>;
    Lists load(std::vector<std::string>& problems) const;

    // Replaces a user's list; an empty list removes it. The names must be normalised (valid, sorted,
    // unique).
    HelperOutcome save(uid_t uid, const std::vector<std::string>& names) const;
    HelperOutcome remove(uid_t uid) const;

    const std::filesystem::path& folder() const { return folder_; }

private:
    HostListStore(std::filesystem::path folder, UniqueFd fd) : folder_(std::move(folder)), fd_(std::move(fd)) {}
    HelperOutcome syncFolder() const;

    std::filesystem::path folder_;
    UniqueFd fd_;
};

// The file name of a uid's list, and the uid a file name stands for (only the canonical decimal form
// counts: no sign, no leading zero, no other character).
std::string listFileName(uid_t uid);
std::optional<uid_t> uidOfListFile(const std::string& name);

// A list file's content as the store writes it, and back; nothing for anything it never writes.
std::string encodeHostList(const std::vector<std::string>& names);
std::optional<std::vector<std::string>> decodeHostList(const std::string& text);

}  // namespace kivo
