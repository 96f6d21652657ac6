#pragma once
// Keeps blocked apps closed while a block is active. The model hands over the block's app ids
// (desktop-file ids) with every apply; the blocker closes every running process of those apps at once
// and, while the list is not empty, looks for new ones every 250 ms (nothing is polled while it is
// empty). Each process is ended once, through a pidfd after its start time is checked, and never
// another user's process, pid 1 or kivo itself. The model learns the app's name once per sweep,
// however many processes it had. Apps of the desktop itself and kivo can never be blocked.

#include <QObject>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/change_notifier.h"
#include "platform/desktop_entries.h"
#include "platform/process_table.h"
#include "platform/scheduler.h"

namespace kivo::app {

class AppBlocker final : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kPollInterval{250};

    // The index is shared with the profiles tab; the blocker reads it again when its list changes.
    AppBlocker(ProcessTable& processes, DesktopEntryIndex& index, Scheduler& scheduler = Scheduler::system(),
               QObject* parent = nullptr);

    // The ids that are closed on sight: the last list handed over, without duplicates and exempt ids.
    const std::set<std::string>& blocked() const { return blocked_; }
    // Whether the poll for new processes runs (exactly while blocked() is not empty).
    bool polling() const { return poll_.pending(); }

    // Sets the list; when it changed, closes every running process of a blocked app at once.
    void update(const std::vector<std::string>& blocked);

    // Called after the processes of an app were ended: (display name, id). The name is the entry's
    // Name, or the id when no entry has one.
    std::function<void(const std::string& name, const std::string& id)> onBlocked;

    // The ids that can never be blocked whatever the desktop: kivo's own desktop id, the macOS system
    // apps a profile made elsewhere may name, and the shells, settings, file managers and polkit
    // agents of the common Linux desktops.
    static const std::set<std::string>& exemptBundleIDs();
    // Whether an app can never be blocked: one of exemptBundleIDs(), or an entry of the desktop
    // itself (Categories with FileManager or Settings, or NoDisplay=true). Used by the profiles tab.
    static bool isExempt(std::string_view id, const DesktopEntryIndex& index);

signals:
    // blocked() changed.
    void changed();

private:
    void sweep();
    void schedulePoll();

    ProcessTable& processes_;
    DesktopEntryIndex& index_;
    Scheduler& scheduler_;
    ChangeNotifier notifier_;
    std::vector<std::string> lastRequested_;
    std::set<std::string> blocked_;
    // (pid, start time) of processes already ended: each is ended once.
    std::set<std::pair<pid_t, std::uint64_t>> ended_;
    ScheduledCall poll_;
};

}  // namespace kivo::app
