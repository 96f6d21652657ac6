// Figures of the LAN sync service on loopback with a real avahi-daemon (the program re-runs itself
// under scripts/with-avahi.sh): the time from starting a phone-role service to its first synced
// outcome with a paired desktop (discovery, resolve, connect, session), and the CPU time one sync
// session costs the main thread and the "kivo.lan" worker. The desktop runs in a child process, so
// the process's CPU time is the phone's own.
//
//   lan_sync_bench [--short | --benchmark_min_time=<seconds>]   (any --benchmark_* flag means short)

#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "binding_test_support.h"
#include "core_adapter.h"
#include "lan/lan_sync.h"
#include "lan/lan_thread.h"

using namespace kivo::app;
using kivo::app::testing::MemorySecretStore;
using kivo::app::testing::TempDir;

namespace {

constexpr double kDiscoveryGoalMs = 1500;
constexpr double kSessionCpuGoalMs = 20;

double cpuMs(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Runs the event loop until `done` holds or `timeoutMs` passed; no busy polling, so the main
// thread's CPU time is what the service itself used.
bool waitUntil(const std::function<bool()>& done, int timeoutMs, QObject* signaller = nullptr) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        const qint64 left = timeoutMs - t.elapsed();
        if (left <= 0) return false;
        QEventLoop loop;
        QTimer::singleShot(std::min<qint64>(left, 50), &loop, &QEventLoop::quit);
        if (signaller) QObject::connect(signaller, SIGNAL(changed()), &loop, SLOT(quit()));
        loop.exec();
    }
    return true;
}

// ---- The desktop (child process): serves until its standard input closes. ----
int runDesktop(const char* dir) {
    CoreAdapter core(dir, "Schreibtisch", std::make_shared<MemorySecretStore>(), Platform::linux);
    LanThread net;
    LanSync lan(core.lan(), LanSync::Role::desktop, core.config().selfDeviceId, net);
    lan.start();
    if (!waitUntil([&] { return lan.listenerReady(); }, 15000, &lan)) {
        std::printf("ERROR %s\n", lan.listenerError().value_or("listener not ready").c_str());
        return 1;
    }
    std::printf("READY %s\n", core.config().selfDeviceId.c_str());
    std::fflush(stdout);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    std::string line;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buf[256];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) {
            QCoreApplication::quit();
            return;
        }
        line.append(buf, size_t(n));
        for (size_t nl; (nl = line.find('\n')) != std::string::npos; line.erase(0, nl + 1)) {
            if (line.compare(0, nl, "OFFER") == 0) {
                const PairingOffer offer = core.lan()->pairingOffer();
                lan.updateAdvertisement();
                std::printf("QR %s\n", offer.qr.c_str());
                std::fflush(stdout);
            }
        }
    });
    return QCoreApplication::exec();
}

// ---- The phone (this process) ----
struct Phone {
    explicit Phone(const std::filesystem::path& dir)
        : core(std::make_shared<CoreAdapter>(dir, "Telefon", std::make_shared<MemorySecretStore>(), Platform::ios)) {}
    void up() {
        net = std::make_unique<LanThread>();
        lan = std::make_unique<LanSync>(core->lan(), LanSync::Role::phone, core->config().selfDeviceId, *net);
        lan->onOutcome = [this](const LanOutcome& o) { outcomes.push_back(o); };
    }
    void down() {
        lan.reset();
        net.reset();
        outcomes.clear();
    }
    bool synced() const {
        return std::any_of(outcomes.begin(), outcomes.end(),
                           [](const LanOutcome& o) { return std::holds_alternative<LanOutcome::Synced>(o.value); });
    }
    // A change on the phone, so that the desktop is out of sync with it again.
    void change(int n) {
        core->upsertProfile(Profile{.name = "Lauf " + std::to_string(n), .icon = "bolt", .color = "#112233",
                                    .deviceIds = {}, .strictness = Strictness::relaxed});
    }

    std::shared_ptr<CoreAdapter> core;
    std::unique_ptr<LanThread> net;
    std::unique_ptr<LanSync> lan;
    std::vector<LanOutcome> outcomes;
};

std::string readLine(QProcess& p, const char* prefix, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
        if (p.canReadLine()) {
            const std::string line = p.readLine().trimmed().toStdString();
            if (line.rfind(prefix, 0) == 0) return line.substr(std::strlen(prefix));
            if (line.rfind("ERROR", 0) == 0) return {};
            continue;
        }
        if (!p.waitForReadyRead(int(std::max<qint64>(1, timeoutMs - t.elapsed())))) break;
    }
    return {};
}

int runBench(bool shortMode) {
    const int runs = shortMode ? 3 : 9;
    TempDir deskDir, phoneDir;
    QProcess desktop;
    desktop.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    desktop.start(QCoreApplication::applicationFilePath(),
                  {"--desktop-child", QString::fromStdString(deskDir.path().string())});
    const std::string deskId = readLine(desktop, "READY ", 20000);
    if (deskId.empty()) {
        std::printf("lan_sync_bench: the desktop did not start\n");
        return 1;
    }

    Phone phone(phoneDir.path());
    phone.core->createAccount();
    phone.up();
    phone.lan->start();
    desktop.write("OFFER\n");
    const std::string qr = readLine(desktop, "QR ", 10000);
    std::optional<LanOutcome> paired;
    phone.lan->pair(qr, 10.0, [&](const LanOutcome& o) { paired = o; });
    if (!waitUntil([&] { return paired.has_value(); }, 20000) ||
        !std::holds_alternative<LanOutcome::Paired>(paired->value)) {
        std::printf("lan_sync_bench: pairing failed\n");
        return 1;
    }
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

int main(int argc, char** argv) {
    bool shortMode = false, desktopChild = false;
    const char* desktopDir = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--short") == 0 || std::strncmp(argv[i], "--benchmark_", 12) == 0) shortMode = true;
        if (std::strcmp(argv[i], "--desktop-child") == 0 && i + 1 < argc) {
            desktopChild = true;
            desktopDir = argv[++i];
        }
    }
    if (!desktopChild && std::getenv("KIVO_AVAHI") == nullptr && access(KIVO_WITH_AVAHI, X_OK) == 0) {
        char self[PATH_MAX];
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n > 0) {
            self[n] = '\0';
            std::vector<char*> args{const_cast<char*>(KIVO_WITH_AVAHI), self};
            for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
            args.push_back(nullptr);
            execv(KIVO_WITH_AVAHI, args.data());
        }
    }
    const char* state = std::getenv("KIVO_AVAHI");
    if (state == nullptr || std::strcmp(state, "ready") != 0) {
        // Never against the machine's own avahi: without the private one there are no figures.
        const char* reason = std::getenv("KIVO_AVAHI_REASON");
        std::printf("lan_sync_bench: no figures, no private avahi-daemon (%s)\n", reason ? reason : "not started");
        return 0;
    }
    QCoreApplication app(argc, argv);
    return desktopChild ? runDesktop(desktopDir) : runBench(shortMode);
}
