// Applying a desktop block to the enforcers, and the running-profiles file with its restore.

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "agent/app_blocker.h"
#include "agent/hosts_helper.h"
#include "agent/lock_controller.h"
#include "fake_desktop_entries.h"
#include "model_test_support.h"
#include "test_model.h"

namespace kivo::app::test {
namespace {

// Feeds desktop blocks to AppModel and checks what becomes of them: whether the lock shows, which
// apps the blocker gets, which hosts the helper gets and what the running-profiles file holds. The
// ModelApplyTest cases share a fixture whose model is already started. The ModelRestore tests
// build their own TestModel, because they need the file in place before start(), or no start at
// all.
class ModelApplyTest : public ::testing::Test {
protected:
    void SetUp() override {
        t.start();
        // Runs what start() left queued, so that a later drainEvents() in a test delivers only
        // what that test caused.
        drainEvents();
    }
    std::filesystem::path running() const { return t.dataDir / "running.json"; }
    TestModel t;
};

// One model goes through the rows in order, so each row also checks that the state of the row
// before is undone. The second row proves that the lock is hidden only because the first one
// showed it.
TEST_F(ModelApplyTest, EachKindOfBlockReachesEveryEnforcer) {
    struct Case {
        const char* name;
        DesktopBlock block;
        bool lockShown;
        std::set<std::string> apps;
        std::vector<std::string> hosts;
        // Compared directly with readFile(), which returns nullopt when the file cannot be opened,
        // so nullopt here means that no file may exist.
        std::optional<std::string> runningFile;
    };
    const Case cases[] = {
        {"full screen, apps and hosts handed over too", blockOf(true, {"p1", "p2"}, {"org.example.Game"}, {"news.example"}),
         true, {"org.example.Game"}, {"news.example"}, R"(["p1","p2"])"},
        {"apps and websites: a shown lock goes", blockOf(false, {"p2"}, {"org.example.Chat"}, {"chat.example"}), false,
         {"org.example.Chat"}, {"chat.example"}, R"(["p2"])"},
        {"full screen again", blockOf(true, {"p1"}), true, {}, {}, R"(["p1"])"},
        {"inactive: lock hidden, empty lists, no file", DesktopBlock{}, false, {}, {}, std::nullopt},
        {"inactive block with leftover lists hands over nothing",
         DesktopBlock{.active = false, .fullScreen = true, .profileIds = {"p1"}, .apps = {"a"}, .hosts = {"x.example"}},
         false, {}, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        t->apply(c.block);
        // The model keeps the block exactly as given. In the last row block() still lists app "a",
        // while the blocker and the helper get empty lists.
        EXPECT_EQ(t->block(), c.block);
        EXPECT_EQ(t->lock()->isShown(), c.lockShown);
        EXPECT_EQ(t->blocker().blocked(), c.apps);
        EXPECT_EQ(t->helper().desired(), c.hosts);
        EXPECT_EQ(readFile(running()), c.runningFile);
    }
}

TEST_F(ModelApplyTest, SignalsAChangeOfTheBlocksActivityOnly) {
    QSignalSpy activity(&*t, &AppModel::blockActiveChanged);
    QSignalSpy changed(&*t, &AppModel::changed);
    t->apply(blockOf(true, {"p1"}));
    // Going from full screen to an app list changes the block but leaves it active, so this apply
    // adds no activity signal. The repeated inactive block below adds none either, which leaves
    // two signals for four calls.
    t->apply(blockOf(false, {"p1"}, {"a"}));
    t->apply(DesktopBlock{});
    t->apply(DesktopBlock{});
    ASSERT_EQ(activity.count(), 2);
    EXPECT_EQ(activity[0][0].toBool(), true);
    EXPECT_EQ(activity[1][0].toBool(), false);
    // changed() is coalesced: one per event-loop turn.
    EXPECT_EQ(changed.count(), 0);
    drainEvents();
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(ModelApplyTest, WithoutALockControllerNothingIsShown) {
    TestModel noLock({.withLock = false});
    noLock.start();
    // The factory is called even though it yields no controller, so null is a valid result and
    // apply() has to cope with it.
    EXPECT_EQ(noLock.lockFactoryCalls, 1);
    EXPECT_EQ(noLock->lock(), nullptr);
    // Full screen on purpose: this block would show a lock if there were one, and its apps must
    // reach the blocker all the same.
    noLock->apply(blockOf(true, {"p1"}, {"org.example.Game"}));
    EXPECT_EQ(noLock->blocker().blocked(), std::set<std::string>{"org.example.Game"});
}

TEST_F(ModelApplyTest, AnAppTheBlockerClosesBecomesANotice) {
    // Supplies the display name for the app id, so the notice says "Spiel" and not
    // org.example.Game.
    t.entries = fakeDesktopEntries({fakeEntry("org.example.Game", "Spiel")});
    // The process runs before the block arrives, so it has to be closed by the apply and its
    // queued work, without the scheduler's clock moving.
    t.processes.addInUnit(4242, "org.example.Game");
    t->apply(blockOf(false, {"p1"}, {"org.example.Game"}));
    drainEvents();
    EXPECT_EQ(t.processes.terminated.size(), 1u);
    EXPECT_EQ(t->notice(), "Spiel ist gerade gesperrt");
}

// ---- running.json ----

TEST_F(ModelApplyTest, TheRunningFileIsACompactJsonListBesideTheCoreFolder) {
    EXPECT_EQ(t->runningFilePath(), t.dataDir / "running.json");
    t->saveRunning({"p1", "p2"});
    EXPECT_EQ(readFile(running()), R"(["p1","p2"])");
    t->saveRunning({"a\"b", "ü"});
    EXPECT_EQ(readFile(running()), "[\"a\\\"b\",\"ü\"]");
    // An empty list removes the file instead of writing [].
    t->saveRunning({});
    EXPECT_FALSE(std::filesystem::exists(running()));
    t->saveRunning({});  // no file: nothing to report
    EXPECT_FALSE(std::filesystem::exists(running()));
}

TEST_F(ModelApplyTest, DeletingTheRunningFileReportsAFailure) {
    t->saveRunning({"p1"});
    EXPECT_NO_THROW(t->deleteRunningFile());
    EXPECT_FALSE(std::filesystem::exists(running()));
    // Unlike saveRunning({}), which accepts that there is no file, a direct delete throws when
    // nothing is there to remove.
    EXPECT_THROW(t->deleteRunningFile(), std::filesystem::filesystem_error);
}

TEST(ModelRestore, ReportsABypassForEveryListedProfileThatIsStillActive) {
    struct Case {
        const char* name;
        std::optional<std::string> file;  // none: no file
        std::vector<std::string> active;
        std::vector<std::string> reports;
        bool fileStays;  // until the first apply
    };
    const Case cases[] = {
        {"one listed, still active", R"(["p1"])", {"p1"}, {"reportBypass p1"}, false},
        {"two listed, one still active", R"(["p1","p2"])", {"p2"}, {"reportBypass p2"}, false},
        {"listed twice, reported twice", R"(["p1","p1"])", {"p1"}, {"reportBypass p1", "reportBypass p1"}, false},
        {"none still active", R"(["p1"])", {}, {}, false},
        {"no file", std::nullopt, {"p1"}, {}, false},
        {"not JSON", "p1,p2", {"p1"}, {}, true},
        {"not a list", R"({"p1":true})", {"p1"}, {}, true},
        {"a list with a number", R"(["p1",2])", {"p1"}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestModel t({.withLock = false});
        // Activated before the start, because the restore compares the listed ids with the
        // profiles the core holds active at that moment.
        for (const auto& id : c.active) t.core->activate(id, 1'699'880'700);
        if (c.file) writeFile(t.dataDir / "running.json", *c.file);
        // Start without the restore first: the core must exist for it.
        t.core->script.block = DesktopBlock{};
        t.start();  // restores, then the first apply of an inactive block removes any file

        std::vector<std::string> reports;
        for (const auto& entry : t.core->log())
            if (entry.rfind("reportBypass", 0) == 0) reports.push_back(entry);
        // One wrong element voids the whole list: ["p1",2] gives no report although p1 is active.
        EXPECT_EQ(reports, c.reports);
        EXPECT_FALSE(std::filesystem::exists(t.dataDir / "running.json"));

        // The restore on its own: a file it cannot read stays for the first apply.
        if (c.file) writeFile(t.dataDir / "running.json", *c.file);
        t->restoreRunning();
        EXPECT_EQ(std::filesystem::exists(t.dataDir / "running.json"), c.fileStays && c.file.has_value());
    }
}

TEST(ModelRestore, DoesNothingWithoutACore) {
    // Without start() the model has not been given the fake core, so the list has to stay on disk
    // and no bypass may be reported.
    TestModel t;
    writeFile(t.dataDir / "running.json", R"(["p1"])");
    t->restoreRunning();
    EXPECT_TRUE(std::filesystem::exists(t.dataDir / "running.json"));
    EXPECT_TRUE(t.core->log().empty());
}

}  // namespace
}  // namespace kivo::app::test
