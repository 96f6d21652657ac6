#pragma once
// The daemon run for real: a root-owned tree under /tmp holding copies of the daemon and of the
// test clients (so they have an install team), a hosts file, a socket directory and fake cache
// tools. Nothing outside the tree is touched.

#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kivo::test {

namespace fs = std::filesystem;

// root/            0755 root   (under /tmp, which is sticky)
//   bin/           0755 root   KivoHelper, client (the app), client-noid (another executable)
//   foreign/       0755 root   client owned by user 65534: another team
//   open/          0777 root   KivoHelper and client in a folder anybody may change: no team
//   etc/hosts, run/, tools/ (fake resolvectl), log/, lists/ (a folder of users' lists per daemon)
class DaemonTree {
public:
    DaemonTree();
    fs::path root() const { return dir_.path(); }
    fs::path helper() const { return root() / "bin" / "KivoHelper"; }
    fs::path client() const { return root() / "bin" / "client"; }
    fs::path otherExecutable() const { return root() / "bin" / "client-noid"; }
    fs::path foreignTeamClient() const { return root() / "foreign" / "client"; }
    fs::path openFolderClient() const { return root() / "open" / "client"; }
    fs::path openFolderHelper() const { return root() / "open" / "KivoHelper"; }
    fs::path hosts() const { return root() / "etc" / "hosts"; }
    fs::path tools() const { return root() / "tools"; }
    fs::path log(const std::string& name) const { return root() / "log" / name; }
    fs::path socket(const std::string& name) const { return root() / "run" / name; }
    fs::path lists(const std::string& name) const { return root() / "lists" / name; }

private:
    TempDir dir_;
};

class Daemon {
public:
    // `environment` replaces the daemon's environment when not empty.
    Daemon(const fs::path& executable, const fs::path& socket, const fs::path& hosts, const fs::path& lists,
           const fs::path& tools, const fs::path& log, const std::vector<std::string>& environment = {});
    ~Daemon();
    const fs::path& socket() const { return socket_; }
    pid_t pid() const { return process_->pid(); }
    std::string log() const;
    // How many refusals the daemon has logged so far.
    int refusals() const;

private:
    fs::path socket_;
    fs::path log_;
    std::unique_ptr<RunningProgram> process_;
};

class HelperDaemonTest : public ::testing::Test {
protected:
    void SetUp() override;

    // Runs a client program against a daemon's socket: clientArgs go before the command.
    ProgramResult runClient(const fs::path& program, const std::vector<std::string>& command,
                            const std::vector<std::string>& clientArgs = {}, const std::vector<std::string>& env = {},
                            const Daemon* daemon = nullptr);
    // A daemon on run/<name> with the lists of lists/<name>: started again under the same name, it
    // finds the lists it kept.
    std::unique_ptr<Daemon> startDaemon(const std::string& name, const fs::path& hosts,
                                        const fs::path& executable = {});
    // Waits until the daemon has logged more than `before` refusals.
    bool waitForRefusal(const Daemon& daemon, int before);

    std::unique_ptr<DaemonTree> tree;
    std::unique_ptr<Daemon> daemon;
    const std::string originalHosts = "127.0.0.1 localhost\n::1 localhost ip6-localhost\n";
};

}  // namespace kivo::test
