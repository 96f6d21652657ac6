// The model's notices, its reaction to LAN outcomes, the user actions and the lookups.

#include <gtest/gtest.h>

#include <QLocale>

#include "core_error.h"
#include "lan/lan_sync.h"
#include "model_test_support.h"
#include "test_model.h"

namespace kivo::app::test {
namespace {

// Drives the model through a scripted core, network and clock, and checks what a user action or
// LAN outcome leaves behind. Each test sets up the fakes through `t.`, calls the model through
// `t->`, then reads the model's state together with the calls the core and network logged. The
// order and number of those calls matter as much as the result, because they show whether the
// model refreshed its config or asked for a new advertisement. Time moves only when a test
// advances the scheduler, so notice lifetimes are exact.
constexpr int64_t kMonday1405 = 1'699'880'700;  // 2023-11-13 14:05 in Europe/Berlin

// Starts each test with an account and two devices, this computer and a phone, on a model that is
// already running.
class ModelActionsTest : public ::testing::Test {
protected:
    // The account and devices go into the script before `start()`, so the model comes up with
    // them. Events are drained before the log is cleared; otherwise calls made during startup
    // could be counted as the test's own.
    void SetUp() override {
        t.core->script.hasAccount = true;
        t.core->addDevice({FakeCore::kSelfId, "Testrechner", Platform::linux});
        t.core->addDevice({"phone", "Annas iPhone", Platform::ios});
        t.start();
        drainEvents();
        t.core->clearCalls();
    }
    TestModel t;
};

// ---- Notices ----

TEST_F(ModelActionsTest, ANoticeClearsAfterSixSeconds) {
    // The two advances add up to exactly 6 s: at 5.9 s the text is still there, and the last 0.1 s
    // clears both the text and the pending flag.
    t->showNotice("Eins");
    EXPECT_EQ(t->notice(), "Eins");
    t.scheduler.advance(5.9s);
    EXPECT_EQ(t->notice(), "Eins");
    t.scheduler.advance(0.1s);
    EXPECT_EQ(t->notice(), std::nullopt);
    EXPECT_FALSE(t->noticePending());
}

// Guards against a clearing timer that belongs to an older notice. Had the first timer survived,
// it would fire at 6 s and wipe "Zwei" after only half its time.
TEST_F(ModelActionsTest, ANewerNoticeReplacesTheOlderAndGetsItsOwnSixSeconds) {
    t->showNotice("Eins");
    t.scheduler.advance(3s);
    t->showNotice("Zwei");
    EXPECT_EQ(t->notice(), "Zwei");
    t.scheduler.advance(3s);  // 6 s after the first: the first one's clearing must not run
    EXPECT_EQ(t->notice(), "Zwei");
    t.scheduler.advance(2.9s);
    EXPECT_EQ(t->notice(), "Zwei");
    t.scheduler.advance(0.1s);  // 9 s after the first, 6 s after the second
    EXPECT_EQ(t->notice(), std::nullopt);
}

// ---- LAN outcomes ----

TEST_F(ModelActionsTest, LanOutcomesRefreshAndShowOnlyAWrongPairingCode) {
    // One row per outcome; `notice` and `pairedName` are the complete expected state afterwards,
    // so an empty value means that nothing may be shown.
    struct Case {
        const char* name;
        LanOutcome outcome;
        std::optional<std::string> notice;
        std::optional<std::string> pairedName;
    };
    // A pairing with an id missing from the config still yields a name, the generic "Gerät". Of
    // the three failures, just the wrong code gives a notice; the other two pass silently.
    const Case cases[] = {
        {"synced", LanOutcome::synced("phone", true), std::nullopt, std::nullopt},
        {"paired, known device", LanOutcome::paired("phone"), std::nullopt, "Annas iPhone"},
        {"paired, device the config does not know", LanOutcome::paired("stranger"), std::nullopt, "Gerät"},
        {"wrong pairing code", LanOutcome::failed("phone", LanFailure::pairingCode, "code"),
         "Der Code passt nicht. Zeig auf dem Computer einen neuen QR-Code an.", std::nullopt},
        {"closed", LanOutcome::failed("phone", LanFailure::closed, "timeout"), std::nullopt, std::nullopt},
        {"no pairing offer", LanOutcome::failed(std::nullopt, LanFailure::noPairingOffer, ""), std::nullopt,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one model, so each must shed the previous row's state. 7 s outlasts the 6
        // s notice, which matters for the row after the wrong code, since it expects none.
        t.scheduler.advance(7s);  // any earlier notice is gone
        // The paired name does not run out with the notice: without this call "Gerät" from the
        // third row would still be set in the fourth.
        t->clearPairedDeviceName();
        t.core->clearCalls();

        t->handleLanOutcome(c.outcome);

        EXPECT_EQ(t.core->count("config"), 1);  // refreshed
        EXPECT_EQ(t->notice(), c.notice);
        EXPECT_EQ(t->pairedDeviceName(), c.pairedName);
    }
}

TEST_F(ModelActionsTest, TheLanServiceDeliversOutcomesToTheModel) {
    // Stops the test here if the model installed no callback, rather than calling an empty one on
    // the next line.
    ASSERT_TRUE(t->lan()->onOutcome);
    t->lan()->onOutcome(LanOutcome::paired("phone"));
    EXPECT_EQ(t->pairedDeviceName(), "Annas iPhone");
}

// ---- Pairing ----

TEST_F(ModelActionsTest, APairingOfferUpdatesTheAdvertisement) {
    t.network->listenerReady();
    // Changing the scripted name before the call proves that the advertisement is read anew: the
    // network can only log "kivo-offer" if the model asked the core after this point.
    t.core->script.advertisement.name = "kivo-offer";
    const auto offer = t->requestPairingOffer();
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->deviceId, FakeCore::kSelfId);
    // The offer comes first and the advertisement second, so what is advertised already reflects
    // the offer. Cancelling below keeps the same order.
    EXPECT_EQ(t.core->log(), (std::vector<std::string>{"pairingOffer", "lanAdvertisement"}));
    EXPECT_EQ(t.network->log.back(), "updateService kivo-offer");

    t.core->clearCalls();
    t.core->script.advertisement.name = "kivo-plain";
    t->cancelPairing();
    EXPECT_EQ(t.core->log(), (std::vector<std::string>{"cancelPairing", "lanAdvertisement"}));
    EXPECT_EQ(t.network->log.back(), "updateService kivo-plain");
}

// The log holds the failed call alone, so an error ends the action before the advertisement is
// asked for.
TEST_F(ModelActionsTest, AFailedPairingOfferIsANoticeAndLeavesTheAdvertisement) {
    t.core->fail("pairingOffer", CoreError::Storage("secret store did not persist the device key"));
    EXPECT_EQ(t->requestPairingOffer(), std::nullopt);
    EXPECT_EQ(t->notice(), "Speicherfehler: secret store did not persist the device key");
    EXPECT_EQ(t.core->log(), std::vector<std::string>{"pairingOffer"});
}

// With the core failing with `NoAccount`, the actions return quietly: no notice, no core call, and
// empty results from the offer and the peer lookup.
TEST(ModelWithoutCore, UserActionsDoNothing) {
    TestModel t({.coreError = std::make_exception_ptr(CoreError::NoAccount())});
    t.start();
    EXPECT_EQ(t->requestPairingOffer(), std::nullopt);
    t->cancelPairing();
    t->leaveAccount();
    t->setProfile(profileOf("p1", "Fokus", {"phone"}), true);
    EXPECT_EQ(t->notice(), std::nullopt);
    EXPECT_TRUE(t.core->log().empty());
    EXPECT_EQ(t->peerStatus("phone"), std::nullopt);
}

// ---- The switch "Auf diesem Computer" ----

TEST_F(ModelActionsTest, SetProfileAddsOrRemovesThisComputer) {
    const std::string self = FakeCore::kSelfId;
    struct Case {
        const char* name;
        std::vector<std::string> devices;
        bool on;
        std::optional<std::vector<std::string>> saved;  // none: the core is not called
        std::optional<std::string> notice;
    };
    // Switching off removes every occurrence before the emptiness check: {self, phone, self}
    // becomes {phone} and is saved, while {self, self} becomes empty and is refused. Switching on
    // never adds a second entry.
    const Case cases[] = {
        {"on: appended at the end", {"phone"}, true, std::vector<std::string>{"phone", self}, std::nullopt},
        {"on: already listed, saved unchanged", {self, "phone"}, true, std::vector<std::string>{self, "phone"},
         std::nullopt},
        {"on: an empty list is allowed", {}, true, std::vector<std::string>{self}, std::nullopt},
        {"off: every entry of this computer goes", {self, "phone", self}, false, std::vector<std::string>{"phone"},
         std::nullopt},
        {"off: not listed, saved unchanged", {"phone"}, false, std::vector<std::string>{"phone"}, std::nullopt},
        {"off: the last device is refused", {self}, false, std::nullopt, "Ein Profil braucht mindestens ein Gerät."},
        {"off: listed twice and alone is refused", {self, self}, false, std::nullopt,
         "Ein Profil braucht mindestens ein Gerät."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        t.scheduler.advance(7s);
        // Emptying the stored profiles makes the size check below count this row's save alone, not
        // one left by an earlier row.
        t.core->script.config.profiles.clear();
        t.core->clearCalls();

        // The app list is passed along to show that the switch edits the devices and keeps the
        // rest of the profile.
        t->setProfile(profileOf("p1", "Fokus", c.devices, {"org.example.Game"}), c.on);

        EXPECT_EQ(t->notice(), c.notice);
        if (c.saved) {
            EXPECT_EQ(t.core->count("upsertProfile"), 1);
            ASSERT_EQ(t.core->script.config.profiles.size(), 1u);
            EXPECT_EQ(t.core->script.config.profiles[0].deviceIds, *c.saved);
            EXPECT_EQ(t.core->script.config.profiles[0].apps, std::vector<std::string>{"org.example.Game"});
            EXPECT_EQ(t.core->count("config"), 1);  // refreshed afterwards
        } else {
            // A refusal happens before the core is involved, so there is not even a refresh.
            EXPECT_TRUE(t.core->log().empty());
        }
    }
}

// Unlike the refusal for an empty device list, this one comes from the core, after the save was
// attempted. The config is then read again, so the model shows what is really stored.
TEST_F(ModelActionsTest, ARefusedProfileSaveIsANoticeAndStillRefreshes) {
    t.core->fail("upsertProfile", CoreError::ProfileActive());
    t->setProfile(profileOf("p1", "Fokus", {"phone"}), true);
    EXPECT_EQ(t->notice(),
              "Das Profil ist gerade aktiv. Bis es endet, kannst du nur Apps hinzufügen und Name, Symbol oder Farbe "
              "ändern.");
    EXPECT_EQ(t.core->count("config"), 1);
}

// ---- Leaving the account ----

TEST_F(ModelActionsTest, LeavingTheAccountRefreshesAndUpdatesTheAdvertisement) {
    // The listener is made ready first and the log cleared after it, so `front()` and `back()`
    // below belong to leaving the account.
    t.network->listenerReady();
    t.core->script.advertisement.name = "kivo-unpaired";
    t.core->clearCalls();
    t->leaveAccount();
    const auto log = t.core->log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), "leaveAccount");
    EXPECT_EQ(countOf(log, "config"), 1);
    EXPECT_EQ(log.back(), "lanAdvertisement");
    EXPECT_FALSE(t->hasAccount());
    EXPECT_EQ(t.network->log.back(), "updateService kivo-unpaired");
}

// In contrast to a refused profile save, no refresh follows: the log ends with the failed call and
// the account stays.
TEST_F(ModelActionsTest, ARefusedLeaveChangesNothing) {
    t.core->fail("leaveAccount", CoreError::ProfileActive());
    t->leaveAccount();
    EXPECT_EQ(t.core->log(), std::vector<std::string>{"leaveAccount"});
    EXPECT_EQ(t->notice(), CoreError::ProfileActive().userMessage());
    EXPECT_TRUE(t->hasAccount());
}

// ---- Lookups ----

TEST_F(ModelActionsTest, Lookups) {
    t.core->addProfile(profileOf("p1", "Fokus", {"phone"}));
    t.core->addProfile(profileOf("p2", "Schlaf", {FakeCore::kSelfId}));
    t.core->activate("p2", kMonday1405);
    // Peers and config are scripted separately, so both refreshes below run before the lookups are
    // checked.
    t.core->script.peers = {PeerStatus{.deviceId = "phone", .name = "Annas iPhone", .inSync = true}};
    t->lan()->refreshPeers();
    t->refresh();

    EXPECT_EQ(t->profile("p2")->name, "Schlaf");
    EXPECT_EQ(t->profile("nope"), std::nullopt);
    EXPECT_EQ(t->activeProfile("p2")->since, kMonday1405);
    EXPECT_EQ(t->activeProfile("p1"), std::nullopt);
    EXPECT_EQ(t->runningProfileIds(), std::set<std::string>{"p2"});
    // The config lists two devices, but this computer is left out, so one remains.
    ASSERT_EQ(t->otherDevices().size(), 1u);
    EXPECT_EQ(t->otherDevices()[0].id, "phone");
    ASSERT_TRUE(t->peerStatus("phone"));
    EXPECT_TRUE(t->peerStatus("phone")->inSync);
    EXPECT_EQ(t->peerStatus("stranger"), std::nullopt);
}

// ---- The lock screen's line ----

TEST_F(ModelActionsTest, TheStatusLineNamesTheLockProfile) {
    // The three profiles differ in what they block: apps, sites, or neither. The one with neither
    // list counts as the whole-screen profile. "sites" is never activated, so it has no start
    // time.
    t.core->addProfile(profileOf("apps", "Arbeit", {FakeCore::kSelfId}, {"org.example.Chat"}));
    t.core->addProfile(profileOf("sites", "Lesen", {FakeCore::kSelfId}, {}, {"news.example"}));
    t.core->addProfile(profileOf("screen", "Schlaf", {FakeCore::kSelfId}));
    t.core->activate("apps", kMonday1405 - 3600);
    t.core->activate("screen", kMonday1405);
    t->refresh();

    struct Case {
        const char* name;
        std::vector<std::string> profileIds;
        std::optional<std::string> lockProfile;
        std::string line;
    };
    // Order in the block decides unless a whole-screen profile is present: "screen" wins from
    // second place, whereas "sites" beats "apps" by being first, though its line then lacks the
    // "seit" part. The 13:05 comes from activating "apps" 3600 s before 14:05.
    const Case cases[] = {
        {"no profile in the block", {}, std::nullopt, "Ein Profil ist aktiv"},
        {"only ids the config does not know", {"gone"}, std::nullopt, "Ein Profil ist aktiv"},
        {"the whole-screen profile wins", {"apps", "screen"}, "screen", "Schlaf ist aktiv · seit 14:05"},
        {"else the first of the block", {"sites", "apps"}, "sites", "Lesen ist aktiv"},
        {"first with a start time", {"apps", "sites"}, "apps", "Arbeit ist aktiv · seit 13:05"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        t->apply(c.profileIds.empty() ? DesktopBlock{} : blockOf(false, c.profileIds, {"x"}));
        const auto lp = t->lockProfile();
        EXPECT_EQ(lp ? std::optional(lp->id) : std::nullopt, c.lockProfile);
        EXPECT_EQ(t->statusLine(), c.line);
    }
}

TEST(ModelStatusLine, TimeOfDayInTheLocalesShortFormat) {
    EXPECT_EQ(shortTimeOfDay(kMonday1405, QLocale(QLocale::German, QLocale::Germany)), "14:05");
    // The C locale's short format has seconds; hours and minutes are shown all the same.
    EXPECT_EQ(shortTimeOfDay(kMonday1405, QLocale::c()), "14:05");
    // The tests run under C.UTF-8.
    EXPECT_EQ(shortTimeOfDay(kMonday1405 + 59), "14:05");
}

}  // namespace
}  // namespace kivo::app::test
