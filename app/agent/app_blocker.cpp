#include "agent/app_blocker.h"

#include <fcntl.h>
#include <algorithm>

#include "kivo_helper_info.h"
#include "platform/app_identity.h"
#include "platform/main_thread.h"

namespace kivo::app {
namespace {

// The file manager and settings of whatever desktop runs (the Finder and System Settings of Linux).
bool isFileManagerOrSettings(const DesktopEntry& entry) {
    return std::any_of(entry.categories.begin(), entry.categories.end(),
                       [](const std::string& c) { return c == "FileManager" || c == "Settings"; });
}

// A part of the desktop, as the system installed it. The user's own entries never are: writing one
// costs nothing, so it cannot vouch for anything.
bool isDesktopEntry(const DesktopEntry& entry) {
    if (!entry.system) return false;
    return AppBlocker::exemptBundleIDs().count(entry.id) > 0 || isFileManagerOrSettings(entry);
}

// Whether one of the process's program files is the program of a part of the desktop, a file the
// system installed too.
bool runsDesktopProgram(const ProcessInfo& process, DesktopEntryIndex& index) {
    for (const ProgramFile& program : process.programs)
        for (const DesktopEntry* entry : index.entriesForFile(program.identity, program.path))
            if (isDesktopEntry(*entry) && entry->runsSystemProgram(program.identity)) return true;
    return false;
}

}  // namespace

AppBlocker::AppBlocker(ProcessTable& processes, DesktopEntryIndex& index, Scheduler& scheduler, QObject* parent)
    : QObject(parent), processes_(processes), index_(index), scheduler_(scheduler), notifier_(this, [this] {
          emit changed();
      }) {
    connect(&hashes_, &ExecutableHashes::arrived, this, &AppBlocker::lookAgainAtWaiting);
}

const std::set<std::string>& AppBlocker::exemptBundleIDs() {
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

bool AppBlocker::isExempt(std::string_view id, const DesktopEntryIndex& index) {
    const auto& fixed = exemptBundleIDs();
    if (fixed.find(std::string(id)) != fixed.end()) return true;
    // Any system entry of the id counts, also one that a user's copy shadows; no user's entry does.
    const std::vector<const DesktopEntry*> entries = index.entriesOf(id);
    return std::any_of(entries.begin(), entries.end(),
                       [](const DesktopEntry* e) { return e->system && isFileManagerOrSettings(*e); });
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
    examined_.clear();
    if (blocked_.empty()) {
        poll_.cancel();
        blockedPrograms_.clear();
        processes_.watchPrograms({});
        return;
    }
    learnPrograms();
    sweep();
    schedulePoll();
}

void AppBlocker::learnPrograms() {
    ownProgram_ = processes_.ownProgram();
    blockedPrograms_.clear();
    for (const std::string& id : blocked_) {
        // Every entry of the id, in every folder: a user's copy (hidden, or one that runs the app
        // through a shell) shadows the system's entry for the menu, not for the block.
        for (const DesktopEntry* entry : index_.entriesOf(id)) {
            for (std::size_t i = 0; i < entry->programs.size() && i < entry->programFiles.size(); ++i) {
                const FileIdentity& file = entry->programFiles[i];
                const bool known =
                    std::any_of(blockedPrograms_.begin(), blockedPrograms_.end(),
                                [&](const BlockedProgram& p) { return p.id == id && p.file.sameFile(file); });
                if (!known) blockedPrograms_.push_back({id, entry->programs[i], file});
            }
        }
    }
    std::vector<std::string> paths;
    for (const BlockedProgram& program : blockedPrograms_) paths.push_back(program.path);
    processes_.watchPrograms(paths);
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

AppBlocker::Spared AppBlocker::isOwnOrDesktopProgram(const ProcessInfo& process) {
    // The loader run by hand is a launcher: what it maps is chosen by whoever started it.
    if (process.byLoader) return Spared::no;
    if (runsDesktopProgram(process, index_)) return Spared::yes;
    using enum ExecutableHashes::Status;
    Spared spared = Spared::no;
    for (std::size_t i = 0; i < process.programs.size() && ownProgram_; ++i) {
        const FileIdentity& running = process.programs[i].identity;
        if (ownProgram_->sameFile(running)) return Spared::yes;
        // Another copy of kivo (another build or install of it) is kivo too.
        if (running.size == 0 || running.size != ownProgram_->size) continue;
        auto copy = hashes_.lookup(running, [&] { return processes_.openProgram(process, i); });
        auto own = hashes_.lookup(*ownProgram_, [this] { return processes_.openOwnProgram(); });
        if (copy.status == known && own.status == known && copy.digest == own.digest) return Spared::yes;
        if (copy.status == pending || own.status == pending || copy.status == later || own.status == later)
            spared = Spared::unknownYet;
    }
    return spared;
}

AppBlocker::Verdict AppBlocker::blockedCopyOf(const ProcessInfo& process) {
    using enum ExecutableHashes::Status;
    Verdict verdict;
    for (std::size_t i = 0; i < process.programs.size(); ++i) {
        const FileIdentity& running = process.programs[i].identity;
        for (const BlockedProgram& blocked : blockedPrograms_) {
            // Only a file of the same size can have the same content; the same file was matched
            // already.
            if (running.size == 0 || running.size != blocked.file.size || running.sameFile(blocked.file)) continue;
            auto copy = hashes_.lookup(running, [&] { return processes_.openProgram(process, i); });
            if (copy.status == unreadable) break;
            auto original = hashes_.lookup(blocked.file, [&] {
                return ::open(blocked.path.c_str(), O_RDONLY | O_CLOEXEC);
            });
            if (copy.status == known && original.status == known && copy.digest == original.digest)
                return {blocked.id, false};
            // Not given up while a file is being read or could not be read just now.
            if (copy.status == pending || original.status == pending || copy.status == later ||
                original.status == later)
                verdict.waiting = true;
        }
    }
    return verdict;
}

std::optional<std::string> AppBlocker::blockedAppMappedBy(const ProcessInfo& process) const {
    for (const FileIdentity& file : process.mapped)
        for (const BlockedProgram& blocked : blockedPrograms_)
            if (file.sameFile(blocked.file)) return blocked.id;
    return std::nullopt;
}

AppBlocker::Verdict AppBlocker::blockedAppOf(const ProcessInfo& process) {
    const std::vector<std::string> programIds = programAppIdsOf(process, index_);
    const Spared spared = isOwnOrDesktopProgram(process);
    if (spared == Spared::yes) return {};
    Verdict verdict;
    for (const std::vector<std::string>& ids : {programIds, hintAppIdsOf(process, index_)}) {
        auto hit = std::find_if(ids.begin(), ids.end(), [this](const std::string& id) { return blocked_.count(id); });
        if (hit != ids.end()) {
            verdict.app = *hit;
            break;
        }
    }
    if (!verdict.app) verdict.app = blockedAppMappedBy(process);
    if (!verdict.app) verdict = blockedCopyOf(process);
    // Not ended while it may be kivo.
    if (verdict.app && spared == Spared::unknownYet) return {std::nullopt, true};
    return verdict;
}

bool AppBlocker::examine(const ProcessInfo& process, std::vector<std::string>& closedApps) {
    const Verdict verdict = blockedAppOf(process);
    if (!verdict.app) return verdict.waiting;
    // Already ending (a zombie, or gone since the list): nothing to announce.
    if (processes_.terminate(process.pid, process.startTime) == Termination::gone) return false;
    if (std::find(closedApps.begin(), closedApps.end(), *verdict.app) == closedApps.end())
        closedApps.push_back(*verdict.app);
    return false;
}

void AppBlocker::sweep() {
    const std::vector<ProcessInfo>& processes = processes_.list();
    ++pass_;
    hashes_.tick();
    std::vector<std::string> closedApps;  // in the order of their first process, each once

    for (const ProcessInfo& process : processes) {
        auto [it, fresh] = examined_.try_emplace(process.pid);
        Examined& seen = it->second;
        seen.pass = pass_;
        // Looked at already, as it is now: ended once, or not blocked. A refused signal is not
        // repeated; a new program or hint is a new start. One waiting for a file that could not be
        // read is asked about again at every poll: the file is read again when its wait is over.
        if (!fresh && seen.info == process && !seen.waiting) continue;
        seen.info = process;
        seen.waiting = examine(process, closedApps);
    }
    std::erase_if(examined_, [this](const auto& entry) { return entry.second.pass != pass_; });
    announce(closedApps);
}

void AppBlocker::lookAgainAtWaiting() {
    requireMainThread();
    if (blocked_.empty()) return;
    std::vector<std::string> closedApps;
    for (auto& [pid, seen] : examined_)
        if (seen.waiting) seen.waiting = examine(seen.info, closedApps);
    announce(closedApps);
}

void AppBlocker::announce(const std::vector<std::string>& closedApps) {
    for (const std::string& id : closedApps) {
        if (!onBlocked) break;
        const DesktopEntry* entry = index_.find(id);
        const std::string name = entry && !entry->name.empty() ? entry->name : id;
        onBlocked(name, id);
    }
}

}  // namespace kivo::app
