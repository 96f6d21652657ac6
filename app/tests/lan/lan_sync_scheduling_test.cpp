// When the service syncs, with whom, and how it backs off, on a manual clock: the debounce, the
// pass's skip rules, dirty peers, the streak back-off, the failure back-off, the single retry, and
// the phone role's pairing.

#include <gtest/gtest.h>

#include "lan/lan_texts.h"
#include "lan_test_fixture.h"

namespace kivo::app::test {
namespace {

class LanSyncScheduling : public LanSyncFixture {
protected:
    // A desktop that browses and sees the given peers at ports 1000, 1001, ...
    void seePeers(std::vector<PeerStatus> peers) {
        core->peerList = std::move(peers);
        make();
        startBrowsingReady();
        std::vector<BrowseResult> results;
        uint16_t port = 1000;
        for (const auto& p : core->peerList) results.push_back(browseResult(p.deviceId, port++));
        // Everyone in sync while the results arrive, so the results start nothing.
        auto saved = core->peerList;
        for (auto& p : core->peerList) p.inSync = true;
        net.results(results);
        settle();
        core->peerList = saved;
        lan->refreshPeers();
        ASSERT_TRUE(net.runs.empty());
    }
    // One session with `peer` that ends with `outcome`, the peer then in sync or not.
    void session(const std::string& peer, const LanOutcome& outcome, bool inSyncAfter) {
        lan->sync(peer);
        ASSERT_EQ(lan->syncing().count(peer), 1u);
        core->setInSync(peer, inSyncAfter);
        finishLast(outcome);
    }
    double secondsUntil(const std::map<std::string, Date>& m, const std::string& peer) const {
        auto it = m.find(peer);
        if (it == m.end()) return -1;
        return (it->second - clock.now()).count();
    }
};

TEST_F(LanSyncScheduling, TenChangesWithin100MsGiveOnePass150MsAfterTheLast) {
    seePeers({FakeLanCore::listening("a")});
    for (int i = 0; i < 10; ++i) {
        lan->coreChanged();
        advance(0.010);
    }
    // The last call was 10 ms ago: nothing until 150 ms after it.
    // (The clock counts seconds since 1970 in a double: steps are checked to the millisecond.)
    advance(0.139);
    EXPECT_EQ(outgoingRuns(), 0u);
    advance(0.002);
    EXPECT_EQ(outgoingRuns(), 1u);
    EXPECT_FALSE(lan->debouncePending());
    advance(1);
    EXPECT_EQ(outgoingRuns(), 1u);
}

TEST_F(LanSyncScheduling, APassSkipsWhatItMust) {
    seePeers({FakeLanCore::phone("phone"), FakeLanCore::listening("insync", true), FakeLanCore::listening("held"),
              FakeLanCore::listening("lapsed"), FakeLanCore::listening("plain")});
    // "held" and "lapsed" get a back-off: three synced sessions that leave them out of sync.
    for (int i = 0; i < 3; ++i) {
        session("held", LanOutcome::synced("held", true), false);
        session("lapsed", LanOutcome::synced("lapsed", true), false);
    }
    ASSERT_NEAR(secondsUntil(lan->backoffUntil(), "held"), 2.0, 1e-6);
    // "lapsed"'s back-off lies in the past once the clock moved; "held" gets a fresh one.
    clock.advance(std::chrono::seconds(3));
    session("held", LanOutcome::synced("held", true), false);
    ASSERT_GT(secondsUntil(lan->backoffUntil(), "held"), 0);
    ASSERT_LT(secondsUntil(lan->backoffUntil(), "lapsed"), 0);

    const size_t before = outgoingRuns();
    lan->syncAll(false);
    settle();
    std::set<uint16_t> ports;
    for (size_t i = before; i < net.runs.size(); ++i)
        ports.insert(net.runs[i].connection.endpoint.port);
    // phone 1000, insync 1001, held 1002, lapsed 1003, plain 1004
    EXPECT_EQ(ports, (std::set<uint16_t>{1003, 1004}));
    EXPECT_TRUE(lan->backoffRetryPending());
}

TEST_F(LanSyncScheduling, APeerWithoutEndpointIsReportedOnlyWhileBrowsing) {
    core->peerList = {FakeLanCore::listening("gone")};
    make();
    lan->start();  // browser not ready yet
    lan->syncAll(false);
    EXPECT_TRUE(core->unreachable.empty());
    net.browser(BrowserEvent::State::ready);
    lan->syncAll(false);
    ASSERT_EQ(core->unreachable.size(), 1u);
    EXPECT_EQ(core->unreachable[0], std::make_pair(std::string("gone"), std::string("nicht im Netzwerk gefunden")));
    EXPECT_TRUE(net.runs.empty());
}

TEST_F(LanSyncScheduling, ARunningPeerIsMarkedDirtyAndSyncedOnceMore) {
    seePeers({FakeLanCore::listening("a")});
    lan->sync("a");
    lan->syncAll(false);
    lan->syncAll(false);
    settle();
    EXPECT_EQ(outgoingRuns(), 1u);
    EXPECT_EQ(lan->dirty(), std::set<std::string>{"a"});
    // Ends synced but still out of sync, no back-off: exactly one more session.
    finishLast(LanOutcome::synced("a", true));
    EXPECT_EQ(outgoingRuns(), 2u);
    EXPECT_TRUE(lan->dirty().empty());
    finishLast(LanOutcome::synced("a", false));
    EXPECT_EQ(outgoingRuns(), 2u);
}

TEST_F(LanSyncScheduling, ADirtyPeerGetsNoExtraSessionWhenInSyncOrBackedOff) {
    struct Case {
        const char* name;
        int syncedBefore;  // synced sessions that left the peer out of sync, before this one
        bool backoffOver;  // the clock moved past the back-off before the pass
        LanOutcome outcome;
        bool inSyncAfter;
    };
    const std::vector<Case> cases = {
        {"ends in sync", 0, false, LanOutcome::synced("a", true), true},
        {"this session starts the back-off", 2, false, LanOutcome::synced("a", true), false},
        {"an expired back-off entry", 3, true, LanOutcome::paired("a"), false},
    };
    for (const Case& c : cases) {
        lan.reset();
        net = FakeLanNetwork();
        seePeers({FakeLanCore::listening("a")});
        for (int i = 0; i < c.syncedBefore; ++i) session("a", LanOutcome::synced("a", true), false);
        if (c.backoffOver) clock.advance(std::chrono::seconds(100));
        const size_t before = outgoingRuns();
        lan->sync("a");
        lan->syncAll(false);
        settle();
        ASSERT_EQ(lan->dirty(), std::set<std::string>{"a"}) << c.name;
        core->setInSync("a", c.inSyncAfter);
        finishLast(c.outcome);
        EXPECT_TRUE(lan->dirty().empty()) << c.name;
        EXPECT_EQ(outgoingRuns(), before + 1) << c.name;
    }
}

TEST_F(LanSyncScheduling, SyncedButNotInSyncBacksOffFromTheThirdSession) {
    seePeers({FakeLanCore::listening("a")});
    const double expected[] = {-1, -1, 2, 4, 8, 16, 32, 60, 60};
    for (size_t n = 0; n < std::size(expected); ++n) {
        session("a", LanOutcome::synced("a", n % 2 == 0), false);
        EXPECT_EQ(lan->streak().at("a"), int(n + 1));
        EXPECT_NEAR(secondsUntil(lan->backoffUntil(), "a"), expected[n], 1e-6) << "session " << n + 1;
    }
    // In sync once: the streak and the back-off are gone.
    session("a", LanOutcome::synced("a", false), true);
    EXPECT_EQ(lan->streak().at("a"), 0);
    EXPECT_FALSE(lan->backoffUntil().contains("a"));
}

TEST_F(LanSyncScheduling, FailedSessionsBackOffOnTheirOwnAndLeaveTheStreakAlone) {
    seePeers({FakeLanCore::listening("a")});
    for (int i = 0; i < 3; ++i) session("a", LanOutcome::synced("a", false), false);
    const double streakBackoff = secondsUntil(lan->backoffUntil(), "a");
    const std::map<std::string, int> streak = lan->streak();
    ASSERT_NEAR(streakBackoff, 2.0, 1e-6);

    const double expected[] = {2, 4, 8, 16, 32, 60, 60};
    for (double e : expected) {
        session("a", LanOutcome::failed("a", LanFailure::closed, "Connection refused"), false);
        EXPECT_NEAR(secondsUntil(lan->failBackoffUntil(), "a"), e, 1e-6);
    }
    // A failure neither counts nor moves the streak's back-off.
    EXPECT_EQ(lan->streak(), streak);
    EXPECT_NEAR(secondsUntil(lan->backoffUntil(), "a"), streakBackoff, 1e-6);

    // A paired or synced outcome clears the failure back-off.
    session("a", LanOutcome::synced("a", false), false);
    EXPECT_FALSE(lan->failBackoffUntil().contains("a"));
    EXPECT_FALSE(lan->failDelay().contains("a"));
}

TEST_F(LanSyncScheduling, AFailingVisiblePeerIsNotRetriedOnEveryChange) {
    seePeers({FakeLanCore::listening("a")});
    // Each outcome makes the agent refresh, which tells the service the core changed.
    lan->onOutcome = [this](const LanOutcome&) { lan->coreChanged(); };
    lan->coreChanged();
    advance(0.150);
    ASSERT_EQ(outgoingRuns(), 1u);
    finishLast(LanOutcome::failed("a", LanFailure::closed, "Connection refused"));
    // The debounced pass after the failure leaves the peer alone; the retry comes at 2 s.
    advance(1.9);
    EXPECT_EQ(outgoingRuns(), 1u);
    advance(0.1);
    EXPECT_EQ(outgoingRuns(), 2u);
    finishLast(LanOutcome::failed("a", LanFailure::closed, "Connection refused"));
    advance(3.9);
    EXPECT_EQ(outgoingRuns(), 2u);
    advance(0.1);
    EXPECT_EQ(outgoingRuns(), 3u);
    // A forced pass ignores and clears it.
    finishLast(LanOutcome::failed("a", LanFailure::closed, "Connection refused"));
    lan->syncAll(true);
    settle();
    EXPECT_EQ(outgoingRuns(), 4u);
    EXPECT_FALSE(lan->failBackoffUntil().contains("a"));
}

TEST_F(LanSyncScheduling, TwoPeersEnteringBackOffShareOneRetry) {
    seePeers({FakeLanCore::listening("a"), FakeLanCore::listening("b")});
    for (int i = 0; i < 3; ++i) session("a", LanOutcome::synced("a", true), false);
    clock.advance(std::chrono::milliseconds(500));
    for (int i = 0; i < 3; ++i) session("b", LanOutcome::synced("b", true), false);
    EXPECT_TRUE(lan->backoffRetryPending());
    ASSERT_EQ(scheduler.pendingCount(), 1u);
    EXPECT_NEAR(scheduler.nextDelay()->count(), 1.5, 1e-6);  // a's end, 2 s after its third session

    // The retry's pass syncs "a" (its back-off is over) and schedules the next retry for "b".
    const size_t before = outgoingRuns();
    advance(1.5);
    EXPECT_EQ(outgoingRuns(), before + 1);
    EXPECT_TRUE(lan->backoffRetryPending());
    EXPECT_NEAR(scheduler.nextDelay()->count(), 0.5, 1e-6);
    advance(0.5);
    EXPECT_EQ(outgoingRuns(), before + 2);
    EXPECT_FALSE(lan->backoffRetryPending());
}

TEST_F(LanSyncScheduling, ARetryNeverSleepsLessThan100Ms) {
    seePeers({FakeLanCore::listening("a"), FakeLanCore::listening("b")});
    for (int i = 0; i < 3; ++i) session("a", LanOutcome::synced("a", true), false);
    clock.advance(std::chrono::milliseconds(1));
    for (int i = 0; i < 3; ++i) session("b", LanOutcome::synced("b", true), false);
    // The retry for "a" runs when "b"'s back-off has 1 ms left: the next retry waits 100 ms.
    scheduler.advance(std::chrono::duration<double>(1.999));
    ASSERT_TRUE(lan->backoffRetryPending());
    EXPECT_NEAR(scheduler.nextDelay()->count(), 0.1, 1e-6);
}

TEST_F(LanSyncScheduling, EarlyEndsOfOneSyncTouchNothing) {
    seePeers({FakeLanCore::listening("a"), FakeLanCore::listening("refused")});
    core->connectFails.insert("refused");

    std::optional<LanOutcome> got;
    lan->sync("nobody", [&](const LanOutcome& o) { got = o; });
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, LanOutcome::failed("nobody", LanFailure::closed, "nicht gefunden"));
    EXPECT_EQ(userMessage(*got), "Gerät nicht gefunden. Sind beide im selben WLAN und ist kivo auf dem Computer geöffnet?");
    EXPECT_EQ(core->unreachable.back(), std::make_pair(std::string("nobody"), std::string("nicht im Netzwerk gefunden")));

    got.reset();
    lan->sync("refused", [&](const LanOutcome& o) { got = o; });
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, LanOutcome::failed("refused", LanFailure::notPaired, "Nicht gefunden."));

    EXPECT_TRUE(outcomes.empty());
    EXPECT_TRUE(lan->syncing().empty());
    EXPECT_TRUE(lan->failBackoffUntil().empty());
    EXPECT_TRUE(lan->streak().empty());
    EXPECT_TRUE(net.runs.empty());
}

TEST_F(LanSyncScheduling, OneSyncReportsItsOutcome) {
    seePeers({FakeLanCore::listening("a")});
    std::optional<LanOutcome> got;
    lan->sync("a", [&](const LanOutcome& o) { got = o; });
    ASSERT_EQ(net.runs.size(), 1u);
    EXPECT_TRUE(net.runs[0].initiator);
    EXPECT_EQ(net.runs[0].connection.endpoint.port, 1000);
    EXPECT_EQ(core->connects, std::vector<std::string>{"a"});
    EXPECT_FALSE(got);
    finishLast(LanOutcome::synced("a", true));
    EXPECT_EQ(got, LanOutcome::synced("a", true));
    EXPECT_EQ(outcomes, std::vector<LanOutcome>{LanOutcome::synced("a", true)});
    EXPECT_TRUE(lan->syncing().empty());
}

class LanSyncPairing : public LanSyncFixture {
protected:
    void SetUp() override {
        core->pairingTargets["kivo-qr"] = PairingTarget{"desk", "Schreibtisch", Platform::linux};
        make(LanSync::Role::phone);
    }
};

TEST_F(LanSyncPairing, ABadQrFailsAtOnceWithoutTellingTheAgent) {
    std::optional<LanOutcome> got;
    lan->pair("nonsense", 5, [&](const LanOutcome& o) { got = o; });
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, LanOutcome::failed(std::nullopt, LanFailure::protocol, "Ungültige Eingabe: not a pairing code"));
    EXPECT_TRUE(outcomes.empty());
    EXPECT_EQ(net.browserStarts, 0);
}

TEST_F(LanSyncPairing, AnUnseenTargetFailsAtTheDeadline) {
    for (const bool denied : {false, true}) {
        std::optional<LanOutcome> got;
        lan->pair("kivo-qr", 1.0, [&](const LanOutcome& o) { got = o; });
        EXPECT_TRUE(lan->browserRunning());
        if (denied) net.browser(BrowserEvent::State::waiting, "Access denied", true);
        advance(0.9);
        EXPECT_FALSE(got);
        advance(0.2);
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, LanOutcome::failed("desk", LanFailure::closed, denied ? "local network denied" : "not found"));
        EXPECT_TRUE(outcomes.empty());
    }
    EXPECT_EQ(net.browserStarts, 1);  // the second pairing found the browser running
}

TEST_F(LanSyncPairing, PairsWithTheTargetOnceSeenThenSyncs) {
    std::optional<LanOutcome> got;
    lan->pair("kivo-qr", 5.0, [&](const LanOutcome& o) { got = o; });
    advance(0.5);
    EXPECT_TRUE(net.runs.empty());
    net.results({browseResult("desk", 4242)});
    advance(0.2);
    ASSERT_EQ(net.runs.size(), 1u);
    EXPECT_TRUE(net.runs[0].initiator);
    EXPECT_EQ(lan->syncing(), std::set<std::string>{"desk"});

    // Paired: the first sync follows before the pairing reports.
    core->peerList = {FakeLanCore::listening("desk")};
    finishLast(LanOutcome::paired("desk"));
    ASSERT_EQ(net.runs.size(), 2u);
    EXPECT_EQ(core->connects, std::vector<std::string>{"desk"});
    EXPECT_FALSE(got);
    finishLast(LanOutcome::synced("desk", true));
    EXPECT_EQ(got, LanOutcome::paired("desk"));
    EXPECT_EQ(outcomes, (std::vector<LanOutcome>{LanOutcome::synced("desk", true), LanOutcome::paired("desk")}));
    EXPECT_TRUE(lan->syncing().empty());
}

}  // namespace
}  // namespace kivo::app::test
