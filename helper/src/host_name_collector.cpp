/*
 * Filters and deduplicates names one by one; tooMany must be asked before take, which empties the
 * set and resets the count.
 */
#include "host_name_collector.h"

#include "hosts_rewrite.h"

#include <iterator>
#include <optional>

namespace kivo {

void HostNameCollector::add(std::string_view name) {
    if (name.size() > kMaxRequestNameBytes) return;
    std::optional<std::string> host = normalizeHostName(name);
    if (!host) return;
    if (kept_.size() < kMaxHostNames) {
        kept_.insert(std::move(*host));
    } else if (!kept_.contains(*host)) {
        ++beyond_;
    }
}

// Exactly kMaxHostNames distinct names still pass; the next new one makes beyond_ 1.
bool HostNameCollector::tooMany() const { return count() > kMaxHostNames; }

std::vector<std::string> HostNameCollector::take() {
    // Set elements are const, so extracting nodes lets the strings be moved, not copied.
    std::vector<std::string> names;
    names.reserve(kept_.size());
    while (!kept_.empty()) names.push_back(std::move(kept_.extract(kept_.begin()).value()));
    beyond_ = 0;
    return names;
}

}  // namespace kivo
