#include "user_gate.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace kivo {
namespace {

constexpr std::size_t kFirstBufferBytes = 16 * 1024;
// A group with many thousands of members needs a large buffer; beyond this the lookup gives up.
constexpr std::size_t kMaxBufferBytes = 16 * 1024 * 1024;
constexpr int kFirstGroupCount = 64;
constexpr int kMaxGroupCount = 65536;

// The error numbers the manual of getpwuid_r and getgrnam_r names as "not found".
bool meansNoEntry(int rc) { return rc == ENOENT || rc == ESRCH || rc == EBADF || rc == EPERM; }

// Calls a *_r lookup, growing its buffer while it answers ERANGE. Found: true; no entry (0 with no
// result, or an error number that means no entry, then `noEntryByError`): false; anything else,
// ERANGE past the cap included, is the database's error, in `error`.
template <typename Entry, typename Call>
bool lookUp(Entry& entry, std::vector<char>& buffer, std::string& error, bool& noEntryByError, Call lookup) {
    buffer.resize(kFirstBufferBytes);
    while (true) {
        Entry* found = nullptr;
        int rc = lookup(&entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE && buffer.size() < kMaxBufferBytes) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (meansNoEntry(rc)) {
            noEntryByError = true;
            return false;
        }
        if (rc != 0) error = std::strerror(rc);
        return rc == 0 && found != nullptr;
    }
}

constexpr std::size_t kMaxUidDigits = 10;

}  // namespace

std::optional<uid_t> parseUid(std::string_view text) {
    if (text.empty() || text.size() > kMaxUidDigits || (text.size() > 1 && text.front() == '0')) return std::nullopt;
    unsigned long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    // (uid_t)-1 is "no user" to the system.
    if (value >= static_cast<unsigned long long>(static_cast<uid_t>(-1))) return std::nullopt;
    return static_cast<uid_t>(value);
}

Lookup<std::string> lookUpUserName(uid_t uid) {
    Lookup<std::string> result;
    struct passwd entry {};
    std::vector<char> buffer;
    if (lookUp(entry, buffer, result.error, result.noEntryByError,
               [&](struct passwd* e, char* b, std::size_t n, struct passwd** out) {
                   return ::getpwuid_r(uid, e, b, n, out);
               })) {
        result.entry = entry.pw_name;
    }
    return result;
}

Lookup<GroupEntry> lookUpGroup(const std::string& group) {
    Lookup<GroupEntry> result;
    struct group entry {};
    std::vector<char> buffer;
    if (!lookUp(entry, buffer, result.error, result.noEntryByError,
                [&](struct group* e, char* b, std::size_t n, struct group** out) {
                    return ::getgrnam_r(group.c_str(), e, b, n, out);
                })) {
        return result;
    }
    GroupEntry found;
    found.gid = entry.gr_gid;
    for (char** m = entry.gr_mem; m != nullptr && *m != nullptr; ++m) found.members.emplace_back(*m);
    result.entry = std::move(found);
    return result;
}

Lookup<bool> lookUpAnyMember(const std::string& group) {
    Lookup<bool> result;
    const Lookup<GroupEntry> entry = lookUpGroup(group);
    if (entry.failed()) {
        result.error = entry.error;
        return result;
    }
    if (!entry.entry || !entry.entry->members.empty()) {
        result.entry = entry.entry.has_value();
        return result;
    }
    // Nobody listed: a user whose primary group it is still counts. The walk stops only at the end
    // of the database (ENOENT, or another number that means no more entries); any other error leaves
    // the question open.
    result.entry = false;
    std::vector<char> buffer(kFirstBufferBytes);
    ::setpwent();
    while (true) {
        struct passwd user {};
        struct passwd* found = nullptr;
        int rc = ::getpwent_r(&user, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE && buffer.size() < kMaxBufferBytes) {
            // The entry that did not fit is read again with the larger buffer.
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (meansNoEntry(rc)) break;
        if (rc != 0 || found == nullptr) {
            result.error = std::strerror(rc != 0 ? rc : EIO);
            result.entry.reset();
            break;
        }
        if (user.pw_gid == entry.entry->gid) {
            result.entry = true;
            break;
        }
    }
    ::endpwent();
    return result;
}

GroupLookup lookUpMembership(uid_t uid, const std::string& group) {
    GroupLookup result;
    const Lookup<GroupEntry> groupEntry = lookUpGroup(group);
    if (groupEntry.failed()) {
        result.error = groupEntry.error;
        result.groupFailed = true;
        return result;
    }
    if (!groupEntry.entry) return result;
    result.groupExists = true;
    const gid_t wanted = groupEntry.entry->gid;

    struct passwd user {};
    std::vector<char> userBuffer;
    std::string error;
    if (!lookUp(user, userBuffer, error, result.userNoEntryByError,
                [&](struct passwd* e, char* b, std::size_t n, struct passwd** out) {
                    return ::getpwuid_r(uid, e, b, n, out);
                })) {
        result.error = error;
        return result;
    }
    result.userExists = true;
    result.userName = user.pw_name;
    if (user.pw_gid == wanted) {
        result.member = true;
        return result;
    }

    // Supplementary groups as the system's group sources give them (not only /etc/group).
    std::vector<gid_t> groups(kFirstGroupCount);
    int count = static_cast<int>(groups.size());
    while (::getgrouplist(user.pw_name, user.pw_gid, groups.data(), &count) < 0) {
        if (count <= static_cast<int>(groups.size()) || count > kMaxGroupCount) {
            result.error = std::strerror(ERANGE);
            return result;
        }
        groups.resize(static_cast<std::size_t>(count));
    }
    groups.resize(static_cast<std::size_t>(count));
    result.member = std::find(groups.begin(), groups.end(), wanted) != groups.end();
    return result;
}

std::string refusalText(std::string_view why) { return std::string(kRefusalPrefix) + std::string(why); }

std::string userDatabaseUnreachable(std::string_view error) {
    return "Benutzerdatenbank nicht erreichbar: " + std::string(error);
}

GroupMembershipGate::GroupMembershipGate(std::string group) : group_(std::move(group)) {}

GateVerdict GroupMembershipGate::admit(uid_t uid) const {
    if (uid == 0) return GateVerdict{true, {}, {}};
    GroupLookup found = lookUpMembership(uid, group_);
    if (!found.error.empty()) {
        GateVerdict verdict{false,
                            "user and group databases failed for uid " + std::to_string(uid) + ": " + found.error,
                            userDatabaseUnreachable(found.error), true};
        verdict.groupLookupFailed = found.groupFailed;
        return verdict;
    }
    if (!found.groupExists) {
        return GateVerdict{false, "group " + group_ + " does not exist", "Gruppe " + group_ + " fehlt"};
    }
    if (!found.userExists) {
        GateVerdict verdict{false,
                            "uid " + std::to_string(uid) + " has no user entry" +
                                (found.userNoEntryByError ? " (a source of the user database did not answer)" : ""),
                            "Benutzer nicht in der Gruppe " + group_};
        verdict.entryUncertain = found.userNoEntryByError;
        return verdict;
    }
    if (!found.member) {
        return GateVerdict{false, "user " + found.userName + " is not a member of group " + group_,
                           "Benutzer nicht in der Gruppe " + group_};
    }
    return GateVerdict{true, {}, {}};
}

}  // namespace kivo
