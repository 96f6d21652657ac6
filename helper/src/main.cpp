// KivoHelper: the privileged daemon that alone rewrites kivo's block of the hosts file.
//
//   KivoHelper [--socket PATH] [--hosts PATH] [--lists DIR] [--cache-tools DIR]
//
// The options exist for tests; only whoever starts the daemon can set them, no client can. Under
// systemd the socket comes from the socket unit and --socket is not used. The folder of the users'
// lists is created when it is missing (the service unit also declares it).

#include "cache_flush.h"
#include "connection_log.h"
#include "helper_service.h"
#include "host_list_store.h"
#include "hosts_rewrite.h"
#include "identity_note.h"
#include "kivo_helper_info.h"
#include "peer_identity.h"
#include "socket_server.h"
#include "user_gate.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

KIVO_IDENTITY_NOTE(kivo::KivoHelperInfo::helperBundleID);

namespace {

constexpr const char* kShortVersion = "0.1.3";
constexpr const char* kBuildVersion = "110";

struct Options {
    std::filesystem::path socket{std::string(kivo::KivoHelperInfo::socketPath)};
    std::filesystem::path hosts{"/etc/hosts"};
    std::filesystem::path lists{kivo::kDefaultListFolder};
    std::filesystem::path cacheTools;  // empty: the system's own tools
};

int usage() {
    std::fprintf(stderr, "usage: KivoHelper [--socket PATH] [--hosts PATH] [--lists DIR] [--cache-tools DIR]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        if (i + 1 >= argc) return usage();
        std::string value = argv[++i];
        if (value.empty()) return usage();
        if (option == "--socket") {
            options.socket = value;
        } else if (option == "--hosts") {
            options.hosts = value;
        } else if (option == "--lists") {
            options.lists = value;
        } else if (option == "--cache-tools") {
            options.cacheTools = value;
        } else {
            return usage();
        }
    }

    if (::geteuid() != 0) {
        std::fprintf(stderr, "KivoHelper: must run as root\n");
        return 1;
    }
    // A client that goes away before its reply must not end the daemon.
    ::signal(SIGPIPE, SIG_IGN);

    std::optional<kivo::UniqueFd> listening = kivo::inheritedListeningSocket();
    std::string where = "the socket of its unit";
    if (!listening) {
        std::string why;
        listening = kivo::openListeningSocket(options.socket, why);
        if (!listening) {
            std::fprintf(stderr, "KivoHelper: cannot listen: %s\n", why.c_str());
            return 1;
        }
        where = options.socket.string();
    }

    std::string why;
    std::optional<kivo::HostListStore> lists = kivo::HostListStore::open(options.lists, why);
    if (!lists) {
        std::fprintf(stderr, "KivoHelper: cannot keep the users' lists: %s\n", why.c_str());
        return 1;
    }
    const std::string group(kivo::KivoHelperInfo::helperGroup);
    kivo::GroupMembershipGate gate(group);
    kivo::ToolCacheFlusher flusher(kivo::ToolCacheFlusher::systemTools(options.cacheTools));
    kivo::HelperService service(kivo::HostsTarget{options.hosts, 0, 0}, flusher, std::move(*lists), gate);
    kivo::InstallIdentityVerifier verifier;
    kivo::ConnectionLog log;
    if (!kivo::KivoHelperInfo::ownTeamID()) {
        std::fprintf(stderr,
                     "KivoHelper: no team (executable not installed where only root can change it): "
                     "every client will be refused\n");
    }
    const kivo::Lookup<kivo::GroupEntry> groupEntry = kivo::lookUpGroup(group);
    if (groupEntry.failed()) {
        std::fprintf(stderr, "KivoHelper: group %s cannot be looked up now: %s\n", group.c_str(),
                     groupEntry.error.c_str());
    } else if (!groupEntry.entry) {
        std::fprintf(stderr, "KivoHelper: group %s does not exist: only root will be served\n", group.c_str());
    }
    std::fprintf(stderr,
                 "KivoHelper %s (%s): listening on %s, hosts file %s, lists in %s, serving root and group %s\n",
                 kShortVersion, kBuildVersion, where.c_str(), options.hosts.c_str(), options.lists.c_str(),
                 group.c_str());
    kivo::SocketServer(listening->get(), gate, verifier, service, log).run();
}
