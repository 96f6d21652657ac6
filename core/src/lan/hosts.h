#pragma once
// The host names that a desktop writes into its hosts file for the blocked domains.

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::lan {

inline constexpr size_t kMaxHostnameLength = 253;
inline constexpr size_t kMaxLabelLength = 63;

// The host names for `domains`: each without its leading "*." labels, kept only when it is a valid
// host name, plus its "www." form where that is a valid host name too. Ascending bytewise, each once.
std::vector<std::string> hosts_for(const std::set<std::string>& domains);

// A name of at most 253 bytes with at least one ".", whose labels are 1 to 63 bytes of a-z, 0-9
// and "-", neither starting nor ending with "-".
bool valid_hostname(std::string_view name);

}  // namespace kivo::lan
