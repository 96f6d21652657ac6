#pragma once
// The core's only access to the disk: one directory of JSON documents guarded by an exclusive lock
// file. Documents are read whole and replaced atomically; parsed documents are kept while their
// files stay the same (DocCache).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "model/core_error.h"
#include "storage/doc_cache.h"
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

    // The same as read, without a copy: the parsed document, shared and never changed, null when the
    // file does not exist. A file whose identity is unchanged since it was last read or written by
    // this store is not parsed again (see DocCache).
    template <typename T>
    StorageResult<std::shared_ptr<const T>> read_shared(std::string_view name) const;

    // Writes one document in its pretty form, atomically. The written document is kept, so the next
    // read of it needs no parse.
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
    // Whole-file read with the identity of the file read; no fault hook.
    StorageResult<std::optional<std::string>> read_file(std::string_view name, FileId* id) const;
    // write_bytes, giving the identity of the file now in place (none when it is unknown).
    StorageResult<void> replace(std::string_view name, std::string_view bytes, std::optional<FileId>* written) const;
    int fault(std::string_view name, std::string_view step) const { return *fault_ ? (*fault_)(name, step) : 0; }

    std::string dir_;
    std::shared_ptr<FaultHook> fault_ = std::make_shared<FaultHook>();
    // Shared by copies of the store, like the fault hook: they name the same directory.
    std::shared_ptr<DocCache> cache_ = std::make_shared<DocCache>();
};

}  // namespace kivo::storage
