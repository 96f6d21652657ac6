#pragma once
// Parsed documents kept between calls. The app asks the core several times every two seconds, and
// parsing the configuration of a few hundred profiles costs milliseconds each time; the files
// themselves rarely change.
//
// An entry is served only for the very file it was made from: every read compares the identity of
// the file now in place (device, inode, size, modification and change time in nanoseconds) with
// the entry's. Every write of the store puts a new file in place by rename, so a change by this
// process or by anyone else gives another identity and is read afresh.
//
// File times have a granularity (a kernel tick; a whole second or two on some file systems), so a
// file changed in place right after its entry was made may keep its identity. An entry is only
// "settled" once the file's times are older, by a margin wider than any granularity, than the
// moment its content was last found equal; until then it keeps the file's bytes and every read
// compares them with the bytes on disk (a read and a compare, still far cheaper than a parse).
//
// Thread-safe: one mutex, held only to look up or replace an entry, never during I/O or parsing.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>

namespace kivo::storage {

struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    int64_t mtime_ns = 0;
    int64_t ctime_ns = 0;

    static FileId of(const struct stat& st);
    bool operator==(const FileId&) const = default;
};

// The system's wall-clock time in nanoseconds, the clock the file system stamps files with.
int64_t file_clock_now_ns();

class DocCache {
public:
    using Doc = std::shared_ptr<const void>;  // the parsed document, of the entry's type

    // How much older than the last check a file's times must be before its entry is settled.
    static constexpr int64_t kSettleMarginNs = 3'000'000'000;
    // Larger files are not kept: the event log only grows, and held parsed it would take memory for
    // good (several times its file size); it is read rarely, never by the idle tick.
    static constexpr size_t kMaxKeptBytes = 2 * 1024 * 1024;

    // The document of a settled entry of this name and type for exactly this file; null otherwise.
    Doc settled(std::string_view name, std::type_index type, const FileId& id) const;

    // The document of an entry of this name and type for this file whose bytes equal `bytes` (the
    // file's content, read after `checked_at_ns`); null otherwise. Settles the entry when the
    // file's times allow it.
    Doc same_content(std::string_view name, std::type_index type, const FileId& id, std::string_view bytes,
                     int64_t checked_at_ns);

    // Records `doc`, parsed from or written as `bytes`, the content of file `id` at `checked_at_ns`
    // (or forgets the name when the file is too large to keep).
    void put(std::string_view name, std::type_index type, const FileId& id, Doc doc, std::string bytes,
             int64_t checked_at_ns);

    void forget(std::string_view name);

private:
    struct Entry {
        std::type_index type = typeid(void);
        FileId id;
        Doc doc;
        bool settled = false;
        std::string bytes;  // the file's content while not settled
    };
    static bool settles(const FileId& id, int64_t checked_at_ns);

    mutable std::mutex mu_;
    std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace kivo::storage
