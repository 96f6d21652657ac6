#pragma once
// The real process table, fenced to this test program's own processes (its descendants), and
// counting its calls: one call is one sweep of the blocker. The blocker's real tests run as root, as
// does much else on the machine; a blocker with a fault (one that takes the loader for a blocked
// program closes every process that maps it) must close nothing but the test's own processes. A test
// whose programs may outlive their parent makes itself their subreaper, so they stay its own.

#include <sys/types.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/proc_process_table.h"

namespace kivo::app::test {

class FencedTable final : public ProcessTable {
public:
    const std::vector<ProcessInfo>& list() override {
        ++calls;
        const std::vector<ProcessInfo>& all = table.list();
        const std::map<pid_t, pid_t> parents = parentsNow();
        ours.clear();
        for (const ProcessInfo& p : all)
            if (descendsFromUs(p.pid, parents)) ours.push_back(p);
        return ours;
    }
    Termination terminate(pid_t pid, std::uint64_t startTime) override {
        if (!descendsFromUs(pid, parentsNow())) return Termination::refused;
        return table.terminate(pid, startTime);
    }
    int openProgram(const ProcessInfo& p, std::size_t i) override { return table.openProgram(p, i); }
    std::optional<FileIdentity> ownProgram() override { return table.ownProgram(); }
    int openOwnProgram() override { return table.openOwnProgram(); }
    void watchPrograms(const std::vector<std::string>& paths) override { table.watchPrograms(paths); }

    ProcProcessTable table;
    int calls = 0;

private:
    // Every process's parent, from /proc/<pid>/stat (the field after the state).
    static std::map<pid_t, pid_t> parentsNow() {
        std::map<pid_t, pid_t> parents;
        for (const QString& name : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            bool number = false;
            const pid_t pid = static_cast<pid_t>(name.toInt(&number));
            if (!number) continue;
            QFile stat("/proc/" + name + "/stat");
            if (!stat.open(QIODevice::ReadOnly)) continue;
            const QByteArray text = stat.readAll();
            const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
            if (fields.size() > 1) parents[pid] = static_cast<pid_t>(fields[1].toInt());
        }
        return parents;
    }
    static bool descendsFromUs(pid_t pid, const std::map<pid_t, pid_t>& parents) {
        const pid_t self = ::getpid();
        for (int depth = 0; depth < 64 && pid > 1; ++depth) {
            const auto parent = parents.find(pid);
            if (parent == parents.end()) return false;
            if (parent->second == self) return true;
            pid = parent->second;
        }
        return false;
    }

    std::vector<ProcessInfo> ours;
};

}  // namespace kivo::app::test
