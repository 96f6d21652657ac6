#pragma once
// A real AppModel built over fakes, for the model's own tests, the views' tests and the gallery:
// a FakeCore on a ManualClock/ManualScheduler, the enforcers over their fakes (no /proc, no
// systemctl, no helper socket, the autostart file in a temporary folder), a FakeLanNetwork (no Avahi,
// no sockets) and a lock controller over one fake screen.
//
//   TestModel t;                      // built, not started
//   t.core->script.hasAccount = true;
//   t.start();                        // AppModel::start(); core() is the FakeCore
//   t.scheduler.advance(2s);          // one tick
//   QCoreApplication::processEvents() // queued work: observer refreshes, helper answers, changed()
//
// Header-only; a test that uses it links kivo_agent (kivo_app_test(... LIBS kivo_agent)). Needs a
// QApplication when `withLock` is true (kivo_app_test(... WIDGETS ...)).

#include <QTemporaryDir>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent/app_blocker.h"
#include "agent/hosts_helper.h"
#include "agent/lock_controller.h"
#include "agent/login_item.h"
#include "agent/app_model.h"
#include "fake_core.h"
#include "fake_helper_transport.h"
#include "fake_lan_network.h"
#include "fake_process_table.h"
#include "fake_screen_source.h"
#include "fake_service_registry.h"
#include "manual_clock.h"
#include "manual_scheduler.h"
#include "platform/desktop_entries.h"

namespace kivo::app::test {

struct TestModelOptions {
    // A LockController over `screens` (one 1280 × 800 screen); false: no lock controller.
    bool withLock = true;
    // What the update check sees of this copy.
    bool installed = false;
    bool launchedAsAgent = false;
    std::string identity = "0.1.0-4242";
    // When set, creating the core throws it (a failed start).
    std::exception_ptr coreError{};
};

class TestModel {
public:
    explicit TestModel(TestModelOptions opts = {}) : options(std::move(opts)) {
        core = std::make_shared<FakeCore>(clock);
        transport.autoAnswer = true;
        dataDir = std::filesystem::path(dir.path().toStdString()) / "data" / "kivo";
        settingsFile = dir.path() + QStringLiteral("/config/kivo/kivo.conf");
        autostartDir = dir.path() + QStringLiteral("/config/autostart");

        AppModel::Parts parts;
        parts.makeCore = [this](const std::filesystem::path& storageDir, const std::string& deviceName) {
            ++coreFactoryCalls;
            lastStorageDir = storageDir;
            lastDeviceName = deviceName;
            if (options.coreError) std::rethrow_exception(options.coreError);
            return AppModel::CoreParts{core, core};
        };
        parts.deviceName = [this] { return deviceName; };
        parts.dataDir = dataDir;
        parts.settingsFile = settingsFile;
        parts.clock = &clock;
        parts.scheduler = &scheduler;
        parts.makeLanNetwork = [this] {
            auto n = std::make_unique<FakeLanNetwork>();
            network = n.get();
            return n;
        };
        parts.blocker = std::make_unique<AppBlocker>(processes, entries, scheduler);
        parts.desktopEntries = &entries;
        parts.helper = std::make_unique<HostsHelper>(registry, transport);
        parts.loginItem = std::make_unique<LoginItem>(
            scheduler, LoginItemEnvironment{autostartDir, QStringLiteral("/usr/bin/kivo"), UserManagerProbe{}, [] {}});
        parts.makeLock = [this](AppModel& m) -> std::unique_ptr<LockController> {
            ++lockFactoryCalls;
            if (!options.withLock) return nullptr;
            return std::make_unique<LockController>(m, m.lockContentFactory(), screens);
        };
        parts.installation.isInstalled = [this] { return options.installed; };
        parts.installation.identity = [this] {
            ++identityReads;
            return options.identity;
        };
        parts.installation.launchedAsAgent = [this] { return options.launchedAsAgent; };
        model = std::make_unique<AppModel>(std::move(parts));
    }

    TestModel(const TestModel&) = delete;
    TestModel& operator=(const TestModel&) = delete;

    void start() { model->start(); }
    AppModel& operator*() { return *model; }
    AppModel* operator->() { return model.get(); }

    TestModelOptions options;
    QTemporaryDir dir;
    std::filesystem::path dataDir;  // the "kivo" folder: core/ and running.json
    QString settingsFile;
    QString autostartDir;
    std::string deviceName = "Testrechner";

    ManualClock clock;
    ManualScheduler scheduler{clock};
    std::shared_ptr<FakeCore> core;
    FakeProcessTable processes;
    DesktopEntryIndex entries = DesktopEntryIndex::fromEntries({});
    FakeServiceRegistry registry;
    FakeHelperTransport transport;
    FakeScreenSource screens{{ScreenInfo{QRect(0, 0, 1280, 800), nullptr}}, 0};

    // Set once start() made the network (owned by the model).
    FakeLanNetwork* network = nullptr;
    int coreFactoryCalls = 0;
    int lockFactoryCalls = 0;
    int identityReads = 0;
    std::filesystem::path lastStorageDir;
    std::string lastDeviceName;

    // Last: destroyed first, while every fake it refers to still exists.
    std::unique_ptr<AppModel> model;
};

}  // namespace kivo::app::test
