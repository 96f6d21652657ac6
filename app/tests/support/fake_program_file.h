#pragma once
// A program file for tests of the logic that never touch the disk: its identity comes from its path
// (one path, one file), on a device no real file is on, and with no size, so it is never compared by
// content.

#include <functional>
#include <string>

#include "platform/file_identity.h"

namespace kivo::app::test {

inline FileIdentity fakeProgramFile(const std::string& path) {
    return FileIdentity{0xfa4e, std::hash<std::string>()(path), 0, 0};
}

}  // namespace kivo::app::test
