#pragma once
// Scripting shared by the gallery's areas: the account most states show, and the fixture's clock in
// the core's whole seconds.

#include <chrono>
#include <cstdint>

#include "gallery_registry.h"

namespace kivo::ui::gallery {

// The fixture's clock, in whole seconds since the epoch.
int64_t now(Fixture& f);

// An account of this computer ("Arbeitsrechner") and Anna's iPhone.
void accountWithPhone(Fixture& f);

// accountWithPhone() plus a MacBook, both peers: the MacBook listening on the LAN and in sync, the
// phone last synced `phoneSyncedAgo` ago.
void accountWithPeers(Fixture& f, std::chrono::seconds phoneSyncedAgo);

}  // namespace kivo::ui::gallery
