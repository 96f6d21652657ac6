// Figures of kivo's LAN service under a hostile host, on loopback with a real avahi-daemon (the
// program re-runs itself under scripts/with-avahi.sh). The desktop (a real core with kivo's LAN
// service) runs in a child process; the phone, on 127.0.0.1, and the hostile hosts, on 127.0.0.2 and
// up, run here.
//   1. A slow-connection flood: one host keeps as many connections open as the listener has slots,
//      each after one byte, and reopens every one that closes; meanwhile the phone syncs once a
//      second. Printed: how many syncs succeeded and their median time.
//   2. A large-frame flood: forty senders (four per host) send 4 MiB frames over and over. Printed:
//      the desktop's resident memory before, at its peak and some seconds after the flood.
//
//   lan_hostile_bench [--short | --benchmark_min_time=<seconds>]   (any --benchmark_* flag means short)

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lan_bench_peers.h"

using namespace kivo::app;
using namespace kivo::app::bench;
using namespace std::chrono_literals;

namespace {

constexpr double kSyncSuccessGoal = 0.95;
constexpr double kRssReturnGoalMb = 10;
constexpr uint32_t kLargeFrameBytes = 4u << 20;

// A TCP connection to 127.0.0.1:port from the loopback address `from`; -1 when it cannot be made.
// `blocking` connections get one-second send and receive timeouts, so that no thread hangs.
int connectFrom(const std::string& from, uint16_t port, bool blocking) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
    if (fd < 0) return -1;
    sockaddr_in src{};
    src.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &src.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    if (blocking) {
        timeval tv{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0 ||
        (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// True when the listener closed (or reset) the connection; what it sent is read and dropped.
bool closedByServer(int fd) {
    char buf[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) continue;
        return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN);
    }
}

// One host keeping `count` slow connections open (one byte each), reopening those that close.
void slowHost(uint16_t port, int count, const std::atomic<bool>& stop) {
    struct Conn {
        int fd = -1;
        bool sent = false;
    };
    std::vector<Conn> conns(static_cast<size_t>(count));
    while (!stop) {
        for (Conn& c : conns) {
            if (c.fd >= 0 && c.sent && closedByServer(c.fd)) {
                ::close(c.fd);
                c = Conn{};
            }
            if (c.fd < 0) c.fd = connectFrom("127.0.0.2", port, false);
            if (c.fd >= 0 && !c.sent) c.sent = ::send(c.fd, "x", 1, MSG_NOSIGNAL) == 1;
        }
        std::this_thread::sleep_for(5ms);
    }
    for (Conn& c : conns)
        if (c.fd >= 0) ::close(c.fd);
}

// One sender of large frames: a whole 4 MiB frame (length prefix and payload) per connection, over
// and over, until stopped.
void largeFrames(const std::string& from, uint16_t port, const std::atomic<bool>& stop) {
    std::vector<uint8_t> frame(4 + kLargeFrameBytes, 'x');
    frame[0] = uint8_t(kLargeFrameBytes >> 24);
    frame[1] = uint8_t(kLargeFrameBytes >> 16);
    frame[2] = uint8_t(kLargeFrameBytes >> 8);
    frame[3] = uint8_t(kLargeFrameBytes);
    while (!stop) {
        const int fd = connectFrom(from, port, true);
        if (fd < 0) {
            std::this_thread::sleep_for(10ms);
            continue;
        }
        size_t off = 0;
        while (!stop && off < frame.size()) {
            const ssize_t n = ::send(fd, frame.data() + off, frame.size() - off, MSG_NOSIGNAL);
            if (n <= 0) break;
            off += size_t(n);
        }
        // Until the desktop answers and closes (or a second passes).
        char buf[256];
        while (!stop && ::recv(fd, buf, sizeof buf, 0) > 0) {
        }
        ::close(fd);
    }
}

// Resident memory of process `pid` in MB, from /proc.
double rssMb(qint64 pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return double(std::atol(line.c_str() + 6)) / 1024.0;
    return -1;
}

int runBench(bool shortMode) {
    const int floodSeconds = shortMode ? 4 : 20;
    const int largeSeconds = shortMode ? 3 : 15;
    const int afterSeconds = shortMode ? 3 : 10;

    TempDir deskDir, phoneDir;
    QProcess desktop;
    Phone phone(phoneDir.path());
    const std::string deskId = startDesktopAndPair("lan_hostile_bench", desktop, deskDir, phone);
    if (deskId.empty()) return 1;
    waitUntil([&] { return phone.lan->endpoints().contains(deskId) && phone.lan->syncing().empty(); }, 15000);
    const uint16_t port = phone.lan->endpoints().at(deskId).port;

    // 1. Slow connections from one host while the phone syncs once a second.
    {
        std::atomic<bool> stop{false};
        std::thread host(slowHost, port, LanThread::kMaxIncoming, std::cref(stop));
        waitUntil([] { return false; }, 500);
        int synced = 0;
        std::vector<double> times;
        for (int i = 0; i < floodSeconds; ++i) {
            QElapsedTimer second;
            second.start();
            phone.change(i);
            std::optional<LanOutcome> done;
            phone.lan->sync(deskId, [&](const LanOutcome& o) { done = o; });
            waitUntil([&] { return done.has_value(); }, 9000, phone.lan.get());
            if (done && std::holds_alternative<LanOutcome::Synced>(done->value)) {
                ++synced;
                times.push_back(double(second.nsecsElapsed()) / 1e6);
            }
            waitUntil([] { return false; }, int(std::max<qint64>(0, 1000 - second.elapsed())));
        }
        stop = true;
        host.join();
        const double rate = double(synced) / floodSeconds;
        std::printf("lan_hostile_bench: phone syncs once a second while one host holds %d slow connections"
                    " (%d s): %d of %d synced (%.0f %%), median %.1f ms; goal >= %.0f %%: %s\n",
                    LanThread::kMaxIncoming, floodSeconds, synced, floodSeconds, rate * 100,
                    times.empty() ? 0.0 : median(times), kSyncSuccessGoal * 100,
                    rate >= kSyncSuccessGoal ? "met" : "MISSED");
    }

    // 2. Large frames from forty senders on ten hosts.
    {
        waitUntil([] { return false; }, 1000);
        const qint64 pid = desktop.processId();
        const double before = rssMb(pid);
        std::atomic<bool> stop{false};
        std::vector<std::thread> senders;
        for (int i = 0; i < 40; ++i)
            senders.emplace_back(largeFrames, "127.0.0." + std::to_string(2 + i % 10), port, std::cref(stop));
        double peak = before;
        QElapsedTimer flood;
        flood.start();
        while (flood.elapsed() < largeSeconds * 1000) {
            waitUntil([] { return false; }, 100);
            peak = std::max(peak, rssMb(pid));
        }
        stop = true;
        for (std::thread& t : senders) t.join();
        QElapsedTimer after;
        after.start();
        while (after.elapsed() < afterSeconds * 1000) {
            waitUntil([] { return false; }, 100);
            peak = std::max(peak, rssMb(pid));
        }
        const double later = rssMb(pid);
        std::printf("lan_hostile_bench: desktop resident memory around %d s of 4 MiB frames from 40 senders:"
                    " before %.1f MB, peak %.1f MB, %d s after %.1f MB; goal within %.0f MB of before: %s\n",
                    largeSeconds, before, peak, afterSeconds, later, kRssReturnGoalMb,
                    later - before <= kRssReturnGoalMb ? "met" : "MISSED");
    }

    phone.down();
    desktop.closeWriteChannel();
    desktop.waitForFinished(5000);
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return lanBenchMain(argc, argv, "lan_hostile_bench", runBench); }
