#pragma once
// Which apps (desktop-file ids) a process belongs to. A process carries every id any hint gives: the
// systemd app unit the launcher put it in, the desktop file named in GIO_LAUNCHED_DESKTOP_FILE, and
// the entries whose program is the very file it runs. Taking all of them, not the first, matters: a
// program started from a terminal inherits the terminal's launcher hints, and must still count as
// itself. These are the launcher's word and the entries' plain reading; which blocked app a process
// is, with every rule that decides it (an app's own programs, never another app's, copies by content),
// ProcessApps answers.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop_entries.h"
#include "platform/process_table.h"

namespace kivo::app {

// The app ids named by one systemd unit name: "app[-<launcher>]-<id>-<n>.scope",
// "app[-<launcher>]-<id>[@<n>].service" (the id escaped as systemd escapes, "-" as "\x2d"), and
// "snap.<snap>.<app>.<…>.scope" (id "<snap>_<app>"). Empty for any other unit. When a launcher did
// not escape the dashes of an id, both readings are given.
std::vector<std::string> appIdsFromUnitName(std::string_view unit);

// The app ids of the deepest app unit on the path of a /proc/<pid>/cgroup text (the unified "0::"
// line, or the "name=systemd" line of a hybrid hierarchy).
std::vector<std::string> appIdsFromCgroup(std::string_view cgroupText);

// The number that ends the name of that deepest app unit when it is a scope
// ("app-gnome-chromium-4242.scope" → 4242): GNOME and KDE name it after the pid they launched.
std::optional<pid_t> launchPidFromCgroup(std::string_view cgroupText);

// Every id the process carries, without duplicates: its unit's, its launcher hint's, then those of
// the entries whose program is one of its program files.
std::vector<std::string> appIdsOf(const ProcessInfo& process, DesktopEntryIndex& index);

// The ids its launcher gave it: its unit's, then its launcher hint's. They only ever add ids.
std::vector<std::string> hintAppIdsOf(const ProcessInfo& process, const DesktopEntryIndex& index);

// The ids of the entries whose program is one of the process's program files.
std::vector<std::string> programAppIdsOf(const ProcessInfo& process, DesktopEntryIndex& index);

}  // namespace kivo::app
