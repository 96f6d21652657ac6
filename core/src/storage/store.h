#pragma once
// The core's only access to the disk: one directory of JSON documents guarded by an exclusive lock
// file. Documents are read whole and replaced atomically.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "model/core_error.h"
#include "util/result.h"

namespace kivo::storage {

struct StorageError {
    enum class Kind { Io, Corrupt };
    Kind kind = Kind::Io;
    std::string path;   // the file concerned
    std::string cause;  // the operating system's or the JSON reader's description

    // "io error at {path}: {error}" or "corrupt file {path}: {error}".
    std::string text() const;
    CoreError to_core() const { return CoreError::storage(text()); }
};

template <typename T>
using StorageResult = Result<T, StorageError>;

// Holds the store's lock file open and locked; releasing it unlocks and closes the file.
class LockGuard {
public:
    explicit LockGuard(int fd) : fd_(fd) {}
    LockGuard(LockGuard&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    LockGuard& operator=(LockGuard&&) = delete;
    LockGuard(const LockGuard&) = delete;
    ~LockGuard();
    void release();

private:
    int fd_;
};

class Store {
public:
    // Forms "<storage_dir>/kivo-core" and creates it with any missing parents. Then, under the lock,
    // removes the temporary files that writes cut short by a crash left behind (only files named as
    // write_bytes names them), so that a crash costs no disk space for good.
    static StorageResult<Store> open(const std::string& storage_dir);

    const std::string& dir() const { return dir_; }

    // Takes the exclusive lock of the whole directory, waiting as long as it takes. Not re-entrant:
    // a second lock while a guard lives waits for ever, even on the same thread.
    StorageResult<LockGuard> lock() const;

    // Reads and parses one document; none when the file does not exist.
    template <typename T>
    StorageResult<std::optional<T>> read(std::string_view name) const;

    // Writes one document in its pretty form, atomically.
    template <typename T>
    StorageResult<void> write(std::string_view name, const T& doc) const;

    // Replaces the named file atomically: temporary file, full sync, rename, directory sync.
    StorageResult<void> write_bytes(std::string_view name, std::string_view bytes) const;

    // Whole-file read: none when the file does not exist.
    StorageResult<std::optional<std::string>> read_bytes(std::string_view name) const;

    std::string path_of(std::string_view name) const;

    // Test seam: called before a read ("read") and before each step of a write ("create", "write",
    // "sync", "rename") with the file name; a non-zero errno makes that step fail as the system would.
    using FaultHook = std::function<int(std::string_view name, std::string_view step)>;
    void set_fault_hook(FaultHook hook) const { *fault_ = std::move(hook); }

    // Whether a file name is one that write_bytes gives a document's temporary file.
    static bool is_temporary_name(std::string_view name);

private:
    explicit Store(std::string dir) : dir_(std::move(dir)) {}
    void remove_stale_temporaries() const;
    int fault(std::string_view name, std::string_view step) const { return *fault_ ? (*fault_)(name, step) : 0; }

    std::string dir_;
    std::shared_ptr<FaultHook> fault_ = std::make_shared<FaultHook>();
};

}  // namespace kivo::storage
