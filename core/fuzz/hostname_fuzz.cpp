// Blocked domains arrive from peers and end up in the hosts file: every host name that the list
// yields is valid, and each domain gives at most two names.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "lan/hosts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Newline-separated domains.
    std::set<std::string> domains;
    std::string current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            domains.insert(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    domains.insert(current);
    const auto hosts = kivo::lan::hosts_for(domains);
    if (hosts.size() > 2 * domains.size()) __builtin_trap();
    for (size_t i = 0; i < hosts.size(); ++i) {
        if (!kivo::lan::valid_hostname(hosts[i])) __builtin_trap();
        if (i > 0 && !(hosts[i - 1] < hosts[i])) __builtin_trap();
    }
    return 0;
}
