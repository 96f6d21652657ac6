#pragma once
// Replaces the managed block of the hosts file: one IPv4 and one IPv6 blocking line per host name,
// at the end of the file, between kivo's two marker lines. Every other line stays as it is.

#include "cache_flush.h"
#include "helper_error.h"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo {

inline constexpr std::size_t kMaxHostNames = 5000;
// A hosts file larger than this is refused rather than read into the daemon's memory.
inline constexpr std::uintmax_t kMaxHostsFileBytes = 64 * 1024 * 1024;
inline constexpr std::string_view kTemporaryFileName = ".hosts.kivo.tmp";

// Which file is rewritten and who owns the result. The daemon always uses root as owner; tests that
// cannot change owners name their own.
struct HostsTarget {
    std::filesystem::path path = "/etc/hosts";
    uid_t owner = 0;
    gid_t group = 0;
    // Whether to use read leases where the file system has them. Off only in tests that keep the file
    // open for writing across a rewrite, to show the rewrite as it works on a file system without.
    bool leases = true;
};

// The refusal of a request with more than kMaxHostNames names: "zu viele Einträge (count)".
HelperError tooManyHostNames(std::size_t count);

// The name lower-cased, when it is then a valid host name; nothing otherwise.
std::optional<std::string> normalizeHostName(std::string_view name);

// Lower-cases every name, keeps the valid host names, removes duplicates and sorts them.
std::vector<std::string> normalizeHostList(const std::vector<std::string>& names);

// The text without any managed block, ending in at most one line feed.
std::string stripManagedBlock(std::string_view text);

// The stripped text with a block for the names appended (none for an empty list).
std::string composeHostsText(std::string_view strippedText, const std::vector<std::string>& names);

// Follows symbolic links of the path's last part (a missing final file is fine) and makes the
// directory absolute, so that the file itself is replaced and every link on the way stays.
std::optional<std::filesystem::path> resolveHostsPath(const std::filesystem::path& path);

// How often a rewrite composes the file again because another program changed it meanwhile, before
// it gives up with kHostsChangedMeanwhile.
inline constexpr int kMaxRewriteRounds = 5;
inline constexpr std::string_view kHostsChangedMeanwhile =
    "hosts nicht ersetzt: wird gerade von einem anderen Programm geändert";

// Replaces the block with one for the names, which must be normalised (valid, sorted, unique); there
// is no limit on their number here. Only when the text changes is the file replaced, through a
// temporary file in its directory written, owned and synced before the swap, and are the caches
// flushed. The file is replaced only while it is still the one read and no program has it open for
// writing: a read lease, where the file system has them, is held from the last compare to just after
// the swap, so another program's open never waits for the disk. When another program changed the file
// meanwhile, the block is composed again from its new text (at most kMaxRewriteRounds times), taken
// only once that program has closed the file; what another program wrote to the old file just while
// it was being replaced goes into the new one (appended at once while nothing else was, else carried
// into the next round, and appended to the file in place when the rounds run out first), so nothing
// outside the block is lost. The outcome says what is on disk: success when the file holds the block
// (the caches flushed), an error only when it does not.
HelperOutcome rewriteHostsBlock(const std::vector<std::string>& hosts, const HostsTarget& target,
                                CacheFlusher& flusher);

// One complete request of the hosts-file rewrite: the names are normalised and at most
// kMaxHostNames of them are accepted (otherwise nothing is read or written); then rewriteHostsBlock.
HelperOutcome applyHostList(const std::vector<std::string>& names, const HostsTarget& target, CacheFlusher& flusher);

}  // namespace kivo
