#include "storage/store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "crypto/random.h"
#include "model/doc_json.h"

namespace kivo::storage {

namespace {

std::string os_error_text(int e) { return std::generic_category().message(e) + " (os error " + std::to_string(e) + ")"; }

StorageError io_error(std::string path, int e) { return StorageError{StorageError::Kind::Io, std::move(path), os_error_text(e)}; }

// The status of an open document or lock file, which must be a regular file. Anything else in its
// place is an error named by its path, found before a byte is read or a lock taken: a FIFO would wait
// for a writer that never comes (with the store locked), a device could be read without end. A
// directory keeps the text it always had.
std::optional<StorageError> stat_regular(int fd, const std::string& path, struct stat& st) {
    if (::fstat(fd, &st) != 0) return io_error(path, errno);
    if (S_ISREG(st.st_mode)) return std::nullopt;
    if (S_ISDIR(st.st_mode)) return io_error(path, EISDIR);
    return StorageError{StorageError::Kind::Io, path, "not a regular file"};
}

// All descriptors are close-on-exec: the app starts child processes, which must never inherit the
// lock file (they would keep the store locked after we release it).
int open_cloexec(const std::string& path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Opens a document or the lock file without waiting on what may lie in its place (`flags` holds
// O_NONBLOCK, so that a FIFO does not wait for a writer). A regular file under a lease that another
// process holds (a file server exporting the home folder) refuses that open with EWOULDBLOCK while
// the holder is asked to give the lease up; such a file is opened again without O_NONBLOCK, which
// waits for the lease as any program's open would. Anything else keeps the first open's answer.
int open_document(const std::string& path, int flags, mode_t mode = 0) {
    const int fd = open_cloexec(path, flags, mode);
    if (fd >= 0 || (errno != EWOULDBLOCK && errno != EAGAIN)) return fd;
    const int refused = errno;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        errno = refused;
        return -1;
    }
    return open_cloexec(path, flags & ~O_NONBLOCK, mode);
}

bool write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// The documents whose temporary files the store may find left over from a crash.
constexpr std::string_view kDocumentNames[] = {"local.json", "config.json", "state.json", "events.json",
                                               "peers.json"};
constexpr std::string_view kTempSuffix = ".tmp";
constexpr size_t kTempIdDigits = 32;

std::string temp_name(std::string_view name) {
    // Appended in order: g++ 12 -O3 wrongly warns of overlapping copies for "." + a temporary.
    return std::string(".").append(name).append(".").append(uuid_v4_simple()).append(".tmp");
}

}  // namespace

std::string StorageError::text() const {
    return (kind == Kind::Io ? "io error at " : "corrupt file ") + path + ": " + cause;
}

LockGuard::~LockGuard() { release(); }

void LockGuard::release() {
    if (fd_ < 0) return;
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
}

StorageResult<Store> Store::open(const std::string& storage_dir) {
    std::filesystem::path dir = std::filesystem::path(storage_dir) / "kivo-core";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return err(StorageError{StorageError::Kind::Io, dir.string(), ec.message() + " (os error " + std::to_string(ec.value()) + ")"});
    // create_directories succeeds quietly when the path exists as something else than a directory.
    if (!std::filesystem::is_directory(dir, ec)) return err(io_error(dir.string(), ENOTDIR));
    Store store(dir.string());
    store.remove_stale_temporaries();
    return store;
}

bool Store::is_temporary_name(std::string_view name) {
    // "." name "." 32 lowercase hexadecimal digits ".tmp", as write_bytes makes them.
    if (!name.starts_with('.') || !name.ends_with(kTempSuffix)) return false;
    name.remove_prefix(1);
    name.remove_suffix(kTempSuffix.size());
    if (name.size() < kTempIdDigits + 2 || name[name.size() - kTempIdDigits - 1] != '.') return false;
    for (char c : name.substr(name.size() - kTempIdDigits)) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    const std::string_view document = name.substr(0, name.size() - kTempIdDigits - 1);
    for (std::string_view known : kDocumentNames) {
        if (document == known) return true;
    }
    return false;
}

namespace {

// The names in the store's directory that look like its own temporary files.
std::vector<std::string> temporary_files(int dir_fd) {
    std::vector<std::string> found;
    // A fresh open of its own: a duplicate would share (and leave at the end) the read position.
    int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return found;
    DIR* listing = ::fdopendir(fd);
    if (listing == nullptr) {
        ::close(fd);
        return found;
    }
    while (const dirent* entry = ::readdir(listing)) {
        if (Store::is_temporary_name(entry->d_name)) found.emplace_back(entry->d_name);
    }
    ::closedir(listing);
    return found;
}

}  // namespace

void Store::remove_stale_temporaries() const {
    // Best effort: a store that cannot be listed or locked now fails at its first real use.
    int fd = open_cloexec(dir_, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    // Mostly there is nothing to remove, and then the lock is not needed.
    if (!temporary_files(fd).empty()) {
        // Every write of a document runs under the lock, so with the lock held no write is under
        // way: a temporary file found now belongs to a write that died before its rename.
        if (auto guard = lock()) {
            for (const std::string& name : temporary_files(fd)) {
                struct stat st {};
                // Only what write_bytes creates: a regular file, never a link or a directory.
                if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
                    (void)::unlinkat(fd, name.c_str(), 0);
                }
            }
        }
    }
    ::close(fd);
}

std::string Store::path_of(std::string_view name) const { return dir_ + "/" + std::string(name); }

StorageResult<LockGuard> Store::lock() const {
    std::string path = path_of(".lock");
    // Non-blocking open: a FIFO named ".lock" must be refused, not opened and locked as if it were
    // the lock file (or waited on); a lease on the real lock file is still waited for. O_NONBLOCK
    // does not make the flock below non-blocking.
    int fd = open_document(path, O_RDWR | O_CREAT | O_NONBLOCK | O_NOCTTY, 0666);
    if (fd < 0) return err(io_error(path, errno));
    struct stat st {};
    if (auto wrong = stat_regular(fd, path, st)) {
        ::close(fd);
        return err(std::move(*wrong));
    }
    int r;
    do {
        r = ::flock(fd, LOCK_EX);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        int e = errno;
        ::close(fd);
        return err(io_error(path, e));
    }
    return LockGuard(fd);
}

StorageResult<std::optional<std::string>> Store::read_bytes(std::string_view name) const {
    if (int e = fault(name, "read")) {
        if (e == ENOENT) return std::optional<std::string>();
        return err(io_error(path_of(name), e));
    }
    FileId id;
    return read_file(name, &id);
}

StorageResult<std::optional<std::string>> Store::read_file(std::string_view name, FileId* id) const {
    std::string path = path_of(name);
    // Non-blocking, so that a FIFO in the document's place is opened at once (and refused below)
    // instead of waiting for a writer; a regular file under a lease is still waited for.
    int fd = open_document(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT) return std::optional<std::string>();
        return err(io_error(path, errno));
    }
    // The identity of the file actually opened: the path may be replaced at any moment.
    struct stat st {};
    if (auto wrong = stat_regular(fd, path, st)) {
        ::close(fd);
        return err(std::move(*wrong));
    }
    *id = FileId::of(st);
    std::string data;
    if (st.st_size > 0) data.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            return err(io_error(path, e));
        }
        if (n == 0) break;
        data.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return std::optional<std::string>(std::move(data));
}

template <typename T>
StorageResult<std::shared_ptr<const T>> Store::read_shared(std::string_view name) const {
    if (int e = fault(name, "read")) {
        if (e == ENOENT) return std::shared_ptr<const T>();
        return err(io_error(path_of(name), e));
    }
    const std::type_index type = typeid(T);
    // The common case: the file is the one last read or written, long enough ago that its identity
    // alone proves it unchanged. One stat, no read.
    struct stat st {};
    if (::stat(path_of(name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        if (auto doc = cache_->settled(name, type, FileId::of(st))) return std::static_pointer_cast<const T>(doc);
    }
    // Taken before the read: a change in place after this moment is stamped with a later time.
    const int64_t checked_at = file_clock_now_ns();
    FileId id;
    auto bytes = read_file(name, &id);
    if (!bytes) return err(bytes.error());
    if (!bytes->has_value()) {
        cache_->forget(name);
        return std::shared_ptr<const T>();
    }
    if (auto doc = cache_->same_content(name, type, id, **bytes, checked_at)) return std::static_pointer_cast<const T>(doc);
    auto parsed = model::parse_doc<T>(**bytes);
    if (!parsed) return err(StorageError{StorageError::Kind::Corrupt, path_of(name), parsed.error()});
    auto doc = std::make_shared<const T>(std::move(parsed).value());
    cache_->put(name, type, id, doc, std::move(**bytes), checked_at);
    return std::shared_ptr<const T>(std::move(doc));
}

template <typename T>
StorageResult<std::optional<T>> Store::read(std::string_view name) const {
    auto doc = read_shared<T>(name);
    if (!doc) return err(doc.error());
    if (!*doc) return std::optional<T>();
    return std::optional<T>(**doc);
}

template <typename T>
StorageResult<void> Store::write(std::string_view name, const T& doc) const {
    std::string bytes = model::to_json_text(doc, /*pretty=*/true);
    std::optional<FileId> written;
    const int64_t checked_at = file_clock_now_ns();
    auto r = replace(name, bytes, &written);
    if (r && written) cache_->put(name, typeid(T), *written, std::make_shared<const T>(doc), std::move(bytes), checked_at);
    return r;
}

StorageResult<void> Store::write_bytes(std::string_view name, std::string_view bytes) const {
    return replace(name, bytes, nullptr);
}

StorageResult<void> Store::replace(std::string_view name, std::string_view bytes, std::optional<FileId>* written) const {
    // Whatever happens below, a kept document of this name may no longer be what is on disk.
    cache_->forget(name);
    std::string target = path_of(name);
    std::string temp = dir_ + "/" + temp_name(name);

    int fd = -1;
    if (int e = fault(name, "create")) {
        errno = e;
    } else {
        fd = open_cloexec(temp, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    }
    if (fd < 0) return err(io_error(temp, errno));
    auto fail_temp = [&](int e) {
        ::unlink(temp.c_str());
        return err(io_error(temp, e));
    };
    int e = fault(name, "write");
    if (e == 0 && !write_all(fd, bytes.data(), bytes.size())) e = errno;
    if (e == 0) e = fault(name, "sync");
    if (e == 0 && ::fsync(fd) != 0) e = errno;
    if (e != 0) {
        ::close(fd);
        return fail_temp(e);
    }
    // Our file's identity before the rename (which changes only its change time): afterwards it
    // tells whether the file now at the target is still ours.
    struct stat ours {};
    const bool ours_known = written != nullptr && ::fstat(fd, &ours) == 0;
    if (::close(fd) != 0) return fail_temp(errno);
    e = fault(name, "rename");
    if (e == 0 && ::rename(temp.c_str(), target.c_str()) != 0) e = errno;
    if (e != 0) {
        ::unlink(temp.c_str());
        return err(io_error(target, e));
    }
    // Make the rename durable; a directory that cannot be synced still holds the new document.
    int dfd = open_cloexec(dir_, O_RDONLY | O_DIRECTORY);
    if (dfd >= 0) {
        (void)::fsync(dfd);
        ::close(dfd);
    }
    struct stat now {};
    if (ours_known && ::stat(target.c_str(), &now) == 0 && now.st_dev == ours.st_dev && now.st_ino == ours.st_ino) {
        *written = FileId::of(now);
    }
    return {};
}

#define KIVO_STORE_DOC(T)                                                                   \
    template StorageResult<std::optional<model::T>> Store::read<model::T>(std::string_view) const; \
    template StorageResult<std::shared_ptr<const model::T>> Store::read_shared<model::T>(std::string_view) const; \
    template StorageResult<void> Store::write<model::T>(std::string_view, const model::T&) const;
KIVO_STORE_DOC(LocalDoc)
KIVO_STORE_DOC(ConfigDoc)
KIVO_STORE_DOC(StateDoc)
KIVO_STORE_DOC(EventsDoc)
KIVO_STORE_DOC(PeersDoc)
#undef KIVO_STORE_DOC

}  // namespace kivo::storage
