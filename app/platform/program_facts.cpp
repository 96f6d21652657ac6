#include "platform/program_facts.h"

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "platform/desktop_entries.h"
#include "platform/generic_launchers.h"

namespace kivo::app {
namespace {

// Program headers read at most: real programs have about a dozen.
constexpr int kMaxProgramHeaders = 64;

template <typename Ehdr, typename Phdr>
ProgramKind elfKind(int fd) {
    Ehdr header{};
    if (::pread(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) return ProgramKind::other;
    if (header.e_type == ET_EXEC) return ProgramKind::program;
    if (header.e_type != ET_DYN) return ProgramKind::other;
    // A position-independent program and a shared library are both ET_DYN; a program names the
    // loader that runs it (PT_INTERP), a library (and the loader itself) does not.
    if (header.e_phentsize != sizeof(Phdr) || header.e_phnum > kMaxProgramHeaders) return ProgramKind::other;
    for (int i = 0; i < header.e_phnum; ++i) {
        Phdr ph{};
        const off_t at = static_cast<off_t>(header.e_phoff) + static_cast<off_t>(i) * static_cast<off_t>(sizeof ph);
        if (::pread(fd, &ph, sizeof ph, at) != static_cast<ssize_t>(sizeof ph)) return ProgramKind::other;
        if (ph.p_type == PT_INTERP) return ProgramKind::program;
    }
    return ProgramKind::library;
}

}  // namespace

DiskProgramFacts::DiskProgramFacts() : systemFiles_(std::make_unique<SystemFiles>(DesktopEntryIndex::userFolders())) {}

ProgramKind DiskProgramFacts::kindOfContent(int fd) {
    unsigned char ident[EI_NIDENT] = {};
    const ssize_t n = ::pread(fd, ident, sizeof ident, 0);
    if (n >= 2 && ident[0] == '#' && ident[1] == '!') return ProgramKind::script;
    if (n != EI_NIDENT || std::memcmp(ident, ELFMAG, SELFMAG) != 0) return ProgramKind::other;
    if (ident[EI_DATA] != ELFDATA2LSB && ident[EI_DATA] != ELFDATA2MSB) return ProgramKind::other;
    // Headers are read in this machine's byte order: a foreign one is no program it runs anyway.
    if (ident[EI_CLASS] == ELFCLASS64) return elfKind<Elf64_Ehdr, Elf64_Phdr>(fd);
    if (ident[EI_CLASS] == ELFCLASS32) return elfKind<Elf32_Ehdr, Elf32_Phdr>(fd);
    return ProgramKind::other;
}

ProgramKind DiskProgramFacts::kindOf(const std::string& path) {
    auto identity = fileIdentityAt(path);
    if (!identity) return ProgramKind::other;
    if (auto it = kinds_.find(path); it != kinds_.end() && it->second.first.sameLearnedFile(*identity))
        return it->second.second;
    ProgramKind kind = ProgramKind::other;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        kind = kindOfContent(fd);
        ::close(fd);
    }
    // The loader and libc run as programs when started by hand, but every process maps them: never
    // an app's.
    if (kind == ProgramKind::program && (isLoaderName(baseName(path)) || isSharedLibraryName(baseName(path))))
        kind = ProgramKind::library;
    kinds_[path] = {*identity, kind};
    return kind;
}

void DiskProgramFacts::refresh() {
    systemFiles_ = std::make_unique<SystemFiles>(DesktopEntryIndex::userFolders());
    kinds_.clear();
}

bool DiskProgramFacts::isSystemFile(const std::string& path) { return systemFiles_->isSystemFile(path); }

std::optional<FileIdentity> DiskProgramFacts::identityAt(const std::string& path) { return fileIdentityAt(path); }

}  // namespace kivo::app
