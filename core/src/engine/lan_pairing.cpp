// The desktop's side of pairing outside a session: making, showing and withdrawing the offer.

#include "crypto/dh_key.h"
#include "crypto/encoding.h"
#include "crypto/random_draw.h"
#include "engine/engine.h"
#include "lan/pairing_qr.h"
#include "util/saturating.h"

namespace kivo {

// Makes, reuses and withdraws the pairing offer, which sits in a single slot reached through
// with_pair_offer. pairing_offer obtains the identity and signing key before it takes the offer
// mutex, then returns the open offer or builds a new one. An offer stops being valid once the time
// reaches expires_at or the wrong attempts reach the limit, and the next request then replaces it.
bool Engine::PairOffer::valid_at(int64_t now) const {
    return now < expires_at && failures < lan::kPairingMaxFailures;
}

namespace {

// Six uniformly distributed digits from the system's random source.
crypto::CryptoResult<std::string> draw_code() {
    // A number that yields no code is thrown away and four new bytes are drawn.
    for (;;) {
        auto b = crypto::random_bytes(4);
        if (!b) return err(b.error());
        // Joins the bytes with the first one highest: 1, 2, 3, 4 give 16909060. The casts keep the
        // shifts unsigned.
        const uint32_t n = (uint32_t{(*b)[0]} << 24) | (uint32_t{(*b)[1]} << 16) | (uint32_t{(*b)[2]} << 8) | (*b)[3];
        if (auto code = lan::pairing_code_from(n)) return std::move(*code);
    }
}

}  // namespace

CoreResult<PairingOffer> Engine::pairing_offer() {
    if (auto id = ensure_identity(); !id) return err(id.error());
    auto key = sign_key();
    if (!key) return err(key.error());
    const int64_t now = this->now();
    return with_pair_offer([&](std::optional<PairOffer>& slot) -> CoreResult<PairingOffer> {
        // Asking again while the offer is valid gives the same code, QR text and expiry.
        if (slot && slot->valid_at(now)) return PairingOffer{slot->qr, slot->code, device_id_, slot->expires_at};

        auto secret = crypto::random_key();
        if (!secret) return err(crypto::to_core_error(secret.error()));
        auto dh = crypto::DhKey::from_secret(secret->view());
        if (!dh) return err(crypto::to_core_error(dh.error()));
        auto code = draw_code();
        if (!code) return err(crypto::to_core_error(code.error()));

        // The name is optional: it stays empty when the snapshot cannot be loaded or has no record
        // of this device.
        std::string name;
        if (auto s = load_shared(); s)
            if (const model::DeviceRec* self = s->config->device(device_id_)) name = self->name;
        const std::string qr = lan::build_qr(device_id_, key->public_b64(), crypto::b64(dh->public_key()), *code, name,
                                             self_platform());
        // Filled only after every step that can fail, and with the count of wrong attempts back at
        // zero.
        slot = PairOffer{*code, qr, *secret, sat_add(now, lan::kPairingOfferSeconds), 0};
        return PairingOffer{slot->qr, slot->code, device_id_, slot->expires_at};
    });
}

void Engine::cancel_pairing() {
    with_pair_offer([](std::optional<PairOffer>& slot) { slot.reset(); });
}

}  // namespace kivo
