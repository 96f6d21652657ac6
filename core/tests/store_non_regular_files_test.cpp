// A document or the lock file replaced by something that is not a regular file (a FIFO, a
// directory, a socket): the call that reads it answers with an Io error naming the path at once,
// leaves the thing as it found it, and works again once a regular document is back. Each call runs
// in a child process with a deadline, so that a call that waits for ever fails the test instead of
// hanging it.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>

#include "engine_fixture.h"

using namespace kivo;
namespace fs = std::filesystem;

namespace {

// Far beyond what any of the calls needs (milliseconds), short enough to end a hang quickly.
constexpr auto kDeadline = std::chrono::seconds(5);

// What `call` returned in a child process, or nothing when it did not end before the deadline (the
// child is then killed).
std::optional<std::string> run_bounded(const std::function<std::string()>& call) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::string("pipe failed");
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        const std::string answer = call();
        size_t done = 0;
        while (done < answer.size()) {
            ssize_t n = ::write(fds[1], answer.data() + done, answer.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string answer;
    bool ended = false;
    const auto until = std::chrono::steady_clock::now() + kDeadline;
    while (!ended) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[4096];
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n > 0) answer.append(buf, static_cast<size_t>(n));
        else ended = true;  // end of stream: the child has answered
    }
    ::close(fds[0]);
    if (!ended) ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!ended) return std::nullopt;
    return answer;
}

enum class Kind { fifo, directory, socket };

const char* kind_name(Kind k) {
    switch (k) {
        case Kind::fifo: return "Fifo";
        case Kind::directory: return "Directory";
        case Kind::socket: return "Socket";
    }
    return "?";
}

void make_special(const fs::path& p, Kind k) {
    switch (k) {
        case Kind::fifo:
            ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0) << std::strerror(errno);
            break;
        case Kind::directory:
            ASSERT_EQ(::mkdir(p.c_str(), 0700), 0) << std::strerror(errno);
            break;
        case Kind::socket: {
            int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            ASSERT_GE(fd, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            ASSERT_LT(p.string().size(), sizeof addr.sun_path);
            std::strcpy(addr.sun_path, p.c_str());
            const int r = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
            const int e = errno;
            ::close(fd);  // the socket file stays
            ASSERT_EQ(r, 0) << std::strerror(e);
            break;
        }
    }
}

// The file's type and identity, to see that the store left it alone.
struct Identity {
    mode_t type = 0;
    ino_t inode = 0;
    bool operator==(const Identity&) const = default;
};
Identity identity_of(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return {};
    return {static_cast<mode_t>(st.st_mode & S_IFMT), st.st_ino};
}

struct Row {
    const char* file;
    Kind kind;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.file << " as " << kind_name(row.kind); }

class SpecialFileTest : public test::EngineFixture, public ::testing::WithParamInterface<Row> {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        ASSERT_TRUE(core);
        ASSERT_TRUE(core->create_account().ok());
        for (const char* name : {"Running", "Work"}) {
            Profile p;
            p.name = name;
            p.device_ids = {engine().device_id()};
            auto made = core->upsert_profile(p);
            ASSERT_TRUE(made.ok());
            profile_id = made->id;
        }
        // Another profile running, so that every document exists.
        ASSERT_TRUE(core->set_profile_active(core->config().profiles.front().id, true).ok());
        ASSERT_TRUE(engine().update_peer("peer-1", /*known_only=*/false, [](model::PeerRec& r) { r.last_error = "x"; }).ok());
        for (const char* name : {"local.json", "config.json", "state.json", "events.json", "peers.json", ".lock"})
            ASSERT_TRUE(fs::is_regular_file(path(name))) << name;
    }

    // The call that reads the file, as "ok" or the error's text (a storage error: its message).
    std::string call(const std::string& file) {
        auto text = [](const auto& r) {
            if (r.ok()) return std::string("ok");
            return r.error().kind == CoreError::Kind::Storage ? r.error().msg : r.error().text();
        };
        // The documents read when a core is made.
        if (file == "local.json" || file == "config.json") {
            return text(KivoCore::with_parts(dir.str(), "Second", Platform::Linux, secrets, clock, transport));
        }
        if (file == "state.json") return text(engine().load_shared());  // what every query reads
        // A mutation that appends an event, as a scan does: it reads the log under the lock.
        if (file == "events.json" || file == ".lock") return text(core->set_profile_active(profile_id, true));
        return text(engine().update_peer("peer-1", false, [](model::PeerRec& r) { r.last_error = "y"; }));
    }

    std::string profile_id;
};

TEST_P(SpecialFileTest, IsAnIoErrorAtOnceAndTheStoreRecovers) {
    const Row row = GetParam();
    const fs::path target = path(row.file);
    const std::string original = test::read_file(target);
    fs::remove(target);
    make_special(target, row.kind);
    const Identity special = identity_of(target);

    auto answer = run_bounded([&] { return call(row.file); });
    ASSERT_TRUE(answer.has_value()) << "the call did not return within " << kDeadline.count() << " s";
    EXPECT_EQ(answer->rfind("io error at " + target.string() + ": ", 0), 0u) << *answer;
    EXPECT_EQ(identity_of(target), special) << "the special file is left as it was";

    // A regular document in its place again: the same call works.
    fs::remove(target);
    test::write_file(target, original);
    EXPECT_EQ(call(row.file), "ok");
}

std::vector<Row> rows() {
    std::vector<Row> out;
    for (const char* file : {"local.json", "config.json", "state.json", "events.json", "peers.json", ".lock"})
        for (Kind kind : {Kind::fifo, Kind::directory, Kind::socket}) out.push_back({file, kind});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Store, SpecialFileTest, ::testing::ValuesIn(rows()), [](const auto& info) {
    std::string name = info.param.file;
    std::erase_if(name, [](char c) { return c == '.' || c == '_'; });
    return name + kind_name(info.param.kind);
});

}  // namespace
