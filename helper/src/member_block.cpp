#include "member_block.h"

#include <algorithm>

namespace kivo {
namespace {

HelperError tooMany(std::size_t count) { return HelperError{"zu viele Einträge (" + std::to_string(count) + ")"}; }

}  // namespace

HelperOutcome applyMemberList(const HostListStore& store, const UserGate& members, uid_t caller,
                              const std::vector<std::string>& names, const HostsTarget& target, CacheFlusher& flusher,
                              std::vector<std::string>& problems) {
    const std::vector<std::string> own = normalizeHostList(names);
    if (own.size() > kMaxHostNames) return tooMany(own.size());

    std::string why;
    std::optional<HostListStore::Lock> lock = store.lock(why);
    if (!lock) return HelperError{"Listen nicht lesbar: " + why};

    std::vector<std::string> all = own;
    for (auto& [uid, list] : store.load(problems)) {
        if (uid == caller) continue;
        if (!members.admit(uid).allowed) {
            // No longer served, so no longer blocking anything for anyone.
            if (HelperOutcome failed = store.remove(uid)) problems.push_back(failed->description);
            continue;
        }
        if (list) all.insert(all.end(), list->begin(), list->end());
    }
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    if (all.size() > kMaxHostNames) return tooMany(all.size());

    if (HelperOutcome failed = store.save(caller, own)) return failed;
    return applyHostList(all, target, flusher);
}

}  // namespace kivo
