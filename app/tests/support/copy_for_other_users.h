#pragma once
// What a test runs as another user must lie where that user can reach it: the build tree may not
// (a checkout in a home folder that only its owner may enter). CopyForOtherUsers copies programs,
// and the libraries of the build tree they load, into a fresh folder under /tmp (whatever TMPDIR
// says: /tmp is open to every user) that everybody may enter and read; the folder goes with it.

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace kivo::app::test {

class CopyForOtherUsers {
public:
    CopyForOtherUsers() {
        char pattern[] = "/tmp/kivo-other-user-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) return;
        folder_ = pattern;
        if (::chmod(pattern, 0755) != 0) folder_.clear();
    }
    ~CopyForOtherUsers() {
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }
    CopyForOtherUsers(const CopyForOtherUsers&) = delete;
    CopyForOtherUsers& operator=(const CopyForOtherUsers&) = delete;

    // Empty when the folder could not be made.
    const std::filesystem::path& folder() const { return folder_; }

    // Copies `file` into the folder under its own name, readable and runnable by everybody. Returns
    // the copy's path, empty on failure.
    std::filesystem::path add(const std::filesystem::path& file) {
        if (folder_.empty()) return {};
        const std::filesystem::path copy = folder_ / file.filename();
        std::error_code error;
        std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing, error);
        if (error || ::chmod(copy.c_str(), 0755) != 0) return {};
        return copy;
    }

    // For the environment of a copied program: the libraries copied along are found in the folder,
    // before the build tree its run path names.
    std::string libraryPath() const { return "LD_LIBRARY_PATH=" + folder_.string(); }

private:
    std::filesystem::path folder_;
};

}  // namespace kivo::app::test
