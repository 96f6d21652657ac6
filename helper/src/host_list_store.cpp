/*
 * Stores each user's host names in a file named after the uid, inside a folder closed to other
 * users. open checks the folder once, and the later calls work relative to its descriptor, so they
 * stay with that folder even if its path changes. load reads the files through readListFile and
 * decodeHostList, while save writes a temporary file and renames it. None of load, save and remove
 * takes the lock: a caller that reads and then changes lists must hold the result of lock()
 * throughout.
 */
#include "host_list_store.h"

#include "hosts_rewrite.h"
#include "kivo_helper_info.h"
#include "user_gate.h"
#include "write_all.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

namespace kivo {
namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kListMode = 0600;

std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

HelperError notSaved(const std::string& why) { return HelperError{"Liste nicht gespeichert: " + why}; }

// The content of one list file, refused unread when it is not a regular file of sane size.
std::optional<std::string> readListFile(int folder, const std::string& name, std::string& why) {
    // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps the open from hanging on a FIFO
    // before the type check below can refuse it.
    UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) {
        why = std::strerror(errno);
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        why = std::strerror(errno);
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        why = "not a regular file";
        return std::nullopt;
    }
    if (static_cast<std::uintmax_t>(st.st_size) > kMaxListFileBytes) {
        why = "too large";
        return std::nullopt;
    }
    std::string text;
    char buffer[64 * 1024];
    while (true) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = std::strerror(errno);
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        // Checked again while reading, since the file can grow after fstat.
        if (text.size() > kMaxListFileBytes) {
            why = "too large";
            return std::nullopt;
        }
    }
    return text;
}

}  // namespace

std::string listFileName(uid_t uid) { return std::to_string(uid); }

std::optional<uid_t> uidOfListFile(const std::string& name) { return parseUid(name); }

std::string encodeHostList(const std::vector<std::string>& names) {
    std::string text;
    // The newline after the last name too lets decodeHostList recognise a file that was cut short:
    // two names a.com and b.com become "a.com\nb.com\n".
    for (const std::string& name : names) text.append(name).push_back('\n');
    return text;
}

std::optional<std::vector<std::string>> decodeHostList(const std::string& text) {
    std::vector<std::string> names;
    if (text.empty()) return names;
    if (text.back() != '\n') return std::nullopt;  // cut short
    std::size_t start = 0;
    while (start < text.size()) {
        // The text ends in a newline, so this search succeeds for each name and end is a real
        // position.
        std::size_t end = text.find('\n', start);
        std::string name = text.substr(start, end - start);
        // Normalised as written: valid, lower case, strictly ascending (so also unique).
        if (!KivoHelperInfo::isValidHost(name) || (!names.empty() && !(names.back() < name))) return std::nullopt;
        // One name too many refuses the whole list instead of shortening it.
        if (names.size() == kMaxHostNames) return std::nullopt;
        names.push_back(std::move(name));
        start = end + 1;
    }
    return names;
}

std::optional<HostListStore> HostListStore::open(const std::filesystem::path& folder, std::string& why) {
    if (::mkdir(folder.c_str(), kFolderMode) != 0 && errno != EEXIST) {
        why = systemError("cannot create " + folder.string());
        return std::nullopt;
    }
    // A folder that already existed may be anything, so the link, type, owner and mode checks are
    // made on the opened descriptor, not on the path.
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        why = systemError("cannot open " + folder.string());
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        why = systemError("cannot inspect " + folder.string());
        return std::nullopt;
    }
    // The owner of a folder can change its mode and entries at will, so one owned by another user
    // could not be kept closed.
    if (st.st_uid != ::geteuid()) {
        why = folder.string() + " belongs to uid " + std::to_string(st.st_uid) + ", not to the daemon's user";
        return std::nullopt;
    }
    // Closed to everybody else, also when someone opened it: the lists say what each user blocks.
    if ((st.st_mode & 07777) != kFolderMode && ::fchmod(fd.get(), kFolderMode) != 0) {
        why = systemError("cannot close " + folder.string() + " to other users");
        return std::nullopt;
    }
    return HostListStore(folder, std::move(fd));
}

std::optional<HostListStore::Lock> HostListStore::lock(std::string& why) const {
    // A descriptor of its own, so that the lock also excludes another holder in this process.
    UniqueFd fd(::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) {
        why = systemError("cannot open the list folder");
        return std::nullopt;
    }
    // Waits without a time limit while another holder has the lock. The Lock returned below takes
    // over the descriptor, and closing that frees the lock.
    while (::flock(fd.get(), LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        why = systemError("cannot lock the list folder");
        return std::nullopt;
    }
    return Lock(std::move(fd));
}

HostListStore::Lists HostListStore::load(std::vector<std::string>& problems) const {
    Lists lists;
    // Opened afresh because fdopendir takes the descriptor over and closedir closes it; fd_ must
    // stay open for later calls.
    int listing = ::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (dir == nullptr) {
        if (listing >= 0) ::close(listing);
        problems.push_back(systemError("cannot list " + folder_.string()));
        return lists;
    }
    while (true) {
        // readdir returns null both at the end and on an error, and only errno tells them apart.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            if (errno != 0) problems.push_back(systemError("cannot list " + folder_.string()));
            break;
        }
        const std::string name = entry->d_name;
        std::optional<uid_t> uid = uidOfListFile(name);
        if (!uid) continue;  // ".", "..", a temporary file, anything not ours
        std::string why;
        std::optional<std::string> text = readListFile(fd_.get(), name, why);
        std::optional<std::vector<std::string>> names = text ? decodeHostList(*text) : std::nullopt;
        if (text && !names) why = "not a list of host names";
        if (!names) problems.push_back("list of uid " + name + " left out: " + why);
        // A list that could not be read keeps its entry, but without a value, so the caller can
        // tell it from a user who has no list.
        lists[*uid] = std::move(names);
    }
    ::closedir(dir);
    return lists;
}

HelperOutcome HostListStore::save(uid_t uid, const std::vector<std::string>& names) const {
    // An empty list is not stored as an empty file; the user's file is removed.
    if (names.empty()) return remove(uid);
    const std::string name = listFileName(uid);
    // The leading dot keeps load from taking it for a list: uid 1000 gives ".1000.tmp". The name
    // is the same for each save, so a leftover is unlinked first or O_EXCL would fail.
    const std::string temporary = "." + name + ".tmp";
    ::unlinkat(fd_.get(), temporary.c_str(), 0);
    UniqueFd fd(
        ::openat(fd_.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kListMode));
    if (!fd.valid()) return notSaved(std::strerror(errno));
    // Synced before the rename, or a crash could leave the final name on incomplete content.
    bool written = writeAll(fd.get(), encodeHostList(names)) && ::fsync(fd.get()) == 0;
    // Kept now because the close below can overwrite errno.
    int error = errno;
    // close can still report a write error. release() hands the descriptor over, so UniqueFd does
    // not close it a second time.
    if (::close(fd.release()) != 0 && written) {
        written = false;
        error = errno;
    }
    // The rename replaces the old list in one step, so a reader finds the old or the new one,
    // never a mixture. After a failed write it is not attempted and the old list stays.
    if (!written || ::renameat(fd_.get(), temporary.c_str(), fd_.get(), name.c_str()) != 0) {
        if (written) error = errno;
        ::unlinkat(fd_.get(), temporary.c_str(), 0);
        return notSaved(std::strerror(error));
    }
    return syncFolder();
}

HelperOutcome HostListStore::remove(uid_t uid) const {
    if (::unlinkat(fd_.get(), listFileName(uid).c_str(), 0) != 0) {
        // No file means the goal is already reached, and with nothing changed there is nothing to
        // sync.
        if (errno == ENOENT) return std::nullopt;
        return notSaved(std::strerror(errno));
    }
    return syncFolder();
}

HelperOutcome HostListStore::syncFolder() const {
    // Without it a crash could bring back a list that was replaced or removed.
    if (::fsync(fd_.get()) != 0) return notSaved(std::strerror(errno));
    return std::nullopt;
}

}  // namespace kivo
