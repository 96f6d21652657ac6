/*
 * One stat() call supplies both the regular-file check and the identity's fields.
 */
#include "platform/file_identity.h"

namespace kivo::app {

std::optional<FileIdentity> fileIdentityAt(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return fileIdentityOf(st);
}

}  // namespace kivo::app
