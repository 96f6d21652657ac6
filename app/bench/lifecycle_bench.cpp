// What the running program costs while nothing happens: its CPU over an idle window (60 s; a few
// seconds with --benchmark_min_time below 1, as scripts/bench.sh --short passes) and its resident
// memory, with a core of 200 profiles and no block. Goals: at most 0.05 % of one core, at most 60 MB.
//
// It runs the built kivo program (the lifecycle probe, the same agent with plain widgets, when kivo
// is not built) on the offscreen platform in private directories, without a system bus, and re-runs
// itself under scripts/with-keyring.sh for the core's secrets.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core_adapter.h"
#include "keychain_secret_store.h"
#include "probe_home.h"

namespace {

using namespace kivo::app;

constexpr int kProfiles = 200;
constexpr double kCpuGoalPercent = 0.05;
constexpr double kMemoryGoalMB = 60.0;

bool gShort = false;

// Nanoseconds on a CPU, summed over the process's threads.
std::optional<uint64_t> cpuNanoseconds(qint64 pid) {
    QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    if (!tasks.exists()) return std::nullopt;
    uint64_t total = 0;
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(task) + QStringLiteral("/schedstat"));
        if (!stat.open(QIODevice::ReadOnly)) continue;  // a thread that just ended
        total += stat.readAll().split(' ').value(0).toULongLong();
    }
    return total;
}

// A field of /proc/<pid>/status or smaps_rollup in kB, summed where it repeats (context switches).
std::optional<double> procField(qint64 pid, const char* file, const QByteArray& field) {
    QFile f(QStringLiteral("/proc/%1/%2").arg(pid).arg(QString::fromLatin1(file)));
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (!line.startsWith(field + ':')) continue;
        return line.mid(field.size() + 1).simplified().split(' ').value(0).toDouble();
    }
    return std::nullopt;
}

double contextSwitches(qint64 pid) {
    return procField(pid, "status", "voluntary_ctxt_switches").value_or(0) +
           procField(pid, "status", "nonvoluntary_ctxt_switches").value_or(0);
}

QString program() {
    if (QFile::exists(QStringLiteral(KIVO_PROGRAM))) return QStringLiteral(KIVO_PROGRAM);
    return QStringLiteral(KIVO_PROBE);
}

// A core with an account and 200 profiles for this computer, none running.
void prepareCore(const std::filesystem::path& storage) {
    std::filesystem::create_directories(storage);
    CoreAdapter core(storage, "Benchrechner", std::make_shared<KeychainSecretStore>("kivo.core"), Platform::linux);
    core.createAccount();
    for (int i = 0; i < kProfiles; ++i) {
        Profile p;
        p.name = "Profil " + std::to_string(i + 1);
        p.icon = "moon";
        p.color = "#4F46E5";
        p.apps = {"org.example.app" + std::to_string(i)};
        p.domains = {"example" + std::to_string(i) + ".org"};
        core.upsertProfile(p);
    }
}

// Started under scripts/with-avahi.sh, which made a private system bus and avahi-daemon.
bool underPrivateAvahi() {
    const char* state = std::getenv("KIVO_AVAHI");
    return state != nullptr && std::strcmp(state, "ready") == 0;
}

void BM_IdleProgram(benchmark::State& state) {
    for (auto _ : state) {
        kivo::app::test::ProbeHome home;
        // Idle as on a desktop: with the private system bus and avahi-daemon of scripts/with-avahi.sh
        // the LAN service advertises and browses; without them it waits for a daemon that never
        // comes (and the machine's own system bus is never reached).
        if (!underPrivateAvahi()) home.noSystemBus();
        try {
            prepareCore(home.kivoDir() / "core");
        } catch (const std::exception& e) {
            state.SkipWithError((std::string("cannot prepare the core: ") + e.what()).c_str());
            return;
        }

        QProcess process;
        process.setProcessEnvironment(home.env);
        process.setProgram(program());
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start();
        if (!process.waitForStarted(10000)) {
            state.SkipWithError("the program did not start");
            return;
        }
        const qint64 pid = process.processId();

        // Launched once it listens for a second instance; then let the start-up settle.
        const QString socket = QString::fromStdString(home.socketFile().string());
        QElapsedTimer launch;
        launch.start();
        while (!QFile::exists(socket) && launch.elapsed() < 20000 && process.state() == QProcess::Running) {
            QThread::msleep(20);
        }
        if (!QFile::exists(socket)) {
            state.SkipWithError("the program did not launch");
            return;
        }
        QThread::msleep(gShort ? 1000 : 3000);

        const int windowMs = gShort ? 3000 : 60000;
        const auto cpuBefore = cpuNanoseconds(pid);
        const double switchesBefore = contextSwitches(pid);
        QElapsedTimer window;
        window.start();
        QThread::msleep(static_cast<unsigned long>(windowMs));
        const auto cpuAfter = cpuNanoseconds(pid);
        const double elapsedNs = static_cast<double>(window.nsecsElapsed());
        const double switchesAfter = contextSwitches(pid);
        const double rssKB = procField(pid, "status", "VmRSS").value_or(0);
        const double pssKB = procField(pid, "smaps_rollup", "Pss").value_or(0);

        ::kill(static_cast<pid_t>(pid), SIGKILL);
        process.waitForFinished(5000);

        if (!cpuBefore || !cpuAfter) {
            state.SkipWithError("the program ended during the window");
            return;
        }
        const double cpuPercent = static_cast<double>(*cpuAfter - *cpuBefore) / elapsedNs * 100.0;
        const double rssMB = rssKB / 1024.0;
        const double wakeups = (switchesAfter - switchesBefore) / (elapsedNs / 1e9);
        state.counters["idle_cpu_pct"] = cpuPercent;
        state.counters["rss_MB"] = rssMB;
        state.counters["pss_MB"] = pssKB / 1024.0;
        state.counters["switches_per_s"] = wakeups;
        std::printf("lifecycle: %s, %d profiles, %s, idle %d s: CPU %.4f %% of one core (goal <= %.2f %%: %s), "
                    "resident %.1f MB, proportional %.1f MB (goal <= %.0f MB: %s), %.1f context switches/s\n",
                    QFileInfo(program()).fileName().toLocal8Bit().constData(), kProfiles,
                    underPrivateAvahi() ? "private avahi-daemon" : "no avahi-daemon", windowMs / 1000, cpuPercent,
                    kCpuGoalPercent, cpuPercent <= kCpuGoalPercent ? "met" : "MISSED", rssMB, pssKB / 1024.0,
                    kMemoryGoalMB, rssMB <= kMemoryGoalMB ? "met" : "MISSED", wakeups);
        std::fflush(stdout);
    }
}
BENCHMARK(BM_IdleProgram)->Iterations(1)->Unit(benchmark::kSecond);

// Runs this program again under `wrapper` unless `marker` shows it already ran there (or tests are
// only listed); the wrapper runs it whatever it could start, and says so in `marker`.
void reexecUnder(const char* marker, const char* wrapper, int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--benchmark_list_tests", 22) == 0) return;
    }
    if (std::getenv(marker) != nullptr) return;
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0 || ::access(wrapper, X_OK) != 0) return;
    self[n] = '\0';
    std::vector<char*> args{const_cast<char*>(wrapper), self};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execv(wrapper, args.data());
}

}  // namespace

int main(int argc, char** argv) {
    reexecUnder("KIVO_AVAHI", KIVO_WITH_AVAHI, argc, argv);
    reexecUnder("KIVO_KEYRING", KIVO_WITH_KEYRING, argc, argv);
    for (int i = 1; i < argc; ++i) {
        constexpr const char* kMinTime = "--benchmark_min_time=";
        if (std::strncmp(argv[i], kMinTime, std::strlen(kMinTime)) == 0) gShort = std::atof(argv[i] + std::strlen(kMinTime)) < 1.0;
    }
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (const char* state = std::getenv("KIVO_KEYRING"); state && std::strcmp(state, "ready") != 0) {
        const char* reason = std::getenv("KIVO_KEYRING_REASON");
        std::printf("lifecycle: no private keyring (%s); the core cannot be prepared\n", reason ? reason : "?");
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
