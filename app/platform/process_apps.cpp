#include "platform/process_apps.h"

#include <fcntl.h>

#include <algorithm>

#include "platform/app_identity.h"
#include "platform/desktop_parts.h"
#include "platform/generic_launchers.h"

namespace kivo::app {
namespace {

std::string entryPath(const DesktopEntry& entry) { return entry.path.toStdString(); }

// Names that are never an app's own program, whatever a package or a launch says.
bool neverAnAppsProgram(const std::string& path) {
    const std::string_view base = baseName(path);
    return isGenericLauncher(base) || isLoaderName(base) || isSharedLibraryName(base);
}

// Whether the process is the very one a launcher started (not a child that inherited the hints),
// and the ids the launcher named.
std::vector<std::string> launchIdsOf(const ProcessInfo& process, const DesktopEntryIndex& index) {
    std::vector<std::string> ids;
    if (process.launchedDesktopFile && process.launchedDesktopFilePid == process.pid) {
        if (auto id = index.idForFile(*process.launchedDesktopFile)) ids.push_back(*id);
    }
    if (process.unitLaunchPid == process.pid)
        for (const std::string& id : process.unitAppIds)
            if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    return ids;
}

}  // namespace

ProcessApps::ProcessApps(ProcessTable& processes, DesktopEntryIndex& index, ProgramSources sources, QObject* parent)
    : QObject(parent),
      processes_(processes),
      index_(index),
      sources_(std::move(sources)),
      facts_(sources_.facts ? sources_.facts : std::make_shared<DiskProgramFacts>()),
      launched_(sources_.learnedFile) {
    worker_.setMaxThreadCount(1);
    connect(&hashes_, &ExecutableHashes::arrived, this, &ProcessApps::hashesArrived);
}

ProcessApps::~ProcessApps() {
    stopping_->store(true);
    worker_.clear();
    worker_.waitForDone();
}

void ProcessApps::setBlocked(const std::set<std::string>& ids) {
    blocked_ = ids;
    ++generation_;
    packageAnswers_ = {};
    packagesPending_ = false;
    facts_->refresh();
    learnPrograms();
    if (!blocked_.empty()) readPackages();
}

std::vector<std::string> ProcessApps::programPaths() const {
    std::vector<std::string> paths;
    for (const Program& p : programs_)
        if (std::find(paths.begin(), paths.end(), p.path) == paths.end()) paths.push_back(p.path);
    return paths;
}

std::string ProcessApps::ownerOf(const std::string& path) const {
    auto it = packageAnswers_.owners.find(path);
    return it == packageAnswers_.owners.end() ? std::string() : it->second;
}

void ProcessApps::readPackages() {
    if (!sources_.packages) return;
    // The questions: who installed each entry and each program of the blocked apps.
    std::vector<std::string> paths;
    for (const std::string& id : blocked_)
        for (const DesktopEntry* entry : index_.entriesOf(id)) {
            paths.push_back(entryPath(*entry));
            for (const std::string& program : entry->programs) paths.push_back(program);
            // The other entries that name one of its programs: one package's, or another app's.
            for (const FileIdentity& file : entry->programFiles)
                for (const DesktopEntry* other : index_.entriesForFile(file)) paths.push_back(entryPath(*other));
        }
    packagesPending_ = true;
    const std::uint64_t generation = generation_;
    worker_.start([this, paths = std::move(paths), db = sources_.packages, generation, stopping = stopping_] {
        PackageAnswers answers;
        for (const std::string& path : paths) {
            if (stopping->load()) return;
            if (answers.owners.count(path)) continue;
            std::string owner = db->ownerOf(path);
            if (!owner.empty() && !answers.programs.count(owner)) answers.programs[owner] = db->programsOf(owner);
            answers.owners.emplace(path, std::move(owner));
        }
        if (stopping->load()) return;
        // Answered on this object's thread; the destructor waits for this task, so `this` lives.
        QMetaObject::invokeMethod(
            this,
            [this, answers = std::move(answers), generation]() mutable {
                if (generation != generation_) return;  // a newer list asked again
                packageAnswers_ = std::move(answers);
                packagesPending_ = false;
                learnPrograms();
                emit programsChanged();
            },
            Qt::QueuedConnection);
    });
}

bool ProcessApps::namedByAnotherApp(const std::string& id, const FileIdentity& file) const {
    for (const DesktopEntry* other : index_.entriesForFile(file))
        if (other->id != id && other->system) return true;
    return false;
}

bool ProcessApps::programOfAnotherApp(const DesktopEntry& entry, const std::string& program,
                                      const FileIdentity& file) const {
    for (const DesktopEntry* other : index_.entriesForFile(file)) {
        if (other->id == entry.id || !other->system) continue;
        // A user's entry naming the program of another app's system entry is a way to start that app.
        if (!entry.system) return true;
        // Two system entries of one package name one program (an app and its URL handler): one app.
        // Where the package database is read, entries of two packages are two apps.
        if (!packagesKnown()) continue;
        const std::string mine = ownerOf(entryPath(entry));
        const std::string theirs = ownerOf(entryPath(*other));
        if (mine == theirs) continue;
        // A program the entry's own package installed stays its app's, whatever another package's
        // entry runs it for: that entry is the one that starts another app's program.
        if (!mine.empty() && ownerOf(program) == mine) continue;
        return true;
    }
    return false;
}

bool ProcessApps::programOfAnotherPackage(const DesktopEntry& entry, const std::string& program) const {
    if (!packagesKnown()) return false;
    const std::string owner = ownerOf(program);
    if (owner.empty()) return false;
    // Exec=git gui: the tool is its package's, used by every other git too.
    if (entry.system) {
        const std::string mine = ownerOf(entryPath(entry));
        return !mine.empty() && mine != owner;
    }
    // The user's web-app shortcut or terminal command: another package's program, with arguments.
    return entry.execArguments;
}

bool ProcessApps::addProgram(const std::string& id, const std::string& path, const FileIdentity& file,
                             ProgramKind kind) {
    for (const Program& p : programs_)
        if (p.id == id && p.file.sameFile(file)) return false;
    programs_.push_back({id, path, file, kind});
    return true;
}

void ProcessApps::learnPrograms() {
    ownProgram_ = processes_.ownProgram();
    programs_.clear();
    for (const std::string& id : blocked_) {
        // Every entry of the id, in every folder: a user's copy (hidden, or one that runs the app
        // through a shell) shadows the system's entry for the menu, not for the block.
        for (const DesktopEntry* entry : index_.entriesOf(id)) {
            for (std::size_t i = 0; i < entry->programs.size() && i < entry->programFiles.size(); ++i) {
                const std::string& path = entry->programs[i];
                // The file the path names now: an update since the entries were read replaced it.
                const FileIdentity file = facts_->identityAt(path).value_or(entry->programFiles[i]);
                if (programOfAnotherApp(*entry, path, file) || programOfAnotherPackage(*entry, path)) continue;
                const ProgramKind kind = facts_->kindOf(path);
                if (kind == ProgramKind::library) continue;
                addProgram(id, path, file, kind);
                if (kind != ProgramKind::script || !packagesKnown()) continue;
                // The script runs an ELF it names only at run time: its package's programs.
                for (const std::string& package : {ownerOf(entryPath(*entry)), ownerOf(path)}) {
                    auto found = packageAnswers_.programs.find(package);
                    if (package.empty() || found == packageAnswers_.programs.end()) continue;
                    for (const std::string& program : found->second) {
                        if (neverAnAppsProgram(program) || facts_->kindOf(program) != ProgramKind::program) continue;
                        auto programFile = facts_->identityAt(program);
                        if (!programFile || namedByAnotherApp(id, *programFile)) continue;
                        addProgram(id, program, *programFile, ProgramKind::program);
                    }
                }
            }
        }
        // What its own launches were seen to run, while that is still a system program of no other app.
        for (const ProgramFile& seen : launched_.programsOf(id)) {
            if (neverAnAppsProgram(seen.path) || !facts_->isSystemFile(seen.path) ||
                facts_->kindOf(seen.path) != ProgramKind::program || namedByAnotherApp(id, seen.identity))
                continue;
            // The file its path names now: an update replaced it with the app's new program.
            addProgram(id, seen.path, facts_->identityAt(seen.path).value_or(seen.identity), ProgramKind::program);
        }
    }
    byInode_.clear();
    byPath_.clear();
    for (std::size_t i = 0; i < programs_.size(); ++i) {
        byInode_[programs_[i].file.inode].push_back(i);
        byPath_[programs_[i].path].push_back(i);
    }
}

bool ProcessApps::confirmed(Program& program, const FileIdentity& file) {
    if (file.sameLearnedFile(program.file)) return true;
    // Its times or size changed (a hard link, a chmod), or they are not known (a mapping): still the
    // app's file while the app's path names it. A path that names another file now means the program
    // was replaced, and its old inode may already be another file's.
    auto now = facts_->identityAt(program.path);
    if (!now) return false;
    const bool same = now->sameFile(program.file);
    program.file = *now;
    if (!same) relearn(program);
    return same && now->sameFile(file);
}

void ProcessApps::relearn(Program& program) {
    // The path names another file now (an update replaced it): that one is the app's program, and
    // the package may have brought others with it.
    byInode_[program.file.inode].push_back(static_cast<std::size_t>(&program - programs_.data()));
    if (relearnQueued_) return;
    relearnQueued_ = true;
    // Not while the blocker walks its list: after it.
    QMetaObject::invokeMethod(
        this,
        [this] {
            relearnQueued_ = false;
            if (blocked_.empty()) return;
            setBlocked(std::set<std::string>(blocked_));
            emit programsChanged();
        },
        Qt::QueuedConnection);
}

const ProcessApps::Program* ProcessApps::programAt(const FileIdentity& file, const std::string& path) {
    if (auto it = byInode_.find(file.inode); it != byInode_.end()) {
        const std::vector<std::size_t> candidates = it->second;
        for (std::size_t i : candidates) {
            Program& program = programs_[i];
            if (program.file.sameFile(file) && confirmed(program, file)) return &program;
        }
    }
    // Replaced on disk since it was learned (an update): the path names the running file now. Only
    // what the path names in our own view counts, so a process cannot pass off another file as an
    // app's program by its path alone.
    if (auto it = byPath_.find(path); it != byPath_.end()) {
        auto now = facts_->identityAt(path);
        if (now && now->sameFile(file)) {
            Program& program = programs_[it->second.front()];
            program.file = *now;
            relearn(program);
            return &program;
        }
    }
    return nullptr;
}

const ProcessApps::Program* ProcessApps::mappedProgram(const ProcessInfo& process) {
    for (const ProgramFile& mapped : process.mapped) {
        // Only a file that is some app's program counts (never the loader or a library: those are
        // never learned as one), and only an inode that one has is looked at any closer.
        if (!byInode_.count(mapped.identity.inode)) continue;
        // Stat's word on the mapped file where its inode agrees: the maps may name another device
        // (btrfs subvolumes, overlayfs).
        FileIdentity file = mapped.identity;
        bool statted = false;
        if (auto now = facts_->identityAt(mapped.path); now && now->inode == file.inode) {
            file = *now;
            statted = true;
        }
        const Program* program = programAt(file, statted ? mapped.path : std::string());
        if (program && program->kind != ProgramKind::script) return program;
    }
    return nullptr;
}

ProcessApps::Spared ProcessApps::isOwnOrDesktopProgram(const ProcessInfo& process) {
    // The loader run by hand is a launcher: what it maps is chosen by whoever started it.
    if (process.byLoader) return Spared::no;
    for (const ProgramFile& program : process.programs)
        for (const DesktopEntry* entry : index_.entriesForFile(program.identity, program.path))
            if (isDesktopPartEntry(*entry) && entry->runsSystemProgram(program.identity)) return Spared::yes;
    using enum ExecutableHashes::Status;
    Spared spared = Spared::no;
    for (std::size_t i = 0; i < process.programs.size() && ownProgram_; ++i) {
        const FileIdentity& running = process.programs[i].identity;
        if (ownProgram_->sameFile(running)) return Spared::yes;
        // Another copy of kivo (another build or install of it) is kivo too.
        if (running.size == 0 || running.size != ownProgram_->size) continue;
        auto copy = hashes_.lookup(running, [&] { return processes_.openProgram(process, i); });
        auto own = hashes_.lookup(*ownProgram_, [this] { return processes_.openOwnProgram(); });
        if (copy.status == known && own.status == known && copy.digest == own.digest) return Spared::yes;
        if (copy.status == pending || own.status == pending || copy.status == later || own.status == later)
            spared = Spared::unknownYet;
    }
    return spared;
}

bool ProcessApps::mayBeCopy(const ProgramFile& running) {
    // Another app's program is that app, whatever its bytes (two apps on one runtime's launcher);
    // so is any file the system installed: a user's copy lies where the user may write.
    for (const DesktopEntry* entry : index_.entriesForFile(running.identity))
        if (entry->system && !blocked_.count(entry->id)) return false;
    if (!running.path.empty() && facts_->isSystemFile(running.path)) {
        auto now = facts_->identityAt(running.path);
        if (now && now->sameFile(running.identity)) return false;
    }
    return true;
}

ProcessApps::Answer ProcessApps::copyOf(const ProcessInfo& process) {
    using enum ExecutableHashes::Status;
    Answer answer;
    for (std::size_t i = 0; i < process.programs.size(); ++i) {
        const FileIdentity& running = process.programs[i].identity;
        bool checked = false;
        for (const Program& blocked : programs_) {
            // Only a file of the same size can have the same content; the same file was matched
            // already; a script is run by an interpreter, never as the process's program.
            if (blocked.kind == ProgramKind::script || running.size == 0 || running.size != blocked.file.size ||
                running.sameFile(blocked.file))
                continue;
            if (!checked) {
                if (!mayBeCopy(process.programs[i])) break;
                checked = true;
            }
            auto copy = hashes_.lookup(running, [&] { return processes_.openProgram(process, i); });
            if (copy.status == unreadable) break;
            auto original = hashes_.lookup(blocked.file, [&] {
                return ::open(blocked.path.c_str(), O_RDONLY | O_CLOEXEC);
            });
            if (copy.status == known && original.status == known && copy.digest == original.digest)
                return {blocked.id, false, false};
            // Not given up while a file is being read or could not be read just now.
            if (copy.status == pending || original.status == pending || copy.status == later ||
                original.status == later)
                answer.notSureYet = true;
        }
    }
    return answer;
}

void ProcessApps::addLearned(const std::string& id, const ProgramFile& running) {
    if (!addProgram(id, running.path, running.identity, ProgramKind::program)) return;
    byInode_[running.identity.inode].push_back(programs_.size() - 1);
    byPath_[running.path].push_back(programs_.size() - 1);
    // The table watches it from now on; the blocker asks again after its walk.
    QMetaObject::invokeMethod(this, [this] { emit programsChanged(); }, Qt::QueuedConnection);
}

void ProcessApps::learnFromLaunch(const ProcessInfo& process) {
    if (process.byLoader || process.programs.size() != 1) return;
    const std::vector<std::string> ids = launchIdsOf(process, index_);
    if (ids.empty()) return;
    const ProgramFile& running = process.programs.front();
    if (running.path.empty() || neverAnAppsProgram(running.path)) return;
    if (ownProgram_ && ownProgram_->sameFile(running.identity)) return;
    bool checkedFile = false;
    for (const std::string& id : ids) {
        // Only an entry that runs a script of its own launches a program it does not name; an entry
        // that runs another app's program (a web-app shortcut, a terminal's -e) teaches nothing.
        bool script = false;
        for (const DesktopEntry* entry : index_.entriesOf(id))
            for (std::size_t i = 0; i < entry->programs.size() && i < entry->programFiles.size(); ++i)
                if (!(!entry->system && entry->execArguments) && !programOfAnotherApp(*entry, entry->programs[i], entry->programFiles[i]) &&
                    facts_->kindOf(entry->programs[i]) == ProgramKind::script)
                    script = true;
        if (!script) continue;
        if (!checkedFile) {
            // An ELF program the system installed, and no other app's.
            if (facts_->kindOf(running.path) != ProgramKind::program || !facts_->isSystemFile(running.path)) return;
            auto now = facts_->identityAt(running.path);
            if (!now || !now->sameFile(running.identity)) return;
            checkedFile = true;
        }
        if (namedByAnotherApp(id, running.identity)) continue;
        if (!launched_.remember(id, running)) continue;
        if (blocked_.count(id)) addLearned(id, running);
    }
}

ProcessApps::Answer ProcessApps::blockedAppOf(const ProcessInfo& process) {
    learnFromLaunch(process);
    const Spared spared = isOwnOrDesktopProgram(process);
    if (spared == Spared::yes) return {std::nullopt, true, false};
    Answer answer;
    bool byFile = false;
    for (const ProgramFile& program : process.programs)
        if (const Program* found = programAt(program.identity, program.path)) {
            answer.app = found->id;
            byFile = true;
            break;
        }
    if (!answer.app) {
        const std::vector<std::string> hinted = hintAppIdsOf(process, index_);
        auto hit = std::find_if(hinted.begin(), hinted.end(), [this](const std::string& id) { return blocked_.count(id); });
        if (hit != hinted.end()) answer.app = *hit;
    }
    if (!answer.app) {
        if (const Program* found = mappedProgram(process)) {
            answer.app = found->id;
            byFile = true;
        }
    }
    if (!answer.app && process.script) {
        // An interpreter running an app's script: `sh /usr/bin/chromium`.
        if (const Program* found = programAt(process.script->identity, process.script->path);
            found && found->kind == ProgramKind::script) {
            answer.app = found->id;
            byFile = true;
        }
    }
    if (!answer.app) {
        answer = copyOf(process);
        byFile = answer.app.has_value();
    }
    // Not ended while it may be kivo, or while the package database may still say the file is
    // another package's tool.
    if (answer.app && (spared == Spared::unknownYet || (byFile && packagesPending_))) return {std::nullopt, false, true};
    return answer;
}

}  // namespace kivo::app
