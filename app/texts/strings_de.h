#pragma once
// Every fixed user-facing text of the desktop app (LAN service, agent, interface), in German, in one
// place. The core's error texts stay with the binding (user_message.cpp). Where a text calls this
// computer a "Mac" or points to a macOS place, kivo says "Computer" or gives a Linux wording; a
// comment marks each such text.
//
// Views convert with QString::fromUtf8(text.data(), text.size()).

#include <string>
#include <string_view>

namespace kivo::texts {

// ---- LAN sync service -----------------------------------------------------------------------
// (section: lan)

// ---- Desktop agent: model, notices, lifecycle, tray, windows --------------------------------
// (section: agent)

// ---- Enforcers: app blocker, hosts helper, login item ---------------------------------------
// (section: enforcers)

// ---- Design system, emergency screen, lock screen -------------------------------------------
// (section: emergency-lock)

// ---- Menu window, pairing, settings -----------------------------------------------------------
// (section: menu-pairing-settings)

}  // namespace kivo::texts
