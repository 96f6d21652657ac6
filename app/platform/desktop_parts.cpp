#include "platform/desktop_parts.h"

#include <algorithm>

#include "kivo_helper_info.h"

namespace kivo::app {
namespace {

// The file manager and settings of whatever desktop runs (the Finder and System Settings of Linux).
bool isFileManagerOrSettings(const DesktopEntry& entry) {
    return std::any_of(entry.categories.begin(), entry.categories.end(),
                       [](const std::string& c) { return c == "FileManager" || c == "Settings"; });
}

}  // namespace

const std::set<std::string>& desktopPartIds() {
    // The one list of what belongs to the desktop itself and may have no category that says so.
    static const std::set<std::string> ids = {
        // kivo itself, and the macOS system apps a profile from another device may name.
        std::string(KivoHelperInfo::appBundleID), "com.apple.finder", "com.apple.loginwindow", "com.apple.dock",
        "com.apple.systemuiserver", "com.apple.controlcenter", "com.apple.SecurityAgent", "com.apple.systempreferences",
        "com.apple.Settings", "com.apple.notificationcenterui", "com.apple.Spotlight",
        // Shells, panels, window managers and launchers of the common Linux desktops.
        "org.gnome.Shell", "gnome-shell", "gnome-flashback", "org.kde.plasmashell", "plasmashell", "org.kde.krunner",
        "krunner", "org.kde.kwin", "kwin_x11", "kwin_wayland", "xfce4-panel", "xfdesktop", "xfwm4", "cinnamon",
        "mate-panel", "marco", "lxqt-panel", "lxqt-runner", "pcmanfm-desktop", "budgie-panel", "budgie-wm",
        // Session managers.
        "gnome-session", "org.gnome.SessionManager", "org.kde.ksmserver", "ksmserver", "xfce4-session",
        "cinnamon-session", "mate-session", "lxsession", "lxqt-session", "budgie-desktop",
        // Display managers and their greeters.
        "gdm", "gdm3", "org.gnome.Shell.Greeter", "sddm", "lightdm", "lightdm-gtk-greeter", "slick-greeter",
        "unity-greeter",
        // Screen lockers.
        "org.gnome.ScreenSaver", "gnome-screensaver", "org.kde.kscreenlocker_greet", "kscreenlocker_greet",
        "xfce4-screensaver", "light-locker", "mate-screensaver", "cinnamon-screensaver", "xscreensaver", "xsecurelock",
        "i3lock", "swaylock",
        // Polkit agents: they ask for the administrator password, kivo's set-up included.
        "polkit-gnome-authentication-agent-1", "org.kde.polkit-kde-authentication-agent-1",
        "polkit-kde-authentication-agent-1", "lxqt-policykit-agent", "polkit-mate-authentication-agent-1",
        "xfce-polkit", "lxpolkit",
        // Their file managers and settings, also where an entry lacks its category.
        "org.gnome.Settings", "gnome-control-center", "systemsettings", "org.kde.systemsettings", "kdesystemsettings",
        "xfce-settings-manager", "xfce4-settings-manager", "cinnamon-settings", "mate-control-center", "lxqt-config",
        "budgie-control-center", "org.gnome.Nautilus", "nautilus", "org.kde.dolphin", "thunar", "org.xfce.Thunar",
        "nemo", "caja", "pcmanfm", "pcmanfm-qt"};
    return ids;
}

bool isDesktopPart(std::string_view id, const DesktopEntryIndex& index) {
    const auto& fixed = desktopPartIds();
    if (fixed.find(std::string(id)) != fixed.end()) return true;
    // Any system entry of the id counts, also one that a user's copy shadows; no user's entry does.
    const std::vector<const DesktopEntry*> entries = index.entriesOf(id);
    return std::any_of(entries.begin(), entries.end(),
                       [](const DesktopEntry* e) { return e->system && isFileManagerOrSettings(*e); });
}

bool isDesktopPartEntry(const DesktopEntry& entry) {
    if (!entry.system) return false;
    return desktopPartIds().count(entry.id) > 0 || isFileManagerOrSettings(entry);
}

}  // namespace kivo::app
