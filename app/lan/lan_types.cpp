#include "lan/lan_types.h"

#include <algorithm>
#include <cctype>

namespace kivo::app {

std::optional<std::string> txtValue(const std::vector<std::string>& txt, const std::string& key) {
    const auto sameKey = [&](std::string_view k) {
        return k.size() == key.size() && std::equal(k.begin(), k.end(), key.begin(), [](char a, char b) {
                   return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
               });
    };
    for (const std::string& entry : txt) {
        const auto eq = entry.find('=');
        const std::string_view k = std::string_view(entry).substr(0, eq);
        if (!sameKey(k)) continue;
        // DNS-SD: only the first occurrence of a key counts; a key without "=" has no value.
        if (eq == std::string::npos) return std::nullopt;
        return entry.substr(eq + 1);
    }
    return std::nullopt;
}

}  // namespace kivo::app
