#pragma once
// Which blocked app a running process is: the one place that answers it. In go the desktop entries,
// the system's package database, the programs seen in the apps' own launches, the launcher's hints,
// the files a process maps and the content of its program; out comes the blocked app it is, or that
// it is spared (kivo, or a part of the desktop), or that the answer is not sure yet (a file still
// being read, the package database not read yet). The app blocker only sweeps, closes and announces.
//
// An app's programs are its own files:
//  - the programs its entries name, in every folder (a user's hidden copy of an entry cannot hide the
//    system's); for an entry whose program is a script (Debian's chromium, thunderbird, Google
//    Chrome, VS Code), also the package's ELF programs (outside the shared command folders) of the
//    package that installed the entry or the script, read on a worker when the list changes, and
//    the ELF system files that a launch of that entry was seen to run (the very process the launcher
//    started), remembered in kivo's private state;
//  - never another app's: a program that another app's system entry names belongs to that app
//    (unless both entries come from one package), and is neither this app's program nor a copy of
//    it; when an entry's Exec runs a program of another package (Exec=git gui), or a user's entry
//    hands another package's program arguments (a web-app shortcut, a terminal's -e), that program
//    says nothing: only the entry's own launches (its hints) are that app;
//  - never the loader or a shared library: every dynamically linked process maps them.
// A process is a blocked app when its own program is one of the app's programs, a hint of its
// launcher names the app, it maps one of the app's programs as code (a launcher of it), an
// interpreter runs one of the app's scripts, or its program is a copy of one of them by content (not
// a system file and not another app's program). Matching a file by device and inode also needs its
// size and change time to be the ones learned, or the app's path to still name that file: a freed
// inode goes to the next file made, which is no app's. Where a process's maps give another device
// number than stat (btrfs, overlayfs), the mapped path's stat decides when its inode agrees. Only what
// a process cannot choose cheaply spares it: its program is kivo's (or a copy of kivo by content), or
// the system's program of a system entry that is a part of the desktop.

#include <QObject>
#include <QThreadPool>
#include <atomic>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/desktop_entries.h"
#include "platform/executable_hashes.h"
#include "platform/launched_programs.h"
#include "platform/package_database.h"
#include "platform/process_table.h"
#include "platform/program_facts.h"

namespace kivo::app {

// Where an app's programs come from besides its entries.
struct ProgramSources {
    // The system's package database; null where there is none. Asked only on a worker thread, one
    // question at a time, when the list or the entries change (never per poll).
    std::shared_ptr<const PackageDatabase> packages;
    // The file in kivo's private state where programs seen in the apps' own launches are kept;
    // empty: kept in memory only.
    std::string learnedFile;
    // What the disk says about program files; null: the disk itself (DiskProgramFacts).
    std::shared_ptr<ProgramFacts> facts;
};

class ProcessApps final : public QObject {
    Q_OBJECT
public:
    struct Answer {
        std::optional<std::string> app;  // the blocked app it is
        bool spared = false;             // kivo or a part of the desktop: never closed
        bool notSureYet = false;         // ask again when hashesArrived() or programsChanged()
    };

    ProcessApps(ProcessTable& processes, DesktopEntryIndex& index, ProgramSources sources = {},
                QObject* parent = nullptr);
    ~ProcessApps() override;

    // The apps to answer for (exempt ids already left out); learns their programs: from the entries
    // at once, from the package database on the worker (programsChanged() follows). Empty: none.
    void setBlocked(const std::set<std::string>& ids);
    // The answer for one process, as it is listed now.
    Answer blockedAppOf(const ProcessInfo& process);
    // A poll began: files that could not be read may be read again.
    void tick() { hashes_.tick(); }

    // The blocked apps' program files, for the process table to watch.
    std::vector<std::string> programPaths() const;
    // Whether the package database is being read for the current list.
    bool readingPackages() const { return packagesPending_; }
    int filesHashed() const { return hashes_.filesHashed(); }
    bool hashing() const { return hashes_.reading(); }

signals:
    // A file's content arrived: processes that were not sure yet may be now.
    void hashesArrived();
    // The blocked apps' programs changed (the package database was read, a launch showed a program,
    // a replaced program was learned again): every process is to be asked again.
    void programsChanged();

private:
    struct Program {
        std::string id;
        std::string path;
        FileIdentity file;
        ProgramKind kind = ProgramKind::other;
    };
    struct PackageAnswers {
        std::unordered_map<std::string, std::string> owners;                   // path → package
        std::unordered_map<std::string, std::vector<std::string>> programs;  // package → programs
    };
    enum class Spared { yes, no, unknownYet };

    void learnPrograms();
    bool addProgram(const std::string& id, const std::string& path, const FileIdentity& file, ProgramKind kind);
    void readPackages();
    std::string ownerOf(const std::string& path) const;
    bool packagesKnown() const { return sources_.packages && !packagesPending_; }
    // Whether entry `entry`'s program `file` belongs to another app (see the header's comment).
    bool programOfAnotherApp(const DesktopEntry& entry, const std::string& program, const FileIdentity& file) const;
    bool programOfAnotherPackage(const DesktopEntry& entry, const std::string& program) const;
    // Whether another id's system entry names this file.
    bool namedByAnotherApp(const std::string& id, const FileIdentity& file) const;

    // The blocked program `file` is (found at `path`).
    const Program* programAt(const FileIdentity& file, const std::string& path);
    // Whether `file`, the same device and inode as `program`'s, is still that program: its size and
    // change time are the learned ones, or the program's path names it now.
    bool confirmed(Program& program, const FileIdentity& file);
    // The program's path names another file now: learns the app's programs again, after the walk.
    void relearn(Program& program);
    void addLearned(const std::string& id, const ProgramFile& running);
    const Program* mappedProgram(const ProcessInfo& process);
    Spared isOwnOrDesktopProgram(const ProcessInfo& process);
    Answer copyOf(const ProcessInfo& process);
    bool mayBeCopy(const ProgramFile& running);
    // Remembers the program of an app's own launch (the process its launcher started).
    void learnFromLaunch(const ProcessInfo& process);

    ProcessTable& processes_;
    DesktopEntryIndex& index_;
    ProgramSources sources_;
    std::shared_ptr<ProgramFacts> facts_;
    LaunchedPrograms launched_;
    std::set<std::string> blocked_;
    std::vector<Program> programs_;
    std::unordered_map<std::uint64_t, std::vector<std::size_t>> byInode_;
    std::unordered_map<std::string, std::vector<std::size_t>> byPath_;
    std::optional<FileIdentity> ownProgram_;
    ExecutableHashes hashes_;
    // The package database's answers for the current list, and whether they are being read.
    PackageAnswers packageAnswers_;
    bool packagesPending_ = false;
    bool relearnQueued_ = false;
    std::uint64_t generation_ = 0;
    std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
    QThreadPool worker_;
};

}  // namespace kivo::app
