#include "hosts_rewrite.h"

#include "kivo_helper_info.h"
#include "unique_fd.h"
#include "write_all.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <variant>

namespace kivo {
namespace {

constexpr std::string_view kBlockTitle = " \u2013 automatisch von kivo verwaltet, nicht bearbeiten";
constexpr int kMaxLinkHops = 40;
constexpr mode_t kHostsFileMode = 0644;

std::string lowercased(const std::string& name) {
    bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        std::string out = name;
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

// The current text of the hosts file; a missing file counts as empty. Anything that is not a
// regular file of sane size and valid UTF-8 is refused unread, so the file is never rewritten from
// a wrong picture of it (and a FIFO cannot hang the daemon).
std::variant<std::string, HelperError> readHostsText(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == ENOENT) return std::string();
        return unreadable(std::strerror(errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return unreadable(std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return unreadable("keine reguläre Datei");
    if (static_cast<std::uintmax_t>(st.st_size) > kMaxHostsFileBytes) return unreadable("zu groß");

    std::string text;
    char buffer[64 * 1024];
    while (true) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return unreadable(std::strerror(errno));
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > kMaxHostsFileBytes) return unreadable("zu groß");
    }
    if (!isValidUtf8(text)) return unreadable("kein UTF-8");
    return text;
}

}  // namespace

std::vector<std::string> normalizeHostList(const std::vector<std::string>& names) {
    std::vector<std::string> result;
    result.reserve(names.size());
    for (const std::string& name : names) {
        std::string lower = lowercased(name);
        if (KivoHelperInfo::isValidHost(lower)) result.push_back(std::move(lower));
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

HelperOutcome writeHostsFile(std::string_view text, const std::filesystem::path& resolvedPath, uid_t owner,
                             gid_t group) {
    const std::filesystem::path directory = resolvedPath.parent_path();
    const std::filesystem::path temporary = directory / kTemporaryFileName;
    const HelperError notWritable{"Temp-Datei nicht schreibbar"};

    ::unlink(temporary.c_str());
    // Created afresh and never through a link: a link planted at the temporary name must not make
    // root write somewhere else.
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kHostsFileMode));
    if (!fd.valid()) return notWritable;
    // Synced before the rename, so that a crash leaves the old file or the whole new one, never an
    // empty hosts file.
    bool written = ::fchown(fd.get(), owner, group) == 0 && ::fchmod(fd.get(), kHostsFileMode) == 0 &&
                   writeAll(fd.get(), text) && ::fsync(fd.get()) == 0;
    if (::close(fd.release()) != 0) written = false;
    if (!written) {
        ::unlink(temporary.c_str());
        return notWritable;
    }

    if (::rename(temporary.c_str(), resolvedPath.c_str()) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        return HelperError{"hosts nicht ersetzt: " + std::string(std::strerror(error))};
    }

    // The rename is only durable once the directory is synced. The new file is in place either way,
    // so a failure here is reported in the log, not to the client.
    UniqueFd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid() || ::fsync(dir.get()) != 0) {
        std::fprintf(stderr, "KivoHelper: directory of %s not synced: %s\n", resolvedPath.c_str(),
                     std::strerror(errno));
    }
    return std::nullopt;
}

HelperOutcome applyHostList(const std::vector<std::string>& names, const HostsTarget& target, CacheFlusher& flusher) {
    std::vector<std::string> hosts = normalizeHostList(names);
    if (hosts.size() > kMaxHostNames) {
        return HelperError{"zu viele Einträge (" + std::to_string(hosts.size()) + ")"};
    }

    std::optional<std::filesystem::path> resolved = resolveHostsPath(target.path);
    if (!resolved) return unreadable("Pfad nicht auflösbar");

    auto current = readHostsText(*resolved);
    if (auto* error = std::get_if<HelperError>(&current)) return *error;
    const std::string& currentText = std::get<std::string>(current);

    std::string next = composeHostsText(stripManagedBlock(currentText), hosts);
    if (next == currentText) return std::nullopt;

    if (HelperOutcome failed = writeHostsFile(next, *resolved, target.owner, target.group)) return failed;
    flusher.flush();
    return std::nullopt;
}

}  // namespace kivo
