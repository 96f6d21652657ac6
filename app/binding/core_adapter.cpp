/*
 * Creates the adapter's one core proxy, turning the directory path into a string on the way.
 */
#include "core_adapter.h"

namespace kivo::app {

CoreAdapter::CoreAdapter(const std::filesystem::path& storageDir, const std::string& deviceName,
                         std::shared_ptr<SecretStore> secrets, Platform platform)
    : core_(std::make_shared<KivoCore>(storageDir.string(), deviceName, platform, std::move(secrets))) {}

}  // namespace kivo::app
