/*
 * Runs each request as one step under lock_: applyMemberList, its log lines and the reply.
 */
#include "helper_service.h"

#include "kivo_helper_info.h"
#include "member_block.h"

#include <cstdio>

namespace kivo {

HelperService::HelperService(HostsTarget target, CacheFlusher& flusher, HostListStore lists, const UserGate& members)
    : target_(std::move(target)), flusher_(flusher), lists_(std::move(lists)), members_(members) {}

std::string HelperService::version() const { return std::string(KivoHelperInfo::version); }

// The reply function runs with lock_ held and must not call applyAndReply again, because
// std::mutex is not recursive and the thread would block itself.
void HelperService::applyAndReply(uid_t caller, const std::vector<std::string>& hosts, const ReplyFunction& reply) {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<std::string> log;
    HelperOutcome outcome = applyMemberList(lists_, members_, caller, hosts, target_, flusher_, log);
    for (const std::string& line : log) std::fprintf(stderr, "KivoHelper: %s\n", line.c_str());
    reply(outcome ? helper_wire::Reply{outcome->description} : helper_wire::Reply{});
}

}  // namespace kivo
