#pragma once
// The install identity of an executable: which program it is (the identifier embedded in it) and
// which "team" installed it (the owner of the installed file, trusted only when nobody else can
// replace the file or any directory above it).

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kivo {

struct ExecutableIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    std::optional<std::string> identifier;
    std::optional<std::string> team;
};

// Directories, "/" included, that an installed executable may lie below. Each is walked once, from
// "/" down with openat, so the cost of a check grows with the depth only linearly, and a deeper
// path is refused before anything is opened: a caller cannot make the check slow by running from a
// very deep folder.
inline constexpr std::size_t kMaxInstallDepth = 32;

// The team of the file at an absolute path: the decimal user id of its owner, when the file is a
// regular file writable by its owner alone and every directory above it belongs to root or that
// owner and can be changed by nobody else. A directory that others may write to is accepted only
// with the sticky bit, since then nobody else can rename or remove the root- or team-owned entry
// below it (this admits /tmp). Symbolic links, "." or ".." on the way, or more than
// kMaxInstallDepth directories above the file, give nothing.
std::optional<std::string> installTeam(const std::string& path);

// The identifier embedded in an open ELF executable (see identity_note.h), or nothing when it has
// none, more than one, or is not a well-formed 64-bit ELF file of this machine's byte order.
std::optional<std::string> readIdentityNote(int fd);

// Identifies the executable behind a /proc/<pid>/exe link. The file is opened through the link, so
// it is exactly the image the process runs; its team is only given when the link's path still names
// that same file. Nothing when the link cannot be opened.
//
// With requiredIdentifier, the embedded identifier is read first and the team is only looked for
// when it matches: the cheap check decides before the walk over the directories.
std::optional<ExecutableIdentity> identifyExecutable(const std::string& procExeLink,
                                                     std::optional<std::string_view> requiredIdentifier = {});

}  // namespace kivo
