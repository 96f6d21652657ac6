#pragma once
// Writes the whole of a text to a file descriptor, across short writes and interrupted calls.

#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace kivo {

// False when a write failed (errno tells why) or wrote nothing.
inline bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace kivo
