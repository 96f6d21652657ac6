/*
 * Scripts the fake core with the devices and peers the gallery areas share, accountWithPeers()
 * building on accountWithPhone(). Times are taken from the fixture's clock.
 */
#include "gallery_fixtures.h"

namespace kivo::ui::gallery {

using app::Platform;

int64_t now(Fixture& f) { return static_cast<int64_t>(f.t.clock.seconds()); }

void accountWithPhone(Fixture& f) {
    auto& core = *f.t.core;
    core.script.hasAccount = true;
    core.addDevice({core.selfId(), "Arbeitsrechner", Platform::linux});
    core.addDevice({"phone", "Annas iPhone", Platform::ios});
}

void accountWithPeers(Fixture& f, std::chrono::seconds phoneSyncedAgo) {
    accountWithPhone(f);
    auto& core = *f.t.core;
    core.addDevice({"mac", "MacBook im Büro", Platform::macos});
    // Replaces the whole list. The MacBook must stay second, since a settings state edits it as
    // peers[1].
    core.script.peers = {
        {.deviceId = "phone",
         .name = "Annas iPhone",
         .platform = Platform::ios,
         .lastOkAt = now(f) - phoneSyncedAgo.count()},
        {.deviceId = "mac", .name = "MacBook im Büro", .platform = Platform::macos, .listens = true, .inSync = true},
    };
}

}  // namespace kivo::ui::gallery
