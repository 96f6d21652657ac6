#pragma once
// How the profiles tab lets the user choose apps to block: a modal choice among the installed
// applications. Production: DesktopAppPicker; tests put a scripted picker behind it.

#include <optional>
#include <vector>

#include "platform/desktop_entries.h"

class QWidget;

namespace kivo::ui {

class AppPicker {
public:
    virtual ~AppPicker() = default;

    // Runs until the user confirms or cancels; the chosen entries in the list's order, or none when
    // cancelled.
    virtual std::optional<std::vector<app::DesktopEntry>> choose(QWidget* parent) = 0;
};

}  // namespace kivo::ui
