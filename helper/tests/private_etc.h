#pragma once
// A private /etc for tests that add users and groups: the process moves into a mount namespace of
// its own and mounts a tmpfs copy of /etc over /etc. Everything it changes there disappears with
// the namespace; the machine's /etc is never written.

#include "test_support.h"

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace kivo::test {

// Call from main() before any thread starts; every child started afterwards shares the private /etc.
// False, with the reason, when it cannot be done (not root, no mount namespaces).
bool enterPrivateEtc(std::string& why);

// Whether enterPrivateEtc succeeded in this process, and why not.
struct PrivateEtcState {
    bool ready = false;
    std::string why = "not entered";
};
PrivateEtcState& privateEtc();

// Runs a tool with fixed arguments and waits; false with what it said when it fails.
bool runTool(const std::vector<std::string>& argv, std::string& why);

struct TestUser {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    RunAs runAs() const { return RunAs{uid, gid}; }
};
std::optional<TestUser> findUser(const std::string& name);

// The listed (supplementary) members of a group, or nothing when it does not exist.
std::optional<std::vector<std::string>> groupMembers(const std::string& group);

}  // namespace kivo::test
