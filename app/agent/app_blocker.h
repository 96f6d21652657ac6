#pragma once
// Keeps blocked apps closed while a block is active. The model hands over the block's app ids
// (desktop-file ids) with every apply; the blocker closes every running process of those apps at once
// and, while the list is not empty, looks for new ones every 250 ms (nothing is polled while it is
// empty). Which app a process is, ProcessApps answers (see there: an app's own programs, the
// launcher's hints, what a process maps, copies by content, what spares a process). A process is
// looked at when it starts, again whenever it exec's another program, and when another user's process
// becomes the user's (a launcher that drops to the user); each such start is ended once, through a
// pidfd after its start time is checked, and never another user's process, pid 1 or kivo itself. The
// model learns the app's name once per sweep, however many processes it had. The blocked programs are
// handed to the process table to watch, so that an exec of one in a process of any age shows at the
// next poll. A process whose answer is not sure yet (a file being read, the package database not read
// yet) waits, and is looked at again (without a poll) when the answer may have come.

#include <QObject>
#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/change_notifier.h"
#include "platform/desktop_entries.h"
#include "platform/process_apps.h"
#include "platform/process_table.h"
#include "platform/scheduler.h"

namespace kivo::app {

class AppBlocker final : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kPollInterval{250};

    // The index is shared with the profiles tab; the blocker reads it again when its list changes.
    // `sources`: the package database and the file where programs of the apps' own launches are kept.
    AppBlocker(ProcessTable& processes, DesktopEntryIndex& index, Scheduler& scheduler = Scheduler::system(),
               ProgramSources sources = {}, QObject* parent = nullptr);

    // The ids that are closed on sight: the last list handed over, without duplicates and exempt ids.
    const std::set<std::string>& blocked() const { return blocked_; }
    // Whether the poll for new processes runs (exactly while blocked() is not empty).
    bool polling() const { return poll_.pending(); }
    // How many program files were read for a comparison by content so far, and whether one is
    // being read.
    int filesHashed() const { return apps_.filesHashed(); }
    bool hashing() const { return apps_.hashing(); }
    // Whether the package database is being read for the current list (programsRead() follows).
    bool readingPackages() const { return apps_.readingPackages(); }

    // Sets the list; when it changed, closes every running process of a blocked app at once.
    void update(const std::vector<std::string>& blocked);

    // Called after the processes of an app were ended: (display name, id). The name is the entry's
    // Name, or the id when no entry has one.
    std::function<void(const std::string& name, const std::string& id)> onBlocked;

    // The ids that can never be blocked whatever the desktop: kivo's own desktop id, the macOS system
    // apps a profile made elsewhere may name, and the parts of the common Linux desktops (shells,
    // panels, session and display managers, screen lockers, polkit agents, their file managers and
    // settings).
    static const std::set<std::string>& exemptBundleIDs();
    // Whether an app can never be blocked: one of exemptBundleIDs(), or a system entry of the id (in
    // any folder) in the categories FileManager or Settings. A user's entry exempts nothing, nor does
    // NoDisplay: URL handlers and hidden copies are apps too. Used by the profiles tab. (Both are
    // desktop_parts.h's, named here as the profiles tab knows them.)
    static bool isExempt(std::string_view id, const DesktopEntryIndex& index);

signals:
    // blocked() changed.
    void changed();
    // The blocked apps' programs were learned again (the package database was read, or a launch or
    // an update showed another program) and every process was looked at with them.
    void programsRead();

private:
    struct Examined {
        ProcessInfo info;  // as it was when looked at: another program or hint is a new start
        std::uint64_t pass = 0;
        bool waiting = false;  // for an answer: looked at again when one may have come, and at every poll
        bool closed = false;   // found to be a blocked app (and ended, or the end refused): done
        bool again = false;    // the blocked programs changed since: to be looked at again
    };

    void sweep();
    void schedulePoll();
    void watchPrograms();
    // The waiting processes, now that an answer may have come.
    void lookAgainAtWaiting();
    // Every process again, now that the blocked programs changed.
    void lookAgainAtAll();
    // Looks at a process as a new start and ends it if it is a blocked app; whether it is waiting.
    void examine(Examined& seen, std::vector<std::string>& closedApps);
    void announce(const std::vector<std::string>& closedApps);

    ProcessTable& processes_;
    DesktopEntryIndex& index_;
    Scheduler& scheduler_;
    ChangeNotifier notifier_;
    std::vector<std::string> lastRequested_;
    std::set<std::string> blocked_;
    ProcessApps apps_;
    // Processes looked at while this list is blocked, by pid.
    std::unordered_map<pid_t, Examined> examined_;
    std::uint64_t pass_ = 0;
    ScheduledCall poll_;
};

}  // namespace kivo::app
