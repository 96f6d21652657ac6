#pragma once
// The programs kivo saw an app's own launches run, remembered per app id in kivo's private state. An
// app whose entry runs a script runs an ELF that the script names only at run time; once a launch of
// that entry was seen running it (the very process the launcher started, see ProcessApps), later
// starts of that program without any launcher hint are known as that app too, also after a restart.
// The file is small and bounded: a few programs per app, a few hundred apps.

#include <QThreadPool>
#include <map>
#include <string>
#include <vector>

#include "platform/process_table.h"

namespace kivo::app {

class LaunchedPrograms {
public:
    static constexpr std::size_t kMaxPerApp = 16;
    static constexpr std::size_t kMaxApps = 256;

    // Reads `file` (JSON); an empty path keeps everything in memory only. A missing, unreadable or
    // malformed file is an empty memory: it only ever adds programs, so nothing is lost by starting
    // again.
    explicit LaunchedPrograms(std::string file = {});
    // Waits for the writes still under way.
    ~LaunchedPrograms();
    LaunchedPrograms(const LaunchedPrograms&) = delete;
    LaunchedPrograms& operator=(const LaunchedPrograms&) = delete;

    const std::vector<ProgramFile>& programsOf(const std::string& id) const;
    // Remembers a program of the app (replacing what was kept for its path) and writes the file, on
    // a thread of its own, when that changed anything; false when nothing changed.
    bool remember(const std::string& id, const ProgramFile& program);
    // Waits until what was remembered is in the file.
    void waitForWrites();

private:
    void load();
    void save();

    std::string file_;
    std::map<std::string, std::vector<ProgramFile>> programs_;
    QThreadPool writer_;
};

}  // namespace kivo::app
