#pragma once
// Keeps blocked apps closed while a block is active. The model hands over the block's app ids
// (desktop-file ids) with every apply; the blocker closes every running process of those apps at once
// and, while the list is not empty, looks for new ones every 250 ms (nothing is polled while it is
// empty). A process is an app when its unit or launcher hint names it, when it runs the very file
// the app's entry names (whatever path led there), or, for a blocked app, a file of the same content
// (a copy). A process is looked at when it starts, again whenever it exec's another program, and
// when another user's process becomes the user's (a launcher that drops to the user);
// each such start is ended once, through a pidfd after its start time is checked, and never another
// user's process, pid 1 or kivo itself. Only what cannot be chosen cheaply spares a process: its own
// program is kivo's, or the system's program of a system entry of the desktop itself; hints and the
// user's own desktop files never do. The model learns the app's name once per sweep, however many
// processes it had. A blocked app's programs are those of every entry of its id, in every folder.
// A process that maps a blocked program's file as code runs that program, whatever its executable
// (a changed copy of the dynamic loader, any other launcher of the unchanged file).
// The blocked programs are handed to the process table to watch, so that an exec of one in a
// process of any age shows at the next poll. Files are compared by content on a worker thread: a
// process whose answer depends on a hash not known yet waits, and is looked at again (without a
// poll) when the hash arrives; one whose file could not be read just now waits too, and is asked
// about again at the next polls until the file is read.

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
#include "platform/executable_hashes.h"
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
    // How many program files were read for a comparison by content so far, and whether one is
    // being read.
    int filesHashed() const { return hashes_.filesHashed(); }
    bool hashing() const { return hashes_.reading(); }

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
    // NoDisplay: URL handlers and hidden copies are apps too. Used by the profiles tab.
    static bool isExempt(std::string_view id, const DesktopEntryIndex& index);

signals:
    // blocked() changed.
    void changed();

private:
    struct BlockedProgram {
        std::string id;
        std::string path;
        FileIdentity file;
    };
    struct Examined {
        ProcessInfo info;  // as it was when looked at: another program or hint is a new start
        std::uint64_t pass = 0;
        bool waiting = false;  // for a hash: looked at again when one arrives, and at every poll
    };
    // What a process is to the blocker. `waiting`: it depends on a file still being read.
    struct Verdict {
        std::optional<std::string> app;
        bool waiting = false;
    };
    enum class Spared { yes, no, unknownYet };

    void sweep();
    void schedulePoll();
    void learnPrograms();
    // The waiting processes, now that a hash arrived.
    void lookAgainAtWaiting();
    // Looks at a process as a new start and ends it if it is a blocked app; whether it is waiting.
    bool examine(const ProcessInfo& process, std::vector<std::string>& closedApps);
    void announce(const std::vector<std::string>& closedApps);
    // The blocked app this process is, if it is one and nothing spares it.
    Verdict blockedAppOf(const ProcessInfo& process);
    Spared isOwnOrDesktopProgram(const ProcessInfo& process);
    Verdict blockedCopyOf(const ProcessInfo& process);
    // The blocked app whose program file the process maps as code, whatever executable runs it.
    std::optional<std::string> blockedAppMappedBy(const ProcessInfo& process) const;

    ProcessTable& processes_;
    DesktopEntryIndex& index_;
    Scheduler& scheduler_;
    ChangeNotifier notifier_;
    std::vector<std::string> lastRequested_;
    std::set<std::string> blocked_;
    // The programs of the blocked apps' entries, for the comparison by content.
    std::vector<BlockedProgram> blockedPrograms_;
    std::optional<FileIdentity> ownProgram_;
    ExecutableHashes hashes_;
    // Processes looked at while this list is blocked, by pid.
    std::unordered_map<pid_t, Examined> examined_;
    std::uint64_t pass_ = 0;
    ScheduledCall poll_;
};

}  // namespace kivo::app
