#pragma once
// What the app blocker asks the disk about a program file by its path: what kind of file it is (a
// script, an ELF program, a shared library or the loader), whether the system installed it, and which
// file the path names now. Production reads the disk (DiskProgramFacts); tests give fixed answers.

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/file_identity.h"
#include "platform/system_files.h"

namespace kivo::app {

enum class ProgramKind {
    other,    // not there, not readable, or neither of the below
    script,   // starts with "#!": an interpreter runs it, and it runs the app's real program
    program,  // an ELF executable
    library   // an ELF shared library or the dynamic loader: mapped by every process, no app's program
};

class ProgramFacts {
public:
    virtual ~ProgramFacts() = default;
    virtual ProgramKind kindOf(const std::string& path) = 0;
    // Installed by the system (see SystemFiles): no user can have made or changed it.
    virtual bool isSystemFile(const std::string& path) = 0;
    // The regular file the path names now (symbolic links followed).
    virtual std::optional<FileIdentity> identityAt(const std::string& path) = 0;
    // The disk may have changed (an install): answers kept from before are asked again.
    virtual void refresh() {}
};

class DiskProgramFacts final : public ProgramFacts {
public:
    DiskProgramFacts();
    ProgramKind kindOf(const std::string& path) override;
    bool isSystemFile(const std::string& path) override;
    std::optional<FileIdentity> identityAt(const std::string& path) override;
    void refresh() override;

    // The kind of the file open at `fd` (from its start): the header only, a few hundred bytes.
    static ProgramKind kindOfContent(int fd);

private:
    std::unique_ptr<SystemFiles> systemFiles_;
    // Kinds by file (device, inode, size, change time): a replaced file is read again.
    std::unordered_map<std::string, std::pair<FileIdentity, ProgramKind>> kinds_;
};

}  // namespace kivo::app
