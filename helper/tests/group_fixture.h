#pragma once
// Other local users against the real daemon: inside a private mount namespace whose /etc is a tmpfs
// copy, the group kivo and a few users are added once per test program, the daemon runs as root and
// its clients run as those users. The machine's own /etc is never touched. The test program's main
// (group_fixture.cpp) enters the namespace before any test runs.

#include "daemon_fixture.h"
#include "kivo_helper_info.h"
#include "private_etc.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kivo::test {

inline constexpr const char* kMember = "kivo-member";      // a supplementary member of the group
inline constexpr const char* kPrimary = "kivo-primary";    // the group is its primary group
inline constexpr const char* kStranger = "kivo-stranger";  // not a member
inline constexpr const char* kJoiner = "kivo-joiner";      // joins and leaves through the setup program

inline const std::string kGroup(KivoHelperInfo::helperGroup);
inline const std::string kNotMember = "reply: Zugriff verweigert: Benutzer nicht in der Gruppe kivo";
inline const std::string kEnableLine = "enable --now com.tarnholm.kivo.mac.helper.socket\n";
inline const std::string kDisableLine =
    "disable --now com.tarnholm.kivo.mac.helper.socket com.tarnholm.kivo.mac.helper.service\n";

std::string firstLine(const std::string& text);
int countOf(const std::string& text, const std::string& needle);
bool contains(const std::vector<std::string>& list, const std::string& item);
// The managed block with this one name, as the daemon writes it (managedBlock for more).
std::string blockFor(const std::string& name);

// A daemon in a root-owned tree, its hosts file, and the test users.
class GroupAccessTest : public ::testing::Test {
protected:
    void SetUp() override;
    // The fixture's daemon again, started with these entries added to its environment.
    void restartDaemon(const std::vector<std::string>& environment);

    ProgramResult runAs(const char* user, const std::string& program, const std::vector<std::string>& command,
                        const std::vector<std::string>& environment = {});

    std::unique_ptr<DaemonTree> tree;
    std::unique_ptr<Daemon> daemon;
    std::map<std::string, TestUser> users;
    const std::string originalHosts = "127.0.0.1 localhost\n";

private:
    int starts_ = 0;
};

// The setup program, as the test build that takes its places from the command line (the fixture's
// lists and hosts file, a fake systemctl that logs its calls) and as the production build.
class SetupProgramTest : public GroupAccessTest {
protected:
    void SetUp() override;

    struct Outcome {
        int exitCode = -1;
        std::string errors;
    };
    Outcome setup(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                  const std::optional<RunAs>& as = std::nullopt, fs::path program = {});
    std::vector<std::string> calledBy(const char* user) const;
    // The test build's places, then the command.
    std::vector<std::string> withPlaces(const std::string& command, const std::string& systemctl = {}) const;
    std::string apply(const char* user, const std::string& name);
    bool hasList(const char* user) const;

    fs::path testBuild, production, systemctlLog;
};

}  // namespace kivo::test
