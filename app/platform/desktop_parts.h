#pragma once
// Which apps belong to the desktop itself and can never be blocked: kivo, the macOS system apps a
// profile made on another device may name, the shells, panels, session and display managers, screen
// lockers and polkit agents of the common Linux desktops, and whatever system entry is a file manager
// or the settings. Only the system's entries count: a user's own desktop file costs nothing to
// write, so it vouches for nothing.

#include <set>
#include <string>
#include <string_view>

#include "platform/desktop_entries.h"

namespace kivo::app {

// The fixed ids, whatever the desktop.
const std::set<std::string>& desktopPartIds();

// One of desktopPartIds(), or an id with a system entry (in any folder) in the categories FileManager
// or Settings. NoDisplay exempts nothing: URL handlers and hidden copies are apps too.
bool isDesktopPart(std::string_view id, const DesktopEntryIndex& index);

// Whether this entry is a part of the desktop, as the system installed it.
bool isDesktopPartEntry(const DesktopEntry& entry);

}  // namespace kivo::app
