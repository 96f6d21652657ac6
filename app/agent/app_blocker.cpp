#include "agent/app_blocker.h"

#include <algorithm>

#include "platform/desktop_parts.h"
#include "platform/main_thread.h"

namespace kivo::app {

AppBlocker::AppBlocker(ProcessTable& processes, DesktopEntryIndex& index, Scheduler& scheduler, ProgramSources sources,
                       QObject* parent)
    : QObject(parent),
      processes_(processes),
      index_(index),
      scheduler_(scheduler),
      notifier_(this, [this] { emit changed(); }),
      apps_(processes, index, std::move(sources)) {
    connect(&apps_, &ProcessApps::hashesArrived, this, &AppBlocker::lookAgainAtWaiting);
    connect(&apps_, &ProcessApps::programsChanged, this, &AppBlocker::lookAgainAtAll);
}

const std::set<std::string>& AppBlocker::exemptBundleIDs() { return desktopPartIds(); }

bool AppBlocker::isExempt(std::string_view id, const DesktopEntryIndex& index) { return isDesktopPart(id, index); }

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
    apps_.setBlocked(blocked_);
    if (blocked_.empty()) {
        poll_.cancel();
        processes_.watchPrograms({});
        return;
    }
    watchPrograms();
    sweep();
    schedulePoll();
}

void AppBlocker::watchPrograms() { processes_.watchPrograms(apps_.programPaths()); }

void AppBlocker::schedulePoll() {
    if (poll_.pending()) return;
    poll_ = scheduler_.after(kPollInterval, this, [this] {
        requireMainThread();
        if (blocked_.empty()) return;
        sweep();
        schedulePoll();
    });
}

void AppBlocker::examine(Examined& seen, std::vector<std::string>& closedApps) {
    const ProcessApps::Answer answer = apps_.blockedAppOf(seen.info);
    seen.waiting = !answer.app && answer.notSureYet;
    seen.again = false;
    if (!answer.app) return;
    seen.closed = true;
    // Already ending (a zombie, or gone since the list): nothing to announce.
    if (processes_.terminate(seen.info.pid, seen.info.startTime) == Termination::gone) return;
    if (std::find(closedApps.begin(), closedApps.end(), *answer.app) == closedApps.end())
        closedApps.push_back(*answer.app);
}

void AppBlocker::sweep() {
    const std::vector<ProcessInfo>& processes = processes_.list();
    ++pass_;
    apps_.tick();
    std::vector<std::string> closedApps;  // in the order of their first process, each once

    for (const ProcessInfo& process : processes) {
        auto [it, fresh] = examined_.try_emplace(process.pid);
        Examined& seen = it->second;
        seen.pass = pass_;
        // Looked at already, as it is now: ended once, or not blocked. A refused signal is not
        // repeated; a new program or hint is a new start. One waiting for a file that could not be
        // read is asked about again at every poll: the file is read again when its wait is over.
        if (!fresh && seen.info == process && !seen.waiting && !seen.again) continue;
        if (!(seen.info == process)) seen.closed = false;  // a new start
        seen.info = process;
        examine(seen, closedApps);
    }
    std::erase_if(examined_, [this](const auto& entry) { return entry.second.pass != pass_; });
    announce(closedApps);
}

void AppBlocker::lookAgainAtWaiting() {
    requireMainThread();
    if (blocked_.empty()) return;
    std::vector<std::string> closedApps;
    for (auto& [pid, seen] : examined_)
        if (seen.waiting) examine(seen, closedApps);
    announce(closedApps);
}

void AppBlocker::lookAgainAtAll() {
    requireMainThread();
    if (blocked_.empty()) return;
    watchPrograms();
    // What was no blocked app may be one now: every process not ended yet is looked at again.
    for (auto& [pid, seen] : examined_)
        if (!seen.closed) seen.again = true;
    sweep();
    emit programsRead();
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
