#pragma once
// Devices for tests on a real network (a private avahi-daemon on a loopback-only network namespace):
// a real core with its own "kivo.lan" thread and service, pairing and syncing between two of them,
// and raw TCP connections from any loopback address, as another host on the network would open
// (hostile_hosts.h).

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "binding_test_support.h"
#include "core_adapter.h"
#include "event_loop_wait.h"
#include "hostile_hosts.h"
#include "lan/lan_sync.h"
#include "lan/lan_thread.h"

namespace kivo::app::test {

// Lets the event loop run for `d`.
inline void spin(std::chrono::milliseconds d) {
    waitUntil([] { return false; }, d);
}

// One device: a real core in a temporary directory, its own "kivo.lan" thread and service.
struct Device {
    Device(const std::string& name, Platform platform, LanSync::Role role, LanThreadTiming timing = {})
        : core(std::make_shared<CoreAdapter>(dir.path(), name,
                                             std::make_shared<kivo::app::testing::MemorySecretStore>(), platform)),
          net(std::make_unique<LanThread>(timing)),
          lan(std::make_unique<LanSync>(core->lan(), role, core->config().selfDeviceId, *net)) {
        lan->onOutcome = [this](const LanOutcome& o) { outcomes.push_back(o); };
    }
    ~Device() { down(); }
    // Ends the service and its thread (the advertisement is withdrawn).
    void down() {
        lan.reset();
        net.reset();
    }
    std::string id() const { return core->config().selfDeviceId; }
    bool ready() const { return lan->listenerReady() && lan->browsing(); }

    kivo::app::testing::TempDir dir;
    std::shared_ptr<CoreAdapter> core;
    std::unique_ptr<LanThread> net;
    std::unique_ptr<LanSync> lan;
    std::vector<LanOutcome> outcomes;
};

// A phone with an account paired to `desk` through the service's own pairing call.
inline void pair(Device& phone, Device& desk) {
    phone.core->createAccount();
    phone.lan->start();
    const PairingOffer offer = desk.core->lan()->pairingOffer();
    desk.lan->updateAdvertisement();
    std::optional<LanOutcome> paired;
    phone.lan->pair(offer.qr, 10.0, [&](const LanOutcome& o) { paired = o; });
    ASSERT_TRUE(waitUntil([&] { return paired.has_value(); }, std::chrono::seconds(20)));
    ASSERT_EQ(*paired, LanOutcome::paired(desk.id()));
}

// On the phone: a profile for the desktop, a vop for it, and a scan that starts it.
inline Profile scanAProfileFor(Device& phone, const std::string& deskId) {
    const Profile work = phone.core->upsertProfile(Profile{
        .name = "Arbeit", .icon = "briefcase", .color = "#336699", .deviceIds = {deskId}, .strictness = Strictness::normal});
    const VopDraft draft = phone.core->prepareVop("Schreibtisch", work.id);
    phone.core->confirmVopWritten(draft.vopId, "04a1b2c3d4e5f6");
    EXPECT_EQ(phone.core->onVopScanned(draft.url, "04a1b2c3d4e5f6"), ScanOutcome::activated(work.id));
    return work;
}

inline std::optional<LanOutcome> syncNow(Device& from, const std::string& peer,
                                         std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::optional<LanOutcome> got;
    from.lan->sync(peer, [&](const LanOutcome& o) { got = o; });
    waitUntil([&] { return got.has_value(); }, limit);
    return got;
}

// A non-blocking TCP connection to `to`:port (127.0.0.1 by default) from the loopback address
// `from` (any address of 127.0.0.0/8 is this host, and to the listener a host of its own).
inline int connectTo(uint16_t port, const char* from = nullptr, const char* to = "127.0.0.1") {
    return connectFrom(from != nullptr ? from : "127.0.0.1", port, false, to);
}

}  // namespace kivo::app::test
