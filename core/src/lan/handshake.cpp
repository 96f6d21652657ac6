// The opening of a sync session: both sides prove their signing keys, check that they share the
// account, and derive the two session keys from an ephemeral X25519 exchange bound to the account.

#include "crypto/encoding.h"
#include "crypto/labels.h"
#include "crypto/random_draw.h"
#include "lan/session.h"

namespace kivo::lan {

namespace {

// The signed form of a transcript hash: the role's label in front of it.
Bytes signed_transcript(std::string_view label, const crypto::Digest& t) {
    Bytes out(label.begin(), label.end());
    out.insert(out.end(), t.begin(), t.end());
    return out;
}

Fail bad_ephemeral() { return {"bad ephemeral key", LanFailure::BadSignature}; }

}  // namespace

crypto::Digest LanSession::transcript(ByteView initiator_nonce, ByteView responder_nonce, ByteView initiator_eph,
                                      ByteView responder_eph, std::string_view initiator_id,
                                      std::string_view responder_id, std::string_view account_tag) {
    static const uint8_t kZero = 0;
    const ByteView zero{&kZero, 1};
    return crypto::sha256({bytes_of(crypto::labels::kTranscript), initiator_nonce, responder_nonce, initiator_eph,
                           responder_eph, bytes_of(initiator_id), zero, bytes_of(responder_id), zero,
                           bytes_of(account_tag)});
}

Result<std::string, Fail> LanSession::own_account_tag() {
    auto k = engine_->keys();
    if (!k) return err(Fail::from_core(k.error()));
    return crypto::account_tag(k->enc_key);
}

Result<std::pair<CipherState, CipherState>, Fail> LanSession::session_keys(const crypto::Digest& transcript,
                                                                           const crypto::SecretKey& shared) {
    auto k = engine_->keys();
    if (!k) return err(Fail::from_core(k.error()));
    crypto::SecretBytes ikm(64);
    std::copy(k->enc_key.data(), k->enc_key.data() + 32, ikm.data());
    std::copy(shared.data(), shared.data() + 32, ikm.data() + 32);
    auto okm = crypto::hkdf(transcript, ikm, bytes_of(crypto::labels::kSessionKeys), 64);
    if (!okm) return err(Fail::crypto());
    // The first half keys frames from the initiator to the responder, the second half the reverse.
    CipherState to_responder{crypto::SecretKey::from(okm->view(0, 32)).value(), 0};
    CipherState to_initiator{crypto::SecretKey::from(okm->view(32, 32)).value(), 0};
    if (role_ == Role::Initiator) return std::pair{std::move(to_responder), std::move(to_initiator)};
    return std::pair{std::move(to_initiator), std::move(to_responder)};
}

Result<std::string, Fail> LanSession::peer_sign_key(const std::string& device_id) {
    // No peer is ever this device itself: its own id and key are public (the advertisement names the
    // id), so a hello claiming them would be answered with our signed reply and hold the connection
    // to the session limit. It gets the answer any unknown device gets, at once.
    if (device_id == engine_->device_id())
        return err(Fail{"device " + device_id + " is not paired", LanFailure::NotPaired});
    auto s = engine_->load_snapshot();
    if (!s) return err(Fail::from_core(s.error()));
    const model::DeviceRec* d = s->config.device(device_id);
    if (!d || !d->sign_pub) return err(Fail{"device " + device_id + " is not paired", LanFailure::NotPaired});
    return *d->sign_pub;
}

Result<void, Fail> LanSession::start_sync(LanStep& step) {
    if (auto k = engine_->keys(); !k) return err(Fail::from_core(k.error()));
    if (auto id = engine_->ensure_identity(); !id) return err(Fail::from_core(id.error()));
    if (!std::holds_alternative<AwaitingReply>(state_) || !own_eph_) return err(Fail::unexpected());
    auto nonce = crypto::random_bytes(32);
    if (!nonce) return err(Fail::crypto());
    own_nonce_.emplace();
    std::copy(nonce->begin(), nonce->end(), own_nonce_->begin());
    auto tag = own_account_tag();
    if (!tag) return err(tag.error());
    send_plain(step, Hello{kProtocolVersion, engine_->device_id(), crypto::b64(*own_nonce_),
                           crypto::b64(own_eph_->public_key()), std::move(tag).value(), std::nullopt});
    return {};
}

Result<void, Fail> LanSession::on_hello(LanStep& step, const Hello& h) {
    if (h.v != kProtocolVersion) return err(Fail{"unsupported version " + std::to_string(h.v), LanFailure::Protocol});
    peer_id_ = h.d;
    auto tag = own_account_tag();
    if (!tag) return err(tag.error());
    if (!h.a || *h.a != *tag) {
        // Anyone may claim any id; a stranger's failure is not booked against a device of ours.
        peer_id_.reset();
        return err(Fail{"other account", LanFailure::OtherAccount});
    }
    auto peer_sign = peer_sign_key(h.d);
    if (!peer_sign) return err(peer_sign.error());
    if (auto id = engine_->ensure_identity(); !id) return err(Fail::from_core(id.error()));
    auto sign = engine_->sign_key();
    if (!sign) return err(Fail::from_core(sign.error()));
    auto their_nonce = crypto::unb64_fixed(32, h.n);
    auto their_eph = crypto::unb64_fixed(32, h.e);
    if (!their_nonce || !their_eph) return err(Fail::unexpected());

    auto nonce = crypto::random_bytes(32);
    if (!nonce) return err(Fail::crypto());
    crypto::DhKey::PublicKey eph_public{};
    crypto::Digest t{};
    std::optional<crypto::CryptoResult<crypto::SecretKey>> shared;
    {
        // The ephemeral secret lives only in this block: it is wiped right after the agreement.
        auto eph = crypto::DhKey::generate();
        if (!eph) return err(Fail::crypto());
        eph_public = eph->public_key();
        t = transcript(*their_nonce, *nonce, *their_eph, eph_public, h.d, engine_->device_id(), *tag);
        shared.emplace(eph->agree(*their_eph));
    }
    if (!*shared) return err(bad_ephemeral());
    auto keys = session_keys(t, **shared);
    if (!keys) return err(keys.error());

    send_plain(step, Hello{kProtocolVersion, engine_->device_id(), crypto::b64(*nonce), crypto::b64(eph_public),
                           std::nullopt, sign->sign(signed_transcript(crypto::labels::kResponderSig, t))});
    state_ = Authenticating{std::move(peer_sign).value(), std::move(keys->first), std::move(keys->second), t};
    return {};
}

Result<void, Fail> LanSession::on_reply(LanStep& step, const Hello& h) {
    if (!h.s) return err(Fail::unexpected());
    if (h.v != kProtocolVersion || !peer_id_ || h.d != *peer_id_) return err(Fail{"unexpected peer", LanFailure::Protocol});
    auto peer_sign = peer_sign_key(h.d);
    if (!peer_sign) return err(peer_sign.error());
    auto their_nonce = crypto::unb64_fixed(32, h.n);
    auto their_eph = crypto::unb64_fixed(32, h.e);
    if (!their_nonce || !their_eph) return err(Fail::unexpected());
    auto tag = own_account_tag();
    if (!tag) return err(tag.error());
    if (!own_eph_ || !own_nonce_) return err(Fail::unexpected());
    const crypto::Digest t = transcript(*own_nonce_, *their_nonce, own_eph_->public_key(), *their_eph,
                                        engine_->device_id(), h.d, *tag);
    if (!crypto::verify_sig(*peer_sign, signed_transcript(crypto::labels::kResponderSig, t), *h.s))
        return err(Fail{"responder signature invalid", LanFailure::BadSignature});
    peer_proven_ = true;
    admitted_ = true;
    auto shared = own_eph_->agree(*their_eph);
    own_eph_.reset();
    if (!shared) return err(bad_ephemeral());
    auto keys = session_keys(t, *shared);
    if (!keys) return err(keys.error());
    auto sign = engine_->sign_key();
    if (!sign) return err(Fail::from_core(sign.error()));

    send_plain(step, Auth{sign->sign(signed_transcript(crypto::labels::kInitiatorSig, t))});
    // Established from here on: the documents follow at once, without waiting for an answer.
    CipherState send = std::move(keys->first);
    if (auto r = opening_sends(step, send); !r) return r;
    state_ = Established{std::move(peer_sign).value(), std::move(send), std::move(keys->second)};
    return {};
}

Result<void, Fail> LanSession::on_auth(const Auth& a) {
    auto& auth = std::get<Authenticating>(state_);
    if (!crypto::verify_sig(auth.peer_sign, signed_transcript(crypto::labels::kInitiatorSig, auth.transcript), a.s))
        return err(Fail{"initiator signature invalid", LanFailure::BadSignature});
    peer_proven_ = true;
    admitted_ = true;
    Established est{std::move(auth.peer_sign), std::move(auth.send), std::move(auth.recv)};
    state_ = std::move(est);
    return {};
}

}  // namespace kivo::lan
