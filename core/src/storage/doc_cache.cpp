/*
 * Keeps one parsed document per file name and hands it out while its type and file identity still
 * match. A reader first tries `settled`, which needs no file content, then `same_content` with the
 * bytes it has read, and calls `put` after a parse. An entry holds its bytes until its file is old
 * enough, then drops them.
 */
#include "storage/doc_cache.h"

#include <time.h>

#include <algorithm>

namespace kivo::storage {

namespace {
int64_t ns_of(const struct timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }
}  // namespace

FileId FileId::of(const struct stat& st) {
    return FileId{st.st_dev, st.st_ino, st.st_size, ns_of(st.st_mtim), ns_of(st.st_ctim)};
}

int64_t file_clock_now_ns() {
    struct timespec t {};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return ns_of(t);
}

// With the margin of 3 s, a file last stamped at 10 s settles in a check made at 13 s or later.
bool DocCache::settles(const FileId& id, int64_t checked_at_ns) {
    // A later change in place stamps the file at or after the check, which is past the margin; so
    // from now on such a change always shows in the identity.
    return std::max(id.mtime_ns, id.ctime_ns) <= checked_at_ns - kSettleMarginNs;
}

DocCache::Doc DocCache::settled(std::string_view name, std::type_index type, const FileId& id) const {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = entries_.find(name);
    if (it == entries_.end() || !it->second.settled || it->second.type != type || !(it->second.id == id)) return nullptr;
    return it->second.doc;
}

DocCache::Doc DocCache::same_content(std::string_view name, std::type_index type, const FileId& id,
                                     std::string_view bytes, int64_t checked_at_ns) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = entries_.find(name);
    if (it == entries_.end()) return nullptr;
    Entry& e = it->second;
    if (e.type != type || !(e.id == id)) return nullptr;
    // A settled entry holds no bytes to compare, so its identity alone decides.
    if (!e.settled) {
        if (e.bytes != bytes) return nullptr;
        if (settles(id, checked_at_ns)) {
            e.settled = true;
            // Swapping with an empty string gives the buffer back, where clear() would usually
            // keep it allocated.
            std::string().swap(e.bytes);
        }
    }
    return e.doc;
}

void DocCache::put(std::string_view name, std::type_index type, const FileId& id, Doc doc, std::string bytes,
                   int64_t checked_at_ns) {
    if (bytes.size() > kMaxKeptBytes) {
        // Must run before the lock below is taken, since `forget` locks the same non-recursive
        // mutex. It also drops an older entry of this name.
        forget(name);
        return;
    }
    Entry e;
    e.type = type;
    e.id = id;
    e.doc = std::move(doc);
    e.settled = settles(id, checked_at_ns);
    if (!e.settled) e.bytes = std::move(bytes);
    std::lock_guard<std::mutex> lock(mu_);
    auto it = entries_.find(name);
    if (it == entries_.end()) {
        entries_.emplace(std::string(name), std::move(e));
    } else {
        it->second = std::move(e);
    }
}

void DocCache::forget(std::string_view name) {
    std::lock_guard<std::mutex> lock(mu_);
    if (auto it = entries_.find(name); it != entries_.end()) entries_.erase(it);
}

}  // namespace kivo::storage
