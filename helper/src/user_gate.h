#pragma once
// The first check of every connection: whether the user behind it may use the daemon at all. Only
// the peer's uid is looked at, never its process, so refusing a stranger costs nothing but a look
// into the user and group databases.
//
// A lookup has three outcomes: the entry, no entry, or an error (a directory service that is down, no
// memory or descriptors left, an entry larger than the buffer cap). An error says nothing about the
// user: it neither admits nor refuses, and whoever asked decides nothing on it. ENOENT, ESRCH, EBADF
// and EPERM are no entry, as the lookups' manual says; glibc also gives them when one of the
// database's sources cannot be used (a directory module that is not set up, a server that is down),
// so such an answer is no entry that may not be final: the user may still exist there.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo {

struct GateVerdict {
    bool allowed = false;
    std::string refusal;  // why not, for the log
    std::string reply;    // why not, for the client (German, like the daemon's other error texts)
    // Not decided: the user or group database could not answer. `reply` is then the whole text for
    // the client (userDatabaseUnreachable), not a refusal.
    bool lookupFailed = false;
    // The failed lookup was the group's, not the user's.
    bool groupLookupFailed = false;
    // Refused as having no entry, but only through an error number: the entry may be in a source
    // that could not answer.
    bool entryUncertain = false;
};

class UserGate {
public:
    virtual ~UserGate() = default;
    virtual GateVerdict admit(uid_t uid) const = 0;
};

// The text of every refusal that reaches a client, and a refusal with its reason.
inline constexpr std::string_view kRefusalPrefix = "Zugriff verweigert: ";
std::string refusalText(std::string_view why);

// What a client is told when a lookup failed: "Benutzerdatenbank nicht erreichbar: " and the error.
std::string userDatabaseUnreachable(std::string_view error);

// Admits root and the members of one system group: the user's primary group or a supplementary
// membership, both read from the user and group databases at every call (so a user added to the
// group is admitted at once, without logging in again). Root may write the hosts file anyway;
// refusing it would protect nothing.
class GroupMembershipGate : public UserGate {
public:
    explicit GroupMembershipGate(std::string group);
    GateVerdict admit(uid_t uid) const override;

private:
    std::string group_;
};

// One lookup's outcome: the entry when there is one; `error` (the system's text for the error) when
// the database could not answer, and then no entry says nothing.
template <typename Entry>
struct Lookup {
    std::optional<Entry> entry;
    std::string error;
    // No entry, answered with one of the error numbers that mean it (see above).
    bool noEntryByError = false;
    bool failed() const { return !error.empty(); }
};

// Whether the user is a member of the group by the databases.
struct GroupLookup {
    bool groupExists = false;
    bool userExists = false;
    bool member = false;
    std::string userName;
    std::string error;  // not empty when a lookup failed: then nothing else holds
    bool groupFailed = false;      // the failed lookup was the group's
    bool userNoEntryByError = false;  // no user entry, answered with an error number
};
GroupLookup lookUpMembership(uid_t uid, const std::string& group);

// A uid in its canonical decimal form (no sign, no leading zero, nothing else), as the system writes
// it in PKEXEC_UID and as the users' list files are named; nothing for any other text.
std::optional<uid_t> parseUid(std::string_view text);
// The user's name by the user database.
Lookup<std::string> lookUpUserName(uid_t uid);
// A group by the group database: its id and its listed members.
struct GroupEntry {
    gid_t gid = 0;
    std::vector<std::string> members;
};
Lookup<GroupEntry> lookUpGroup(const std::string& group);
// Whether any user is a member of the group: listed in it, or with it as primary group (found by
// walking the whole user database). An entry only when every lookup succeeded.
Lookup<bool> lookUpAnyMember(const std::string& group);

}  // namespace kivo
