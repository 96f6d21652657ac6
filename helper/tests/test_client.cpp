// A client of the daemon shaped like the app: one connection per request, greeting, request, reply,
// with the app's 5 s patience and its check that the daemon runs as root. Built twice: with the
// app's identity embedded, and without it (the "other executable").
//
//   client --socket PATH [--patience SECONDS]
//          [--traced | --exec-after-connect PROGRAM | --writer-child-then-exec PROGRAM]
//          (version | clear | apply NAME... | apply-generated COUNT | apply-blank BYTES |
//           apply-long BYTES | idle SECONDS | flood SECONDS [STOP_FILE])
//
// "apply-blank" and "apply-long" send a request body of about BYTES bytes: empty names, or distinct
// valid names of 253 bytes. --patience replaces the app's 5 s for a test that holds the daemon.
// Prints one line: "reply: none", "reply: <text>", "refused" (closed without a reply),
// "unreachable: <why>" or "protocol error: <why>". The last three options act out ways of posing
// as the app. "flood" opens connections for at most the given time, and ends sooner once STOP_FILE
// exists (so a test stops it when it is done, however slow the machine), as fast as the daemon takes
// them, alternately dropping each at once and holding it until the daemon closes it, and prints
// "flooded <connections>".

#include "helper_wire.h"
#include "identity_note.h"
#include "kivo_helper_info.h"

#include <poll.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifdef KIVO_TEST_CLIENT_IDENTITY
KIVO_IDENTITY_NOTE(kivo::KivoHelperInfo::appBundleID);
#endif

namespace {

using namespace kivo;
using Clock = std::chrono::steady_clock;

constexpr auto kAppPatience = std::chrono::seconds(5);
enum Exit { kReplied = 0, kUsage = 2, kRefused = 3, kUnreachable = 4, kProtocol = 5, kUntraceable = 6 };

struct Options {
    std::string socket;
    std::chrono::seconds patience = kAppPatience;
    enum class Pose { none, traced, execAfterConnect, writerChildThenExec } pose = Pose::none;
    std::string program;  // for the exec poses
    std::vector<std::string> command;
};

int report(int code, const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    return code;
}

int connectTo(const std::string& path, bool closeOnExec) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | (closeOnExec ? SOCK_CLOEXEC : 0), 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Fills `out` within the deadline; false on end of stream, error or timeout (`timedOut` tells which).
bool receiveExactly(int fd, char* out, std::size_t size, Clock::time_point deadline, bool& timedOut) {
    timedOut = false;
    while (size > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            timedOut = true;
            return false;
        }
        ssize_t n = ::recv(fd, out, size, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<std::string> receiveFrame(int fd, std::uint32_t cap, Clock::time_point deadline, bool& timedOut) {
    std::uint8_t header[helper_wire::kFrameHeaderBytes];
    if (!receiveExactly(fd, reinterpret_cast<char*>(header), sizeof header, deadline, timedOut)) return std::nullopt;
    std::uint32_t length = helper_wire::frameLength(header);
    if (length > cap) return std::nullopt;
    std::string body(length, '\0');
    if (!receiveExactly(fd, body.data(), body.size(), deadline, timedOut)) return std::nullopt;
    return body;
}

// A request of `bytes` bytes of body written straight, without a list of names as large in memory.
std::string bulkRequest(const helper_wire::Nonce& nonce, const std::string& kind, std::size_t bytes) {
    const std::size_t head = helper_wire::kNonceBytes + 1 + 4;
    const bool blank = kind == "apply-blank";
    const std::size_t nameBytes = blank ? 0 : 253;
    const std::size_t count = bytes > head ? (bytes - head) / (4 + nameBytes) : 0;
    std::string body(reinterpret_cast<const char*>(nonce.data()), nonce.size());
    body.reserve(head + count * (4 + nameBytes));
    auto u32 = [&](std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) body.push_back(static_cast<char>(v >> shift));
    };
    body.push_back(static_cast<char>(helper_wire::Call::applyHosts));
    u32(static_cast<std::uint32_t>(count));
    for (std::size_t i = 0; i < count; ++i) {
        u32(static_cast<std::uint32_t>(nameBytes));
        if (blank) continue;
        // Four labels, the first one numbered: distinct, valid, 253 bytes.
        std::string first = "n" + std::to_string(i);
        first.resize(63, 'a');
        body += first + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(61, 'd');
    }
    return body;
}

helper_wire::Request requestFor(const std::vector<std::string>& command) {
    helper_wire::Request request;
    const std::string& verb = command.front();
    if (verb == "version") {
        request.call = helper_wire::Call::version;
    } else if (verb == "clear") {
        request.call = helper_wire::Call::clearHosts;
    } else if (verb == "apply") {
        request.call = helper_wire::Call::applyHosts;
        request.hosts.assign(command.begin() + 1, command.end());
    } else {  // apply-generated
        request.call = helper_wire::Call::applyHosts;
        int count = std::stoi(command.at(1));
        for (int i = 0; i < count; ++i) request.hosts.push_back("host" + std::to_string(i) + ".example.com");
    }
    return request;
}

// One exchange on a connected socket, after the greeting has been awaited.
int exchange(int fd, const std::vector<std::string>& command, Clock::time_point deadline) {
    bool timedOut = false;
    std::optional<std::string> greeting = receiveFrame(fd, helper_wire::kGreetingBytes, deadline, timedOut);
    if (!greeting)
        return timedOut ? report(kUnreachable, "unreachable: no greeting in time") : report(kRefused, "refused");
    std::optional<helper_wire::Nonce> nonce = helper_wire::decodeGreeting(*greeting);
    if (!nonce) return report(kProtocol, "protocol error: bad greeting");
    const std::string& verb = command.front();
    std::string request;
    if (verb == "apply-blank" || verb == "apply-long") {
        request = bulkRequest(*nonce, verb, std::stoul(command.at(1)));
    } else {
        helper_wire::Request decoded = requestFor(command);
        decoded.nonce = *nonce;
        request = helper_wire::encodeRequest(decoded);
    }
    if (!sendAll(fd, helper_wire::frame(request))) return report(kRefused, "refused");
    request = std::string();

    std::optional<std::string> body = receiveFrame(fd, helper_wire::kMaxReplyBytes, deadline, timedOut);
    if (!body) return timedOut ? report(kUnreachable, "unreachable: no reply in time") : report(kRefused, "refused");
    std::optional<helper_wire::Reply> reply = helper_wire::decodeReply(*body);
    if (!reply) return report(kProtocol, "protocol error: bad reply");
    return report(kReplied, reply->text ? "reply: " + *reply->text : "reply: none");
}

int runAsApp(const Options& options) {
    const auto deadline = Clock::now() + options.patience;
    int fd = connectTo(options.socket, true);
    if (fd < 0) return report(kUnreachable, std::string("unreachable: ") + std::strerror(errno));
    // The app talks only to a daemon that runs as root.
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || credentials.uid != 0) {
        return report(kProtocol, "protocol error: daemon does not run as root");
    }
    int code = exchange(fd, options.command, deadline);
    ::close(fd);
    return code;
}

// Connections as fast as the daemon takes them; every second one is held open, silent, until the
// daemon closes it (or a second passes).
int flood(const Options& options, int seconds, const std::string& stopFile) {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    long connections = 0;
    while (Clock::now() < end && (stopFile.empty() || ::access(stopFile.c_str(), F_OK) != 0)) {
        int fd = connectTo(options.socket, true);
        if (fd < 0) continue;
        ++connections;
        if (connections % 2 == 0) {
            char buffer[256];
            const auto hold = std::min(end, Clock::now() + std::chrono::seconds(1));
            while (Clock::now() < hold) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(hold - Clock::now()).count();
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, static_cast<int>(std::max<long>(left, 0))) <= 0) break;
                if (::recv(fd, buffer, sizeof buffer, 0) <= 0) break;
            }
        }
        ::close(fd);
    }
    return report(kReplied, "flooded " + std::to_string(connections));
}

void execIdle(const std::string& program) {
    char idle[] = "idle";
    char seconds[] = "1";
    std::string path = program;
    char* argv[] = {path.data(), idle, seconds, nullptr};
    ::execv(path.c_str(), argv);
    std::_Exit(kUsage);
}

// Connects, writes a request at once (it cannot know the nonce yet), then becomes the app.
int execAfterConnect(const Options& options) {
    int fd = connectTo(options.socket, false);
    if (fd < 0) return report(kUnreachable, std::string("unreachable: ") + std::strerror(errno));
    sendAll(fd, helper_wire::frame(helper_wire::encodeRequest(requestFor(options.command))));
    report(kRefused, "posing");
    execIdle(options.program);
    return kUsage;
}

// Connects, becomes the app, and leaves a child of its own to answer the greeting.
int writerChildThenExec(const Options& options) {
    int fd = connectTo(options.socket, false);
    if (fd < 0) return report(kUnreachable, std::string("unreachable: ") + std::strerror(errno));
    std::fflush(stdout);
    pid_t child = ::fork();
    if (child == 0) std::_Exit(exchange(fd, options.command, Clock::now() + options.patience));
    execIdle(options.program);
    return kUsage;
}

// Runs the request in a child that this process traces.
int traced(Options options) {
    std::fflush(stdout);
    pid_t child = ::fork();
    if (child == 0) {
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) std::_Exit(report(kUntraceable, "untraceable"));
        ::raise(SIGSTOP);
        options.pose = Options::Pose::none;
        std::_Exit(runAsApp(options));
    }
    while (true) {
        int status = 0;
        if (::waitpid(child, &status, 0) < 0) return kProtocol;
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        if (WIFSIGNALED(status)) return kProtocol;
        int signal = WSTOPSIG(status) == SIGSTOP ? 0 : WSTOPSIG(status);
        ::ptrace(PTRACE_CONT, child, nullptr, reinterpret_cast<void*>(static_cast<long>(signal)));
    }
}

bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--socket" && i + 1 < argc) {
            options.socket = argv[++i];
        } else if (a == "--patience" && i + 1 < argc) {
            options.patience = std::chrono::seconds(std::stoi(argv[++i]));
        } else if (a == "--traced") {
            options.pose = Options::Pose::traced;
        } else if (a == "--exec-after-connect" && i + 1 < argc) {
            options.pose = Options::Pose::execAfterConnect;
            options.program = argv[++i];
        } else if (a == "--writer-child-then-exec" && i + 1 < argc) {
            options.pose = Options::Pose::writerChildThenExec;
            options.program = argv[++i];
        } else {
            options.command.assign(argv + i, argv + argc);
            break;
        }
    }
    if (options.command.empty()) return false;
    const std::string& verb = options.command.front();
    if (verb == "idle") return options.command.size() == 2;
    if (options.socket.empty()) return false;
    if (verb == "apply-generated" || verb == "apply-blank" || verb == "apply-long") {
        return options.command.size() == 2;
    }
    if (verb == "flood") return options.command.size() == 2 || options.command.size() == 3;
    if (verb == "version" || verb == "clear") return options.command.size() == 1;
    return verb == "apply";
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: client --socket PATH [pose] (version | clear | apply NAME... | "
                     "apply-generated COUNT | idle SECONDS | flood SECONDS)\n");
        return kUsage;
    }
    if (options.command.front() == "idle") {
        std::this_thread::sleep_for(std::chrono::seconds(std::stoi(options.command.at(1))));
        return 0;
    }
    if (options.command.front() == "flood")
        return flood(options, std::stoi(options.command.at(1)), options.command.size() == 3 ? options.command[2] : "");
    switch (options.pose) {
        case Options::Pose::none:
            return runAsApp(options);
        case Options::Pose::traced:
            return traced(options);
        case Options::Pose::execAfterConnect:
            return execAfterConnect(options);
        case Options::Pose::writerChildThenExec:
            return writerChildThenExec(options);
    }
    return kUsage;
}
