// CPU time of the agent's two-second tick over a real core (through the binding and
// libkivo_core.so) on a store with 10 profiles, one of them running, and 5,000 events:
//   quiet tick: expire what is due (nothing) and compare the desktop block (unchanged);
//   refresh: what every core change costs the model (config, account, active profiles, one lock
//   query per profile, the desktop block, and the apply of it).
// The enforcers are the tests' fakes: this measures the model and the core, not /proc or systemctl.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "agent/app_blocker.h"
#include "agent/hosts_helper.h"
#include "agent/lock_controller.h"
#include "agent/login_item.h"
#include "agent/app_model.h"
#include "agent_tick_bench_seed.h"
#include "binding_test_support.h"
#include "callbacks.h"
#include "core_adapter.h"
#include "fake_helper_transport.h"
#include "fake_process_table.h"
#include "fake_service_registry.h"
#include "lan/lan_network.h"
#include "platform/desktop_entries.h"

namespace {

using namespace kivo::app;
using kivo::app::testing::MemorySecretStore;

constexpr int kProfiles = 10;
constexpr int kEvents = 5000;

// No network: the LAN service's calls end here.
class NoNetwork final : public LanNetwork {
public:
    void setEvents(LanNetworkEvents) override {}
    void startBrowsing() override {}
    void startListener(const LanAdvertisement&) override {}
    void updateService(const LanAdvertisement&) override {}
    void stop() override {}
    void setResponder(ResponderSessions) override {}
    void run(const Outgoing&, std::shared_ptr<LanSession>, bool, std::function<void(const LanOutcome&)>) override {}
};

struct Rig {
    QTemporaryDir dir;
    kivo::app::test::FakeProcessTable processes;
    DesktopEntryIndex entries = DesktopEntryIndex::fromEntries({});
    kivo::app::test::FakeServiceRegistry registry;
    kivo::app::test::FakeHelperTransport transport;
    std::unique_ptr<AppModel> model;

    Rig() {
        const std::filesystem::path data = std::filesystem::path(dir.path().toStdString()) / "kivo";
        std::filesystem::create_directories(data / "core");
        auto secrets = kivo::agent_bench::seedStore((data / "core").string(), kProfiles, kEvents);

        transport.autoAnswer = true;
        AppModel::Parts parts;
        parts.makeCore = [secrets](const std::filesystem::path& storageDir, const std::string& name) {
            auto adapter = std::make_shared<CoreAdapter>(storageDir, name, std::make_shared<MemorySecretStore>(secrets),
                                                         Platform::linux);
            return AppModel::CoreParts{adapter, adapter->lan()};
        };
        parts.deviceName = [] { return std::string("Bench"); };
        parts.dataDir = data;
        parts.settingsFile = dir.path() + "/kivo.conf";
        parts.makeLanNetwork = [] { return std::make_unique<NoNetwork>(); };
        parts.blocker = std::make_unique<AppBlocker>(processes, entries);
        parts.desktopEntries = &entries;
        parts.helper = std::make_unique<HostsHelper>(registry, transport);
        parts.loginItem = std::make_unique<LoginItem>(
            Scheduler::system(),
            LoginItemEnvironment{dir.path() + "/autostart", QStringLiteral("/usr/bin/kivo"), UserManagerProbe{}, [] {}});
        parts.makeLock = [](AppModel&) { return std::unique_ptr<LockController>(); };
        parts.installation = {[] { return false; }, [] { return std::string("bench"); }, [] { return false; }};
        model = std::make_unique<AppModel>(std::move(parts));
        model->start();
        if (!model->core() || model->config()->profiles.size() != kProfiles || !model->block().active) {
            std::fprintf(stderr, "agent_tick_bench: the seeded store did not open as expected\n");
            std::abort();
        }
        QCoreApplication::processEvents();
    }
};

Rig& rig() {
    static Rig* r = new Rig();
    return *r;
}

void quietTick(benchmark::State& state) {
    AppModel& model = *rig().model;
    for (auto _ : state) model.tick();
    state.counters["ticks"] = static_cast<double>(model.ticks());
}
BENCHMARK(quietTick)->Unit(benchmark::kMicrosecond);

void refresh(benchmark::State& state) {
    AppModel& model = *rig().model;
    for (auto _ : state) model.refresh();
}
BENCHMARK(refresh)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
