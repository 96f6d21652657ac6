// The exchange of an established session: sealed, signed documents, acknowledgements with digests,
// and the recent events.

#include <algorithm>
#include <set>

#include "crypto/aead.h"
#include "crypto/sign_key.h"
#include "lan/digest.h"
#include "lan/session.h"
#include "model/doc_json.h"
#include "util/saturating.h"

namespace kivo::lan {

namespace {

// The kind goes into both the encryption call and the signed header, so the two devices must use
// the same words.
constexpr const char* kConfigKind = "config";
constexpr const char* kStateKind = "state";

// A view without a copy: it holds only as long as `b` lives unchanged. receive_blob keeps `plain`
// alive until parsing is over.
std::string_view as_text(const Bytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

}  // namespace

// Encrypts first and signs afterwards, over a header built from the ciphertext, so that
// receive_blob can check the signature before it decrypts. `s` supplies the account id; without
// one nothing is built.
Result<Blob, Fail> LanSession::make_blob(std::string_view kind, const std::string& json, uint64_t version,
                                         const Snapshot& s) {
    auto k = engine_->keys();
    if (!k) return err(Fail::from_core(k.error()));
    if (!s.local.account_id) return err(Fail{"no account", LanFailure::NoAccount});
    auto data = crypto::encrypt_blob(k->enc_key, *s.local.account_id, kind, version, bytes_of(json));
    if (!data) return err(Fail::crypto());
    auto sign = engine_->sign_key();
    if (!sign) return err(Fail::from_core(sign.error()));
    // Must come before the return, which moves `data` away. receive_blob rebuilds the same header
    // from the kind, version and data it receives.
    std::string sig = sign->sign(bytes_of(blob_header(kind, version, *data)));
    return Blob{std::string(kind), version, std::move(data).value(), std::move(sig)};
}

// Limits the log by age, then by count. Events at exactly `since` stay, as do those dated later
// than now.
std::vector<model::Event> LanSession::recent_events() const {
    std::vector<model::Event> log = engine_->events();
    const int64_t since = sat_sub(engine_->now(), kSyncEventsMaxAgeSeconds);
    std::erase_if(log, [&](const model::Event& e) { return e.at < since; });
    // Cuts from the front and keeps the tail: with a cap of 3 and 5 events left, the first 2 go.
    if (log.size() > kMaxSyncEvents) log.erase(log.begin(), log.end() - static_cast<ptrdiff_t>(kMaxSyncEvents));
    return log;
}

// Both documents come from one snapshot, so they belong to the same moment. The events go last
// because the responder answers them with Done, which makes the initiator close the session. The
// first failing step ends the sequence.
Result<void, Fail> LanSession::opening_sends(LanStep& step, CipherState& send) {
    auto s = engine_->load_snapshot();
    if (!s) return err(Fail::from_core(s.error()));
    auto config = make_blob(kConfigKind, model::doc_bytes(s->config), s->config.version, *s);
    if (!config) return err(config.error());
    if (auto r = send_msg(step, send, *config); !r) return r;
    auto state = make_blob(kStateKind, model::doc_bytes(s->state), s->state.version, *s);
    if (!state) return err(state.error());
    if (auto r = send_msg(step, send, *state); !r) return r;
    return send_msg(step, send, Events{recent_events()});
}

// Needs `state_` to hold Established, otherwise std::get throws. The initiator's events bring back
// events and Done, Done brings Bye, and Bye ends the responder's side. Ack and Done are accepted
// by the initiator only, Bye by the responder only.
Result<void, Fail> LanSession::on_live(LanStep& step, const Msg& m) {
    auto& est = std::get<Established>(state_);
    const bool initiator = role_ == Role::Initiator;
    if (const auto* b = std::get_if<Blob>(&m)) return receive_blob(step, est, *b);
    if (const auto* a = std::get_if<Ack>(&m)) {
        if (!initiator) return err(Fail::unexpected());
        auto r = engine_->update_peer(*peer_id_, /*known_only=*/true, [&](model::PeerRec& rec) {
            // The digest describes the responder's copy after its merge. An unknown kind changes
            // neither field.
            if (a->kind == kConfigKind) rec.acked_config = a->digest;
            if (a->kind == kStateKind) rec.acked_state = a->digest;
        });
        if (!r) return err(Fail::from_core(r.error()));
        return {};
    }
    if (const auto* ev = std::get_if<Events>(&m)) {
        if (!ev->items.empty()) {
            if (auto r = engine_->lan_merge_events(ev->items); !r) return err(Fail::from_core(r.error()));
        }
        if (initiator) return {};
        // The set holds views into the ids of `ev->items`, which stay valid while `m` does.
        std::set<std::string_view> theirs;
        for (const auto& e : ev->items) theirs.insert(e.id);
        // Read after the merge, so events just taken in are filtered out by id. If a and b arrived
        // and the own list is a, b, c, only c goes back. An empty answer is sent too.
        auto mine = recent_events();
        std::erase_if(mine, [&](const model::Event& e) { return theirs.contains(e.id); });
        if (auto r = send_msg(step, est.send, Events{std::move(mine)}); !r) return r;
        return send_msg(step, est.send, Done{});
    }
    if (std::holds_alternative<Done>(m)) {
        if (!initiator) return err(Fail::unexpected());
        // Bye goes out before success is recorded; if sending fails, the session does not count as
        // synced here.
        if (auto r = send_msg(step, est.send, Bye{}); !r) return r;
        succeed(step, LanOutcome::synced(peer_id_.value_or(""), changed_));
        return {};
    }
    if (std::holds_alternative<Bye>(m)) {
        if (initiator) return err(Fail::unexpected());
        // The responder gets no Ack, so it records the digests of its own documents as they stand
        // now.
        auto s = engine_->load_snapshot();
        if (!s) return err(Fail::from_core(s.error()));
        const std::string config = config_digest(s->config);
        const std::string state = state_digest(s->state);
        auto r = engine_->update_peer(*peer_id_, /*known_only=*/true, [&](model::PeerRec& rec) {
            rec.acked_config = config;
            rec.acked_state = state;
        });
        if (!r) return err(Fail::from_core(r.error()));
        succeed(step, LanOutcome::synced(peer_id_.value_or(""), changed_));
        return {};
    }
    // ErrorMsg is the one kind left at this point. A new message type needs a branch above, or
    // std::get throws.
    return err(Fail::from_peer_code(std::get<ErrorMsg>(m).code));
}

// Checks signature, decryption, kind and document form in turn before lan_apply, so a blob failing
// one of them changes nothing.
Result<void, Fail> LanSession::receive_blob(LanStep& step, Established& est, const Blob& b) {
    if (!crypto::verify_sig(est.peer_sign, bytes_of(blob_header(b.kind, b.version, b.data)), b.sig))
        return err(Fail{"blob signature invalid", LanFailure::BadSignature});
    auto k = engine_->keys();
    if (!k) return err(Fail::from_core(k.error()));
    auto s = engine_->load_snapshot();
    if (!s) return err(Fail::from_core(s.error()));
    if (!s->local.account_id) return err(Fail{"no account", LanFailure::NoAccount});
    auto plain = crypto::decrypt_blob(k->enc_key, *s->local.account_id, b.kind, b.version, b.data);
    if (!plain) return err(Fail{"blob not decryptable", LanFailure::BadSignature});

    const bool is_config = b.kind == kConfigKind;
    if (!is_config && b.kind != kStateKind) return err(Fail::unexpected());
    std::optional<model::ConfigDoc> config;
    std::optional<model::StateDoc> state;
    std::string received_digest;
    if (is_config) {
        auto doc = model::parse_doc<model::ConfigDoc>(as_text(*plain));
        if (!doc) return err(Fail::unexpected());
        // Taken before `doc` is moved from on the next line.
        received_digest = config_digest(*doc);
        config = std::move(doc).value();
    } else {
        auto doc = model::parse_doc<model::StateDoc>(as_text(*plain));
        if (!doc) return err(Fail::unexpected());
        received_digest = state_digest(*doc);
        state = std::move(doc).value();
    }
    // One of the two optionals is filled, the other stays empty.
    auto applied = engine_->lan_apply(config, state);
    if (!applied) return err(Fail::from_core(applied.error()));
    // Only ever set to true, so a later blob that brings nothing new does not erase an earlier
    // change.
    if (*applied) changed_ = true;
    // The initiator must not reply: on_live rejects an Ack at the responder.
    if (role_ == Role::Initiator) return {};

    // The responder answers with its merged copy when it differs from what it was sent, so both
    // sides hold the same content after one session even when the initiator knew less.
    auto now = engine_->load_snapshot();
    if (!now) return err(Fail::from_core(now.error()));
    const std::string own_json = is_config ? model::doc_bytes(now->config) : model::doc_bytes(now->state);
    const uint64_t own_version = is_config ? now->config.version : now->state.version;
    const std::string own_digest = is_config ? config_digest(now->config) : state_digest(now->state);
    if (own_digest != received_digest) {
        auto blob = make_blob(b.kind, own_json, own_version, *now);
        if (!blob) return err(blob.error());
        if (auto r = send_msg(step, est.send, *blob); !r) return r;
    }
    // Sent with or without a blob before it.
    return send_msg(step, est.send, Ack{b.kind, own_version, own_digest});
}

}  // namespace kivo::lan
