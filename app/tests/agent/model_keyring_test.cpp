// AppModel::start() with the real core and a real keyring: the core is created on the storage
// directory with the keyring secret store, its key reaches the keyring, and a core that cannot be
// created (an unusable store) becomes the start error. The program re-runs itself
// under scripts/with-keyring.sh (a private session bus and keyring) before main().

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdlib>
#include <string>

#include "agent/app_blocker.h"
#include "agent/hosts_helper.h"
#include "agent/lock_controller.h"
#include "agent/login_item.h"
#include "agent/app_model.h"
#include "fake_helper_transport.h"
#include "fake_process_table.h"
#include "fake_service_registry.h"
#include "keychain_secret_store.h"
#include "model_test_support.h"
#include "test_model.h"
#include "wrapper_support.h"

namespace {

// Before main(): unless this process already runs under the wrapper, or only lists its tests, run
// it again under the wrapper. qt_test_main.cpp then keeps the private environment the wrapper made
// (KIVO_TEST_KEEP_ENV) instead of making its own.
const bool kUnderWrapper = [] {
    const bool outside = std::getenv("KIVO_KEYRING") == nullptr;
    if (outside) setenv("KIVO_TEST_KEEP_ENV", "1", 1);
    kivo::app::test::reexecBeforeMain("KIVO_KEYRING", KIVO_WITH_KEYRING);
    // Still here from outside: the wrapper did not run, and there is no environment to keep.
    if (outside) unsetenv("KIVO_TEST_KEEP_ENV");
    return !outside;
}();

}  // namespace

namespace kivo::app::test {
namespace {

// The production model with the real core and keyring; only the system-touching enforcers, the
// network and the lock are fakes.
struct RealCoreModel {
    explicit RealCoreModel(const std::filesystem::path& dataDir) {
        transport.autoAnswer = true;
        AppModel::Parts parts;  // makeCore stays the production one: CoreAdapter over the keyring
        parts.deviceName = [] { return std::string("Keyring-Test"); };
        parts.dataDir = dataDir;
        parts.settingsFile = QString::fromStdString((dataDir / "kivo.conf").string());
        parts.clock = &clock;
        parts.scheduler = &scheduler;
        parts.makeLanNetwork = [] { return std::make_unique<FakeLanNetwork>(); };
        parts.blocker = std::make_unique<AppBlocker>(processes, entries, scheduler);
        parts.desktopEntries = &entries;
        parts.helper = std::make_unique<HostsHelper>(registry, transport);
        parts.loginItem = std::make_unique<LoginItem>(
            scheduler, LoginItemEnvironment{QString::fromStdString((dataDir / "autostart").string()),
                                            QStringLiteral("/usr/bin/kivo"), UserManagerProbe{}, [] {}});
        parts.makeLock = [](AppModel&) { return std::unique_ptr<LockController>(); };
        parts.installation = {[] { return false; }, [] { return std::string("0.1.0-1"); }, [] { return false; }};
        model = std::make_unique<AppModel>(std::move(parts));
    }

    ManualClock clock;
    ManualScheduler scheduler{clock};
    FakeProcessTable processes;
    DesktopEntryIndex entries = DesktopEntryIndex::fromEntries({});
    FakeServiceRegistry registry;
    FakeHelperTransport transport;
    std::unique_ptr<AppModel> model;
};

class ModelWithKeyring : public ::testing::Test {
protected:
    void SetUp() override { KIVO_REQUIRE_WRAPPERS("KIVO_KEYRING"); }
    QTemporaryDir dir;
    std::filesystem::path dataDir() const { return std::filesystem::path(dir.path().toStdString()) / "kivo"; }
};

TEST_F(ModelWithKeyring, StartsTheRealCoreAndKeepsItsKeyInTheKeyring) {
    RealCoreModel m(dataDir());
    m.model->start();
    ASSERT_EQ(m.model->startError(), std::nullopt);
    ASSERT_NE(m.model->core(), nullptr);
    EXPECT_TRUE(std::filesystem::is_directory(dataDir() / "core"));
    ASSERT_TRUE(m.model->config());
    EXPECT_FALSE(m.model->config()->selfDeviceId.empty());
    EXPECT_FALSE(m.model->hasAccount());
    EXPECT_FALSE(m.model->block().active);
    EXPECT_TRUE(m.model->timerRunning());

    // A pairing offer needs the device key, which only a working keyring keeps.
    const auto offer = m.model->requestPairingOffer();
    ASSERT_TRUE(offer) << m.model->notice().value_or("");
    EXPECT_EQ(offer->deviceId, m.model->config()->selfDeviceId);
    EXPECT_EQ(offer->code.size(), 6u);

    // The device's own entry carries the name it was created with.
    bool named = false;
    for (const Device& d : m.model->config()->devices)
        named = named || (d.id == m.model->config()->selfDeviceId && d.name == "Keyring-Test" && d.platform == Platform::linux);
    EXPECT_TRUE(named);

    // A tick over the real core runs quietly.
    m.scheduler.advance(std::chrono::seconds(2));
    EXPECT_EQ(m.model->ticks(), 1);
}

TEST_F(ModelWithKeyring, ACoreThatCannotBeCreatedIsTheStartError) {
    // Where the core's own folder should be lies a file: the store cannot be opened.
    writeFile(dataDir() / "core" / "kivo-core", "not a folder");
    RealCoreModel m(dataDir());
    m.model->start();
    ASSERT_TRUE(m.model->startError());
    EXPECT_EQ(m.model->startError()->rfind("Speicherfehler: ", 0), 0u) << *m.model->startError();
    EXPECT_EQ(m.model->core(), nullptr);
    EXPECT_EQ(m.model->lan(), nullptr);
    EXPECT_FALSE(m.model->timerRunning());
}

}  // namespace
}  // namespace kivo::app::test
