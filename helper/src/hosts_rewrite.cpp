#include "hosts_rewrite.h"

#include "kivo_helper_info.h"
#include "unique_fd.h"
#include "write_all.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <variant>

namespace kivo {
namespace {

constexpr std::string_view kBlockTitle = " \u2013 automatisch von kivo verwaltet, nicht bearbeiten";
constexpr int kMaxLinkHops = 40;
constexpr mode_t kHostsFileMode = 0644;
// How long one rewrite waits, in all, for programs that have the hosts file open for writing to
// close it (an `echo >>` holds it for microseconds); after that it leaves the file to them. The same
// again for a program let through into the replaced file to close it.
constexpr std::chrono::milliseconds kWriterCloseWait{250};

std::string lowercased(std::string_view name) {
    bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        std::string out(name);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }
    // Full lower-casing can turn a non-ASCII letter into a valid one (the Kelvin sign becomes "k").
    // Bytes that are not UTF-8 become replacement characters, which no host name contains.
    icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
    text.toLower(icu::Locale::getRoot());
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Tab and the Unicode space separators (category Zs), as UTF-8: what may stand before a marker.
std::size_t horizontalSpaceAt(std::string_view s, std::size_t i) {
    static constexpr std::string_view kSpaces[] = {"\t",     " ",      "\u00A0", "\u1680", "\u2000", "\u2001",
                                                   "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007",
                                                   "\u2008", "\u2009", "\u200A", "\u202F", "\u205F", "\u3000"};
    for (std::string_view space : kSpaces) {
        if (s.substr(i).starts_with(space)) return space.size();
    }
    return 0;
}

std::string_view withoutLeadingSpace(std::string_view line) {
    std::size_t i = 0;
    while (std::size_t n = horizontalSpaceAt(line, i)) i += n;
    return line.substr(i);
}

bool isValidUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
        unsigned char c = byte(i);
        std::size_t length;
        char32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            length = 2, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4, cp = c & 0x07;
        } else {
            return false;
        }
        if (s.size() - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((byte(i + k) & 0xC0) != 0x80) return false;
            cp = cp << 6 | (byte(i + k) & 0x3F);
        }
        static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kSmallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

HelperError unreadable(std::string_view why) { return HelperError{"hosts nicht lesbar: " + std::string(why)}; }

// A read lease tells a rewrite about the programs that write the hosts file through a descriptor of
// their own, which no look at the file's status can: the kernel grants it only while no program has
// the file open for writing, and once it is held, a program opening the file for writing waits in its
// open until the lease is given up. So a round that holds the lease unbroken from its last compare to
// the rename knows that nobody can write to the file it replaces, and an open that found the file just
// before the rename is seen waiting after it, instead of writing unseen into a file already replaced.
// The lease is taken only once the new file is written and synced, and given up right after the
// rename: another program's open waits for a compare and a rename, never for the disk.
//
// A granted lease also tells that no program is in the middle of writing the file: text read while a
// program had it open may be half of what that program writes (one that truncated it and writes line
// by line), and is never made the base of a new file.

// The kernel announces a broken lease with SIGIO, whose default action ends the process. The rewrite
// asks for the lease's state when it needs it, so the signal is not wanted.
void ignoreLeaseBreakSignal() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current {};
        if (::sigaction(SIGIO, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) ::signal(SIGIO, SIG_IGN);
    });
}

enum class Lease {
    held,
    busy,         // a program kept the file open for writing past the deadline
    unsupported,  // no leases here (some file systems), so nothing is known of writers
};

// Takes (or, when held, confirms) a read lease on the open file, waiting until `deadline` while a
// program has the file open for writing.
Lease takeReadLease(int fd, std::chrono::steady_clock::time_point deadline) {
    ignoreLeaseBreakSignal();
    while (::fcntl(fd, F_SETLEASE, F_RDLCK) != 0) {
        if (errno != EAGAIN) return Lease::unsupported;
        if (std::chrono::steady_clock::now() >= deadline) return Lease::busy;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return Lease::held;
}

// Whether no program has the leased file open for writing, nor is opening it: an opener gets its
// write access before it waits for the lease, so taking the lease again fails while it waits.
bool noWriter(int fd) {
    return ::fcntl(fd, F_GETLEASE) == F_RDLCK &&
           takeReadLease(fd, std::chrono::steady_clock::time_point{}) == Lease::held;
}

// Whether every program that had the file open for writing has closed it, waiting until `deadline`.
// Where there are no leases this cannot be known, and the answer is yes, as it always was there.
bool writersClosed(int fd, std::chrono::steady_clock::time_point deadline) {
    const Lease lease = takeReadLease(fd, deadline);
    if (lease == Lease::held) ::fcntl(fd, F_SETLEASE, F_UNLCK);
    return lease != Lease::busy;
}

// The hosts file as one round of a rewrite read it: kept open, so that the round can tell whether it
// changed before it is replaced and can still read it after.
struct ReadHostsFile {
    UniqueFd fd;  // not valid when there was no file
    bool leased = false;
    struct stat state {};
    std::string text;

    // Lets a program waiting in its open through while the descriptor stays open; closing the
    // descriptor gives the lease up too.
    void releaseLease() {
        if (leased) ::fcntl(fd.get(), F_SETLEASE, F_UNLCK);
        leased = false;
    }
};

// Reads the open file from its start. Anything that is not a regular file of sane size and valid
// UTF-8 is refused unread, so the file is never rewritten from a wrong picture of it (and a FIFO
// cannot hang the daemon).
std::variant<std::string, HelperError> readWhole(int fd, struct stat& state) {
    if (::fstat(fd, &state) != 0) return unreadable(std::strerror(errno));
    if (!S_ISREG(state.st_mode)) return unreadable("keine reguläre Datei");
    if (static_cast<std::uintmax_t>(state.st_size) > kMaxHostsFileBytes) return unreadable("zu groß");

    std::string text;
    text.reserve(static_cast<std::size_t>(state.st_size));
    char buffer[64 * 1024];
    while (true) {
        ssize_t n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return unreadable(std::strerror(errno));
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > kMaxHostsFileBytes) return unreadable("zu groß");
    }
    if (!isValidUtf8(text)) return unreadable("kein UTF-8");
    return text;
}

// The current hosts file; a missing file counts as empty.
std::variant<ReadHostsFile, HelperError> readHostsFile(const std::filesystem::path& path) {
    ReadHostsFile file;
    file.fd = UniqueFd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.fd.valid()) {
        if (errno == ENOENT) return file;
        return unreadable(std::strerror(errno));
    }
    auto text = readWhole(file.fd.get(), file.state);
    if (auto* error = std::get_if<HelperError>(&text)) return *error;
    file.text = std::move(std::get<std::string>(text));
    return file;
}

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Whether the file at `path` is still, unchanged, the one read: the same file (device and inode),
// with the size, modification and change times it had. A missing file must still be missing.
bool stillTheFileRead(const ReadHostsFile& file, const std::filesystem::path& path) {
    struct stat atPath {};
    if (::lstat(path.c_str(), &atPath) != 0) return errno == ENOENT && !file.fd.valid();
    if (!file.fd.valid()) return false;
    struct stat now {};
    if (::fstat(file.fd.get(), &now) != 0) return false;
    return atPath.st_dev == now.st_dev && atPath.st_ino == now.st_ino && now.st_dev == file.state.st_dev &&
           now.st_ino == file.state.st_ino && now.st_size == file.state.st_size &&
           sameTime(now.st_mtim, file.state.st_mtim) && sameTime(now.st_ctim, file.state.st_ctim);
}

// Whether the file just replaced was written to since it was read. Its change time moved with the
// rename itself (one link less), so only size and modification time tell.
bool writtenToSinceRead(const ReadHostsFile& file) {
    if (!file.fd.valid()) return false;
    struct stat now {};
    if (::fstat(file.fd.get(), &now) != 0) return false;
    return now.st_size != file.state.st_size || !sameTime(now.st_mtim, file.state.st_mtim);
}

// Writes the temporary file, synced, in the directory of the hosts file; `written` is its status.
HelperOutcome writeTemporary(std::string_view text, const std::filesystem::path& temporary, uid_t owner,
                             gid_t group, struct stat& written) {
    const HelperError notWritable{"Temp-Datei nicht schreibbar"};
    ::unlink(temporary.c_str());
    // Created afresh and never through a link: a link planted at the temporary name must not make
    // root write somewhere else.
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kHostsFileMode));
    if (!fd.valid()) return notWritable;
    // Synced before the rename, so that a crash leaves the old file or the whole new one, never an
    // empty hosts file.
    bool done = ::fchown(fd.get(), owner, group) == 0 && ::fchmod(fd.get(), kHostsFileMode) == 0 &&
                writeAll(fd.get(), text) && ::fsync(fd.get()) == 0 && ::fstat(fd.get(), &written) == 0;
    if (::close(fd.release()) != 0) done = false;
    if (!done) {
        ::unlink(temporary.c_str());
        return notWritable;
    }
    return std::nullopt;
}

// The rename is only durable once the directory is synced. The new file is in place either way, so a
// failure here is reported in the log, not to the client. Synced after the lease is given up, so
// that no other program waits for it.
void syncDirectory(const std::filesystem::path& resolvedPath) {
    UniqueFd dir(::open(resolvedPath.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid() || ::fsync(dir.get()) != 0) {
        std::fprintf(stderr, "KivoHelper: directory of %s not synced: %s\n", resolvedPath.c_str(),
                     std::strerror(errno));
    }
}

}  // namespace

HelperError tooManyHostNames(std::size_t count) {
    return HelperError{"zu viele Einträge (" + std::to_string(count) + ")"};
}

std::optional<std::string> normalizeHostName(std::string_view name) {
    std::string lower = lowercased(name);
    if (!KivoHelperInfo::isValidHost(lower)) return std::nullopt;
    return lower;
}

std::vector<std::string> normalizeHostList(const std::vector<std::string>& names) {
    std::vector<std::string> result;
    result.reserve(names.size());
    for (const std::string& name : names) {
        if (std::optional<std::string> host = normalizeHostName(name)) result.push_back(std::move(*host));
    }
    std::sort(result.begin(), result.end());
    result.erase(std::unique(result.begin(), result.end()), result.end());
    return result;
}

std::string stripManagedBlock(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    bool inside = false;
    bool firstKept = true;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
        std::string_view trimmed = withoutLeadingSpace(line);
        if (trimmed.starts_with(KivoHelperInfo::beginMarker)) {
            inside = true;
        } else if (trimmed.starts_with(KivoHelperInfo::endMarker)) {
            inside = false;
        } else if (!inside) {
            if (!firstKept) result.push_back('\n');
            result.append(line);
            firstKept = false;
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    while (result.ends_with("\n\n")) result.pop_back();
    return result;
}

std::string composeHostsText(std::string_view strippedText, const std::vector<std::string>& names) {
    std::string text(strippedText);
    if (!text.empty() && text.back() != '\n') text.push_back('\n');
    if (names.empty()) return text;
    text.append(KivoHelperInfo::beginMarker).append(kBlockTitle).push_back('\n');
    for (const std::string& name : names) {
        text.append("0.0.0.0 ").append(name).push_back('\n');
        text.append(":: ").append(name).push_back('\n');
    }
    text.append(KivoHelperInfo::endMarker).push_back('\n');
    return text;
}

std::optional<std::filesystem::path> resolveHostsPath(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path current = std::filesystem::absolute(path, ec);
    if (ec) return std::nullopt;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0) {
            if (errno != ENOENT) return std::nullopt;
            // The file is missing: it will be created in the real directory.
            std::filesystem::path directory = std::filesystem::canonical(current.parent_path(), ec);
            if (ec) return std::nullopt;
            return directory / current.filename();
        }
        if (!S_ISLNK(st.st_mode)) {
            std::filesystem::path resolved = std::filesystem::canonical(current, ec);
            if (ec) return std::nullopt;
            return resolved;
        }
        std::filesystem::path target = std::filesystem::read_symlink(current, ec);
        if (ec) return std::nullopt;
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    return std::nullopt;
}

namespace {

// What another program wrote to a hosts file just while it was being replaced, read back from the
// replaced file, and not yet in the file in place.
struct Carried {
    std::string old;                  // the replaced file's whole text now
    std::optional<std::string> tail;  // what was appended to it, when it was only appended to
    std::string written;              // the text that replaced it
};

// The text to compose from: the file as it is now, with what `carried` holds in its place.
std::string baseText(const std::string& now, const std::optional<Carried>& carried, const std::string& path) {
    if (!carried) return now;
    auto joined = [](std::string first, std::string_view second) {
        if (!first.empty() && first.back() != '\n' && !second.empty()) first.push_back('\n');
        first.append(second);
        return first;
    };
    // The other program's text in place of the one read, and what was added to the new file since
    // after it: every line in the order written.
    if (now.starts_with(carried->written)) {
        return joined(carried->old, std::string_view(now).substr(carried->written.size()));
    }
    // A third program replaced the new file meanwhile: its version, with the lines appended to the
    // old one after it.
    if (carried->tail) return joined(now, *carried->tail);
    std::fprintf(stderr, "KivoHelper: %s was changed by two programs while it was replaced: the newer version kept\n",
                 path.c_str());
    return now;
}

// The file in place, opened to append to it, never waiting in the open for a lease.
UniqueFd openToAppend(const std::filesystem::path& path) {
    return UniqueFd(::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
}

// Appends the lines another program appended to a replaced file to the file in place, as it meant
// to: the last resort when the block cannot be rewritten, so that they are not lost.
void appendCarried(const std::filesystem::path& path, const Carried& carried) {
    if (!carried.tail || carried.tail->empty()) {
        std::fprintf(stderr, "KivoHelper: what another program wrote to %s while it was replaced is lost\n",
                     path.c_str());
        return;
    }
    UniqueFd fd = openToAppend(path);
    if (!fd.valid() || !writeAll(fd.get(), *carried.tail)) {
        std::fprintf(stderr, "KivoHelper: lines another program appended to %s are lost: %s\n", path.c_str(),
                     std::strerror(errno));
    }
}

// Appends lines a writer added to the replaced file to the file now in place while that is still the
// one renamed there with nothing added since: they then stand where the writer meant them, after
// everything written before. False, with nothing written, otherwise.
bool appendToUnchanged(const std::filesystem::path& path, const struct stat& placed, std::string_view lines) {
    UniqueFd fd = openToAppend(path);
    struct stat now {};
    if (!fd.valid() || ::fstat(fd.get(), &now) != 0 || now.st_dev != placed.st_dev || now.st_ino != placed.st_ino ||
        now.st_size != placed.st_size) {
        return false;
    }
    return writeAll(fd.get(), lines);
}

// The lines of every managed block in the text, each ended by a line feed.
std::string managedLines(std::string_view text) {
    std::string lines;
    bool inside = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
        std::string_view trimmed = withoutLeadingSpace(line);
        if (trimmed.starts_with(KivoHelperInfo::beginMarker)) inside = true;
        if (inside) lines.append(line).push_back('\n');
        if (trimmed.starts_with(KivoHelperInfo::endMarker)) inside = false;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return lines;
}

// Whether the file at `path` holds exactly the block for `hosts` (no block for none), wherever it
// stands: what a reply of success tells the client.
bool holdsBlock(const std::filesystem::path& path, const std::vector<std::string>& hosts) {
    auto read = readHostsFile(path);
    const auto* file = std::get_if<ReadHostsFile>(&read);
    return file != nullptr && managedLines(file->text) == composeHostsText("", hosts);
}

enum class Swap {
    done,
    again,  // the file at the path was not the one read after all: composed again
};

// Puts the temporary file in the place of the file read. Where the file system can, the two are
// exchanged in one step, and what comes out is checked to be the file read: an editor's or `sed -i`'s
// rename that landed between the last compare and the swap (a lease is not broken by a rename) is put
// back, and the round composes again from it. Elsewhere a plain rename replaces the file, and where
// there was no file, one that appeared meanwhile is not replaced.
std::variant<Swap, HelperError> swapIn(const ReadHostsFile& file, const std::filesystem::path& temporary,
                                       const std::filesystem::path& path) {
    const bool existed = file.fd.valid();
    const unsigned int flags = existed ? RENAME_EXCHANGE : RENAME_NOREPLACE;
    int renamed = ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), flags);
    const bool exchanged = renamed == 0 && existed;
    if (renamed != 0 && errno == EINVAL) renamed = ::rename(temporary.c_str(), path.c_str());
    if (renamed != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        // Gone (exchange) or there (no replace) since the compare: composed again from what is there.
        if (error == EEXIST || (existed && error == ENOENT)) return Swap::again;
        return HelperError{"hosts nicht ersetzt: " + std::string(std::strerror(error))};
    }
    if (!exchanged) return Swap::done;
    struct stat out {};
    if (::lstat(temporary.c_str(), &out) == 0 && out.st_dev == file.state.st_dev && out.st_ino == file.state.st_ino) {
        // The file read, now under the temporary name: its descriptor still reads it.
        ::unlink(temporary.c_str());
        return Swap::done;
    }
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) {
        ::unlink(temporary.c_str());
        return Swap::again;
    }
    // Cannot be put back: the other program's file is kept beside it and reported, never removed.
    std::fprintf(stderr, "KivoHelper: %s was replaced by another program just as it was rewritten; its version is %s\n",
                 path.c_str(), temporary.c_str());
    return Swap::done;
}

}  // namespace

HelperOutcome rewriteHostsBlock(const std::vector<std::string>& hosts, const HostsTarget& target,
                                CacheFlusher& flusher) {
    std::optional<std::filesystem::path> resolved = resolveHostsPath(target.path);
    if (!resolved) return unreadable("Pfad nicht auflösbar");
    const std::filesystem::path temporary = resolved->parent_path() / kTemporaryFileName;

    // Kept until a round has put it into the file in place.
    std::optional<Carried> carried;
    // Replaced since the caches were last flushed.
    bool unflushed = false;
    const auto leaseDeadline = std::chrono::steady_clock::now() + kWriterCloseWait;
    // The reply says what is on disk: success when the block is in the file (and the caches were
    // flushed for it), the error only when it is not.
    auto finish = [&](HelperError error) -> HelperOutcome {
        if (carried) appendCarried(*resolved, *carried);
        if (unflushed) flusher.flush();
        if (holdsBlock(*resolved, hosts)) {
            std::fprintf(stderr, "KivoHelper: %s holds the block, though: %s\n", resolved->c_str(),
                         error.description.c_str());
            return std::nullopt;
        }
        return error;
    };
    for (int round = 0; round < kMaxRewriteRounds; ++round) {
        auto read = readHostsFile(*resolved);
        if (auto* error = std::get_if<HelperError>(&read)) return finish(*error);
        ReadHostsFile& file = std::get<ReadHostsFile>(read);

        const std::string next = composeHostsText(stripManagedBlock(baseText(file.text, carried, *resolved)), hosts);
        if (next == file.text) {
            carried.reset();
            if (unflushed) flusher.flush();
            return std::nullopt;
        }

        struct stat placed {};
        if (HelperOutcome failed = writeTemporary(next, temporary, target.owner, target.group, placed)) {
            return finish(*failed);
        }
        // Only now, with the new file on disk, the lease. A program that has the file open for writing
        // may be half-way through its text: the file is left to it while it keeps it open.
        const Lease lease =
            file.fd.valid() && target.leases ? takeReadLease(file.fd.get(), leaseDeadline) : Lease::unsupported;
        if (lease == Lease::busy) {
            ::unlink(temporary.c_str());
            std::fprintf(stderr, "KivoHelper: %s is kept open for writing by another program: left to it\n",
                         resolved->c_str());
            return finish(HelperError{std::string(kHostsChangedMeanwhile)});
        }
        file.leased = lease == Lease::held;
        // Checked under the lease, just before the swap. Without a lease, a write to the old file
        // between this check and the swap goes with it, and only the look after the swap below can
        // bring it back.
        if (!stillTheFileRead(file, *resolved) || (file.leased && !noWriter(file.fd.get()))) {
            file.releaseLease();
            ::unlink(temporary.c_str());
            continue;  // changed or about to be: composed again from its new text, once written
        }
        auto swapped = swapIn(file, temporary, *resolved);
        // An open that found the old file just before the swap has its write access by now and waits
        // for the lease; it is let through at once.
        const bool writerWaiting = file.leased && !noWriter(file.fd.get());
        file.releaseLease();
        if (auto* error = std::get_if<HelperError>(&swapped)) return finish(*error);
        if (std::get<Swap>(swapped) == Swap::again) continue;
        carried.reset();
        unflushed = true;
        syncDirectory(*resolved);

        // What the file in place starts with, as far as this round knows.
        std::string inPlace = next;
        // Looks at what was written to the replaced file since it was read. Lines only appended to it
        // go to the end of the file in place at once while nothing was added there since the swap:
        // they then stand where the writer meant them, and a next round puts the block last again.
        // Anything else is carried into the next round. The new file is in place whatever happens
        // here: a replaced file that cannot be read loses only its late lines, reported in the log.
        auto takeLateLines = [&] {
            if (!writtenToSinceRead(file)) return;
            struct stat lateState {};
            auto late = readWhole(file.fd.get(), lateState);
            if (auto* error = std::get_if<HelperError>(&late)) {
                std::fprintf(stderr, "KivoHelper: what another program wrote to %s while it was replaced is lost: %s\n",
                             resolved->c_str(), error->description.c_str());
                return;
            }
            std::string& text = std::get<std::string>(late);
            std::fprintf(stderr, "KivoHelper: %s was written to while it was replaced: composed again\n",
                         resolved->c_str());
            std::optional<std::string> tail;
            if (text.starts_with(file.text)) tail = text.substr(file.text.size());
            if (tail && appendToUnchanged(*resolved, placed, *tail)) {
                placed.st_size += static_cast<off_t>(tail->size());
                inPlace += *tail;
                file.text = std::move(text);
                file.state = lateState;
                carried.reset();
            } else {
                carried = Carried{std::move(text), std::move(tail), inPlace};
            }
        };
        // A writer let through writes into the replaced file; its text is taken only once it has closed
        // the file (a lease is granted again), never while it may be half written.
        const bool closed =
            !writerWaiting || writersClosed(file.fd.get(), std::chrono::steady_clock::now() + kWriterCloseWait);
        if (closed) takeLateLines();
        flusher.flush();
        unflushed = false;
        if (!closed) {
            std::fprintf(stderr,
                         "KivoHelper: another program still writes the replaced %s: what it writes there is not "
                         "taken\n",
                         resolved->c_str());
            return std::nullopt;
        }
        // A program that opened the old file before the swap may write into it even after (without a
        // lease): looked at again once the caches are flushed, as late as this request goes, when no
        // program has it open.
        if (!target.leases || writersClosed(file.fd.get(), std::chrono::steady_clock::time_point{})) {
            takeLateLines();
        } else {
            std::fprintf(stderr, "KivoHelper: another program still writes the replaced %s: what it writes there is "
                                 "not taken\n",
                         resolved->c_str());
        }
        if (!carried && inPlace == next) return std::nullopt;
    }
    return finish(HelperError{std::string(kHostsChangedMeanwhile)});
}

HelperOutcome applyHostList(const std::vector<std::string>& names, const HostsTarget& target, CacheFlusher& flusher) {
    std::vector<std::string> hosts = normalizeHostList(names);
    if (hosts.size() > kMaxHostNames) return tooManyHostNames(hosts.size());
    return rewriteHostsBlock(hosts, target, flusher);
}

}  // namespace kivo
