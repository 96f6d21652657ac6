#pragma once
// Embeds a program's identifier in its executable, as an ELF note that the loader maps with the
// program. The daemon reads it from a client's executable to learn which program the client is.
//
// Use once, at namespace scope, in a source file of the program itself (an object of a static
// library is only linked when something refers to it):
//     KIVO_IDENTITY_NOTE(kivo::KivoHelperInfo::appBundleID);

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kivo::identity_note {

inline constexpr std::uint32_t kNoteType = 1;
inline constexpr char kNoteName[] = "kivo";

constexpr std::size_t paddedTo4(std::size_t n) { return (n + 3) / 4 * 4; }

// The layout of one ELF note: three 32-bit sizes and type, then name and description, each padded
// to four bytes.
template <std::size_t IdentifierBytes>
struct Note {
    static_assert(IdentifierBytes > 0, "an identity needs an identifier");
    std::uint32_t nameBytes;
    std::uint32_t descriptionBytes;
    std::uint32_t type;
    char name[paddedTo4(sizeof(kNoteName))];
    char description[paddedTo4(IdentifierBytes)];
};

template <std::size_t IdentifierBytes>
constexpr Note<IdentifierBytes> makeNote(std::string_view identifier) {
    Note<IdentifierBytes> note{};
    note.nameBytes = sizeof(kNoteName);
    note.descriptionBytes = IdentifierBytes;
    note.type = kNoteType;
    for (std::size_t i = 0; i < sizeof(kNoteName); ++i) note.name[i] = kNoteName[i];
    for (std::size_t i = 0; i < IdentifierBytes; ++i) note.description[i] = identifier[i];
    return note;
}

}  // namespace kivo::identity_note

// The section name starts with ".note", so the assembler marks it as a note and the linker places it
// in a PT_NOTE segment, which stripping keeps.
#define KIVO_IDENTITY_NOTE(identifier)                                                                         \
    __attribute__((section(".note.kivo.identity"), used, aligned(4))) static constexpr auto kivoIdentityNote = \
        ::kivo::identity_note::makeNote<(identifier).size()>(identifier)
