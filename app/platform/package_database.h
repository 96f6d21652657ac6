#pragma once
// Which installed package a file came from, and which programs a package brought. An app whose entry
// runs a script (a `#!` file) runs an ELF program that the script names only at run time; the
// system's package database knows that program before any launch: it is one of the executable ELF
// files of the package that installed the entry or the script. Built once per change of the block
// or the entries, off the main thread; it reads the database then, never per poll.

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace kivo::app {

class PackageDatabase {
public:
    virtual ~PackageDatabase();

    // The package that installed the file at this absolute path, "" when none did or when several
    // packages name it (a folder they share says nothing about an app). The path may be given in
    // either spelling of a merged /usr (/bin/x or /usr/bin/x, /lib/… or /usr/lib/…) and through
    // symbolic links: the package's own spelling is looked up as well as the file's real path.
    virtual std::string ownerOf(const std::string& path) const = 0;

    // The package's programs: its regular files that are executable (an x bit) ELF programs (not
    // shared libraries), outside the shared command folders (/usr/bin, /bin, /usr/sbin, /sbin,
    // /usr/local/bin, /usr/local/sbin, /usr/games), whose every file is another package's command
    // as much as this one's. Real absolute paths, sorted, each once; empty for an unknown package.
    virtual std::vector<std::string> programsOf(const std::string& package) const = 0;
};

// dpkg's database: the file lists <root>/var/lib/dpkg/info/<package>[:<arch>].list, one installed
// path a line. The lists are read once, at the first question (about 150,000 lines on a desktop
// system); the files a list names are looked at under <root> when programsOf() is asked. Safe to
// use from several threads.
class DpkgPackageDatabase final : public PackageDatabase {
public:
    // `root`: the folder that stands for "/" (tests use a tree of their own).
    explicit DpkgPackageDatabase(std::string root = "/");
    ~DpkgPackageDatabase() override;

    std::string ownerOf(const std::string& path) const override;
    std::vector<std::string> programsOf(const std::string& package) const override;

    // How many installed paths the lists named (after the index was built; reads it if needed).
    std::size_t indexedPaths() const;

private:
    struct Index;
    const Index& index() const;
    // The real path of an absolute path, inside the root and as seen from it; "" when it does not
    // resolve or leads outside the root.
    std::string realPathInRoot(const std::string& path) const;

    std::string root_;  // without a trailing "/"; "" for the machine's own root
    mutable std::once_flag indexed_;
    mutable std::unique_ptr<Index> index_;
};

}  // namespace kivo::app
