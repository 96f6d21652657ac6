#pragma once
// The first check of every connection: whether the user behind it may use the daemon at all. Only
// the peer's uid is looked at, never its process, so refusing a stranger costs nothing but a look
// into the user and group databases.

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
};

class UserGate {
public:
    virtual ~UserGate() = default;
    virtual GateVerdict admit(uid_t uid) const = 0;
};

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

// Whether the user is a member of the group by the databases; nothing when either is unknown.
struct GroupLookup {
    bool groupExists = false;
    bool userExists = false;
    bool member = false;
    std::string userName;
};
GroupLookup lookUpMembership(uid_t uid, const std::string& group);

// A uid in its canonical decimal form (no sign, no leading zero, nothing else), as the system writes
// it in PKEXEC_UID and as the users' list files are named; nothing for any other text.
std::optional<uid_t> parseUid(std::string_view text);
// The user's name by the user database; nothing when there is no entry.
std::optional<std::string> userNameOf(uid_t uid);
// A group by the group database: its id and its listed members; nothing when there is no such group.
struct GroupEntry {
    gid_t gid = 0;
    std::vector<std::string> members;
};
std::optional<GroupEntry> lookUpGroup(const std::string& group);

}  // namespace kivo
