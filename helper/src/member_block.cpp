#include "member_block.h"

#include <algorithm>
#include <optional>
#include <variant>

namespace kivo {
namespace {

struct Others {
    std::vector<std::string> names;  // of every list but the owner's whose user is admitted now
    bool ownerHasList = false;
};

// An error only when the group could not be looked up, since then nobody's membership is known. An
// owner whose own lookup failed, or who has no entry only by an error number (a source of the user
// database that did not answer), keeps their names in the block as they were written: whether they
// still belong is not known, and a directory service that is down must stop nobody.
std::variant<Others, HelperError> namesOfOthers(const HostListStore& store, const UserGate& members, uid_t owner,
                                                std::vector<std::string>& log) {
    Others others;
    std::vector<std::string>& names = others.names;
    for (auto& [uid, list] : store.load(log)) {
        if (uid == owner) {
            others.ownerHasList = true;
            continue;
        }
        const GateVerdict verdict = members.admit(uid);
        if (verdict.lookupFailed && verdict.groupLookupFailed) {
            log.push_back("request refused: " + verdict.refusal);
            return HelperError{verdict.reply};
        }
        const bool unknown = verdict.lookupFailed || verdict.entryUncertain;
        if (unknown) log.push_back("list of uid " + std::to_string(uid) + " kept as written: " + verdict.refusal);
        // Not admitted now: no longer blocking anything for anyone, but the file stays.
        if ((!verdict.allowed && !unknown) || !list) continue;
        names.insert(names.end(), std::make_move_iterator(list->begin()), std::make_move_iterator(list->end()));
    }
    return others;
}

// Replaces `owner`'s list with `own` (an empty one removes it, logged with `why`) and rewrites the
// block from it and the others' names.
HelperOutcome saveAndRewrite(const HostListStore& store, uid_t owner, const std::vector<std::string>& own,
                             Others others, const char* why, const HostsTarget& target, CacheFlusher& flusher,
                             std::vector<std::string>& log) {
    if (own.empty()) {
        if (HelperOutcome failed = store.remove(owner)) return failed;
        if (others.ownerHasList) log.push_back("list of uid " + std::to_string(owner) + " removed: " + why);
    } else if (HelperOutcome failed = store.save(owner, own)) {
        return failed;
    }
    std::vector<std::string>& all = others.names;
    all.insert(all.end(), own.begin(), own.end());
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    return rewriteHostsBlock(all, target, flusher);
}

}  // namespace

HelperOutcome applyMemberList(const HostListStore& store, const UserGate& members, uid_t caller,
                              const std::vector<std::string>& names, const HostsTarget& target, CacheFlusher& flusher,
                              std::vector<std::string>& log) {
    const std::vector<std::string> own = normalizeHostList(names);
    if (own.size() > kMaxHostNames) return tooManyHostNames(own.size());

    std::string why;
    std::optional<HostListStore::Lock> lock = store.lock(why);
    if (!lock) return HelperError{"Listen nicht lesbar: " + why};

    const GateVerdict verdict = members.admit(caller);
    if (!verdict.allowed) {
        log.push_back("request of uid " + std::to_string(caller) + " refused under the lists' lock: " +
                      verdict.refusal);
        return HelperError{verdict.lookupFailed ? verdict.reply : refusalText(verdict.reply)};
    }
    auto others = namesOfOthers(store, members, caller, log);
    if (auto* failed = std::get_if<HelperError>(&others)) return *failed;
    return saveAndRewrite(store, caller, own, std::move(std::get<Others>(others)),
                          "emptied by its owner", target, flusher, log);
}

HelperOutcome removeLeaversList(const HostListStore& store, const UserGate& members, uid_t leaver,
                                const HostsTarget& target, CacheFlusher& flusher, std::vector<std::string>& log) {
    std::string why;
    std::optional<HostListStore::Lock> lock = store.lock(why);
    if (!lock) return HelperError{"Listen nicht lesbar: " + why};
    auto others = namesOfOthers(store, members, leaver, log);
    if (auto* failed = std::get_if<HelperError>(&others)) return *failed;
    return saveAndRewrite(store, leaver, {}, std::move(std::get<Others>(others)),
                          "its owner left the group", target, flusher, log);
}

}  // namespace kivo
