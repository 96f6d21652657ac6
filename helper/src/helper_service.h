#pragma once
// The three calls of KivoHelperProtocol as the daemon serves them. One instance serves every
// connection; its lock serialises all rewrites of the hosts file with their cache flush. Each
// user's requests change only that user's list; the block holds the union of the served users'.

#include "cache_flush.h"
#include "helper_wire.h"
#include "host_list_store.h"
#include "hosts_rewrite.h"
#include "user_gate.h"

#include <sys/types.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace kivo {

class HelperService {
public:
    using ReplyFunction = std::function<void(const helper_wire::Reply&)>;

    // `members` decides whose lists still count (the daemon's own gate).
    HelperService(HostsTarget target, CacheFlusher& flusher, HostListStore lists, const UserGate& members);

    // Answered at once, without the lock, so it also answers while a rewrite runs.
    std::string version() const;

    // Replaces the caller's list (an empty one removes it) and rewrites the block, under the lock
    // (see applyMemberList: the caller is asked again there), and replies before releasing it, so a
    // second request starts its rewrite only after the first one's reply has been sent.
    void applyAndReply(uid_t caller, const std::vector<std::string>& hosts, const ReplyFunction& reply);

private:
    HostsTarget target_;
    CacheFlusher& flusher_;
    HostListStore lists_;
    const UserGate& members_;
    std::mutex lock_;
};

}  // namespace kivo
