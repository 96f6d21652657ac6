#include "agent/app_blocker.h"

#include <algorithm>

#include "kivo_helper_info.h"
#include "platform/app_identity.h"
#include "platform/main_thread.h"

namespace kivo::app {

AppBlocker::AppBlocker(ProcessTable& processes, DesktopEntryIndex& index, Scheduler& scheduler, QObject* parent)
    : QObject(parent), processes_(processes), index_(index), scheduler_(scheduler), notifier_(this, [this] {
          emit changed();
      }) {}

const std::set<std::string>& AppBlocker::exemptBundleIDs() {
    static const std::set<std::string> ids = {
        // kivo itself, and the macOS system apps a profile from another device may name.
        std::string(KivoHelperInfo::appBundleID), "com.apple.finder", "com.apple.loginwindow", "com.apple.dock",
        "com.apple.systemuiserver", "com.apple.controlcenter", "com.apple.SecurityAgent", "com.apple.systempreferences",
        "com.apple.Settings", "com.apple.notificationcenterui", "com.apple.Spotlight",
        // The shells and panels of the common Linux desktops.
        "org.gnome.Shell", "gnome-shell", "org.kde.plasmashell", "plasmashell", "org.kde.krunner", "xfce4-panel",
        "xfce4-session", "cinnamon", "mate-panel", "lxqt-panel", "budgie-panel",
        // Their settings.
        "org.gnome.Settings", "gnome-control-center", "systemsettings", "org.kde.systemsettings", "kdesystemsettings",
        "xfce-settings-manager", "xfce4-settings-manager", "cinnamon-settings", "mate-control-center", "lxqt-config",
        "budgie-control-center",
        // Their file managers.
        "org.gnome.Nautilus", "nautilus", "org.kde.dolphin", "thunar", "org.xfce.Thunar", "nemo", "caja", "pcmanfm",
        "pcmanfm-qt",
        // Their polkit agents: they ask for the administrator password, kivo's set-up included.
        "polkit-gnome-authentication-agent-1", "org.kde.polkit-kde-authentication-agent-1",
        "polkit-kde-authentication-agent-1", "lxqt-policykit-agent", "polkit-mate-authentication-agent-1",
        "xfce-polkit"};
    return ids;
}

bool AppBlocker::isExempt(std::string_view id, const DesktopEntryIndex& index) {
    const auto& fixed = exemptBundleIDs();
    if (fixed.find(std::string(id)) != fixed.end()) return true;
    const DesktopEntry* entry = index.find(id);
    if (!entry) return false;
    // The file manager and settings of whatever desktop runs, and everything that is part of the
    // desktop rather than an app (shells, panels, agents: hidden from menus by NoDisplay).
    if (entry->noDisplay) return true;
    return std::any_of(entry->categories.begin(), entry->categories.end(),
                       [](const std::string& c) { return c == "FileManager" || c == "Settings"; });
}

void AppBlocker::update(const std::vector<std::string>& blocked) {
    if (blocked != lastRequested_) {
        lastRequested_ = blocked;
        // A new list may name an app installed since the last one: read the entries again.
        if (!blocked.empty()) index_.rescan();
    }
    std::set<std::string> next;
    for (const std::string& id : blocked)
        if (!isExempt(id, index_)) next.insert(id);
    if (next == blocked_) return;
    blocked_ = std::move(next);
    notifier_.mark();
    if (blocked_.empty()) {
        poll_.cancel();
        ended_.clear();
        return;
    }
    sweep();
    schedulePoll();
}

void AppBlocker::schedulePoll() {
    if (poll_.pending()) return;
    poll_ = scheduler_.after(kPollInterval, this, [this] {
        requireMainThread();
        if (blocked_.empty()) return;
        sweep();
        schedulePoll();
    });
}

void AppBlocker::sweep() {
    const std::vector<ProcessInfo> processes = processes_.list();
    std::set<std::pair<pid_t, std::uint64_t>> stillEnded;
    std::vector<std::string> closedApps;  // in the order of their first process, each once

    for (const ProcessInfo& process : processes) {
        const std::pair<pid_t, std::uint64_t> key{process.pid, process.startTime};
        if (ended_.count(key)) {
            stillEnded.insert(key);  // ended once already; a refused signal is not repeated
            continue;
        }
        const std::vector<std::string> ids = appIdsOf(process, index_);
        if (ids.empty()) continue;
        // A process that is also kivo or a part of the desktop is never touched.
        if (std::any_of(ids.begin(), ids.end(), [this](const std::string& id) { return isExempt(id, index_); }))
            continue;
        auto hit = std::find_if(ids.begin(), ids.end(), [this](const std::string& id) { return blocked_.count(id); });
        if (hit == ids.end()) continue;

        stillEnded.insert(key);
        // Already ending (a zombie, or gone since the list): nothing to announce.
        if (processes_.terminate(process.pid, process.startTime) == Termination::gone) continue;
        if (std::find(closedApps.begin(), closedApps.end(), *hit) == closedApps.end()) closedApps.push_back(*hit);
    }
    ended_ = std::move(stillEnded);

    for (const std::string& id : closedApps) {
        if (!onBlocked) break;
        const DesktopEntry* entry = index_.find(id);
        const std::string name = entry && !entry->name.empty() ? entry->name : id;
        onBlocked(name, id);
    }
}

}  // namespace kivo::app
