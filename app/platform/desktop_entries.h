#pragma once
// The installed applications as the freedesktop desktop entries describe them. An app's "bundle
// identifier" on Linux is its desktop-file id without ".desktop" (org.gnome.Nautilus, firefox-esr).
// Read from $XDG_DATA_HOME/applications, then each $XDG_DATA_DIRS/*/applications, then the system's
// usual data folders whether or not the session names them; the id is the path below that folder
// with "/" turned into "-". The first folder that has an id wins what the desktop shows, but every
// entry of every folder is kept: an app's programs are those of all its entries, so that a user's
// copy of an entry (hidden, or running it through a shell) cannot hide the program the system's
// entry names. Whether an entry is the system's is kept too: only those can say an app is part of
// the desktop. Used by the app blocker (which program is which app, which apps belong to the desktop
// itself) and by the profiles tab's app picker (name, icon, NoDisplay/Hidden/Type).

#include <QString>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/file_identity.h"

namespace kivo::app {

struct DesktopEntry {
    std::string id;    // desktop-file id without ".desktop"
    QString path;      // the .desktop file
    std::string type;  // Type: "Application", "Link", "Directory"
    std::string name;  // Name[de_DE], else Name[de], else Name (UTF-8)
    std::string icon;  // Icon: a theme name or an absolute file
    // Real absolute paths of the programs its Exec and TryExec name (after "env VAR=…" and after the
    // dynamic loader run by hand), found on PATH. Generic launchers and interpreters (sh, env,
    // flatpak, python3, …), the loader and shared libraries are left out: they run or are mapped by
    // every other app too, so they say nothing about which app a process is.
    std::vector<std::string> programs;
    // The files of `programs` (same order), as they were when the entry was read.
    std::vector<FileIdentity> programFiles;
    std::vector<std::string> categories;  // Categories, split at ";"
    // Whether Exec hands its program arguments of its own (besides field codes such as %U): a user's
    // entry that runs another app's program so (a web-app shortcut, a terminal's -e) is not that app.
    bool execArguments = false;
    bool noDisplay = false;
    bool hidden = false;
    // Installed by the system (see SystemFiles): the .desktop file and every folder above it belong
    // to root and nobody else may write to them, outside the user's home and data folder. A user's
    // entry, wherever it lies, never makes an app part of the desktop.
    bool system = false;
    // For each of `programs`, in a system entry: whether that file is the system's too. A name looked
    // up on the user's PATH may lead to the user's own file, which the system's entry does not vouch for.
    std::vector<bool> systemPrograms;

    // Whether this file is one of `programs` that the system vouches for.
    bool runsSystemProgram(const FileIdentity& file) const;

    bool operator==(const DesktopEntry&) const = default;
};

class DesktopEntryIndex {
public:
    // The user's XDG application folders, scanned at once.
    DesktopEntryIndex();
    // Given application folders in order of precedence, scanned at once.
    explicit DesktopEntryIndex(std::vector<QString> applicationDirs);
    // Fixed entries, nothing scanned (tests; rescan() keeps them).
    static DesktopEntryIndex fromEntries(std::vector<DesktopEntry> entries);

    // $XDG_DATA_HOME/applications (default ~/.local/share/applications), then
    // $XDG_DATA_DIRS/*/applications (default /usr/local/share:/usr/share), then the applications of
    // /usr/local/share, /usr/share, /var/lib/flatpak/exports/share, /var/lib/snapd/desktop and the
    // user's flatpak exports, each folder once: what can be blocked does not depend on the session.
    static std::vector<QString> standardDirectories();

    // Reads the folders again (an app was installed or removed).
    void rescan();

    // Every entry found in every folder, in folder order, then by id: an id shadowed by an earlier
    // folder appears again. References and pointers into the index are valid until the next rescan()
    // (the app blocker rescans when its list changes): copy what is kept.
    const std::vector<DesktopEntry>& entries() const { return entries_; }
    // The entry of this id that the desktop shows: the first folder's.
    const DesktopEntry* find(std::string_view id) const;
    // Every entry of this id, the first folder's first.
    std::vector<const DesktopEntry*> entriesOf(std::string_view id) const;
    // The Application entries (of every folder, hidden ones too) whose program is this file (same
    // device and inode). `path` is where the running file was found: when an entry names that path
    // but its file was replaced since the scan (an update), the entry learns the new file first.
    std::vector<const DesktopEntry*> entriesForFile(const FileIdentity& file, std::string_view path = {});
    // The ids of entriesForFile(), each once.
    std::vector<std::string> idsForFile(const FileIdentity& file, std::string_view path = {});
    // The id of the entry read from this .desktop file, if it is one of ours.
    std::optional<std::string> idForFile(std::string_view desktopFilePath) const;

    // The folders that are the user's own whatever their owner (the home, the account's home, the
    // data folder): nothing below them is the system's.
    static std::vector<std::string> userFolders();

    // Parses one .desktop file's [Desktop Entry] group; nothing when it has none. `id` is set by the
    // caller. PATH is searched for a program named without "/".
    static std::optional<DesktopEntry> parseFile(const QString& path);

private:
    DesktopEntryIndex(std::vector<QString> dirs, bool scan);
    void rebuildLookups();

    std::vector<QString> dirs_;
    bool fixed_ = false;
    std::vector<DesktopEntry> entries_;
    std::unordered_map<std::string, std::vector<std::size_t>> byId_;
    std::unordered_map<FileIdentity, std::vector<std::size_t>, SameFileHash, SameFileEqual> byProgramFile_;
    std::unordered_map<std::string, std::vector<std::size_t>> byProgramPath_;
    std::unordered_map<std::string, std::size_t> byFile_;
};

}  // namespace kivo::app
