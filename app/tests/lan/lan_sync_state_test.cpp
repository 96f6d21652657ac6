// The service's state, discovery and listener over the fake network: browse results, browser and
// listener states with their restarts, the advertisement and incoming connections.

#include <gtest/gtest.h>

#include "lan_test_fixture.h"

namespace kivo::app::test {
namespace {

using BS = BrowserEvent::State;
using LS = ListenerEvent::State;

class LanSyncState : public LanSyncFixture {};

BrowseResult withTxt(BrowseResult r, std::optional<std::vector<std::string>> txt) {
    r.txt = std::move(txt);
    return r;
}

TEST_F(LanSyncState, BrowseResultsBecomeEndpointsByTheirDeviceId) {
    struct Case {
        const char* name;
        std::vector<BrowseResult> results;
        std::map<std::string, uint16_t> expected;  // device id -> port
    };
    const std::vector<Case> cases = {
        {"own device", {browseResult("self", 1000)}, {}},
        {"no TXT record", {withTxt(browseResult("a", 1000), std::nullopt)}, {}},
        {"TXT without d", {withTxt(browseResult("a", 1000), std::vector<std::string>{"a=acct", "p=linux"})}, {}},
        {"d without a value", {withTxt(browseResult("a", 1000), std::vector<std::string>{"d"})}, {}},
        {"key spelled in capitals", {withTxt(browseResult("a", 1000), std::vector<std::string>{"D=a"})}, {{"a", 1000}}},
        {"same d twice: the later wins", {browseResult("a", 1000), browseResult("a", 2000)}, {{"a", 2000}}},
        {"two devices", {browseResult("a", 1000), browseResult("b", 2000), browseResult("self", 3000)},
         {{"a", 1000}, {"b", 2000}}},
    };
    make();
    startBrowsingReady();
    for (const Case& c : cases) {
        net.results(c.results);
        std::map<std::string, uint16_t> got;
        for (const auto& [id, endpoint] : lan->endpoints()) got[id] = endpoint.port;
        EXPECT_EQ(got, c.expected) << c.name;
        std::set<std::string> keys;
        for (const auto& [id, port] : c.expected) keys.insert(id);
        EXPECT_EQ(lan->visible(), keys) << c.name;
    }
}

TEST_F(LanSyncState, ANewlySeenListeningPeerOutOfSyncGetsOneSync) {
    core->peerList = {FakeLanCore::listening("a"), FakeLanCore::listening("b", true), FakeLanCore::phone("p")};
    make();
    startBrowsingReady();
    settle();
    const std::vector<BrowseResult> all = {browseResult("a", 1000), browseResult("b", 2000), browseResult("p", 3000)};
    net.results(all);
    settle();
    ASSERT_EQ(outgoingRuns(), 1u);
    EXPECT_EQ(net.openTo(1000), std::optional<size_t>(0));
    EXPECT_EQ(lan->syncing(), std::set<std::string>{"a"});

    // The same set again: nobody is newly seen.
    net.results(all);
    settle();
    EXPECT_EQ(outgoingRuns(), 1u);

    // "a" disappears while its session runs and comes back: still syncing, so no second session.
    net.results({browseResult("b", 2000)});
    EXPECT_EQ(lan->visible(), (std::set<std::string>{"b"}));
    net.results(all);
    settle();
    EXPECT_EQ(outgoingRuns(), 1u);

    // Once its session ended, a disappearance and return counts as newly seen again.
    finishLast(LanOutcome::failed("a", LanFailure::closed, "closed by peer"));
    net.results({browseResult("b", 2000)});
    net.results(all);
    settle();
    EXPECT_EQ(outgoingRuns(), 2u);
}

TEST_F(LanSyncState, BrowserStatesAndTheirRestarts) {
    make();
    lan->start();
    ASSERT_EQ(net.browserStarts, 1);

    net.browser(BS::ready);
    EXPECT_TRUE(lan->browsing());

    // Waiting, refused by the system: denied, not browsing, no restart (it recovers by itself).
    net.browser(BS::waiting, "Access denied", true);
    EXPECT_FALSE(lan->browsing());
    EXPECT_TRUE(lan->localNetworkDenied());
    advance(10);
    EXPECT_EQ(net.browserStarts, 1);

    // Ready clears the refusal.
    net.browser(BS::ready);
    EXPECT_TRUE(lan->browsing());
    EXPECT_FALSE(lan->localNetworkDenied());

    // Waiting without a refusal (no daemon): nothing is denied.
    net.browser(BS::waiting, "Daemon not running", false);
    EXPECT_FALSE(lan->localNetworkDenied());

    // Failed: a new browser after 3 s, not before.
    net.browser(BS::failed, "Daemon connection failed", false);
    EXPECT_FALSE(lan->browsing());
    advance(2.999);
    EXPECT_EQ(net.browserStarts, 1);
    advance(0.001);
    EXPECT_EQ(net.browserStarts, 2);

    // Failed and refused: denied, and restarted as well.
    net.browser(BS::failed, "Access denied", true);
    EXPECT_TRUE(lan->localNetworkDenied());
    advance(3);
    EXPECT_EQ(net.browserStarts, 3);

    // A set of results clears the refusal too.
    net.results({});
    EXPECT_FALSE(lan->localNetworkDenied());
}

TEST_F(LanSyncState, ListenerStatesAndTheirRestarts) {
    make();
    lan->start();
    ASSERT_EQ(net.listenerStarts.size(), 1u);
    EXPECT_EQ(net.listenerStarts[0], core->advertisement);
    EXPECT_TRUE(lan->listenerRunning());

    net.listener(LS::ready, 4242);
    EXPECT_TRUE(lan->listenerReady());
    EXPECT_EQ(lan->listenerPort(), std::optional<uint16_t>(4242));
    EXPECT_EQ(lan->listenerError(), std::nullopt);

    // Waiting and refused: the error shows, the network is denied, nothing restarts.
    net.listener(LS::waiting, std::nullopt, "Operation not permitted", true);
    EXPECT_FALSE(lan->listenerReady());
    EXPECT_EQ(lan->listenerError(), std::optional<std::string>("Operation not permitted"));
    EXPECT_TRUE(lan->localNetworkDenied());
    advance(10);
    EXPECT_EQ(net.listenerStarts.size(), 1u);

    // Ready again clears the error (not the refusal: only the browser and results clear that).
    net.listener(LS::ready, 4243);
    EXPECT_EQ(lan->listenerError(), std::nullopt);
    EXPECT_EQ(lan->listenerPort(), std::optional<uint16_t>(4243));
    net.browser(BS::ready);
    EXPECT_FALSE(lan->localNetworkDenied());

    // Failed, even with a refusal code: no denial, a new listener after 3 s.
    net.listener(LS::failed, std::nullopt, "Access denied", true);
    EXPECT_FALSE(lan->listenerReady());
    EXPECT_FALSE(lan->localNetworkDenied());
    EXPECT_EQ(lan->listenerError(), std::optional<std::string>("Access denied"));
    advance(2.9);
    EXPECT_EQ(net.listenerStarts.size(), 1u);
    advance(0.1);
    EXPECT_EQ(net.listenerStarts.size(), 2u);

    // Creation fails: the error stays, never ready, never restarted.
    net.listener(LS::creationFailed, std::nullopt, "The address is protected");
    EXPECT_FALSE(lan->listenerReady());
    EXPECT_FALSE(lan->listenerRunning());
    EXPECT_EQ(lan->listenerError(), std::optional<std::string>("The address is protected"));
    advance(30);
    EXPECT_EQ(net.listenerStarts.size(), 2u);
    // With no listener, its late events change nothing.
    net.listener(LS::ready, 1);
    EXPECT_FALSE(lan->listenerReady());
}

TEST_F(LanSyncState, APhoneOnlyBrowsesAndNeverPublishes) {
    make(LanSync::Role::phone);
    lan->start();
    EXPECT_EQ(net.browserStarts, 1);
    EXPECT_TRUE(net.listenerStarts.empty());
    core->advertisement.txt["a"] = "changed";
    lan->updateAdvertisement();
    EXPECT_TRUE(net.serviceUpdates.empty());
}

TEST_F(LanSyncState, TheAdvertisementIsReplacedOnlyWhenTheCoreChangedIt) {
    make();
    lan->updateAdvertisement();  // no listener yet
    EXPECT_TRUE(net.serviceUpdates.empty());
    lan->start();
    lan->updateAdvertisement();
    lan->updateAdvertisement();
    EXPECT_TRUE(net.serviceUpdates.empty());

    core->advertisement.txt["a"] = "account";
    lan->updateAdvertisement();
    lan->updateAdvertisement();
    ASSERT_EQ(net.serviceUpdates.size(), 1u);
    EXPECT_EQ(net.serviceUpdates[0], core->advertisement);
    EXPECT_EQ(lan->lastAdvertisement(), core->advertisement);
}

TEST_F(LanSyncState, IncomingSessionsComeStraightFromTheCoreAndOnlyAdmittedOutcomesReachTheService) {
    make();
    lan->start();
    // The network side makes each incoming session itself, from the core, without the service.
    ASSERT_TRUE(net.responder);
    const int peerReads = core->peerReads, adReads = core->advertisementReads;
    EXPECT_NE(net.accept(), nullptr);
    EXPECT_NE(net.accept(), nullptr);
    EXPECT_EQ(core->accepts, 2);
    EXPECT_TRUE(net.runs.empty());
    EXPECT_EQ(core->peerReads, peerReads);
    EXPECT_EQ(core->advertisementReads, adReads);
    EXPECT_TRUE(outcomes.empty());

    // An admitted session's outcome: peers read again, the advertisement brought up to date, the
    // agent told.
    core->peerList = {FakeLanCore::phone("p")};
    core->advertisement.txt["a"] = "joined";
    net.incoming(LanOutcome::paired("p"));
    EXPECT_EQ(lan->peers(), core->peerList);
    EXPECT_EQ(net.serviceUpdates.size(), 1u);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0], LanOutcome::paired("p"));
    EXPECT_TRUE(lan->syncing().empty());
    EXPECT_TRUE(lan->streak().empty());
    EXPECT_TRUE(lan->dirty().empty());
}

TEST_F(LanSyncState, OnlyADesktopTakesIncomingConnectionsAndOnlyWhileItsServiceExists) {
    make(LanSync::Role::phone);
    EXPECT_FALSE(net.responder);
    make(LanSync::Role::desktop);
    EXPECT_TRUE(net.responder);
    lan.reset();
    EXPECT_FALSE(net.responder) << "connections after the service is gone are closed at once";
    EXPECT_EQ(net.accept(), nullptr);
}

TEST_F(LanSyncState, StopCancelsBrowserAndListenerAndKeepsWhatWasSeen) {
    make();
    startBrowsingReady();
    net.listener(LS::ready, 4242);
    net.results({browseResult("a", 1000)});
    net.browser(BS::failed, "x");  // a restart is pending
    lan->stop();
    EXPECT_EQ(net.stops, 1);
    EXPECT_FALSE(lan->browsing());
    EXPECT_FALSE(lan->browserRunning());
    EXPECT_FALSE(lan->listenerReady());
    EXPECT_FALSE(lan->listenerRunning());
    EXPECT_EQ(lan->visible(), std::set<std::string>{"a"});
    // Neither the pending restart nor a late event brings anything back.
    advance(5);
    EXPECT_EQ(net.browserStarts, 1);
    net.browser(BS::ready);
    net.listener(LS::ready, 1);
    EXPECT_FALSE(lan->browsing());
    EXPECT_FALSE(lan->listenerReady());
}

TEST_F(LanSyncState, ChangesAreSignalledOncePerTurn) {
    make();
    int emitted = 0;
    QObject::connect(lan.get(), &LanSync::changed, [&] { ++emitted; });
    startBrowsingReady();
    net.listener(LS::ready, 4242);
    net.results({browseResult("a", 1000)});
    EXPECT_EQ(emitted, 0);
    settle();
    EXPECT_EQ(emitted, 1);
    // An equal value changes nothing.
    net.listener(LS::ready, 4242);
    settle();
    EXPECT_EQ(emitted, 1);
}

}  // namespace
}  // namespace kivo::app::test
