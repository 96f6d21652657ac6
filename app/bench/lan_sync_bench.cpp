// Figures of the LAN sync service on loopback with a real avahi-daemon (the program re-runs itself
// under scripts/with-avahi.sh): the time from starting a phone-role service to its first synced
// outcome with a paired desktop (discovery, resolve, connect, session), and the CPU time one sync
// session costs the main thread and the "kivo.lan" worker. The desktop runs in a child process, so
// the process's CPU time is the phone's own.
//
//   lan_sync_bench [--short | --benchmark_min_time=<seconds>]   (any --benchmark_* flag means short)

#include <time.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "lan_bench_peers.h"

using namespace kivo::app;
using namespace kivo::app::bench;

namespace {

constexpr double kDiscoveryGoalMs = 1500;
constexpr double kSessionCpuGoalMs = 20;

double cpuMs(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

int runBench(bool shortMode) {
    const int runs = shortMode ? 3 : 9;
    TempDir deskDir, phoneDir;
    QProcess desktop;
    Phone phone(phoneDir.path());
    const std::string deskId = startDesktopAndPair("lan_sync_bench", desktop, deskDir, phone);
    if (deskId.empty()) return 1;
    phone.down();

    // Discovery to the first synced outcome: a fresh phone service each run.
    std::vector<double> discovery;
    for (int i = 0; i < runs; ++i) {
        phone.change(i);
        phone.up();
        QElapsedTimer t;
        t.start();
        phone.lan->start();
        if (!waitUntil([&] { return phone.synced(); }, 15000, phone.lan.get())) {
            std::printf("lan_sync_bench: run %d found no synced outcome\n", i);
            return 1;
        }
        discovery.push_back(double(t.nsecsElapsed()) / 1e6);
        phone.down();
    }

    // One session, the desktop already visible: CPU of the main thread and of the worker.
    phone.up();
    phone.lan->start();
    waitUntil([&] { return phone.lan->endpoints().contains(deskId); }, 15000, phone.lan.get());
    // Whatever the start itself set off is over before the first measured session.
    waitUntil([&] { return phone.lan->syncing().empty(); }, 15000, phone.lan.get());
    std::vector<double> mainCpu, workerCpu, wall;
    for (int i = 0; i < runs; ++i) {
        phone.change(100 + i);
        std::optional<LanOutcome> done;
        const double m0 = cpuMs(CLOCK_THREAD_CPUTIME_ID), p0 = cpuMs(CLOCK_PROCESS_CPUTIME_ID);
        QElapsedTimer t;
        t.start();
        phone.lan->sync(deskId, [&](const LanOutcome& o) { done = o; });
        waitUntil([&] { return done.has_value(); }, 15000, phone.lan.get());
        const double m1 = cpuMs(CLOCK_THREAD_CPUTIME_ID), p1 = cpuMs(CLOCK_PROCESS_CPUTIME_ID);
        if (!done || !std::holds_alternative<LanOutcome::Synced>(done->value)) {
            std::printf("lan_sync_bench: session %d did not sync\n", i);
            return 1;
        }
        wall.push_back(double(t.nsecsElapsed()) / 1e6);
        mainCpu.push_back(m1 - m0);
        // The phone's other threads (the worker; Qt and Avahi start none of their own) took the rest.
        workerCpu.push_back((p1 - p0) - (m1 - m0));
    }
    phone.down();
    desktop.closeWriteChannel();
    desktop.waitForFinished(5000);

    const double d = median(discovery);
    const double s = median(mainCpu) + median(workerCpu);
    std::printf("lan_sync_bench: phone start -> first synced outcome (loopback, real avahi), median of %d: %.1f ms"
                " (min %.1f, max %.1f); goal <= %.0f ms: %s\n",
                runs, d, *std::min_element(discovery.begin(), discovery.end()),
                *std::max_element(discovery.begin(), discovery.end()), kDiscoveryGoalMs,
                d <= kDiscoveryGoalMs ? "met" : "MISSED");
    std::printf("lan_sync_bench: one sync session, median of %d: main thread %.2f ms CPU, kivo.lan worker %.2f ms"
                " CPU (together %.2f ms), %.1f ms wall; goal <= %.0f ms CPU: %s\n",
                runs, median(mainCpu), median(workerCpu), s, median(wall), kSessionCpuGoalMs,
                s <= kSessionCpuGoalMs ? "met" : "MISSED");
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return lanBenchMain(argc, argv, "lan_sync_bench", runBench); }
