// What a listening device advertises, the account's other devices with their sync status, and
// the app's report of an unreachable device.

#include <gtest/gtest.h>

#include "crypto/hash.h"
#include "engine_fixture.h"
#include "lan/digest.h"

using namespace kivo;
using namespace kivo::model;
using kivo::test::EngineFixture;

namespace {

// Fixture that puts four more devices into the config through the engine's own change path, so
// tests can compare what the config lists with what peers.json records. One entry is marked
// removed.
class LanPeersTest : public EngineFixture {
protected:
    void add_devices() {
        ASSERT_TRUE(change([](Engine&, Snapshot& s) {
            s.config.devices.push_back(DeviceRec{"mac-1", "Mac", "macos", "K1", 1, false});
            s.config.devices.push_back(DeviceRec{"phone-1", "Phone", "android", "K2", 1, false});
            s.config.devices.push_back(DeviceRec{"gone-1", "Old", "windows", std::nullopt, 1, true});
            // "toaster" names no known platform. The device is still listed, and the peers test
            // expects it to come back as Platform::Ios.
            s.config.devices.push_back(DeviceRec{"tab-1", "Tab", "toaster", std::nullopt, 1, false});
        }).ok());
    }
};

}  // namespace

TEST_F(LanPeersTest, AdvertisementFollowsTheAccountAndTheOffer) {
    auto ad = engine().lan_advertisement();
    EXPECT_EQ(ad.service_type, "_kivo._tcp");
    EXPECT_EQ(ad.name, "kivo-" + engine().device_id().substr(0, 8));
    // Comparing the whole map proves that without an account the device id is the sole entry.
    EXPECT_EQ(ad.txt, (std::unordered_map<std::string, std::string>{{"d", engine().device_id()}}));

    ASSERT_TRUE(engine().create_account().ok());
    ad = engine().lan_advertisement();
    ASSERT_TRUE(ad.txt.contains("a"));
    EXPECT_EQ(ad.txt.at("a"), crypto::account_tag(engine().keys()->enc_key));
    EXPECT_EQ(ad.txt.at("a").size(), 16u);
    EXPECT_FALSE(ad.txt.contains("p"));

    ASSERT_TRUE(engine().pairing_offer().ok());
    EXPECT_EQ(engine().lan_advertisement().txt.at("p"), "1");
    // The first offer has to lapse before the next one is made, so that expiry and cancelling are
    // each tested on their own offer.
    clock->advance(600);
    EXPECT_FALSE(engine().lan_advertisement().txt.contains("p")) << "expired";
    ASSERT_TRUE(engine().pairing_offer().ok());
    engine().cancel_pairing();
    EXPECT_FALSE(engine().lan_advertisement().txt.contains("p"));
    // A live offer is needed here: without it, a size of 1 would show only that the account tag
    // went away.
    ASSERT_TRUE(engine().pairing_offer().ok());
    ASSERT_TRUE(engine().leave_account().ok());
    EXPECT_EQ(engine().lan_advertisement().txt.size(), 1u) << "leaving withdraws the offer and the tag";
}

TEST_F(LanPeersTest, PeersListsOtherLiveDevicesWithTheirStatus) {
    add_devices();
    // Taken after add_devices, because the added devices change the config digest and an earlier
    // one would no longer match.
    const auto s = engine().load_snapshot().value();
    PeersDoc doc;
    doc.peers["mac-1"] = PeerRec{lan::config_digest(s.config), lan::state_digest(s.state), 10, 11, std::nullopt};
    // The state digest matches and the config digest does not: one stale digest is enough to be
    // out of sync.
    doc.peers["phone-1"] = PeerRec{"old", lan::state_digest(s.state), std::nullopt, 12, "timeout"};
    doc.peers["gone-1"] = PeerRec{std::nullopt, std::nullopt, 1, 1, std::nullopt};
    ASSERT_TRUE(engine().store().write("peers.json", doc).ok());

    auto peers = engine().peers();
    ASSERT_EQ(peers.size(), 3u) << "neither this device nor removed ones";
    EXPECT_EQ(peers[0], (PeerStatus{"mac-1", "Mac", Platform::Macos, true, true, 10, 11, std::nullopt}));
    EXPECT_EQ(peers[1], (PeerStatus{"phone-1", "Phone", Platform::Android, false, false, std::nullopt, 12, "timeout"}));
    // tab-1 has no record in peers.json, so its times and error stay empty.
    EXPECT_EQ(peers[2], (PeerStatus{"tab-1", "Tab", Platform::Ios, false, false, std::nullopt, std::nullopt, std::nullopt}));

    // The devices come from the config and survive the broken file, but mac-1 loses its recorded
    // digests and with them its in-sync status.
    test::write_file(path("peers.json"), "{not json");
    peers = engine().peers();
    ASSERT_EQ(peers.size(), 3u) << "an unreadable peers.json counts as empty";
    EXPECT_FALSE(peers[0].in_sync);
}

TEST_F(LanPeersTest, UnreachableIsRecordedForAnyIdAndOnlyWhenSomethingChanges) {
    add_devices();
    // An empty reason is stored as "unreachable", which the repeated report below relies on.
    engine().peer_unreachable("mac-1", "");
    engine().peer_unreachable("never-seen", "no route");
    auto doc = read_doc<PeersDoc>("peers.json");
    EXPECT_EQ(doc.peers.at("mac-1"), (PeerRec{std::nullopt, std::nullopt, std::nullopt, test::kT0, "unreachable"}));
    EXPECT_EQ(doc.peers.at("never-seen").last_error, "no route");
    EXPECT_EQ(engine().peers().size(), 3u) << "a record alone does not list a device";

    const auto mtime = std::filesystem::last_write_time(path("peers.json"));
    // Backdating by an hour makes a rewrite visible even where file times are coarse.
    std::filesystem::last_write_time(path("peers.json"), mtime - std::chrono::hours(1));
    // Same text and an unmoved clock give an identical record, so nothing is written.
    engine().peer_unreachable("mac-1", "unreachable");
    EXPECT_EQ(std::filesystem::last_write_time(path("peers.json")), mtime - std::chrono::hours(1)) << "unchanged: not written";

    // Session bookkeeping is stricter: a device the config never listed gets no record.
    ASSERT_TRUE(engine().update_peer("stranger", /*known_only=*/true, [](PeerRec& r) { r.last_error = "x"; }).ok());
    // gone-1 is marked removed but still in the config, so it counts as known. The call for
    // "stranger" also succeeds, yet leaves no record.
    ASSERT_TRUE(engine().update_peer("gone-1", /*known_only=*/true, [](PeerRec& r) { r.last_error = "x"; }).ok());
    doc = read_doc<PeersDoc>("peers.json");
    EXPECT_FALSE(doc.peers.contains("stranger"));
    EXPECT_EQ(doc.peers.at("gone-1").last_error, "x");
}
