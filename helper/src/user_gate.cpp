#include "user_gate.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace kivo {
namespace {

constexpr std::size_t kFirstBufferBytes = 16 * 1024;
// A group with many thousands of members needs a large buffer; beyond this the lookup gives up.
constexpr std::size_t kMaxBufferBytes = 16 * 1024 * 1024;
constexpr int kFirstGroupCount = 64;
constexpr int kMaxGroupCount = 65536;

// Calls a *_r lookup, growing its buffer while it answers ERANGE.
template <typename Entry, typename Lookup>
bool lookUp(Entry& entry, std::vector<char>& buffer, Lookup lookup) {
    buffer.resize(kFirstBufferBytes);
    while (true) {
        Entry* found = nullptr;
        int rc = lookup(&entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE && buffer.size() < kMaxBufferBytes) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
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

std::optional<std::string> userNameOf(uid_t uid) {
    struct passwd entry {};
    std::vector<char> buffer;
    if (!lookUp(entry, buffer, [&](struct passwd* e, char* b, std::size_t n, struct passwd** out) {
            return ::getpwuid_r(uid, e, b, n, out);
        })) {
        return std::nullopt;
    }
    return std::string(entry.pw_name);
}

std::optional<GroupEntry> lookUpGroup(const std::string& group) {
    struct group entry {};
    std::vector<char> buffer;
    if (!lookUp(entry, buffer, [&](struct group* e, char* b, std::size_t n, struct group** out) {
            return ::getgrnam_r(group.c_str(), e, b, n, out);
        })) {
        return std::nullopt;
    }
    GroupEntry result;
    result.gid = entry.gr_gid;
    for (char** m = entry.gr_mem; m != nullptr && *m != nullptr; ++m) result.members.emplace_back(*m);
    return result;
}

GroupLookup lookUpMembership(uid_t uid, const std::string& group) {
    GroupLookup result;
    const std::optional<GroupEntry> groupEntry = lookUpGroup(group);
    if (!groupEntry) return result;
    result.groupExists = true;
    const gid_t wanted = groupEntry->gid;

    struct passwd user {};
    std::vector<char> userBuffer;
    if (!lookUp(user, userBuffer, [&](struct passwd* e, char* b, std::size_t n, struct passwd** out) {
            return ::getpwuid_r(uid, e, b, n, out);
        })) {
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
        if (count <= static_cast<int>(groups.size()) || count > kMaxGroupCount) return result;
        groups.resize(static_cast<std::size_t>(count));
    }
    groups.resize(static_cast<std::size_t>(count));
    result.member = std::find(groups.begin(), groups.end(), wanted) != groups.end();
    return result;
}

GroupMembershipGate::GroupMembershipGate(std::string group) : group_(std::move(group)) {}

GateVerdict GroupMembershipGate::admit(uid_t uid) const {
    if (uid == 0) return GateVerdict{true, {}, {}};
    GroupLookup found = lookUpMembership(uid, group_);
    if (!found.groupExists) {
        return GateVerdict{false, "group " + group_ + " does not exist", "Gruppe " + group_ + " fehlt"};
    }
    if (!found.userExists) {
        return GateVerdict{false, "uid " + std::to_string(uid) + " has no user entry",
                           "Benutzer nicht in der Gruppe " + group_};
    }
    if (!found.member) {
        return GateVerdict{false, "user " + found.userName + " is not a member of group " + group_,
                           "Benutzer nicht in der Gruppe " + group_};
    }
    return GateVerdict{true, {}, {}};
}

}  // namespace kivo
