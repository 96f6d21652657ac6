#pragma once
// The managed block of the hosts file as the union of the lists of the users the daemon serves:
// one user's request replaces only that user's list, and the block is rewritten from all of them.
// A user's list file goes only by that user's own doing: an empty request, or leaving through the
// setup program. Each removal is logged with its uid and why.

#include "cache_flush.h"
#include "helper_error.h"
#include "host_list_store.h"
#include "hosts_rewrite.h"
#include "user_gate.h"

#include <sys/types.h>

#include <string>
#include <vector>

namespace kivo {

// One request of `caller`: its list becomes `names` (an empty list removes it) and the block is
// rewritten. The names are normalised first; more than kMaxHostNames are refused before anything is
// read or written. Then, under the store's lock:
//  1. the caller must still be admitted, asked again here because the request may have waited for
//     the lock: a user who left meanwhile is refused and writes nothing;
//  2. the owner of every other list is asked: lists of users not admitted now are left out of the
//     block, their files kept (a directory service that is down can make a member look absent);
//  3. a failed lookup of the group refuses the request, and nothing changes; an owner whose lookup
//     failed, or who has no entry only by an error number, keeps their names in the block;
//  4. the caller's list is saved, then the hosts file is rewritten with the union of the lists, as
//     large as they are together (the limit holds for each list, not for the union).
// Lists that could not be read are left out and reported in `log`, never removed.
HelperOutcome applyMemberList(const HostListStore& store, const UserGate& members, uid_t caller,
                              const std::vector<std::string>& names, const HostsTarget& target, CacheFlusher& flusher,
                              std::vector<std::string>& log);

// The setup program's part of a user leaving the group: under the same lock, the leaver's list is
// removed and the block rewritten from the other lists, as in steps 2 to 4 above (the leaver is no
// longer asked: they have just left). A failed lookup of the group changes nothing, not even the
// leaver's list.
HelperOutcome removeLeaversList(const HostListStore& store, const UserGate& members, uid_t leaver,
                                const HostsTarget& target, CacheFlusher& flusher, std::vector<std::string>& log);

}  // namespace kivo
