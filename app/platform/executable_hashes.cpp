#include "platform/executable_hashes.h"

#include <sys/stat.h>
#include <unistd.h>
#include <QCryptographicHash>
#include <cerrno>

namespace kivo::app {

std::optional<QByteArray> ExecutableHashes::digest(const FileIdentity& identity, const std::function<int()>& open) {
    if (auto it = cache_.find(identity); it != cache_.end()) return it->second;
    const int fd = open();
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<QByteArray> result;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && fileIdentityOf(st) == identity) {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        char buffer[64 * 1024];
        std::uint64_t total = 0;
        bool failed = false;
        while (true) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) failed = true;
            if (n <= 0) break;
            hash.addData(QByteArrayView(buffer, n));
            total += static_cast<std::uint64_t>(n);
        }
        // A file that was written to while it was read is not the one that was asked for.
        struct stat after {};
        if (!failed && total == identity.size && ::fstat(fd, &after) == 0 && fileIdentityOf(after) == identity) {
            result = hash.result();
            ++filesHashed_;
            if (cache_.size() >= kMaxFiles) cache_.clear();
            cache_.emplace(identity, *result);
        }
    }
    ::close(fd);
    return result;
}

}  // namespace kivo::app
