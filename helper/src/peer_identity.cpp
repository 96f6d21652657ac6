#include "peer_identity.h"

#include "install_identity.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace kivo {
namespace {

// Variables that make the loader put foreign code into the client.
constexpr std::array<std::string_view, 3> kLoaderVariables = {"LD_PRELOAD", "LD_LIBRARY_PATH", "LD_AUDIT"};
constexpr std::size_t kMaxEnvironmentBytes = 4 * 1024 * 1024;
constexpr std::size_t kMaxStatusBytes = 64 * 1024;
// An identifier comes from the client's executable: quote no more of it than a log line needs.
constexpr std::size_t kMaxQuotedIdentifierBytes = 64;

PeerVerdict refuse(std::string why) { return PeerVerdict{std::nullopt, std::move(why)}; }

// Reads a small /proc file whole; nothing when it is unreadable or larger than the limit.
std::optional<std::string> readProcFile(const std::string& path, std::size_t limit) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return std::nullopt;
    std::string content;
    char buffer[16 * 1024];
    while (true) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return content;
        content.append(buffer, static_cast<std::size_t>(n));
        if (content.size() > limit) return std::nullopt;
    }
}

std::optional<std::string> loaderVariableIn(std::string_view environment) {
    std::size_t start = 0;
    while (start < environment.size()) {
        std::size_t end = environment.find('\0', start);
        if (end == std::string_view::npos) end = environment.size();
        std::string_view entry = environment.substr(start, end - start);
        for (std::string_view name : kLoaderVariables) {
            // An empty value loads nothing.
            if (entry.size() > name.size() + 1 && entry.starts_with(name) && entry[name.size()] == '=') {
                return std::string(name);
            }
        }
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<long> tracerPid(std::string_view status) {
    constexpr std::string_view kKey = "\nTracerPid:";
    std::size_t at = status.find(kKey);
    if (at == std::string_view::npos) return std::nullopt;
    std::size_t i = at + kKey.size();
    while (i < status.size() && (status[i] == ' ' || status[i] == '\t')) ++i;
    long value = 0;
    bool digits = false;
    while (i < status.size() && status[i] >= '0' && status[i] <= '9') {
        value = value * 10 + (status[i] - '0');
        digits = true;
        ++i;
    }
    if (!digits) return std::nullopt;
    return value;
}

bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

std::optional<ucred> peerCredentials(int socketFd, std::string& why) {
    struct ucred credentials {};
    socklen_t size = sizeof credentials;
    if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
        why = std::string("no peer credentials: ") + std::strerror(errno);
        return std::nullopt;
    }
    return credentials;
}

std::optional<ConnectedPeer> connectedPeer(int socketFd, std::string& why) {
    std::optional<ucred> found = peerCredentials(socketFd, why);
    if (!found) return std::nullopt;
    const ucred credentials = *found;
    // A peer in a pid namespace that the daemon cannot see shows as pid 0.
    if (credentials.pid <= 0) {
        why = "peer pid unknown";
        return std::nullopt;
    }
    ConnectedPeer peer;
    peer.pid = credentials.pid;
    peer.uid = credentials.uid;
    // Through syscall(): the glibc 2.36 header declares pidfd_open without C linkage for C++.
    peer.pidfd.reset(static_cast<int>(::syscall(SYS_pidfd_open, credentials.pid, 0)));
    if (!peer.pidfd.valid()) {
        why = std::string("no pidfd: ") + std::strerror(errno);
        return std::nullopt;
    }
    return peer;
}

bool stillRunning(const ConnectedPeer& peer) {
    // A pidfd becomes readable when its process has exited.
    pollfd p{peer.pidfd.get(), POLLIN, 0};
    int ready = ::poll(&p, 1, 0);
    return ready == 0;
}

PeerVerdict checkPeerProcess(const ConnectedPeer& peer, const Requirement& requirement) {
    const std::string proc = "/proc/" + std::to_string(peer.pid);

    std::optional<ExecutableIdentity> executable = identifyExecutable(proc + "/exe", requirement.identifier);
    if (!executable) return refuse("executable unreadable");
    if (!executable->identifier) return refuse("executable carries no identity");
    if (*executable->identifier != requirement.identifier) {
        return refuse("identifier \"" + executable->identifier->substr(0, kMaxQuotedIdentifierBytes) +
                      "\" is not the app's");
    }
    if (!executable->team) return refuse("executable is not installed where only its owner can change it");
    if (*executable->team != requirement.team) return refuse("team " + *executable->team + " is not the daemon's");

    // In a user namespace of its own a process may re-point its exe link at any file.
    if (!sameFile(proc + "/ns/user", "/proc/self/ns/user")) return refuse("runs in another user namespace");

    std::optional<std::string> environment = readProcFile(proc + "/environ", kMaxEnvironmentBytes);
    if (!environment) return refuse("environment unreadable");
    if (auto variable = loaderVariableIn(*environment)) return refuse("started with " + *variable);

    std::optional<std::string> status = readProcFile(proc + "/status", kMaxStatusBytes);
    std::optional<long> tracer = status ? tracerPid(*status) : std::nullopt;
    if (!tracer) return refuse("status unreadable");
    if (*tracer != 0) return refuse("being traced by pid " + std::to_string(*tracer));

    // Everything above was read through the pid; it described the peer only if the peer still lives.
    if (!stillRunning(peer)) return refuse("exited");

    return PeerVerdict{PeerIdentity{executable->device, executable->inode, *executable->identifier, *executable->team},
                       {}};
}

PeerVerdict InstallIdentityVerifier::verify(const ConnectedPeer& peer) const {
    std::optional<std::string> team = KivoHelperInfo::ownTeamID();
    if (!team) return refuse("the daemon has no team: its executable is not installed where only root can change it");
    std::optional<Requirement> requirement =
        parseRequirement(KivoHelperInfo::requirement(KivoHelperInfo::appBundleID, *team));
    if (!requirement) return refuse("requirement unparsable");
    return checkPeerProcess(peer, *requirement);
}

}  // namespace kivo
