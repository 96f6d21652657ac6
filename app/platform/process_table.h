#pragma once
// The user's own running processes, as the app blocker sees them: what the launcher said about each
// one (its systemd app unit, the desktop file it was launched from), the program files it runs, and
// a way to end one that cannot hit another process that reused its pid. Production reads /proc
// (ProcProcessTable); tests put a FakeProcessTable behind it.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_identity.h"

namespace kivo::app {

struct ProgramFile {
    FileIdentity identity;
    // Where it was found (the executable's path, or the path of a mapping); for messages, and for an
    // entry whose program was replaced on disk since it was read.
    std::string path;

    bool operator==(const ProgramFile&) const = default;
};

struct ProcessInfo {
    pid_t pid = 0;
    // Field 22 of /proc/<pid>/stat (clock ticks after boot): with the pid it names one process.
    std::uint64_t startTime = 0;
    // Desktop-file ids named by the systemd app unit the process lives in (app-…-<id>-<n>.scope,
    // app-…-<id>@<n>.service, snap.<snap>.<app>.…scope); usually one, empty outside such a unit.
    std::vector<std::string> unitAppIds;
    // The number that ends the app scope's name (app-…-<id>-<n>.scope): the pid of the process the
    // launcher put there, for the launchers that name scopes so (GNOME, KDE).
    std::optional<pid_t> unitLaunchPid;
    // GIO_LAUNCHED_DESKTOP_FILE from its environment: the desktop file it was launched from.
    std::optional<std::string> launchedDesktopFile;
    // GIO_LAUNCHED_DESKTOP_FILE_PID: the pid of the process the launcher started from that file.
    std::optional<pid_t> launchedDesktopFilePid;
    // The program it runs: its executable (/proc/<pid>/exe). For the dynamic loader run by hand
    // (`ld-linux… PROGRAM`), the code files the loader mapped instead: the program and its libraries.
    std::vector<ProgramFile> programs;
    // True for the dynamic loader run by hand: a launcher, never a part of the desktop.
    bool byLoader = false;
    // The files it maps as code besides its executable (device and inode as the maps show them, and
    // the path), as they were once its start or last exec had loaded them: whatever runs it, a process
    // that maps a program's file runs that program (a changed copy of the loader, another launcher).
    std::vector<ProgramFile> mapped;
    // For an interpreter (a shell, python, perl, …): the file its script argument names (the first
    // argument that is not an option), when that is a regular file.
    std::optional<ProgramFile> script;

    bool operator==(const ProcessInfo&) const = default;
};

enum class Termination {
    signalled,  // the signal was delivered
    refused,    // the process is there, but it may not be or could not be signalled
    gone        // it has ended or is a zombie, or its pid now names another process
};

class ProcessTable {
public:
    virtual ~ProcessTable() = default;

    // Every live process of this user (owner of /proc/<pid> is our uid), never pid 1, this process
    // or a zombie. A process that exec'd another program is listed with its new programs at the
    // next call when it is young or the program is a watched one, otherwise within a few calls (see
    // ProcProcessTable); so is another user's process that became ours (by an exec, or by changing
    // its user). The reference stays valid until the next call.
    virtual const std::vector<ProcessInfo>& list() = 0;

    // Ends the process with this pid if it is still the one that started at `startTime` and still
    // ours (never pid 1 or this process): SIGKILL through a pidfd, SIGTERM only if that fails.
    virtual Termination terminate(pid_t pid, std::uint64_t startTime) = 0;

    // A read-only descriptor of the content of `process.programs[index]` (closed by the caller), or
    // -1; works for programs that have no path any more (deleted, or a memfd).
    virtual int openProgram(const ProcessInfo& process, std::size_t index) = 0;

    // The program this process (kivo) runs, and a read-only descriptor of its content (or -1).
    virtual std::optional<FileIdentity> ownProgram() = 0;
    virtual int openOwnProgram() = 0;

    // The program files whose exec in a process of any age must show at the next list() (the
    // blocked programs); replaces the last set, empty for none.
    virtual void watchPrograms(const std::vector<std::string>& paths) = 0;
};

}  // namespace kivo::app
