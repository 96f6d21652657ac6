#pragma once
// What the LAN benchmarks share: a desktop in a child process (the same program started with
// --desktop-child <dir>, a real core with kivo's LAN service, serving until its standard input
// closes), a phone in the benchmark's own process, and waiting on the event loop without busy
// polling. Each benchmark re-runs itself under scripts/with-avahi.sh (never the machine's avahi).

#include <limits.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "binding_test_support.h"
#include "core_adapter.h"
#include "lan/lan_sync.h"
#include "lan/lan_thread.h"

namespace kivo::app::bench {

using kivo::app::testing::MemorySecretStore;
using kivo::app::testing::TempDir;

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Runs the event loop until `done` holds or `timeoutMs` passed; no busy polling, so the main
// thread's CPU time is what the service itself used.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs, QObject* signaller = nullptr) {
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
inline int runDesktop(const char* dir) {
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

inline std::string readLine(QProcess& p, const char* prefix, int timeoutMs) {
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

// Starts the desktop child on its own storage folder and pairs the phone with it by the QR code of
// the desktop's offer; the desktop's device id, or empty with the reason printed under `name`.
inline std::string startDesktopAndPair(const char* name, QProcess& desktop, const TempDir& deskDir, Phone& phone) {
    desktop.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    desktop.start(QCoreApplication::applicationFilePath(),
                  {"--desktop-child", QString::fromStdString(deskDir.path().string())});
    const std::string deskId = readLine(desktop, "READY ", 20000);
    if (deskId.empty()) {
        std::printf("%s: the desktop did not start\n", name);
        return {};
    }
    phone.core->createAccount();
    phone.up();
    phone.lan->start();
    desktop.write("OFFER\n");
    const std::string qr = readLine(desktop, "QR ", 10000);
    std::optional<LanOutcome> paired;
    phone.lan->pair(qr, 10.0, [&](const LanOutcome& o) { paired = o; });
    if (!waitUntil([&] { return paired.has_value(); }, 20000) ||
        !std::holds_alternative<LanOutcome::Paired>(paired->value)) {
        std::printf("%s: pairing failed\n", name);
        return {};
    }
    return deskId;
}

// Re-runs this program under the avahi wrapper (unless it already runs there, or is the desktop
// child, which inherits it); true when the private daemon is ready, else the reason is printed.
inline bool underPrivateAvahi(int argc, char** argv, const char* wrapper, const char* name, bool desktopChild) {
    if (!desktopChild && std::getenv("KIVO_AVAHI") == nullptr && access(wrapper, X_OK) == 0) {
        char self[PATH_MAX];
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n > 0) {
            self[n] = '\0';
            std::vector<char*> args{const_cast<char*>(wrapper), self};
            for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
            args.push_back(nullptr);
            execv(wrapper, args.data());
        }
    }
    const char* state = std::getenv("KIVO_AVAHI");
    if (state == nullptr || std::strcmp(state, "ready") != 0) {
        const char* reason = std::getenv("KIVO_AVAHI_REASON");
        std::printf("%s: no figures, no private avahi-daemon (%s)\n", name, reason ? reason : "not started");
        return false;
    }
    return true;
}

// The main of a LAN benchmark: the desktop child when started as one, otherwise the benchmark
// (`--short` or Google Benchmark's flags ask for its short form), both under the private avahi-daemon.
inline int lanBenchMain(int argc, char** argv, const char* name, int (*runBench)(bool shortMode)) {
    bool shortMode = false, desktopChild = false;
    const char* desktopDir = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--short") == 0 || std::strncmp(argv[i], "--benchmark_", 12) == 0) shortMode = true;
        if (std::strcmp(argv[i], "--desktop-child") == 0 && i + 1 < argc) {
            desktopChild = true;
            desktopDir = argv[++i];
        }
    }
    // Never against the machine's own avahi: without the private one there are no figures.
    if (!underPrivateAvahi(argc, argv, KIVO_WITH_AVAHI, name, desktopChild)) return 0;
    QCoreApplication app(argc, argv);
    return desktopChild ? runDesktop(desktopDir) : runBench(shortMode);
}

}  // namespace kivo::app::bench
