// Both sides of pairing a desktop: the phone's request and its handling of the reply, and the
// desktop's responder, which checks the request against its open offer and adopts the account.

#include "crypto/aead.h"
#include "crypto/encoding.h"
#include "crypto/labels.h"
#include "lan/session.h"
#include "merge/merge.h"
#include "model/doc_json.h"

namespace kivo::lan {

namespace {

std::string_view as_text(const Bytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// The phone's copy of the desktop's record, as the QR names it.
model::ConfigDoc config_with(const model::DeviceRec& d) {
    model::ConfigDoc c;
    c.devices.push_back(d);
    return c;
}

// Strings that held a key leave no copy behind.
void wipe(std::string& s) { crypto::wipe(s.data(), s.size()); }

}  // namespace

Result<void, Fail> LanSession::start_pairing(LanStep& step) {
    const QrTarget& qr = *target_;
    if (auto id = engine_->ensure_identity(); !id) return err(Fail::from_core(id.error()));
    auto s = engine_->load_snapshot();
    if (!s) return err(Fail::from_core(s.error()));
    if (!s->local.account_id) return err(Fail{"no account", LanFailure::NoAccount});
    auto account_key = engine_->account_key();
    if (!account_key) return err(Fail::from_core(account_key.error()));

    model::DeviceRec desktop;
    desktop.id = qr.device_id;
    desktop.platform = std::string(platform_as_str(qr.platform));
    desktop.name = qr.name.empty() ? desktop.platform : qr.name;
    desktop.sign_pub = qr.sign_pub;
    desktop.updated_at = s->at;

    PairPayload payload;
    payload.account_id = *s->local.account_id;
    payload.account_key = crypto::b64(account_key->view());
    payload.code = qr.code;
    payload.config = merge::merge_config(s->config, config_with(desktop));
    payload.state = s->state;
    std::string json = to_json(payload);
    wipe(payload.account_key);

    auto eph = crypto::DhKey::generate();
    if (!eph) {
        wipe(json);
        return err(Fail::crypto());
    }
    const std::string eph_public = crypto::b64(eph->public_key());
    auto shared = eph->agree(qr.dh_public);
    if (!shared) {
        wipe(json);
        return err(Fail{"bad desktop key", LanFailure::BadSignature});
    }
    auto key = pairing_key(*shared, qr.code, engine_->device_id(), qr.device_id, eph_public, crypto::b64(qr.dh_public));
    if (!key) {
        wipe(json);
        return err(Fail::crypto());
    }
    auto sealed = crypto::aead_seal_random(*key, bytes_of(crypto::labels::kPairRequest), bytes_of(json));
    wipe(json);
    if (!sealed) return err(Fail::crypto());

    send_plain(step, Pair{kProtocolVersion, engine_->device_id(), qr.device_id, eph_public, crypto::b64(*sealed)});
    state_ = AwaitingPairReply{*key, std::move(desktop)};
    return {};
}

Result<void, Fail> LanSession::on_pair_ok(LanStep& step, const PairOk& p) {
    auto& waiting = std::get<AwaitingPairReply>(state_);
    auto sealed = crypto::unb64(p.c);
    if (!sealed) return err(Fail::unexpected());
    auto plain = crypto::aead_open_random(waiting.key, bytes_of(crypto::labels::kPairReply), *sealed);
    if (!plain) return err(Fail{"pairing reply not authentic", LanFailure::BadSignature});
    auto reply = parse_pair_ok_payload(as_text(*plain));
    if (!reply) return err(Fail::unexpected());
    if (reply->device_id != waiting.desktop.id || !waiting.desktop.sign_pub || reply->sign_pub != *waiting.desktop.sign_pub)
        return err(Fail{"pairing reply from another device", LanFailure::BadSignature});
    peer_proven_ = true;  // only the holder of the offer's key could seal this reply
    admitted_ = true;

    const model::ConfigDoc with_desktop = config_with(waiting.desktop);
    auto r = engine_->mutate([&](Engine&, Snapshot& s) -> CoreResult<Unit> {
        s.config = merge::merge_config(s.config, with_desktop);
        return Unit{};
    });
    if (!r) return err(Fail::from_core(r.error()));
    succeed(step, LanOutcome::paired(target_->device_id));
    return {};
}

Result<void, Fail> LanSession::on_pair(LanStep& step, const Pair& p) {
    if (p.v != kProtocolVersion) return err(Fail{"unsupported version " + std::to_string(p.v), LanFailure::Protocol});
    const int64_t now = engine_->now();

    // The offer mutex is held from here until the request fails or the account is adopted, so two
    // requests for one offer are handled one after the other.
    std::optional<crypto::SecretKey> reply_key;
    auto checked = engine_->with_pair_offer([&](std::optional<Engine::PairOffer>& slot) -> Result<void, Fail> {
        if (!slot || !slot->valid_at(now)) {
            slot.reset();
            return err(Fail{"no pairing offer", LanFailure::NoPairingOffer});
        }
        Engine::PairOffer& offer = *slot;
        if (p.to != engine_->device_id() || !is_uuid_text(p.d))
            return err(Fail{"pairing for another device", LanFailure::NoPairingOffer});
        auto their_eph = crypto::unb64_fixed(32, p.e);
        auto sealed = crypto::unb64(p.c);
        if (!their_eph || !sealed) return err(Fail::unexpected());

        auto offer_key = crypto::DhKey::from_secret(offer.secret.view());
        if (!offer_key) return err(Fail::crypto());
        auto shared = offer_key->agree(*their_eph);
        if (!shared) return err(Fail{"bad ephemeral key", LanFailure::BadSignature});
        auto key = pairing_key(*shared, offer.code, p.d, engine_->device_id(), p.e,
                               crypto::b64(offer_key->public_key()));
        if (!key) return err(Fail{key.error().text(), LanFailure::Protocol});

        // From here the request is checked against the offer's code: a wrong one spends one of the
        // offer's tries, a right one adopts the account. Either way the desktop has to hear of it.
        admitted_ = true;
        auto plain = crypto::aead_open_random(*key, bytes_of(crypto::labels::kPairRequest), *sealed);
        if (!plain) {
            ++offer.failures;
            return err(Fail{"pairing request not authentic", LanFailure::PairingCode});
        }
        auto payload = parse_pair_payload(as_text(*plain));
        crypto::wipe(plain->data(), plain->size());
        if (!payload) return err(Fail::unexpected());
        const bool code_ok = payload->code.size() == offer.code.size() &&
                             crypto::equal_ct(payload->code.data(), offer.code.data(), offer.code.size());
        if (!code_ok) {
            ++offer.failures;
            wipe(payload->account_key);
            return err(Fail{"wrong pairing code", LanFailure::PairingCode});
        }
        const model::DeviceRec* phone = payload->config.device(p.d);
        if (!phone || !phone->sign_pub) {
            wipe(payload->account_key);
            return err(Fail{"pairing device without key", LanFailure::Protocol});
        }
        auto account_key = crypto::unb64(payload->account_key);
        wipe(payload->account_key);
        if (!account_key) return err(Fail::unexpected());
        const crypto::SecretBytes key_bytes(*account_key);
        crypto::wipe(account_key->data(), account_key->size());
        if (key_bytes.size() != 32 || !is_uuid_text(payload->account_id))
            return err(Fail{"other account", LanFailure::OtherAccount});

        auto adopted = engine_->lan_adopt(payload->account_id, key_bytes, payload->config, payload->state);
        if (!adopted) {
            const CoreError& e = adopted.error();
            if (e.kind == CoreError::Kind::InvalidInput) return err(Fail{"other account", LanFailure::OtherAccount});
            return err(Fail::from_core(e));
        }
        // One offer serves one pairing.
        slot.reset();
        reply_key = *key;
        return {};
    });
    if (!checked) return checked;

    // The request was sealed with the offer's code and carried it: its sender is the phone it names.
    peer_id_ = p.d;
    peer_proven_ = true;
    auto sign = engine_->sign_key();
    if (!sign) return err(Fail::from_core(sign.error()));
    const std::string reply = to_json(PairOkPayload{engine_->device_id(), sign->public_b64()});
    auto sealed = crypto::aead_seal_random(*reply_key, bytes_of(crypto::labels::kPairReply), bytes_of(reply));
    if (!sealed) return err(Fail::crypto());
    send_plain(step, PairOk{crypto::b64(*sealed)});
    succeed(step, LanOutcome::paired(p.d));
    return {};
}

}  // namespace kivo::lan
