/*
 * Tests how an identity note is read from an ELF file and how a team is derived from owners and
 * modes along a path. The test program embeds a note of its own, so the reader and
 * identifyExecutable can be tried on the running image. Refusals are covered by small ELF files
 * built in memory and by scratch directories with chosen links, depths and permissions. The
 * ownership table runs only as root.
 */
#include "install_identity.h"

#include "identity_note.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {
constexpr std::string_view kTestIdentity = "com.tarnholm.kivo.identity-test";
}
// This must stay the only identity note linked into the test program: with a second one
// readIdentityNote gives nothing, and the tests on /proc/self/exe fail.
KIVO_IDENTITY_NOTE(kTestIdentity);

namespace kivo {
namespace {

namespace fs = std::filesystem;

// Owns a fresh directory under /tmp and removes it with its contents at the end of the scope. The
// team rule also applies to /tmp itself, which passes thanks to its sticky bit.
class ScratchDir {
public:
    ScratchDir() {
        // A writable array, since mkdtemp puts the final name in place of the X's.
        char pattern[] = "/tmp/kivo-identity-test-XXXXXX";
        path_ = ::mkdtemp(pattern);
        ::chmod(path_.c_str(), 0755);
    }
    ~ScratchDir() {
        std::error_code ec;
        // The error_code form reports failure without throwing, which a destructor must not do.
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

void writeBytes(const fs::path& path, const std::string& bytes) {
    // The temporary stream is flushed and closed at the end of this statement, so the bytes can be
    // read back right after it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A file that cannot be opened and a file without a valid identity both give nothing.
std::optional<std::string> noteOfFile(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    auto id = readIdentityNote(fd);
    ::close(fd);
    return id;
}

// Rounds up to a multiple of 4 with NULs, matching the p_align of 4 in elfWith: 5 bytes become 8,
// 21 become 24, and 8 stay 8.
std::string padded(std::string s) {
    s.resize((s.size() + 3) / 4 * 4, '\0');
    return s;
}

// Host byte order, because scanNotes copies the note header straight into integers.
std::string u32(std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// One note; sizes are those of name (with its NUL) and description unless given.
std::string note(const std::string& name, std::uint32_t type, const std::string& description,
                 std::optional<std::uint32_t> descriptionBytes = std::nullopt) {
    // The NUL belongs to the name and is counted in its size, so "kivo" is stored as 5 bytes.
    std::string nameWithNul = name + '\0';
    // The order is name size, description size, type. An overridden description size changes only
    // this claim, not the bytes that follow.
    return u32(static_cast<std::uint32_t>(nameWithNul.size())) +
           u32(descriptionBytes.value_or(static_cast<std::uint32_t>(description.size()))) + u32(type) +
           padded(nameWithNul) + padded(description);
}

// The defaults describe a valid file; a test overrides one field to break one property.
struct ElfShape {
    unsigned char elfClass = ELFCLASS64;
    std::uint16_t programHeaders = 1;
    std::uint64_t extraSegmentBytes = 0;  // claimed beyond what the file holds
};

// A minimal ELF file: header, one PT_NOTE program header, the note segment.
std::string elfWith(const std::string& segment, ElfShape shape = {}) {
    Elf64_Ehdr header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = shape.elfClass;
    // Fixed to little-endian, so the samples are valid only on such a host; the test using them
    // asserts this at compile time.
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_EXEC;
    header.e_version = EV_CURRENT;
    // The table directly follows the 64-byte header, and the segment follows the single 56-byte
    // entry, at offset 120.
    header.e_phoff = sizeof(Elf64_Ehdr);
    header.e_ehsize = sizeof(Elf64_Ehdr);
    header.e_phentsize = sizeof(Elf64_Phdr);
    // May claim a number of entries other than the one written below.
    header.e_phnum = shape.programHeaders;
    Elf64_Phdr note{};
    note.p_type = PT_NOTE;
    note.p_offset = sizeof(Elf64_Ehdr) + sizeof(Elf64_Phdr);
    note.p_filesz = segment.size() + shape.extraSegmentBytes;
    note.p_align = 4;
    return std::string(reinterpret_cast<const char*>(&header), sizeof header) +
           std::string(reinterpret_cast<const char*>(&note), sizeof note) + segment;
}

TEST(ReadIdentityNote, FindsTheIdentityEmbeddedInThisProgram) {
    EXPECT_EQ(noteOfFile("/proc/self/exe"), std::string(kTestIdentity));
}

TEST(ReadIdentityNote, AcceptsOnlyOneWellFormedIdentity) {
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the sample files are little-endian");
    const std::string id = "com.tarnholm.kivo.mac";
    struct Case {
        const char* what;
        std::string file;
        std::optional<std::string> expected;
    };
    // The sample with one identity is 164 bytes long: 120 before the segment, then 12 + 8 + 24 for
    // the note. Forty program headers would need 2240 bytes where 100 are left, and one extra
    // segment byte already passes the end of the file. A description size of 4096 ends the note
    // scan with nothing found, while an empty identifier is found and then refused.
    const Case cases[] = {
        {"one identity", elfWith(note("kivo", 1, id)), id},
        {"beside a foreign note", elfWith(note("GNU", 3, "buildid!") + note("kivo", 1, id)), id},
        {"two identities", elfWith(note("kivo", 1, id) + note("kivo", 1, "com.other")), std::nullopt},
        {"other owner name", elfWith(note("kivx", 1, id)), std::nullopt},
        {"other type", elfWith(note("kivo", 2, id)), std::nullopt},
        {"empty identifier", elfWith(note("kivo", 1, "")), std::nullopt},
        {"description past the segment", elfWith(note("kivo", 1, id, 4096)), std::nullopt},
        {"segment past the file", elfWith(note("kivo", 1, id), {.extraSegmentBytes = 1}), std::nullopt},
        {"32-bit class", elfWith(note("kivo", 1, id), {.elfClass = ELFCLASS32}), std::nullopt},
        {"no program headers", elfWith(note("kivo", 1, id), {.programHeaders = 0}), std::nullopt},
        {"program headers past the file", elfWith(note("kivo", 1, id), {.programHeaders = 40}), std::nullopt},
        {"truncated header", elfWith(note("kivo", 1, id)).substr(0, 40), std::nullopt},
        {"not ELF", "#!/bin/sh\necho com.tarnholm.kivo.mac\n", std::nullopt},
        {"empty file", "", std::nullopt},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        // The same file is truncated and rewritten for each case.
        fs::path file = dir.path() / "sample";
        writeBytes(file, c.file);
        EXPECT_EQ(noteOfFile(file), c.expected) << c.what;
    }
}

TEST(IdentifyExecutable, DescribesTheRunningImage) {
    auto self = identifyExecutable("/proc/self/exe");
    ASSERT_TRUE(self);
    EXPECT_EQ(self->identifier, std::string(kTestIdentity));
    // Compared with installTeam rather than a fixed value, because the result depends on where the
    // test was built. Both sides may be empty.
    EXPECT_EQ(self->team, installTeam(fs::canonical("/proc/self/exe")));
    struct stat st {};
    // stat follows the link, so this is the inode of the image itself.
    ASSERT_EQ(::stat("/proc/self/exe", &st), 0);
    EXPECT_EQ(self->inode, st.st_ino);
    // No process is listed under id 0, so the open fails and the result is empty.
    EXPECT_FALSE(identifyExecutable("/proc/0/exe"));
}

// Modes and owners for one directory and the file inside it. An empty team means that the path
// must be refused.
struct TeamCase {
    const char* what;
    mode_t dirMode;
    uid_t dirOwner;
    mode_t fileMode;
    uid_t fileOwner;
    std::optional<std::string> team;
};

TEST(InstallTeam, IsTheOwnerOnlyWhenNobodyElseCanReplaceTheFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to other owners";
    // Stands for a user who is not root; the number must match the "65534" expected below.
    constexpr uid_t kOther = 65534;
    // A directory's owner can replace what is in it, so root's file in another user's directory
    // has no team, while that user's file there does. Sticky directories are accepted although all
    // may write to them, since the entry below belongs to root or the team.
    const TeamCase cases[] = {
        {"root everywhere", 0755, 0, 0755, 0, "0"},
        {"file writable by its group", 0755, 0, 0775, 0, std::nullopt},
        {"file writable by others", 0755, 0, 0757, 0, std::nullopt},
        {"directory writable by its group", 0775, 0, 0755, 0, std::nullopt},
        {"directory writable by others", 0757, 0, 0755, 0, std::nullopt},
        {"sticky directory writable by all", 01777, 0, 0755, 0, "0"},
        {"directory of another user", 0755, kOther, 0755, 0, std::nullopt},
        {"file of another user", 0755, 0, 0755, kOther, "65534"},
        {"file and directory of that user", 0755, kOther, 0755, kOther, "65534"},
        {"that user's file in a sticky directory", 01777, 0, 0755, kOther, "65534"},
    };
    for (const TeamCase& c : cases) {
        ScratchDir root;
        fs::path dir = root.path() / "d";
        fs::path file = dir / "program";
        ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
        writeBytes(file, "x");
        ASSERT_EQ(::chown(file.c_str(), c.fileOwner, 0), 0);
        // chmod sets the mode exactly. Modes given at creation are cut by the umask, and with 022
        // a wanted 0775 would end up as 0755 and pass.
        ASSERT_EQ(::chmod(file.c_str(), c.fileMode), 0);
        ASSERT_EQ(::chown(dir.c_str(), c.dirOwner, 0), 0);
        ASSERT_EQ(::chmod(dir.c_str(), c.dirMode), 0);
        EXPECT_EQ(installTeam(file), c.team) << c.what;
    }
}

TEST(InstallTeam, RefusesPathsThatAreNotPlainFiles) {
    ScratchDir root;
    fs::path file = root.path() / "program";
    writeBytes(file, "x");
    ::chmod(file.c_str(), 0755);
    // The target is a plain file with mode 0755, so it is the link that gets this path refused.
    fs::create_symlink(file, root.path() / "link");
    fs::create_directory(root.path() / "sub");
    fs::create_directory_symlink(root.path() / "sub", root.path() / "sublink");
    writeBytes(root.path() / "sub" / "program", "x");

    EXPECT_FALSE(installTeam((root.path() / "link").string()));
    // Here the link is a directory in the middle of the path, not the last name.
    EXPECT_FALSE(installTeam((root.path() / "sublink" / "program").string()));
    EXPECT_FALSE(installTeam((root.path() / "sub").string()));
    EXPECT_FALSE(installTeam((root.path() / "missing").string()));
    // A relative path is refused before anything is opened.
    EXPECT_FALSE(installTeam("tmp/program"));
    EXPECT_FALSE(installTeam(""));
}

TEST(InstallTeam, CountsTheDirectoriesAboveTheFileAgainstTheLimit) {
    ScratchDir root;
    // A file in the scratch folder has three directories above it ("/", "tmp" and the folder);
    // fill up to the limit exactly.
    const std::size_t own = 3;
    // Stops the test if the scratch folder is ever placed at another depth, which would shift the
    // limit checked below.
    ASSERT_EQ(std::distance(root.path().begin(), root.path().end()), static_cast<std::ptrdiff_t>(own));
    fs::path dir = root.path();
    // Adds 32 - 3 = 29 directories, so the file at the end has exactly 32 above it.
    for (std::size_t depth = own; depth < kMaxInstallDepth; ++depth) {
        dir /= "d";
        ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    }
    writeBytes(dir / "program", "x");
    ::chmod((dir / "program").c_str(), 0755);
    // The test created these files itself, so their owner is its effective user.
    const std::optional<std::string> team = std::to_string(::geteuid());
    EXPECT_EQ(installTeam((dir / "program").string()), team) << "at the limit";

    // The file in here has 33 directories above it.
    fs::path deeper = dir / "d";
    ASSERT_EQ(::mkdir(deeper.c_str(), 0755), 0);
    writeBytes(deeper / "program", "x");
    ::chmod((deeper / "program").c_str(), 0755);
    EXPECT_FALSE(installTeam((deeper / "program").string())) << "one directory more";

    // The same file named with "." or ".." on the way is not walked at all.
    EXPECT_FALSE(installTeam((dir / "." / "program").string()));
    // ".." is refused as a name, although the path leads back to the file accepted above.
    EXPECT_FALSE(installTeam((deeper / ".." / "program").string()));
    // Empty names between slashes are dropped before counting, so the extra slash does not push
    // the path over the limit.
    EXPECT_EQ(installTeam(std::string("/").append((dir / "program").string())), team) << "doubled slashes are only separators";
}

}  // namespace
}  // namespace kivo
