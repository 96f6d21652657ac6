#pragma once
// The managed block of the hosts file as the union of the lists of the users the daemon serves:
// one user's request replaces only that user's list, and the block is rewritten from all of them.

#include "cache_flush.h"
#include "helper_error.h"
#include "host_list_store.h"
#include "hosts_rewrite.h"
#include "user_gate.h"

#include <sys/types.h>

#include <string>
#include <vector>

namespace kivo {

// One request of `caller` (an empty list removes the caller's list), under the store's lock:
//  1. the names are normalised; more than kMaxHostNames fail, and nothing is read or written;
//  2. the lists of users the gate no longer admits are removed and count for nothing;
//  3. the union of the caller's new list and the other users' lists must stay within
//     kMaxHostNames, or the request fails and nothing changes;
//  4. the caller's list is saved, then the hosts file is rewritten with the union.
// Lists that could not be read are left out (and reported in `problems`), never removed: their
// owner's next request replaces them.
HelperOutcome applyMemberList(const HostListStore& store, const UserGate& members, uid_t caller,
                              const std::vector<std::string>& names, const HostsTarget& target, CacheFlusher& flusher,
                              std::vector<std::string>& problems);

}  // namespace kivo
