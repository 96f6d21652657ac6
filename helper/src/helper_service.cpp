#include "helper_service.h"

#include "kivo_helper_info.h"

namespace kivo {

HelperService::HelperService(HostsTarget target, CacheFlusher& flusher)
    : target_(std::move(target)), flusher_(flusher) {}

std::string HelperService::version() const { return std::string(KivoHelperInfo::version); }

void HelperService::applyAndReply(const std::vector<std::string>& hosts, const ReplyFunction& reply) {
    std::lock_guard<std::mutex> guard(lock_);
    HelperOutcome outcome = applyHostList(hosts, target_, flusher_);
    reply(outcome ? helper_wire::Reply{outcome->description} : helper_wire::Reply{});
}

}  // namespace kivo
