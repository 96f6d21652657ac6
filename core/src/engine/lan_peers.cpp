// The advertisement of a listening device and the bookkeeping of the account's other devices.

#include <algorithm>

#include "crypto/hash.h"
#include "engine/engine.h"
#include "lan/digest.h"
#include "model/doc_json.h"

namespace kivo {

using namespace model;

namespace {
constexpr const char* kPeers = "peers.json";
constexpr const char* kServiceType = "_kivo._tcp";
}  // namespace

LanAdvertisement Engine::lan_advertisement() {
    LanAdvertisement ad;
    ad.service_type = kServiceType;
    ad.name = "kivo-" + device_id_.substr(0, std::min<size_t>(8, device_id_.size()));
    ad.txt["d"] = device_id_;
    // The account tag is published only when both the keys and an account id are available.
    if (auto k = keys(); k && account_id()) ad.txt["a"] = crypto::account_tag(k->enc_key);
    const int64_t now = this->now();
    // Validity is evaluated under the offer mutex, and an expired or used-up offer is not
    // announced even though it may still occupy the slot.
    if (with_pair_offer([&](const std::optional<PairOffer>& o) { return o && o->valid_at(now); })) {
        ad.txt.emplace("p", "1");
    }
    return ad;
}

std::vector<PeerStatus> Engine::peers() {
    auto s = load_shared();
    if (!s) return {};
    PeersDoc doc;
    // Missing or unreadable bookkeeping does not hide the devices; they are listed with default
    // values.
    if (auto read = store_.read<PeersDoc>(kPeers); read && read->has_value()) doc = std::move(**read);
    const std::string config_digest = lan::config_digest(*s->config);
    const std::string state_digest = lan::state_digest(*s->state);

    std::vector<PeerStatus> out;
    for (const auto& d : s->config->devices) {
        if (d.deleted || d.id == device_id_) continue;
        PeerRec r;
        if (auto it = doc.peers.find(d.id); it != doc.peers.end()) r = it->second;
        PeerStatus p;
        p.device_id = d.id;
        p.name = d.name;
        p.platform = platform_parse(d.platform);
        p.listens = platform_text_listens(d.platform);
        // Both digests must equal those of the current documents, so a local change that alters a
        // digest shows the peer as out of sync until it has acknowledged the new one.
        p.in_sync = r.acked_config == config_digest && r.acked_state == state_digest;
        p.last_ok_at = r.last_ok_at;
        p.last_attempt_at = r.last_attempt_at;
        p.last_error = r.last_error;
        out.push_back(std::move(p));
    }
    return out;
}

void Engine::peer_unreachable(const std::string& device_id, const std::string& detail) {
    const int64_t now = this->now();
    // The app reports devices it looked for itself, so the id is taken as given.
    (void)update_peer(device_id, /*known_only=*/false, [&](PeerRec& r) {
        r.last_attempt_at = now;
        r.last_error = detail.empty() ? std::string("unreachable") : detail;
    });
}

CoreResult<Unit> Engine::update_peer(const std::string& device_id, bool known_only,
                                     const std::function<void(PeerRec&)>& change) {
    auto guard = store_.lock();
    if (!guard) return err(guard.error().to_core());
    auto read = store_.read<PeersDoc>(kPeers);
    if (!read) return err(read.error().to_core());
    PeersDoc doc = read->has_value() ? std::move(**read) : PeersDoc{};
    auto it = doc.peers.find(device_id);
    const bool exists = it != doc.peers.end();
    if (!exists && known_only) {
        // Read only for an id without a record. Deleted devices match too, since the deleted flag
        // is not looked at.
        auto config = store_.read<ConfigDoc>("config.json");
        if (!config) return err(config.error().to_core());
        const bool listed = config->has_value() &&
                            std::any_of((*config)->devices.begin(), (*config)->devices.end(),
                                        [&](const DeviceRec& d) { return d.id == device_id; });
        // An unlisted id counts as success, and `change` is not called.
        if (!listed) return Unit{};
    }
    PeerRec rec = exists ? it->second : PeerRec{};
    // Runs on a copy while the store lock is held, so the result can be compared with the stored
    // record.
    change(rec);
    // The test for `exists` matters: a new record is written even if `change` left it at its
    // defaults.
    if (exists && rec == it->second) return Unit{};
    doc.peers[device_id] = std::move(rec);
    if (auto w = store_.write(kPeers, doc); !w) return err(w.error().to_core());
    return Unit{};
}

}  // namespace kivo
