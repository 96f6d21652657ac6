/*
 * Turns blocked domain patterns into host names. Each pattern loses its leading wildcards and must
 * then pass valid_hostname, which splits it at the dots and has valid_label check every piece.
 * Results gather in a std::set, which removes duplicates and supplies the order.
 */
#include "lan/hosts.h"

namespace kivo::lan {

namespace {

bool valid_label(std::string_view label) {
    if (label.empty() || label.size() > kMaxLabelLength) return false;
    if (label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
        // Uppercase letters are refused, since nothing here lowercases them.
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

bool valid_hostname(std::string_view name) {
    if (name.size() > kMaxHostnameLength) return false;
    if (name.find('.') == std::string_view::npos) return false;
    size_t start = 0;
    while (true) {
        const size_t dot = name.find('.', start);
        // The last label has no dot after it, so npos makes substr take the rest. "a.b." ends in
        // an empty label and is refused.
        const size_t len = dot == std::string_view::npos ? std::string_view::npos : dot - start;
        const std::string_view label = name.substr(start, len);
        if (!valid_label(label)) return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

std::vector<std::string> hosts_for(const std::set<std::string>& domains) {
    std::set<std::string> hosts;
    for (const std::string& domain : domains) {
        std::string_view h = domain;
        while (h.starts_with("*.")) h.remove_prefix(2);
        // "*.example.com" arrives here as "example.com" and passes, while "*.com" has become "com"
        // and is dropped for lack of a dot.
        if (!valid_hostname(h)) continue;
        hosts.emplace(h);
        if (!h.starts_with("www.")) {
            // A name near the length limit has no valid "www." form; writing one anyway would put
            // an invalid entry into the hosts file.
            std::string www = "www.";
            www.append(h);
            // A 250-byte name grows to 254 bytes, over the limit of 253, so only the bare form is
            // kept.
            if (valid_hostname(www)) hosts.insert(std::move(www));
        }
    }
    return {hosts.begin(), hosts.end()};
}

}  // namespace kivo::lan
