// Connections served in-process over socket pairs, with a fake user gate and peer verifier: the
// admission of a connection, the order of greeting, request and reply, the refusals, the limits,
// and the lock around rewrites.

#include "socket_server.h"

#include "helper_wire.h"
#include "test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <thread>

namespace kivo {
namespace {

using namespace helper_wire;
using test::readFile;
using test::TempDir;
using test::writeFile;

// Limit for one wait on the client's side, applied anew to each piece received and not to a whole
// frame.
constexpr int kPatienceMs = 10000;

// Stands in for the check of the peer's process. Its switches are read at each call, so a test can
// change the outcome between connections; the atomic ones may be changed while a server thread
// runs.
class FakeVerifier : public PeerVerifier {
public:
    PeerVerdict verify(const ConnectedPeer&) const override {
        int call = calls++;
        if (throwing) throw std::bad_alloc();
        if (refuse) return PeerVerdict{std::nullopt, "refused by the test"};
        // Calls count from 0, so with one connection at a time the even ones are first checks and
        // the odd ones second checks. With the switch set, call 0 reports inode 1 and call 1 inode
        // 2: another executable.
        ino_t inode = call % 2 == 1 && changeOnSecondCheck ? 2 : 1;
        return PeerVerdict{PeerIdentity{1, inode, "com.tarnholm.kivo.mac", "0"}, {}};
    }
    std::atomic<bool> refuse{false};
    std::atomic<bool> throwing{false};
    bool changeOnSecondCheck = false;
    mutable std::atomic<int> calls{0};
};

// Admits or refuses whoever asks, by one switch. Its calls are counted so that a test can tell
// whether the gate was asked at all.
class FakeGate : public UserGate {
public:
    GateVerdict admit(uid_t) const override {
        ++calls;
        if (allow) return GateVerdict{true, {}, {}};
        return GateVerdict{false, "not a member by the test", "Benutzer nicht in der Gruppe kivo"};
    }
    std::atomic<bool> allow{true};
    mutable std::atomic<int> calls{0};
};

// Every line the daemon would log, kept for the test.
class CapturedLog {
public:
    // A thousand lines a second is far more than a test writes, so the rate limit drops nothing
    // here. The callback keeps a pointer to this object, which the mutex keeps from being copied
    // or moved.
    ConnectionLog log{1000, std::chrono::seconds(1), [this](const std::string& line) { add(line); },
                      [] { return ConnectionLog::Clock::now(); }};
    std::string text() {
        // Serving threads may be adding lines, so the text is copied under the lock.
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }

private:
    void add(const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex_);
        text_ += line + "\n";
    }
    std::mutex mutex_;
    std::string text_;
};

// Counts flushes; after hold(), the first one waits for release().
class GateFlusher : public CacheFlusher {
public:
    void flush() override {
        std::unique_lock<std::mutex> lock(mutex_);
        // The count goes up before the wait, which is what waitForFirst looks for. Later flushes
        // skip the block and return at once, even while the first is still held.
        if (++entries_ == 1) {
            changed_.notify_all();
            changed_.wait(lock, [this] { return open_; });
        }
    }
    void waitForFirst() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return entries_ >= 1; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    int entries() {
        std::lock_guard<std::mutex> lock(mutex_);
        return entries_;
    }

    // From now on the first flush waits for release().
    void hold() { open_ = false; }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int entries_ = 0;
    // Open from the start, so a test that does not call hold() gets a flusher that just counts.
    bool open_ = true;
};

// Also true when the other end has closed, as poll reports a hang-up unasked; the recv that
// follows then returns 0.
bool readable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) > 0;
}

// A stream may deliver a frame in pieces, so it reads on until the size is reached. False on a
// timeout, an error or a close; a size of 0 succeeds without reading.
bool receiveExactly(int fd, char* out, std::size_t size) {
    while (size > 0) {
        if (!readable(fd, kPatienceMs)) return false;
        ssize_t n = ::recv(fd, out, size, 0);
        if (n <= 0) return false;
        out += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// A frame, or nothing when the daemon closed the connection first.
std::optional<std::string> receiveFrame(int fd) {
    std::uint8_t header[kFrameHeaderBytes];
    if (!receiveExactly(fd, reinterpret_cast<char*>(header), sizeof header)) return std::nullopt;
    std::string body(frameLength(header), '\0');
    if (!receiveExactly(fd, body.data(), body.size())) return std::nullopt;
    return body;
}

void sendAll(int fd, const std::string& data) {
    // MSG_NOSIGNAL turns a write to a connection the server has closed into a failed check, where
    // SIGPIPE would end the whole test program.
    ASSERT_EQ(::send(fd, data.data(), data.size(), MSG_NOSIGNAL), static_cast<ssize_t>(data.size()));
}

// The client's end of a socket pair. The server's end goes either to a thread of its own running
// serveConnection, or to a SocketServer, which then manages the serving itself. Only in the first
// case is there a thread here to join.
class Connection {
public:
    Connection(const PeerVerifier& verifier, HelperService& service, ConnectionLog& log) {
        int pair[2];
        // Throws because gtest's ASSERT macros return from the function and cannot be used in a
        // constructor.
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) throw std::runtime_error("socketpair");
        client_ = pair[0];
        // The descriptor is passed as a number and gets its owner inside the thread, which closes
        // the server's end when serving is over.
        server_ = std::thread(
            [&verifier, &service, &log, fd = pair[1]] { serveConnection(UniqueFd(fd), verifier, service, log); });
    }
    // A connection handed to the server's admission, as the accepting thread does.
    explicit Connection(SocketServer& server) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) throw std::runtime_error("socketpair");
        client_ = pair[0];
        server.admit(UniqueFd(pair[1]));
    }
    ~Connection() { close(); }
    // The shutdown comes before the join: a server still waiting for a request sees the end of the
    // stream and finishes, where the join would otherwise wait for it. A second call does nothing,
    // so a test may close early and leave the rest to the destructor.
    void close() {
        if (client_ < 0) return;
        ::shutdown(client_, SHUT_RDWR);
        if (server_.joinable()) server_.join();
        ::close(client_);
        client_ = -1;
    }
    int fd() const { return client_; }

    // Nothing both when the connection was closed before a greeting and when the greeting could
    // not be decoded.
    std::optional<Nonce> greeting() {
        auto body = receiveFrame(client_);
        return body ? decodeGreeting(*body) : std::nullopt;
    }
    void send(const Request& request) { sendAll(client_, frame(encodeRequest(request))); }
    std::optional<Reply> reply() {
        auto body = receiveFrame(client_);
        return body ? decodeReply(*body) : std::nullopt;
    }
    // Greeting, request with its nonce, reply.
    std::optional<Reply> call(Call call, std::vector<std::string> hosts = {}) {
        auto nonce = greeting();
        if (!nonce) return std::nullopt;
        send(Request{*nonce, call, std::move(hosts)});
        return reply();
    }
    // Waits without shutting the connection down, so the server must come to its end by itself.
    // Only for a connection with its own thread: joining a thread that was not started throws.
    void finishServer() { server_.join(); }

private:
    int client_ = -1;
    std::thread server_;
};

// Turns a failure to open into an exception with its reason, as the result initialises a member of
// the fixture, where no ASSERT can stand.
HostListStore openLists(const std::filesystem::path& folder) {
    std::string why;
    std::optional<HostListStore> store = HostListStore::open(folder, why);
    if (!store) throw std::runtime_error(why);
    return std::move(*store);
}

// The flusher and the gate are declared before the service built on them, so they are destroyed
// after it. The target file is an ordinary one in the temporary folder, with the test's own user
// and group as its ids.
class ServeConnection : public ::testing::Test {
protected:
    TempDir dir;
    std::filesystem::path hosts = dir / "hosts";
    GateFlusher flusher;
    FakeGate members;
    HelperService service{HostsTarget{hosts, ::geteuid(), ::getegid()}, flusher, openLists(dir / "lists"), members};
    FakeVerifier verifier;
    CapturedLog captured;
    ConnectionLog& log = captured.log;
    const std::string original = "127.0.0.1 localhost\n";

    void SetUp() override { writeFile(hosts, original); }
};

TEST_F(ServeConnection, AnswersEachCall) {
    // The temporary connection lives to the end of the statement, and its destructor joins the
    // serving thread. The hosts file can therefore be read on the next line without a wait.
    EXPECT_EQ(Connection(verifier, service, log).call(Call::version), Reply{"1"});
    EXPECT_EQ(readFile(hosts), original);

    EXPECT_EQ(Connection(verifier, service, log).call(Call::applyHosts, {"b.com", "A.com"}), Reply{});
    // The names come out in lower case and sorted, each with an IPv4 and an IPv6 line: b.com and
    // A.com give a.com first.
    EXPECT_NE(readFile(hosts).find("0.0.0.0 a.com\n:: a.com\n0.0.0.0 b.com\n"), std::string::npos);

    EXPECT_EQ(Connection(verifier, service, log).call(Call::clearHosts), Reply{});
    EXPECT_EQ(readFile(hosts), original);

    std::vector<std::string> tooMany;
    // The loop includes 5000, which makes 5001 names.
    for (int i = 0; i <= 5000; ++i) tooMany.push_back(std::string("h").append(std::to_string(i)).append(".com"));
    EXPECT_EQ(Connection(verifier, service, log).call(Call::applyHosts, tooMany), Reply{"zu viele Einträge (5001)"});
    EXPECT_EQ(verifier.calls, 8);  // every served connection was checked twice
}

TEST_F(ServeConnection, RefusedPeerIsToldWhyAndNothingRuns) {
    verifier.refuse = true;
    // A refused client still gets its greeting and sends its request; call() would return nothing
    // if the greeting were missing.
    EXPECT_EQ(Connection(verifier, service, log).call(Call::applyHosts, {"evil.com"}),
              Reply{"Zugriff verweigert: refused by the test"});
    EXPECT_EQ(Connection(verifier, service, log).call(Call::clearHosts),
              Reply{"Zugriff verweigert: refused by the test"});
    EXPECT_FALSE(Connection(verifier, service, log).call(Call::version))
        << "closed without a reply: a refusal text would read as the version";
    EXPECT_EQ(verifier.calls, 3) << "checked once each, never a second time";
    EXPECT_EQ(readFile(hosts), original);
    EXPECT_EQ(flusher.entries(), 0);
}

// Each case spoils one thing about a request that would block evil.com. All must end the same way:
// no reply, no change to the hosts file and no flush.
TEST_F(ServeConnection, RefusesRequestsThatDoNotComeFromTheCheckedPeerAfterTheGreeting) {
    struct Case {
        const char* what;
        std::function<void(Connection&)> act;
    };
    const Case cases[] = {
        {"request written before the greeting",
         [](Connection& c) {
             // Sent without waiting for the greeting, so it cannot carry the nonce the server
             // chose.
             c.send(Request{Nonce{}, Call::applyHosts, {"evil.com"}});
             c.greeting();
         }},
        {"wrong nonce",
         [](Connection& c) {
             auto nonce = c.greeting();
             ASSERT_TRUE(nonce);
             (*nonce)[0] ^= 1;
             c.send(Request{*nonce, Call::applyHosts, {"evil.com"}});
         }},
        {"malformed request",
         [](Connection& c) {
             auto nonce = c.greeting();
             ASSERT_TRUE(nonce);
             // The extra byte is added before framing, so the frame arrives complete and it is the
             // body that has one byte too many.
             std::string body = encodeRequest(Request{*nonce, Call::applyHosts, {"evil.com"}}) + "x";
             sendAll(c.fd(), frame(body));
         }},
        {"request written by another process",
         [](Connection& c) {
             auto nonce = c.greeting();
             ASSERT_TRUE(nonce);
             // Built before the fork: the serving thread makes this a process with several
             // threads, and after a fork the child of such a process may use just
             // async-signal-safe calls, such as send and _exit.
             std::string bytes = frame(encodeRequest(Request{*nonce, Call::applyHosts, {"evil.com"}}));
             pid_t child = ::fork();
             if (child == 0) {
                 ssize_t n = ::send(c.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
                 ::_exit(n == static_cast<ssize_t>(bytes.size()) ? 0 : 1);
             }
             int status = 0;
             ::waitpid(child, &status, 0);
             // Makes sure the child did send the whole request; otherwise the missing reply would
             // prove nothing about who wrote it.
             ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
         }},
        {"descriptor sent along",
         [](Connection& c) {
             auto nonce = c.greeting();
             ASSERT_TRUE(nonce);
             // The request itself is valid, nonce included, so the descriptor in the control data
             // is all that sets it apart.
             std::string bytes = frame(encodeRequest(Request{*nonce, Call::applyHosts, {"evil.com"}}));
             int passed = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
             alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
             iovec iov{bytes.data(), bytes.size()};
             msghdr message{};
             message.msg_iov = &iov;
             message.msg_iovlen = 1;
             message.msg_control = control;
             message.msg_controllen = sizeof control;
             cmsghdr* c0 = CMSG_FIRSTHDR(&message);
             c0->cmsg_level = SOL_SOCKET;
             c0->cmsg_type = SCM_RIGHTS;
             // CMSG_LEN leaves out the padding at the end, which CMSG_SPACE counted for the
             // buffer.
             c0->cmsg_len = CMSG_LEN(sizeof(int));
             std::memcpy(CMSG_DATA(c0), &passed, sizeof(int));
             ASSERT_GT(::sendmsg(c.fd(), &message, MSG_NOSIGNAL), 0);
             ::close(passed);
         }},
    };
    for (const Case& c : cases) {
        Connection connection(verifier, service, log);
        // An ASSERT that fails inside act leaves just that function; the checks below still run
        // for the case.
        c.act(connection);
        EXPECT_FALSE(connection.reply()) << c.what;
        // Joined before the file is read, so a rewrite done late by the server would still be
        // noticed.
        connection.finishServer();
        EXPECT_EQ(readFile(hosts), original) << c.what;
    }
    EXPECT_EQ(flusher.entries(), 0);
}

TEST_F(ServeConnection, PeerMustStillBeTheSameExecutableWhenTheRequestIsIn) {
    verifier.changeOnSecondCheck = true;
    // The first check sees inode 1 and lets the greeting out, the second sees inode 2. The request
    // is whole and well formed, yet it is not carried out.
    EXPECT_EQ(Connection(verifier, service, log).call(Call::applyHosts, {"a.com"}),
              Reply{"Zugriff verweigert: executable changed during the request"});
    EXPECT_EQ(readFile(hosts), original);
}

TEST_F(ServeConnection, RewritesRunOneAtATimeAndVersionAnswersMeanwhile) {
    // Has to come before any rewrite, since the flusher holds up the first flush alone.
    flusher.hold();
    Connection first(verifier, service, log);
    auto nonce = first.greeting();
    ASSERT_TRUE(nonce);
    first.send(Request{*nonce, Call::applyHosts, {"first.com"}});
    flusher.waitForFirst();  // the first rewrite now holds the lock, in its cache flush

    EXPECT_EQ(Connection(verifier, service, log).call(Call::version), Reply{"1"});

    Connection second(verifier, service, log);
    auto secondNonce = second.greeting();
    ASSERT_TRUE(secondNonce);
    second.send(Request{*secondNonce, Call::applyHosts, {"second.com"}});
    // Both checks of the second peer done: it now waits for the lock and must get no reply.
    ASSERT_TRUE(test::waitUntil([&] { return verifier.calls == 6; }));
    // The six checks counted above are two each for the first rewrite, the version call and the
    // second rewrite.
    EXPECT_FALSE(readable(second.fd(), 300));
    // The file is written before the flush, so the first names are in place although their reply
    // is still to come.
    EXPECT_NE(readFile(hosts).find("first.com"), std::string::npos);

    flusher.release();
    EXPECT_EQ(first.reply(), Reply{});
    EXPECT_EQ(second.reply(), Reply{});
    // The second rewrite replaced the block of the first instead of adding to it, as the next two
    // checks show.
    EXPECT_EQ(flusher.entries(), 2);
    EXPECT_NE(readFile(hosts).find("0.0.0.0 second.com\n"), std::string::npos);
    EXPECT_EQ(readFile(hosts).find("first.com"), std::string::npos);
}

// Calls the service directly, because over a socket the test could not hold up the sending of a
// reply. The callback given to applyAndReply stands for the sending.
TEST_F(ServeConnection, ReplyIsSentBeforeTheLockIsReleased) {
    // While the first reply is still being sent, no second rewrite may begin.
    std::mutex mutex;
    std::condition_variable changed;
    bool replying = false, mayFinish = false;
    std::thread first([&] {
        service.applyAndReply(::geteuid(), {"first.com"}, [&](const Reply&) {
            std::unique_lock<std::mutex> lock(mutex);
            replying = true;
            changed.notify_all();
            // The callback stays in here until the test lets it go, and with it the service's lock
            // stays taken.
            changed.wait(lock, [&] { return mayFinish; });
        });
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The second call must start after the first has reached its reply, or it might take the
        // lock first.
        changed.wait(lock, [&] { return replying; });
    }
    std::atomic<bool> secondDone{false};
    std::thread second(
        [&] { service.applyAndReply(::geteuid(), {"second.com"}, [&](const Reply&) { secondDone = true; }); });
    // Waits for something that must not happen, so the full 300 ms pass when all is well. One
    // flush belongs to the first call; a second one would mean the other rewrite had begun.
    EXPECT_FALSE(test::waitUntil([&] { return flusher.entries() > 1 || secondDone; }, std::chrono::milliseconds(300)));
    {
        std::lock_guard<std::mutex> lock(mutex);
        mayFinish = true;
        changed.notify_all();
    }
    first.join();
    second.join();
    EXPECT_TRUE(secondDone);
    EXPECT_EQ(flusher.entries(), 2);
}

// Connections handed to the server as its accepting thread does: the gate first, then the slots.
class Admission : public ServeConnection {
protected:
    void start(ServerLimits limits = {}) {
        // There is no listening socket, hence -1: connections come in through admit() alone.
        server = std::make_unique<SocketServer>(-1, gate, verifier, service, log, limits);
    }
    // Served clients and refused ones are counted apart, and both counts have to be back at zero.
    bool waitForIdle() {
        return test::waitUntil([&] { return server->connectionsServed() == 0 && server->refusalsUnderWay() == 0; });
    }

    // The server's gate, apart from the one inherited as members that the service was built with,
    // so its count shows the admissions alone.
    FakeGate gate;
    std::unique_ptr<SocketServer> server;  // destroyed first: it waits for its threads
};

TEST_F(Admission, AUserTheGateRefusesIsToldWhyWithoutItsProcessBeingLookedAt) {
    gate.allow = false;
    start();
    // The refused client goes through the usual greeting and request before it is told why.
    EXPECT_EQ(Connection(*server).call(Call::applyHosts, {"evil.com"}),
              Reply{"Zugriff verweigert: Benutzer nicht in der Gruppe kivo"});
    EXPECT_FALSE(Connection(*server).call(Call::version));
    EXPECT_EQ(gate.calls, 2);
    EXPECT_EQ(verifier.calls, 0);
    EXPECT_EQ(readFile(hosts), original);
    // Both ends of the socket pair were made by this process, so the peer's pid and uid are the
    // test's own.
    const std::string refused =
        "refused pid " + std::to_string(::getpid()) + " (uid " + std::to_string(::geteuid()) + "): not a member";
    EXPECT_NE(captured.text().find(refused), std::string::npos) << captured.text();

    gate.allow = true;
    // The same server admits the user now: the gate is asked again for each connection and no
    // earlier refusal is kept.
    EXPECT_EQ(Connection(*server).call(Call::applyHosts, {"a.com"}), Reply{});
    EXPECT_EQ(verifier.calls, 2);
}

TEST_F(Admission, RefusedClientsAndServedClientsHaveLimitsOfTheirOwn) {
    // Every connection here comes from the test's own uid, so the limits of 1 are the ones
    // reached, well before the totals of 4.
    start(ServerLimits{.connections = 4, .connectionsPerUser = 1, .refusals = 4, .refusalsPerUser = 1});
    gate.allow = false;
    Connection refusedSilent(*server);
    ASSERT_TRUE(refusedSilent.greeting());  // and then says nothing: it keeps its refusal slot
    EXPECT_FALSE(Connection(*server).greeting()) << "beyond this user's refusals: closed at once";
    EXPECT_EQ(server->refusalsUnderWay(), 1);

    gate.allow = true;
    // Works while the silent refused client still holds its slot, since the two kinds are counted
    // apart.
    EXPECT_EQ(Connection(*server).call(Call::version), Reply{"1"}) << "refusals take no place of a served client";
    // The served client's place is given back after its reply went out: wait for that, or the
    // next client would meet a place that is still being freed.
    ASSERT_TRUE(test::waitUntil([&] { return server->connectionsServed() == 0; }));
    Connection servedSilent(*server);
    ASSERT_TRUE(servedSilent.greeting());
    EXPECT_FALSE(Connection(*server).greeting()) << "beyond this user's connections: closed at once";
    EXPECT_EQ(server->connectionsServed(), 1);

    servedSilent.close();
    refusedSilent.close();
    // These connections have no thread to join, so close() returns before the server has given the
    // places back.
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(Connection(*server).call(Call::version), Reply{"1"}) << "places are given back";
}

TEST_F(Admission, AFailureWhileServingEndsThatConnectionOnly) {
    start();
    verifier.throwing = true;  // as a failed allocation would
    // The exception comes from the first check, before a greeting was sent. It has to be caught in
    // the serving thread, as one that left the thread would end the whole process.
    EXPECT_FALSE(Connection(*server).greeting());
    ASSERT_TRUE(waitForIdle());
    verifier.throwing = false;
    EXPECT_EQ(Connection(*server).call(Call::version), Reply{"1"});
}

TEST(ReceiveFrameLengthFrom, ChecksTheLengthBeforeReadingTheBody) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    UniqueFd server(pair[1]), client(pair[0]);
    int on = 1;
    // Makes the kernel attach the sender's pid to what arrives, to be compared with the pid passed
    // below. It has to be set before the bytes are sent.
    ASSERT_EQ(::setsockopt(server.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on), 0);
    // Only the header is sent; reading a body would wait for the far deadline.
    const std::uint32_t tooLong = kMaxRequestBytes + 1;
    // The length in network byte order: 4194305 is 0x00400001, so the bytes are 00 40 00 01. The
    // list of characters keeps the zero bytes, where a C string would end at the first.
    std::string bytes = {static_cast<char>(tooLong >> 24), static_cast<char>(tooLong >> 16),
                         static_cast<char>(tooLong >> 8), static_cast<char>(tooLong)};
    sendAll(client.get(), bytes);
    std::string why;
    auto length = receiveFrameLengthFrom(server.get(), ::getpid(), kMaxRequestBytes,
                                         std::chrono::steady_clock::now() + std::chrono::minutes(5), why);
    EXPECT_FALSE(length);
    EXPECT_EQ(why, "request of 4194305 bytes is above the limit");
}

}  // namespace
}  // namespace kivo
