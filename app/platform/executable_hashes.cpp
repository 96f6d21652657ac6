#include "platform/executable_hashes.h"

#include <sys/stat.h>
#include <unistd.h>
#include <QCryptographicHash>
#include <algorithm>
#include <cerrno>

namespace kivo::app {
namespace {

// SHA-256 of the whole of `fd` from its start; `total` is what was read. None on a read failure or
// when `stopping` is set meanwhile.
std::optional<QByteArray> hashContent(int fd, std::uint64_t& total, const std::atomic<bool>* stopping) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    char buffer[64 * 1024];
    total = 0;
    while (true) {
        if (stopping && stopping->load(std::memory_order_relaxed)) return std::nullopt;
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(total));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        hash.addData(QByteArrayView(buffer, n));
        total += static_cast<std::uint64_t>(n);
    }
    return hash.result();
}

// Failures that say nothing about the file: the same open may work at the next poll.
bool passingFailure(int error) {
    return error == EMFILE || error == ENFILE || error == ENOMEM || error == ENOBUFS || error == EAGAIN ||
           error == EINTR;
}

}  // namespace

ExecutableHashes::Read ExecutableHashes::readDigest(int fd, const FileIdentity& asked,
                                                     const std::atomic<bool>* stopping) {
    Read read;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return read;
    const FileIdentity opened = fileIdentityOf(st);
    if (!S_ISREG(st.st_mode) || !opened.sameFile(asked)) {
        read.outcome = Read::Outcome::otherFile;
        return read;
    }
    // Read once; if the file changed meanwhile, once more.
    FileIdentity before = opened;
    std::optional<QByteArray> last;
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::uint64_t total = 0;
        std::optional<QByteArray> digest = hashContent(fd, total, stopping);
        struct stat after {};
        if (!digest || ::fstat(fd, &after) != 0) return read;
        const FileIdentity now = fileIdentityOf(after);
        const bool whole = total == now.size && now.size == before.size;
        // Nothing changed while it was read; or only its times did: the same content twice in a row.
        if (whole && (now == before || (last && *last == *digest))) {
            read.outcome = Read::Outcome::hashed;
            read.digest = *digest;
            read.file = now;
            return read;
        }
        last = std::move(digest);
        before = now;
    }
    return read;
}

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
    if (auto retry = retries_.find(identity); retry != retries_.end() && tick_ < retry->second.notBefore)
        return {Status::later, {}};
    errno = 0;
    const int fd = open();
    if (fd < 0) {
        if (!passingFailure(errno)) return {Status::unreadable, {}};
        failed(identity);
        return {Status::later, {}};
    }
    pending_.insert(identity);
    // The descriptor belongs to the task: closed after the read, or when the task is dropped unread.
    auto owned = std::shared_ptr<int>(new int(fd), [](int* f) {
        ::close(*f);
        delete f;
    });
    worker_.start([this, owned, identity, stopping = stopping_] {
        const Read read = readDigest(*owned, identity, stopping.get());
        if (stopping->load()) return;
        // Answered on this object's thread; the destructor waits for this task, so `this` lives.
        QMetaObject::invokeMethod(this, [this, identity, read] { store(identity, read); }, Qt::QueuedConnection);
    });
    return {Status::pending, {}};
}

void ExecutableHashes::failed(const FileIdentity& identity) {
    Retry& retry = retries_[identity];
    ++retry.failures;
    // 1, 2, 4, then 8 polls.
    const std::uint64_t doubled = std::uint64_t{1} << std::min<std::uint64_t>(retry.failures - 1, 3);
    const std::uint64_t wait = std::min(doubled, kMaxRetryWaitPolls);
    retry.notBefore = tick_ + wait;
}

void ExecutableHashes::store(const FileIdentity& identity, const Read& read) {
    pending_.erase(identity);
    if (known_.size() + unreadable_.size() + retries_.size() >= kMaxFiles) {
        known_.clear();
        unreadable_.clear();
        retries_.clear();
    }
    switch (read.outcome) {
    case Read::Outcome::hashed:
        ++filesHashed_;
        // Under the times it was asked for too: the caller lists the file as it was then, and what
        // it holds now is what was read.
        known_.emplace(identity, read.digest);
        known_.emplace(read.file, read.digest);
        retries_.erase(identity);
        break;
    case Read::Outcome::otherFile:
        unreadable_.insert(identity);
        retries_.erase(identity);
        break;
    case Read::Outcome::failed:
        failed(identity);
        break;
    }
    emit arrived();
}

std::optional<QByteArray> ExecutableHashes::digestNow(const FileIdentity& identity, const std::function<int()>& open) {
    if (auto it = known_.find(identity); it != known_.end()) return it->second;
    const int fd = open();
    if (fd < 0) return std::nullopt;
    const Read read = readDigest(fd, identity, nullptr);
    ::close(fd);
    if (read.outcome != Read::Outcome::hashed) return std::nullopt;
    ++filesHashed_;
    if (known_.size() >= kMaxFiles) known_.clear();
    known_.emplace(identity, read.digest);
    known_.emplace(read.file, read.digest);
    return read.digest;
}

}  // namespace kivo::app
