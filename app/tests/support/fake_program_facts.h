#pragma once
// Fixed answers about program files by path, for tests of which app a process is: what kind a file is,
// whether the system installed it, and which file its path names now (a test changes that to play an
// update). A path it was not told of is a file that is not there.

#include <map>
#include <optional>
#include <string>

#include "fake_program_file.h"
#include "platform/program_facts.h"

namespace kivo::app::test {

class FakeProgramFacts final : public ProgramFacts {
public:
    struct File {
        ProgramKind kind = ProgramKind::program;
        bool system = true;
        std::optional<FileIdentity> identity;  // none: fakeProgramFile(path)
    };
    std::map<std::string, File> files;

    // A file at `path`: by default an ELF program the system installed, with its fake identity.
    File& add(const std::string& path, ProgramKind kind = ProgramKind::program, bool system = true) {
        File& f = files[path];
        f.kind = kind;
        f.system = system;
        return f;
    }

    ProgramKind kindOf(const std::string& path) override {
        auto it = files.find(path);
        return it == files.end() ? ProgramKind::other : it->second.kind;
    }
    bool isSystemFile(const std::string& path) override {
        auto it = files.find(path);
        return it != files.end() && it->second.system;
    }
    std::optional<FileIdentity> identityAt(const std::string& path) override {
        auto it = files.find(path);
        if (it == files.end()) return std::nullopt;
        return it->second.identity ? *it->second.identity : fakeProgramFile(path);
    }
};

}  // namespace kivo::app::test
