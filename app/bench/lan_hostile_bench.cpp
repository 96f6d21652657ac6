// Figures of kivo's LAN service under hostile hosts, on loopback with a real avahi-daemon (the
// program re-runs itself under scripts/with-avahi.sh). The desktop (a real core with kivo's LAN
// service) runs in a child process; the phone, on 127.0.0.1, and the hostile hosts, on 127.0.0.2 and
// up, run here.
//   0. The phone syncs once a second with nobody else on the network: the median time that the
//      attacks below are compared with.
//   1. A slow-connection flood: one host keeps as many connections open as the listener has slots,
//      each after one byte, and reopens every one that closes; meanwhile the phone syncs once a
//      second. Printed: how many syncs succeeded and their median time.
//   2. The same from eight hosts with four connections each (all 32 slots), in two forms: one byte
//      then nothing, and a hello that names the desktop itself (built from its advertisement) then
//      nothing. Printed as in 1.
//   3. A flood of hellos that the desktop refuses, from the eight hosts, as fast as this machine
//      opens connections. Printed: connections per second and the desktop's CPU, all threads and the
//      main thread alone.
//   4. A large-frame flood: forty senders (four per host) send 4 MiB frames over and over. Printed:
//      the desktop's resident memory before, at its peak and some seconds after the flood.
//
//   lan_hostile_bench [--short | --benchmark_min_time=<seconds>]   (any --benchmark_* flag means short)

#include <dirent.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hostile_hosts.h"
#include "lan_bench_peers.h"
#include "thread_cpu.h"

using namespace kivo::app;
using namespace kivo::app::bench;
using namespace kivo::app::test;
using namespace std::chrono_literals;

namespace {

constexpr double kSyncSuccessGoal = 0.95;
constexpr double kMainThreadGoalPercent = 5;
constexpr double kRssReturnGoalMb = 10;
constexpr uint32_t kLargeFrameBytes = 4u << 20;

std::vector<std::string> hostsFrom(int first, int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back("127.0.0." + std::to_string(first + i));
    return out;
}

// The phone syncs once a second for `seconds` while `attack` runs, with a change before each sync;
// prints how many syncs succeeded and their median time (against `baselineMs`, when there is one)
// and returns the median.
double phoneSyncsDuring(Phone& phone, const std::string& deskId, int seconds, const std::string& attack,
                        double baselineMs = 0) {
    waitUntil([] { return false; }, 500);  // every slot the hosts can get is theirs before the phone comes
    int synced = 0;
    std::vector<double> times;
    for (int i = 0; i < seconds; ++i) {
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
    const double rate = double(synced) / seconds;
    const double ms = times.empty() ? 0.0 : median(times);
    char ratio[64] = "";
    if (baselineMs > 0) std::snprintf(ratio, sizeof ratio, " (%.2f x the median without attack)", ms / baselineMs);
    std::printf("lan_hostile_bench: phone syncs once a second while %s (%d s): %d of %d synced (%.0f %%),"
                " median %.1f ms%s; goal >= %.0f %%: %s\n",
                attack.c_str(), seconds, synced, seconds, rate * 100, ms, ratio, kSyncSuccessGoal * 100,
                rate >= kSyncSuccessGoal ? "met" : "MISSED");
    return ms;
}

// CPU time of process `pid` in milliseconds: all its threads, and its main thread alone.
struct Cpu {
    double all = 0;
    double main = 0;
};
Cpu cpuOf(qint64 pid) {
    Cpu cpu;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (dir == nullptr) return cpu;
    while (dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream stat(tasks + "/" + e->d_name + "/stat");
        const double ms = cpuMsFromStat(std::string(std::istreambuf_iterator<char>(stat), {}));
        if (ms < 0) continue;
        cpu.all += ms;
        if (std::to_string(pid) == e->d_name) cpu.main = ms;
    }
    ::closedir(dir);
    return cpu;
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
        const int fd = connectFrom(from, port, /*blocking=*/true);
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
    const int refusedSeconds = shortMode ? 3 : 10;
    const int largeSeconds = shortMode ? 3 : 15;
    const int afterSeconds = shortMode ? 3 : 10;

    TempDir deskDir, phoneDir;
    QProcess desktop;
    Phone phone(phoneDir.path());
    const std::string deskId = startDesktopAndPair("lan_hostile_bench", desktop, deskDir, phone);
    if (deskId.empty()) return 1;
    waitUntil([&] { return phone.lan->endpoints().contains(deskId) && phone.lan->syncing().empty(); }, 15000);
    const uint16_t port = phone.lan->endpoints().at(deskId).port;
    const qint64 pid = desktop.processId();
    // What anyone on the network learns from the desktop's advertisement: its id and the account
    // tag (the phone's own tag is the account's).
    const std::string tag = phone.core->lan()->lanAdvertisement().txt.at("a");
    const auto selfHello = [&] { return helloNaming(deskId, tag); };

    // 0. Nobody else on the network.
    const double baseline = phoneSyncsDuring(phone, deskId, shortMode ? 3 : 10, "nobody else is on the network");

    // 1. Slow connections from one host.
    {
        HostileHosts host(port, {"127.0.0.2"}, LanThread::kMaxIncoming, HostileHosts::oneByte);
        phoneSyncsDuring(phone, deskId, floodSeconds,
                         "one host holds " + std::to_string(LanThread::kMaxIncoming) + " slow connections", baseline);
    }

    // 2. Eight hosts with four connections each, in both forms.
    {
        HostileHosts hosts(port, hostsFrom(2, 8), 4, HostileHosts::oneByte);
        phoneSyncsDuring(phone, deskId, floodSeconds, "8 hosts hold 4 connections each, one byte then idle",
                         baseline);
    }
    {
        HostileHosts hosts(port, hostsFrom(2, 8), 4, selfHello);
        phoneSyncsDuring(phone, deskId, floodSeconds,
                         "8 hosts hold 4 connections each, a hello naming the desktop then idle", baseline);
    }

    // 3. Refused hellos as fast as this machine opens connections.
    {
        waitUntil([] { return false; }, 1000);
        HostileHosts hosts(port, hostsFrom(2, 8), 4, selfHello, /*pause=*/0ms);
        waitUntil([] { return false; }, 300);
        const int opened0 = hosts.opened();
        const Cpu cpu0 = cpuOf(pid);
        const double rssBefore = rssMb(pid);
        double rssPeak = rssBefore;
        QElapsedTimer window;
        window.start();
        while (window.elapsed() < refusedSeconds * 1000) {
            waitUntil([] { return false; }, 100);
            rssPeak = std::max(rssPeak, rssMb(pid));
        }
        const Cpu cpu1 = cpuOf(pid);
        const double ms = double(window.elapsed());
        const int opened = hosts.opened() - opened0;
        hosts.stop();
        const double all = (cpu1.all - cpu0.all) / ms * 100, main = (cpu1.main - cpu0.main) / ms * 100;
        std::printf("lan_hostile_bench: desktop CPU during %d s of hellos naming the desktop from 8 hosts, refused"
                    " (%.0f connections a second): all threads %.1f %%, main thread %.1f %% of one core"
                    " (resident memory %.1f MB before, peak %.1f MB); goal main thread < %.0f %%: %s\n",
                    refusedSeconds, opened / (ms / 1000), all, main, rssBefore, rssPeak, kMainThreadGoalPercent,
                    main < kMainThreadGoalPercent ? "met" : "MISSED");
    }

    // 4. Large frames from forty senders on ten hosts.
    {
        waitUntil([] { return false; }, 1000);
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
