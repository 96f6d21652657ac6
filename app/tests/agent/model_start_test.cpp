// The model's start, the failed start, the two-second tick and the observer's hop to the main
// thread, over a FakeCore and the enforcers' fakes.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <thread>

#include "core_error.h"
#include "lan/lan_sync.h"
#include "model_test_support.h"
#include "platform/autostart_record.h"
#include "test_model.h"

namespace kivo::app::test {
namespace {

TEST(ModelStart, StartsEverythingInOrder) {
    TestModel t;
    t.core->script.hasAccount = true;
    t.core->addProfile(profileOf("p1", "Fokus", {FakeCore::kSelfId}));
    t.core->activate("p1", 1'699'880'700);
    t.core->script.block = blockOf(true, {"p1"});
    // Left by a run that was killed during the block: restored before the first apply rewrites it.
    writeFile(t.dataDir / "running.json", R"(["p1"])");

    t.start();

    // The core: under the storage directory "core" of the data folder, with the host's name.
    EXPECT_EQ(t.coreFactoryCalls, 1);
    EXPECT_EQ(t.lastStorageDir, t.dataDir / "core");
    EXPECT_TRUE(std::filesystem::is_directory(t.dataDir / "core"));
    EXPECT_EQ(t.lastDeviceName, "Testrechner");
    ASSERT_EQ(t->core(), t.core);
    EXPECT_EQ(t->lanCore(), t.core);
    EXPECT_FALSE(t->startError());

    const auto log = t.core->log();
    // The observer is registered first, then the config is read for the LAN service's own id.
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], "setObserver set");
    EXPECT_EQ(log[1], "config");
    // The bypass report of the restore comes before the first refresh (its hasAccount call).
    const long bypass = indexOf(log, "reportBypass p1");
    const long firstRefresh = indexOf(log, "hasAccount");
    ASSERT_GE(bypass, 0);
    ASSERT_GE(firstRefresh, 0);
    EXPECT_LT(bypass, firstRefresh);
    EXPECT_EQ(countOf(log, "reportBypass p1"), 1);

    // LAN service: desktop role, this device's id, browser then listener.
    ASSERT_NE(t->lan(), nullptr);
    EXPECT_EQ(t->lan()->role(), LanSync::Role::desktop);
    EXPECT_EQ(t->lan()->selfId(), FakeCore::kSelfId);
    ASSERT_NE(t.network, nullptr);
    ASSERT_GE(t.network->log.size(), 2u);
    EXPECT_EQ(t.network->log[0], "startBrowsing");
    EXPECT_EQ(t.network->log[1].rfind("startListener", 0), 0u);

    // Lock controller made once, and the full-screen block of the first refresh shows it.
    EXPECT_EQ(t.lockFactoryCalls, 1);
    ASSERT_NE(t->lock(), nullptr);
    EXPECT_TRUE(t->lock()->isShown());

    // The refresh's state.
    EXPECT_TRUE(t->hasAccount());
    ASSERT_TRUE(t->config());
    EXPECT_EQ(t->runningProfileIds(), std::set<std::string>{"p1"});
    EXPECT_EQ(t->block(), t.core->script.block);
    EXPECT_EQ(readFile(t.dataDir / "running.json"), R"(["p1"])");

    // Status reads of both enforcers: the helper's registration once, nothing registered.
    EXPECT_EQ(t.registry.statusCalls, 1);
    EXPECT_EQ(t.registry.registerCalls, 0);

    // The blocker's callback shows the notice.
    ASSERT_TRUE(t->blocker().onBlocked);
    t->blocker().onBlocked("Firefox", "firefox-esr");
    EXPECT_EQ(t->notice(), "Firefox ist gerade gesperrt");

    // The timer runs; a second start does nothing.
    EXPECT_TRUE(t->timerRunning());
    t.core->clearCalls();
    t.start();
    EXPECT_EQ(t.coreFactoryCalls, 1);
    EXPECT_EQ(t.lockFactoryCalls, 1);
    EXPECT_TRUE(t.core->log().empty());
}

// The permission bits of a path (not following a link).
mode_t modeOf(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// The usual umask of a desktop session for the duration of a test: folders would be 0755.
struct UsualUmask {
    UsualUmask() : previous(::umask(022)) {}
    ~UsualUmask() { ::umask(previous); }
    mode_t previous;
};

TEST(ModelStart, KivosFoldersAndFilesAreTheUsersAlone) {
    const UsualUmask umask;
    // Absent, or left open by an earlier kivo (0755 is what it made them), or opener still.
    for (const mode_t before : {mode_t{0}, mode_t{0755}, mode_t{0750}, mode_t{0777}}) {
        SCOPED_TRACE(before);
        TestModel t({.installed = true});
        t.core->addProfile(profileOf("p1", "Fokus", {FakeCore::kSelfId}));
        t.core->activate("p1", 1'699'880'700);
        t.core->script.block = blockOf(true, {"p1"});
        const std::filesystem::path configDir = std::filesystem::path(t.settingsFile.toStdString()).parent_path();
        const std::filesystem::path folders[] = {t.dataDir, t.dataDir / "core", configDir};
        if (before != 0) {
            for (const auto& folder : folders) {
                std::filesystem::create_directories(folder);
                ASSERT_EQ(::chmod(folder.c_str(), before), 0);
            }
        }

        t.start();
        drainEvents();  // the update check stores this installation in the settings file

        for (const auto& folder : folders) EXPECT_EQ(modeOf(folder), 0700u) << folder;
        // Written during the start: the running file (a block is active) and the settings.
        EXPECT_EQ(modeOf(t.dataDir / "running.json"), 0600u);
        ASSERT_TRUE(std::filesystem::exists(t.settingsFile.toStdString()));
        EXPECT_EQ(modeOf(t.settingsFile.toStdString()), 0600u);
    }
}

// A link in place of kivo's folder is left as it is: the folder it points at may not be kivo's.
TEST(ModelStart, ALinkInPlaceOfKivosFolderIsNotFollowedToChangeItsTarget) {
    const UsualUmask umask;
    TestModel t;
    const std::filesystem::path elsewhere = std::filesystem::path(t.dir.path().toStdString()) / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    ASSERT_EQ(::chmod(elsewhere.c_str(), 0755), 0);
    std::filesystem::create_directories(t.dataDir.parent_path());
    std::filesystem::create_directory_symlink(elsewhere, t.dataDir);

    t.start();

    EXPECT_EQ(modeOf(elsewhere), 0755u);
    EXPECT_TRUE(std::filesystem::is_symlink(t.dataDir));
}

TEST(ModelStart, AFailedCoreCreationStartsNothingElse) {
    struct Case {
        const char* name;
        std::exception_ptr error;
        std::string text;
    };
    const Case cases[] = {
        {"core error", std::make_exception_ptr(CoreError::Storage("store is locked")), "Speicherfehler: store is locked"},
        {"other error", std::make_exception_ptr(std::runtime_error("no keyring")), "no keyring"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestModel t({.installed = true, .coreError = c.error});
        writeFile(t.dataDir / "running.json", R"(["p1"])");

        t.start();

        EXPECT_EQ(t->startError(), c.text);
        EXPECT_EQ(t->core(), nullptr);
        EXPECT_EQ(t->lanCore(), nullptr);
        EXPECT_EQ(t->lan(), nullptr);
        EXPECT_EQ(t.network, nullptr);
        EXPECT_EQ(t->lock(), nullptr);
        EXPECT_EQ(t.lockFactoryCalls, 0);
        EXPECT_FALSE(t->blocker().onBlocked);
        EXPECT_EQ(t.registry.statusCalls, 0);
        EXPECT_EQ(t.identityReads, 0);                                     // no update check
        EXPECT_EQ(readFile(t.dataDir / "running.json"), R"(["p1"])");  // no restore, no apply
        EXPECT_FALSE(t->timerRunning());
        EXPECT_EQ(t.scheduler.pendingCount(), 0u);
        EXPECT_TRUE(t.core->log().empty());

        // Ticks do nothing and are not counted; there is no retry.
        t->tick();
        t.scheduler.advance(10s);
        EXPECT_EQ(t->ticks(), 0);
        t.start();
        EXPECT_EQ(t.coreFactoryCalls, 1);
        EXPECT_EQ(t->startError(), c.text);
    }
}

TEST(ModelTick, DoesNothingBeforeStart) {
    TestModel t;
    t->tick();
    EXPECT_EQ(t->ticks(), 0);
    EXPECT_TRUE(t.core->log().empty());
    t->refresh();
    EXPECT_TRUE(t.core->log().empty());
}

class ModelTickTest : public ::testing::Test {
protected:
    void SetUp() override {
        t.core->script.hasAccount = true;
        t.core->addProfile(profileOf("p1", "Fokus", {FakeCore::kSelfId}, {"org.example.Game"}, {"news.example"}));
        t.start();
        // The LAN service's debounced pass of the first refresh runs and ends.
        t.scheduler.advance(0.5s);
        t.core->clearCalls();
    }

    // Writes an autostart file the login item reads as enabled on its next refresh.
    void enableLoginItemBehindItsBack() {
        QDir().mkpath(t.autostartDir);
        QFile f(t.autostartDir + "/" + AutostartRecord::kFileName);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(AutostartRecord::content("/usr/bin/kivo", false));
    }

    TestModel t;
};

TEST_F(ModelTickTest, FirstTickAfterTwoSecondsThenEveryTwo) {
    t.scheduler.advance(1.4s);  // 1.9 s after the start
    EXPECT_EQ(t->ticks(), 0);
    t.scheduler.advance(0.1s);
    EXPECT_EQ(t->ticks(), 1);
    t.scheduler.advance(6s);
    EXPECT_EQ(t->ticks(), 4);
}

TEST_F(ModelTickTest, AQuietTickMakesTwoCoreCalls) {
    t->tick();
    EXPECT_EQ(t.core->log(), (std::vector<std::string>{"expireDue", "desktopBlock"}));
}

TEST_F(ModelTickTest, AnExpiryRefreshesAndEndsTheTick) {
    t.core->script.expire.push_back({"p1"});
    t.core->script.block = blockOf(false, {"p1"}, {"org.example.Game"});
    t->tick();
    const auto log = t.core->log();
    EXPECT_EQ(log.front(), "expireDue");
    // One full refresh: config, account, active, locks, then the block.
    EXPECT_EQ(countOf(log, "config"), 1);
    EXPECT_EQ(countOf(log, "hasAccount"), 1);
    EXPECT_EQ(countOf(log, "isProfileLocked p1"), 1);
    EXPECT_EQ(countOf(log, "desktopBlock"), 1);
    EXPECT_EQ(t->block(), t.core->script.block);
    // The refresh told the LAN service.
    EXPECT_TRUE(t->lan()->debouncePending());
}

TEST_F(ModelTickTest, AChangedBlockIsAppliedWithoutAFullRefresh) {
    struct Case {
        const char* name;
        DesktopBlock before;
        DesktopBlock after;
    };
    const Case cases[] = {
        {"hosts only", blockOf(false, {"p1"}, {"a"}, {"x.example"}), blockOf(false, {"p1"}, {"a"}, {"y.example"})},
        {"order only", blockOf(false, {"p1", "p2"}, {"a", "b"}), blockOf(false, {"p2", "p1"}, {"a", "b"})},
        {"ended", blockOf(true, {"p1"}), DesktopBlock{}},
        {"full screen", blockOf(false, {"p1"}, {"a"}), blockOf(true, {"p1"}, {"a"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        t->apply(c.before);
        t.core->script.block = c.after;
        t.core->activate("p1", 1'699'880'700);
        ASSERT_FALSE(t->lan()->debouncePending());
        t.core->clearCalls();

        t->tick();

        EXPECT_EQ(t.core->log(), (std::vector<std::string>{"expireDue", "desktopBlock", "activeProfiles"}));
        EXPECT_EQ(t->block(), c.after);
        EXPECT_EQ(t->active().size(), 1u);
        // Neither config nor the LAN service.
        EXPECT_FALSE(t->lan()->debouncePending());
        t.core->deactivate("p1");
    }
}

TEST_F(ModelTickTest, EveryFifthTickReadsTheLoginItemAndChecksTheHosts) {
    enableLoginItemBehindItsBack();
    for (int i = 1; i <= 4; ++i) t->tick();
    EXPECT_EQ(t->loginItem().status(), ServiceStatus::notRegistered);
    t->tick();
    EXPECT_EQ(t->loginItem().status(), ServiceStatus::enabled);
}

TEST_F(ModelTickTest, AnExpiringFifthTickSkipsTheHousekeepingUntilTheTenth) {
    enableLoginItemBehindItsBack();
    for (int i = 1; i <= 4; ++i) t->tick();
    t.core->script.expire.push_back({"p1"});
    t->tick();
    EXPECT_EQ(t->ticks(), 5);
    EXPECT_EQ(t->loginItem().status(), ServiceStatus::notRegistered);
    for (int i = 6; i <= 9; ++i) t->tick();
    EXPECT_EQ(t->loginItem().status(), ServiceStatus::notRegistered);
    t->tick();
    EXPECT_EQ(t->loginItem().status(), ServiceStatus::enabled);
}

TEST_F(ModelTickTest, TheFifthTickReSendsHostsTheHelperDidNotConfirm) {
    // An enabled helper whose first request failed: out of step until the fifth tick re-sends.
    t.registry.currentStatus = ServiceStatus::enabled;
    t->helper().refreshStatus();
    drainEvents();
    t.transport.callResults.push_back(std::string("Helfer antwortet nicht."));
    t->apply(blockOf(false, {"p1"}, {}, {"news.example"}));
    drainEvents();
    ASSERT_TRUE(t->helper().hasWriteError());
    const std::size_t sentBefore = t.transport.sent.size();
    t.core->script.block = t->block();

    for (int i = 1; i <= 4; ++i) t->tick();
    drainEvents();
    EXPECT_EQ(t.transport.sent.size(), sentBefore);
    t->tick();
    drainEvents();
    EXPECT_GT(t.transport.sent.size(), sentBefore);
    EXPECT_EQ(t.transport.sent.back(), std::vector<std::string>{"news.example"});
    EXPECT_FALSE(t->helper().hasWriteError());
}

// The core reports a change from another thread (a LAN session storing what it received): the
// model is not touched there; one refresh follows on the main thread.
TEST(ModelObserver, AReportFromAnotherThreadRefreshesOnTheMainThread) {
    TestModel t;
    t.start();
    drainEvents();
    t.core->clearCalls();

    std::thread lanQueue([&] { t.core->notify(); });
    lanQueue.join();
    EXPECT_TRUE(t.core->calls().empty());

    drainEvents();
    const auto calls = t.core->calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front().op, "config");
    EXPECT_EQ(t.core->count("desktopBlock"), 1);
    for (const auto& c : calls) EXPECT_TRUE(c.onMainThread) << c.op;
}

TEST(ModelObserver, AReportAfterTheModelIsGoneDoesNothing) {
    auto t = std::make_unique<TestModel>();
    t->start();
    std::shared_ptr<FakeCore> core = t->core;
    const auto observer = core->observer();
    ASSERT_NE(observer, nullptr);
    t.reset();
    // The model cleared its observer; a report through the old box is dropped.
    EXPECT_EQ(core->observer(), nullptr);
    core->clearCalls();
    observer->onStateChanged();
    drainEvents();
    EXPECT_TRUE(core->calls().empty());
}

}  // namespace
}  // namespace kivo::app::test
