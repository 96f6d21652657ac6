#pragma once
// Everything the agent shows, built by the interface: the menu window's content for the tray entry,
// the lock view for the lock windows, and the contents of the settings, pairing and emergency
// windows. main.cpp hands these to the agent, which includes no UI header.

#include "agent/app_delegate.h"
#include "agent/windows.h"

namespace kivo::app {
class Clock;
class AppModel;
}  // namespace kivo::app

namespace kivo::ui {

// The views over `model`, reading time from `clock`. Buttons inside the windows that open another
// window (the settings' "Gerät koppeln …") go through `windows`.
app::ViewFactories viewFactories(app::AppModel& model, app::Clock& clock,
                                 app::Windows& windows = app::Windows::shared());

}  // namespace kivo::ui
