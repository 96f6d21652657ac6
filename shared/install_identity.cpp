#include "install_identity.h"

#include "identity_note.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string_view>
#include <vector>

namespace kivo {
namespace {

constexpr std::size_t kMaxProgramHeaders = 512;
constexpr std::size_t kMaxNoteSegmentBytes = 64 * 1024;
constexpr std::string_view kDeletedSuffix = " (deleted)";

class FdGuard {
public:
    explicit FdGuard(int fd) : fd_(fd) {}
    ~FdGuard() {
        if (fd_ >= 0) ::close(fd_);
    }
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Group and other write bits. With an access control list these bits hold the ACL mask, which
// bounds every named user and group entry, so they also tell whether any ACL entry grants writing.
constexpr mode_t kWritableByOthers = S_IWGRP | S_IWOTH;

bool ownedByRootOr(const struct stat& st, uid_t team) { return st.st_uid == 0 || st.st_uid == team; }

bool readExactly(int fd, void* buffer, std::size_t size, off_t offset) {
    auto* out = static_cast<char*>(buffer);
    while (size > 0) {
        ssize_t n = ::pread(fd, out, size, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

constexpr bool hostIsLittleEndian() { return __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__; }

// Walks the notes of one PT_NOTE segment; counts kivo identity notes and keeps the last.
void scanNotes(std::string_view segment, std::size_t alignment, int& found, std::string& identifier) {
    std::size_t pos = 0;
    auto padded = [alignment](std::size_t n) { return (n + alignment - 1) / alignment * alignment; };
    while (segment.size() - pos >= 3 * sizeof(std::uint32_t)) {
        std::uint32_t header[3];
        std::memcpy(header, segment.data() + pos, sizeof header);
        pos += sizeof header;
        std::size_t nameBytes = header[0];
        std::size_t descriptionBytes = header[1];
        std::size_t rest = segment.size() - pos;
        if (nameBytes > rest || padded(nameBytes) > rest) return;
        std::string_view name = segment.substr(pos, nameBytes);
        pos += padded(nameBytes);
        rest = segment.size() - pos;
        if (descriptionBytes > rest) return;
        std::string_view description = segment.substr(pos, descriptionBytes);
        pos += std::min(padded(descriptionBytes), rest);
        if (header[2] == identity_note::kNoteType &&
            name == std::string_view(identity_note::kNoteName, sizeof(identity_note::kNoteName))) {
            ++found;
            identifier.assign(description);
        }
    }
}

}  // namespace

namespace {

// Walks an absolute path from "/" down, each directory opened relative to the one above it and
// without following links, and applies the team rule to what it met. When `expected` is given, the
// file at the end must be that very file (same device and inode).
std::optional<std::string> walkInstallPath(const std::string& path, const struct stat* expected) {
    if (path.empty() || path.front() != '/') return std::nullopt;
    std::vector<std::string> names;
    for (std::size_t start = 1; start <= path.size();) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        std::string name = path.substr(start, slash - start);
        start = slash + 1;
        if (name.empty()) continue;
        if (name == "." || name == "..") return std::nullopt;
        // Counted before anything is opened, so a deep path costs nothing but this scan. With "/",
        // the names before the last one are the directories above the file.
        if (names.size() >= kMaxInstallDepth) return std::nullopt;
        names.push_back(std::move(name));
    }
    if (names.empty()) return std::nullopt;

    std::vector<struct stat> directories;
    directories.reserve(names.size());
    FdGuard root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (root.get() < 0 || ::fstat(root.get(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    directories.push_back(st);

    int parent = root.get();
    std::optional<FdGuard> current;
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        // O_NOFOLLOW with O_PATH opens a link itself, which the S_ISDIR test below then refuses.
        int fd = ::openat(parent, names[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return std::nullopt;
        current.emplace(fd);
        if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
        directories.push_back(st);
        parent = fd;
    }
    FdGuard file(::openat(parent, names.back().c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if (expected != nullptr && (st.st_dev != expected->st_dev || st.st_ino != expected->st_ino)) return std::nullopt;
    if (st.st_mode & kWritableByOthers) return std::nullopt;
    const uid_t team = st.st_uid;

    for (const struct stat& dir : directories) {
        if (!ownedByRootOr(dir, team)) return std::nullopt;
        // Every entry below this directory on the way belongs to root or the team (checked here),
        // and with the sticky bit only those owners may rename or remove such an entry.
        if ((dir.st_mode & kWritableByOthers) && !(dir.st_mode & S_ISVTX)) return std::nullopt;
    }
    return std::to_string(team);
}

}  // namespace

std::optional<std::string> installTeam(const std::string& path) { return walkInstallPath(path, nullptr); }

std::optional<std::string> readIdentityNote(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const auto fileBytes = static_cast<std::uint64_t>(st.st_size);

    Elf64_Ehdr header{};
    if (fileBytes < sizeof header || !readExactly(fd, &header, sizeof header, 0)) return std::nullopt;
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) return std::nullopt;
    if (header.e_ident[EI_CLASS] != ELFCLASS64) return std::nullopt;
    if (header.e_ident[EI_DATA] != (hostIsLittleEndian() ? ELFDATA2LSB : ELFDATA2MSB)) return std::nullopt;
    if (header.e_phentsize != sizeof(Elf64_Phdr)) return std::nullopt;
    if (header.e_phnum == 0 || header.e_phnum > kMaxProgramHeaders) return std::nullopt;
    const std::uint64_t tableBytes = std::uint64_t{header.e_phnum} * sizeof(Elf64_Phdr);
    if (header.e_phoff > fileBytes || tableBytes > fileBytes - header.e_phoff) return std::nullopt;

    std::vector<Elf64_Phdr> programHeaders(header.e_phnum);
    if (!readExactly(fd, programHeaders.data(), tableBytes, static_cast<off_t>(header.e_phoff))) {
        return std::nullopt;
    }

    int found = 0;
    std::string identifier;
    for (const Elf64_Phdr& ph : programHeaders) {
        if (ph.p_type != PT_NOTE) continue;
        if (ph.p_offset > fileBytes || ph.p_filesz > fileBytes - ph.p_offset) return std::nullopt;
        if (ph.p_filesz > kMaxNoteSegmentBytes) return std::nullopt;
        std::string segment(ph.p_filesz, '\0');
        if (!readExactly(fd, segment.data(), segment.size(), static_cast<off_t>(ph.p_offset))) {
            return std::nullopt;
        }
        // Notes are padded to the segment's alignment, which is 4 or 8.
        scanNotes(segment, ph.p_align == 8 ? 8 : 4, found, identifier);
    }
    // Two identities in one file would leave it to the reader which one counts: accept neither.
    if (found != 1 || identifier.empty()) return std::nullopt;
    return identifier;
}

std::optional<ExecutableIdentity> identifyExecutable(const std::string& procExeLink,
                                                     std::optional<std::string_view> requiredIdentifier) {
    FdGuard exe(::open(procExeLink.c_str(), O_RDONLY | O_CLOEXEC));
    if (exe.get() < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(exe.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;

    ExecutableIdentity identity;
    identity.device = st.st_dev;
    identity.inode = st.st_ino;
    identity.identifier = readIdentityNote(exe.get());
    if (requiredIdentifier && identity.identifier != *requiredIdentifier) return identity;

    char buffer[4096];
    ssize_t n = ::readlink(procExeLink.c_str(), buffer, sizeof buffer);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return identity;
    std::string path(buffer, static_cast<std::size_t>(n));
    // A replaced or removed executable no longer has a path to vouch for it.
    if (path.ends_with(kDeletedSuffix)) return identity;
    identity.team = walkInstallPath(path, &st);
    return identity;
}

}  // namespace kivo
