#include "platform/executable_hashes.h"

#include <sys/stat.h>
#include <unistd.h>
#include <QCryptographicHash>
#include <cerrno>

namespace kivo::app {
namespace {

// Reads the whole of `fd` (closed by the caller) if it is the file `identity` names, unless
// `stopping` is set meanwhile.
std::optional<QByteArray> hashFile(int fd, const FileIdentity& identity, const std::atomic<bool>* stopping) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fileIdentityOf(st) != identity) return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    char buffer[64 * 1024];
    std::uint64_t total = 0;
    while (true) {
        if (stopping && stopping->load(std::memory_order_relaxed)) return std::nullopt;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        hash.addData(QByteArrayView(buffer, n));
        total += static_cast<std::uint64_t>(n);
    }
    // A file that was written to while it was read is not the one that was asked for.
    struct stat after {};
    if (total != identity.size || ::fstat(fd, &after) != 0 || fileIdentityOf(after) != identity) return std::nullopt;
    return hash.result();
}

}  // namespace

ExecutableHashes::ExecutableHashes(QObject* parent) : QObject(parent) {
    worker_.setMaxThreadCount(1);
}

ExecutableHashes::~ExecutableHashes() {
    stopping_->store(true);
    worker_.clear();  // reads not begun: their descriptors are closed with them
    worker_.waitForDone();
}

ExecutableHashes::Lookup ExecutableHashes::lookup(const FileIdentity& identity, const std::function<int()>& open) {
    if (auto it = known_.find(identity); it != known_.end()) return {Status::known, it->second};
    if (unreadable_.count(identity)) return {Status::unreadable, {}};
    if (pending_.count(identity)) return {Status::pending, {}};
    const int fd = open();
    if (fd < 0) return {Status::unreadable, {}};
    pending_.insert(identity);
    // The descriptor belongs to the task: closed after the read, or when the task is dropped unread.
    auto owned = std::shared_ptr<int>(new int(fd), [](int* f) {
        ::close(*f);
        delete f;
    });
    worker_.start([this, owned, identity, stopping = stopping_] {
        std::optional<QByteArray> digest = hashFile(*owned, identity, stopping.get());
        if (stopping->load()) return;
        // Answered on this object's thread; the destructor waits for this task, so `this` lives.
        QMetaObject::invokeMethod(this, [this, identity, digest] { store(identity, digest); }, Qt::QueuedConnection);
    });
    return {Status::pending, {}};
}

void ExecutableHashes::store(const FileIdentity& identity, const std::optional<QByteArray>& digest) {
    pending_.erase(identity);
    if (known_.size() + unreadable_.size() >= kMaxFiles) {
        known_.clear();
        unreadable_.clear();
    }
    if (digest) {
        ++filesHashed_;
        known_.emplace(identity, *digest);
    } else {
        unreadable_.insert(identity);
    }
    emit arrived();
}

std::optional<QByteArray> ExecutableHashes::digestNow(const FileIdentity& identity, const std::function<int()>& open) {
    if (auto it = known_.find(identity); it != known_.end()) return it->second;
    const int fd = open();
    if (fd < 0) return std::nullopt;
    std::optional<QByteArray> digest = hashFile(fd, identity, nullptr);
    ::close(fd);
    if (digest) {
        ++filesHashed_;
        if (known_.size() >= kMaxFiles) known_.clear();
        known_.emplace(identity, *digest);
    }
    return digest;
}

}  // namespace kivo::app
