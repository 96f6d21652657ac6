// The binding over the real core library: creation and its failures, the account, errors passed
// through unchanged, observers and secret stores handed over and released.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "binding_test_support.h"
#include "core_adapter.h"
#include "core_call.h"
#include "core_error.h"
#include "core_observer_box.h"
#include "kivo_core_proxy.h"

namespace kivo::app {
namespace {

using namespace kivo::app::testing;
namespace fs = std::filesystem;

// Runs the adapter against the real core, with a fresh directory and an in-memory secret store for
// each test. open() builds an adapter over both, and since they belong to the fixture, a second
// adapter in the same test sees what the first one stored. Handle leaks are found by comparing the
// sizes of the observer and secret store handle maps before and after. Those maps are reached
// through free functions and not through an adapter, so the tests compare against a starting size
// instead of zero.
class CoreAdapterTest : public ::testing::Test {
protected:
    std::unique_ptr<CoreAdapter> open() {
        return std::make_unique<CoreAdapter>(dir_.path(), "Schreibtisch", secrets_, Platform::linux);
    }
    TempDir dir_;
    std::shared_ptr<MemorySecretStore> secrets_ = std::make_shared<MemorySecretStore>();
};

TEST_F(CoreAdapterTest, CreationFailuresThrowTheCoresErrorAndLeaveNothingBehind) {
    const std::size_t stores = detail::secretStoreHandles().size();
    try {
        CoreAdapter adapter(fs::path(""), "Desk", secrets_, Platform::linux);
        ADD_FAILURE() << "an empty storage path was taken";
    } catch (const CoreError& e) {
        EXPECT_EQ(e, CoreError::InvalidInput("storage_dir must not be empty"));
    }
    // A directory below a regular file cannot be created.
    std::ofstream(dir_.path() / "file") << "x";
    try {
        CoreAdapter adapter(dir_.path() / "file" / "store", "Desk", secrets_, Platform::linux);
        ADD_FAILURE() << "an impossible storage path was taken";
    } catch (const CoreError& e) {
        EXPECT_EQ(e.kind(), CoreError::Case::Storage) << e.what();
        // rfind with position 0 can match only at the start, so this is a prefix test: 0 when the
        // message begins with the text, npos otherwise. The rest of the message is left open.
        EXPECT_EQ(e.userMessage().rfind("Speicherfehler: ", 0), 0u);
    }
    // The core let go of the secret store it was handed both times.
    EXPECT_EQ(detail::secretStoreHandles().size(), stores);
}

TEST_F(CoreAdapterTest, AccountThroughTheSecretStore) {
    const std::size_t stores = detail::secretStoreHandles().size();
    {
        auto adapter = open();
        // A living adapter accounts for exactly one secret store handle, and the end of this block
        // must give it back.
        EXPECT_EQ(detail::secretStoreHandles().size(), stores + 1);
        EXPECT_FALSE(adapter->hasAccount());
        adapter->createAccount();
        EXPECT_TRUE(adapter->hasAccount());
        // The account key went to the app's secret store, through the callback table.
        const std::optional<Bytes> key = secrets_->load("kivo.account_key.v1");
        ASSERT_TRUE(key.has_value());
        EXPECT_EQ(key->size(), 32u);

        const Config config = adapter->config();
        ASSERT_EQ(config.devices.size(), 1u);
        EXPECT_EQ(config.devices[0].id, config.selfDeviceId);
        EXPECT_EQ(config.devices[0].name, "Schreibtisch");
        EXPECT_EQ(config.devices[0].platform, Platform::linux);
    }
    EXPECT_EQ(detail::secretStoreHandles().size(), stores);
    // A new core on the same directory and secrets finds the account again.
    EXPECT_TRUE(open()->hasAccount());
}

TEST_F(CoreAdapterTest, ErrorsPassThroughTheAdapterUnchanged) {
    auto adapter = open();
    adapter->createAccount();
    const Profile made = adapter->upsertProfile(Profile{.name = "Fokus", .icon = "moon", .color = "#336699"});
    EXPECT_FALSE(made.id.empty());
    EXPECT_EQ(made.deviceIds, std::vector<std::string>{adapter->config().selfDeviceId});
    EXPECT_FALSE(adapter->isProfileLocked(made.id));

    // Compares the whole error and not just its kind, so a changed message fails too. Only
    // CoreError is caught; another exception type leaves the lambda and fails the test.
    auto expectError = [](const std::function<void()>& call, const CoreError& expected) {
        try {
            call();
            ADD_FAILURE() << "no error";
        } catch (const CoreError& e) {
            EXPECT_EQ(e, expected);
        }
    };
    expectError([&] { adapter->completeEmergency(made.id); }, CoreError::NotFound());
    // The same call made directly on the core must give the same error as through the adapter,
    // which shows that the adapter neither wraps nor translates it.
    expectError([&] { adapter->core()->completeEmergency(made.id); }, CoreError::NotFound());
    expectError([&] { adapter->deleteProfile("no-such-profile"); }, CoreError::NotFound());
    expectError([&] { adapter->lan()->removeDevice(adapter->config().selfDeviceId); },
                CoreError::InvalidInput("cannot remove this device"));
    EXPECT_EQ(adapter->pendingEmergency(made.id), std::nullopt);
}

TEST_F(CoreAdapterTest, InvalidTextIsRepairedBeforeItReachesTheCore) {
    auto adapter = open();
    adapter->createAccount();
    // The byte FF never occurs in valid UTF-8. It comes back as U+FFFD, which is EF BF BD in
    // UTF-8, so the 7 bytes sent return as 9 and the text before the bad byte is kept.
    const Profile made =
        adapter->upsertProfile(Profile{.name = std::string("Lesen \xFF"), .icon = "book", .color = "#112233"});
    EXPECT_EQ(made.name, "Lesen \xEF\xBF\xBD");
}

TEST_F(CoreAdapterTest, ObserversAreToldAndReleased) {
    auto adapter = open();
    const std::size_t observers = detail::observerHandles().size();
    auto observer = std::make_shared<CountingObserver>();
    adapter->setObserver(observer);
    adapter->createAccount();
    // How many notifications one change causes is left open, so the later checks compare with this
    // count instead of a fixed number.
    const int afterAccount = observer->count;
    EXPECT_GE(afterAccount, 1);

    // The same object again: one more handle, and the first one goes once the core lets go of it.
    adapter->setObserver(observer);
    // The size is the start plus one and not plus two: the second registration added a handle, and
    // the first handle was already released when setObserver returned.
    EXPECT_EQ(detail::observerHandles().size(), observers + 1);
    adapter->upsertProfile(Profile{.name = "A", .icon = "moon", .color = "#000000"});
    EXPECT_GT(observer->count, afterAccount);

    adapter->setObserver(nullptr);
    EXPECT_EQ(detail::observerHandles().size(), observers);
    // With the observer cleared, a further change must leave the count where it is.
    const int before = observer->count;
    adapter->upsertProfile(Profile{.name = "B", .icon = "moon", .color = "#000000"});
    EXPECT_EQ(observer->count, before);

    // Destroying the core releases the observer it holds.
    adapter->setObserver(observer);
    EXPECT_EQ(detail::observerHandles().size(), observers + 1);
    adapter.reset();
    EXPECT_EQ(detail::observerHandles().size(), observers);
}

TEST_F(CoreAdapterTest, TheAgentsObserverBoxRunsItsHandlerOnTheCallingThread) {
    auto adapter = open();
    std::vector<std::thread::id> calls;
    auto box = std::make_shared<CoreObserverBox>([&] { calls.push_back(std::this_thread::get_id()); });
    adapter->setObserver(box);
    // The join makes the handler's push_back happen before the reads below, so the vector needs no
    // lock.
    std::thread([&] { adapter->createAccount(); }).join();
    ASSERT_FALSE(calls.empty());
    EXPECT_NE(calls[0], std::this_thread::get_id());
    const std::size_t before = calls.size();
    adapter->upsertProfile(Profile{.name = "A", .icon = "moon", .color = "#000000"});
    ASSERT_GT(calls.size(), before);
    // The handler ran before upsertProfile returned and on this thread. A notification passed to
    // another thread would show a different id here.
    EXPECT_EQ(calls.back(), std::this_thread::get_id());

    // Without a handler the box does nothing.
    box->handler = nullptr;
    adapter->upsertProfile(Profile{.name = "B", .icon = "moon", .color = "#000000"});
    adapter->setObserver(nullptr);
}

TEST_F(CoreAdapterTest, TheLanInterfaceIsTheSameCoreObject) {
    auto adapter = open();
    std::shared_ptr<LanCoreAPI> lan = adapter->lan();
    EXPECT_EQ(lan, adapter->lan());
    // Both sides are brought to the same base type before the addresses are compared, so equality
    // means that lan() gives out the core object itself and not a wrapper.
    EXPECT_EQ(lan.get(), static_cast<LanCoreAPI*>(adapter->core().get()));
    adapter->createAccount();
    // Made through the adapter, seen through the LAN interface.
    const LanAdvertisement ad = lan->lanAdvertisement();
    EXPECT_EQ(ad.serviceType, "_kivo._tcp");
    EXPECT_TRUE(lan->peers().empty());
    EXPECT_FALSE(lan->desktopBlock().active);
    // The LAN service may outlive the adapter; the core object lives on with it.
    adapter.reset();
    // The cast pointer shares ownership with lan, which is the only owner the test still holds
    // once the adapter is gone.
    EXPECT_TRUE(std::dynamic_pointer_cast<KivoCore>(lan)->hasAccount());
}

TEST(EmergencyPolicyFor, EachStrictnessHasItsRules) {
    const EmergencyPolicy strict = emergencyPolicyFor(Strictness::strict);
    EXPECT_EQ(strict.pauseWaitMin, std::nullopt);
    // An optional holding 0 and an empty optional are different answers: strict must hold 0 here,
    // while relaxed must hold nothing.
    EXPECT_EQ(strict.pausesPerActivation, std::optional<uint32_t>(0));
    const EmergencyPolicy relaxed = emergencyPolicyFor(Strictness::relaxed);
    EXPECT_TRUE(relaxed.pauseWaitMin.has_value());
    EXPECT_EQ(relaxed.pausesPerActivation, std::nullopt);
    // Only the order of the two waits is checked, so the minutes can be tuned without touching the
    // test.
    EXPECT_LT(relaxed.endWaitMin, strict.endWaitMin);
}

}  // namespace
}  // namespace kivo::app
