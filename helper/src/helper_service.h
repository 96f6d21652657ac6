#pragma once
// The three calls of KivoHelperProtocol as the daemon serves them. One instance serves every
// connection; its lock serialises all rewrites of the hosts file with their cache flush.

#include "cache_flush.h"
#include "helper_wire.h"
#include "hosts_rewrite.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace kivo {

class HelperService {
public:
    using ReplyFunction = std::function<void(const helper_wire::Reply&)>;

    HelperService(HostsTarget target, CacheFlusher& flusher);

    // Answered at once, without the lock, so it also answers while a rewrite runs.
    std::string version() const;

    // Runs one rewrite under the lock and replies before releasing it, so a second request starts
    // its rewrite only after the first one's reply has been sent.
    void applyAndReply(const std::vector<std::string>& hosts, const ReplyFunction& reply);

private:
    HostsTarget target_;
    CacheFlusher& flusher_;
    std::mutex lock_;
};

}  // namespace kivo
