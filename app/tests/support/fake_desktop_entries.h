#pragma once
// Desktop entries for tests: an index of fixed entries, and an entry in one line (its programs are
// fake files, see fakeProgramFile). fakeEntry() is the system's entry, as the system installs it;
// asUserEntry() makes it the user's own copy, which vouches for nothing.

#include <string>
#include <vector>

#include "fake_program_file.h"
#include "platform/desktop_entries.h"

namespace kivo::app::test {

inline DesktopEntry fakeEntry(std::string id, std::string name, std::vector<std::string> programs = {},
                              std::vector<std::string> categories = {}, bool noDisplay = false) {
    DesktopEntry e;
    e.path = QString::fromStdString("/usr/share/applications/" + id + ".desktop");
    e.id = std::move(id);
    e.type = "Application";
    e.name = std::move(name);
    for (const std::string& program : programs) e.programFiles.push_back(fakeProgramFile(program));
    e.programs = std::move(programs);
    e.categories = std::move(categories);
    e.noDisplay = noDisplay;
    e.system = true;
    e.systemPrograms.assign(e.programs.size(), true);
    return e;
}

// The entry as a file in the user's own folder.
inline DesktopEntry asUserEntry(DesktopEntry e) {
    e.path = QString::fromStdString("/home/user/.local/share/applications/" + e.id + ".desktop");
    e.system = false;
    e.systemPrograms.assign(e.programs.size(), false);
    return e;
}

inline DesktopEntryIndex fakeDesktopEntries(std::vector<DesktopEntry> entries) {
    return DesktopEntryIndex::fromEntries(std::move(entries));
}

}  // namespace kivo::app::test
