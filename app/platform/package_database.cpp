#include "platform/package_database.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/generic_launchers.h"

namespace kivo::app {
namespace {

// dpkg writes one path a line; a longer line than any path can be is not a path, and is skipped
// without being held in memory.
constexpr std::size_t kMaxLineBytes = PATH_MAX;
constexpr std::size_t kReadChunkBytes = 64 * 1024;

// A merged /usr (Debian 12, Fedora, Arch …) makes /bin, /sbin and /lib* links into /usr: a package
// lists /bin/bash while the running file is /usr/bin/bash, and the other way round.
std::string usrMerged(std::string path) {
    for (std::string_view top : {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32", "/libo32"}) {
        if (path.compare(0, top.size(), top) == 0 && (path.size() == top.size() || path[top.size()] == '/'))
            return "/usr" + path;
    }
    return path;
}

// Whether the path is written as dpkg writes it: no "//", "/./", "/.." or trailing "/".
bool normalAlready(std::string_view path) {
    return path.size() > 1 && path.back() != '/' && path.find("//") == std::string_view::npos &&
           path.find("/./") == std::string_view::npos && path.find("/..") == std::string_view::npos &&
           !path.ends_with("/.");
}

// The path without "//", "/./" and "x/..", as dpkg would have written it.
std::string lexicallyNormal(const std::string& path) {
    // dpkg's own lines are normal already; the general normalisation costs most of a full reading.
    if (normalAlready(path)) return path;
    std::string normal = std::filesystem::path(path).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return normal;
}

// The key of an installed path in the index: normal, in the /usr-merged spelling, made with one
// allocation for the lines dpkg writes (a full reading makes about 150,000 of them).
std::string indexKey(std::string_view path) {
    if (!normalAlready(path)) return usrMerged(lexicallyNormal(std::string(path)));
    std::string key;
    key.reserve(path.size() + 4);
    for (std::string_view top : {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32", "/libo32"}) {
        if (path.starts_with(top) && (path.size() == top.size() || path[top.size()] == '/')) {
            key = "/usr";
            break;
        }
    }
    key.append(path);
    return key;
}

bool isBelowOrAt(std::string_view path, std::string_view folder) {
    return path.compare(0, folder.size(), folder) == 0 && (path.size() == folder.size() || path[folder.size()] == '/');
}

// Folders of commands that every package puts its commands in: a file there is a command, and an
// app's wrapper script lives there too; an app's own program is the one it hides elsewhere.
bool inSharedCommandFolder(const std::string& mergedPath) {
    for (std::string_view folder : {"/usr/bin", "/usr/sbin", "/usr/local/bin", "/usr/local/sbin", "/usr/games"})
        if (isBelowOrAt(mergedPath, folder)) return true;
    return false;
}

// Opens a file for reading without following a last symbolic link and without waiting on a FIFO;
// -1 unless it is a regular file.
int openRegular(const std::string& path, struct stat& st) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return -1;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Calls `line` with every line of the file that is at most kMaxLineBytes long.
template <typename Line>
void forEachLine(const std::string& file, Line&& line) {
    struct stat st {};
    const int fd = openRegular(file, st);
    if (fd < 0) return;
    std::array<char, kReadChunkBytes> chunk;
    std::string current;
    bool overlong = false;
    while (true) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::string_view rest(chunk.data(), static_cast<std::size_t>(n));
        while (!rest.empty()) {
            const std::size_t end = rest.find('\n');
            const std::string_view piece = rest.substr(0, end);
            if (!overlong && current.size() + piece.size() <= kMaxLineBytes) current.append(piece);
            else overlong = true;
            if (end == std::string_view::npos) break;
            if (!overlong) line(current);
            current.clear();
            overlong = false;
            rest.remove_prefix(end + 1);
        }
    }
    if (!overlong && !current.empty()) line(current);
    ::close(fd);
}

// Whether the open file starts as an ELF program or shared object does.
bool isElfProgram(int fd) {
    unsigned char header[18];
    ssize_t n;
    do n = ::pread(fd, header, sizeof header, 0);
    while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(sizeof header)) return false;
    if (header[0] != 0x7f || header[1] != 'E' || header[2] != 'L' || header[3] != 'F') return false;
    // e_type, in the file's byte order: ET_EXEC (2) or ET_DYN (3, position-independent programs);
    // not relocatable objects or core dumps.
    const unsigned type = header[5] == 2 ? (header[16] << 8 | header[17]) : (header[17] << 8 | header[16]);
    return type == 2 || type == 3;
}

}  // namespace

PackageDatabase::~PackageDatabase() = default;

struct DpkgPackageDatabase::Index {
    static constexpr std::uint32_t kShared = UINT32_MAX;  // named by more than one package

    std::vector<std::string> packages;
    // Installed path (in /usr-merged spelling) → index into `packages`, or kShared.
    std::unordered_map<std::string, std::uint32_t> owners;
    // Package → its list files (one per architecture it is installed for).
    std::unordered_map<std::string, std::vector<std::string>> lists;
};

DpkgPackageDatabase::DpkgPackageDatabase(std::string root) : root_(lexicallyNormal(root.empty() ? "/" : root)) {
    if (root_ == "/") root_.clear();
}

DpkgPackageDatabase::~DpkgPackageDatabase() = default;

const DpkgPackageDatabase::Index& DpkgPackageDatabase::index() const {
    std::call_once(indexed_, [this] {
        auto index = std::make_unique<Index>();
        index->owners.reserve(1 << 17);  // a desktop system's lists name about 150,000 paths
        const std::string info = root_ + "/var/lib/dpkg/info";
        if (DIR* dir = ::opendir(info.c_str())) {
            std::unordered_map<std::string, std::uint32_t> numbers;
            while (const dirent* e = ::readdir(dir)) {
                const std::string_view name = e->d_name;
                if (!name.ends_with(".list") || name.size() == 5) continue;
                // "<package>[:<arch>].list": the package's name is the same on every architecture.
                std::string package(name.substr(0, name.size() - 5));
                package = package.substr(0, package.find(':'));
                if (package.empty()) continue;
                const std::string file = info + "/" + std::string(name);
                index->lists[package].push_back(file);
                const auto [it, added] = numbers.emplace(package, static_cast<std::uint32_t>(index->packages.size()));
                if (added) index->packages.push_back(package);
                const std::uint32_t number = it->second;
                forEachLine(file, [&](std::string_view line) {
                    if (line.empty() || line.front() != '/') return;
                    const auto [owner, first] = index->owners.emplace(indexKey(line), number);
                    if (!first && owner->second != number) owner->second = Index::kShared;
                });
            }
            ::closedir(dir);
        }
        for (auto& [package, files] : index->lists) std::sort(files.begin(), files.end());
        index_ = std::move(index);
    });
    return *index_;
}

std::size_t DpkgPackageDatabase::indexedPaths() const { return index().owners.size(); }

std::string DpkgPackageDatabase::realPathInRoot(const std::string& path) const {
    char buffer[PATH_MAX];
    if (!::realpath((root_ + path).c_str(), buffer)) return {};
    const std::string real = buffer;
    if (root_.empty()) return real;
    char rootBuffer[PATH_MAX];
    if (!::realpath(root_.c_str(), rootBuffer)) return {};
    const std::string realRoot = rootBuffer;
    if (realRoot == "/") return real;
    if (!isBelowOrAt(real, realRoot)) return {};
    return real.size() == realRoot.size() ? std::string("/") : real.substr(realRoot.size());
}

std::string DpkgPackageDatabase::ownerOf(const std::string& path) const {
    if (path.empty() || path.front() != '/') return {};
    const Index& known = index();
    auto lookUp = [&known](const std::string& spelling) -> std::optional<std::string> {
        const auto it = known.owners.find(usrMerged(spelling));
        if (it == known.owners.end()) return std::nullopt;
        return it->second == Index::kShared ? std::string() : known.packages[it->second];
    };
    // The name the package installed comes first: a link the package ships (google-chrome-stable →
    // /opt/google/chrome/google-chrome) is that package's even where its target is someone else's.
    if (auto owner = lookUp(lexicallyNormal(path))) return *owner;
    const std::string real = realPathInRoot(path);
    if (!real.empty()) {
        if (auto owner = lookUp(real)) return *owner;
    }
    return {};
}

std::vector<std::string> DpkgPackageDatabase::programsOf(const std::string& package) const {
    const Index& known = index();
    const auto lists = known.lists.find(package);
    if (lists == known.lists.end()) return {};
    std::vector<std::string> programs;
    for (const std::string& list : lists->second) {
        forEachLine(list, [&](std::string_view line) {
            if (line.empty() || line.front() != '/') return;
            const std::string path = lexicallyNormal(std::string(line));
            // A shared library or the loader by its name is never a program, even where it is
            // executable and could be run (libc.so.6 can).
            const std::string_view name = baseName(path);
            if (inSharedCommandFolder(usrMerged(path)) || isSharedLibraryName(name) || isLoaderName(name)) return;
            struct stat st {};
            const int fd = openRegular(root_ + path, st);
            if (fd < 0) return;
            const bool program = (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0 && isElfProgram(fd);
            ::close(fd);
            if (!program) return;
            // Where the file really is: a folder of the list may be a link (/lib → usr/lib).
            std::string real = realPathInRoot(path);
            if (real.empty()) real = path;
            if (inSharedCommandFolder(usrMerged(real))) return;
            programs.push_back(real);
        });
    }
    std::sort(programs.begin(), programs.end());
    programs.erase(std::unique(programs.begin(), programs.end()), programs.end());
    return programs;
}

}  // namespace kivo::app
