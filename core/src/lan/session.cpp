// Making sessions, feeding them, and the two ways a session ends.

#include "lan/session.h"

#include <exception>
#include <stdexcept>

namespace kivo::lan {

namespace {

std::string_view as_text(const Bytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// Failures after which the digests the peer confirmed no longer say anything.
bool forgets_acks(LanFailure r) {
    return r == LanFailure::NotPaired || r == LanFailure::OtherAccount || r == LanFailure::NoAccount;
}

// A fault that would otherwise escape a step (a failed allocation, say) ends the session instead:
// over the C interface an escaped exception would stop the app.
Fail internal(const std::exception& e) { return {std::string("internal error: ") + e.what(), LanFailure::Protocol}; }

}  // namespace

LanSession::LanSession(std::shared_ptr<Engine> engine, Role role, State initial)
    : engine_(std::move(engine)), role_(role), state_(std::move(initial)) {}

std::shared_ptr<LanSession> LanSession::accept(std::shared_ptr<Engine> engine) {
    return std::shared_ptr<LanSession>(new LanSession(std::move(engine), Role::Responder, Idle{}));
}

CoreResult<std::shared_ptr<LanSession>> LanSession::connect(std::shared_ptr<Engine> engine,
                                                            const std::string& peer_device_id) {
    if (!engine->has_account()) return err(CoreError::no_account());
    auto s = engine->load_snapshot();
    if (!s) return err(s.error());
    if (peer_device_id == engine->device_id()) return err(CoreError::not_found());
    const model::DeviceRec* peer = s->config.device(peer_device_id);
    if (!peer || !peer->sign_pub) return err(CoreError::not_found());
    auto eph = crypto::DhKey::generate();
    if (!eph) throw std::runtime_error(std::string("rng: ") + eph.error().text());
    auto session = std::shared_ptr<LanSession>(new LanSession(std::move(engine), Role::Initiator, AwaitingReply{}));
    session->peer_id_ = peer_device_id;
    session->own_eph_ = std::move(eph).value();
    return session;
}

CoreResult<std::shared_ptr<LanSession>> LanSession::pairing_connect(std::shared_ptr<Engine> engine,
                                                                    const std::string& qr) {
    if (!engine->has_account()) return err(CoreError::no_account());
    auto target = parse_qr(qr);
    if (!target) return err(target.error());
    if (target->device_id == engine->device_id()) return err(CoreError::invalid_input("cannot pair with itself"));
    auto session = std::shared_ptr<LanSession>(new LanSession(std::move(engine), Role::Initiator, Idle{}));
    session->peer_id_ = target->device_id;
    session->target_ = std::move(target).value();
    return session;
}

LanStep LanSession::start() {
    std::lock_guard<std::mutex> lock(mu_);
    LanStep step;
    if (finished()) {
        step.finished = true;
        return step;
    }
    try {
        if (started_) {
            // A repeated start would otherwise send a second opening with fresh values mid-exchange.
            fail(step, Fail::unexpected(), /*tell_peer=*/false);
            return step;
        }
        started_ = true;
        if (role_ == Role::Initiator) {
            auto r = target_ ? start_pairing(step) : start_sync(step);
            if (!r) fail(step, r.error(), /*tell_peer=*/false);
        }
    } catch (const std::exception& e) {
        step.outgoing.clear();
        if (!finished()) fail(step, internal(e), /*tell_peer=*/false);
    }
    return step;
}

LanStep LanSession::receive(ByteView bytes) {
    std::lock_guard<std::mutex> lock(mu_);
    LanStep step;
    if (finished()) {
        step.finished = true;
        return step;
    }
    try {
        if (auto held = deframer_.append(bytes); !held) {
            fail(step, Fail{held.error(), LanFailure::Protocol}, /*tell_peer=*/true);
            return step;
        }
        // One frame at a time: each length is checked against the limit of the state its frame
        // arrives in, which the frame before it may just have changed.
        while (!step.finished) {
            auto payload = deframer_.next(frame_limit());
            if (!payload) {
                fail(step, Fail{payload.error(), LanFailure::Protocol}, /*tell_peer=*/true);
                break;
            }
            if (!*payload) break;
            if (auto r = on_frame(step, **payload); !r) {
                fail(step, r.error(), /*tell_peer=*/true);
                break;
            }
        }
    } catch (const std::exception& e) {
        if (!finished()) fail(step, internal(e), /*tell_peer=*/false);
    }
    return step;
}

std::optional<LanOutcome> LanSession::connection_closed(const std::string& detail) {
    std::lock_guard<std::mutex> lock(mu_);
    if (finished()) return std::nullopt;
    LanStep step;
    fail(step, Fail{detail.empty() ? std::string("connection closed") : detail, LanFailure::Closed}, false);
    return step.outcome;
}

std::optional<std::string> LanSession::peer_device_id() {
    std::lock_guard<std::mutex> lock(mu_);
    return peer_id_;
}

bool LanSession::admitted() {
    std::lock_guard<std::mutex> lock(mu_);
    return admitted_;
}

uint32_t LanSession::frame_limit() {
    if (std::holds_alternative<Established>(state_)) return kMaxFrameBytes;
    // Before the keys exist, only a pairing request carries documents, and only a responder that
    // holds an open offer takes one; every other clear message is small.
    if (role_ == Role::Responder && std::holds_alternative<Idle>(state_)) {
        const int64_t now = engine_->now();
        const bool offer_open = engine_->with_pair_offer(
            [&](const std::optional<Engine::PairOffer>& slot) { return slot && slot->valid_at(now); });
        if (offer_open) return kMaxFrameBytes;
    }
    return kMaxClearFrameBytes;
}

Result<void, Fail> LanSession::on_frame(LanStep& step, const Bytes& payload) {
    // An initiator speaks first; whatever arrives before its opening is out of turn.
    if (role_ == Role::Initiator && !started_) return err(Fail::unexpected());
    if (auto* est = std::get_if<Established>(&state_)) {
        auto msg = open_msg(est->recv, payload);
        if (!msg) return err(msg.error());
        return on_live(step, *msg);
    }
    // Clear messages come before the handshake is done: whoever sent them has proven nothing.
    auto plain = parse_plain(as_text(payload));
    if (!plain) return err(Fail::unexpected());
    if (const auto* e = std::get_if<ErrorMsg>(&*plain)) return err(Fail::from_unproven_peer_code(e->code));

    if (std::holds_alternative<Idle>(state_) && role_ == Role::Responder) {
        if (const auto* h = std::get_if<Hello>(&*plain)) return on_hello(step, *h);
        if (const auto* p = std::get_if<Pair>(&*plain)) return on_pair(step, *p);
    } else if (std::holds_alternative<AwaitingReply>(state_)) {
        if (const auto* h = std::get_if<Hello>(&*plain)) return on_reply(step, *h);
    } else if (std::holds_alternative<AwaitingPairReply>(state_)) {
        if (const auto* p = std::get_if<PairOk>(&*plain)) return on_pair_ok(step, *p);
        if (const auto* p = std::get_if<PairErr>(&*plain)) return err(Fail::from_unproven_peer_code(p->code));
    } else if (std::holds_alternative<Authenticating>(state_)) {
        if (const auto* a = std::get_if<Auth>(&*plain)) return on_auth(*a);
    }
    return err(Fail::unexpected());
}

void LanSession::finish(LanStep& step, const std::function<void(model::PeerRec&, int64_t)>& book) {
    state_ = Finished{};
    own_eph_.reset();
    // Nothing more is read: a large frame's bytes are not kept for as long as the app keeps the
    // session.
    deframer_.clear();
    step.finished = true;
    if (!peer_id_ || !book) return;
    const int64_t now = engine_->now();
    // Booking is best effort: the outcome is returned whatever the disk says.
    try {
        (void)engine_->update_peer(*peer_id_, /*known_only=*/true, [&](model::PeerRec& r) { book(r, now); });
    } catch (const std::exception&) {
    }
}

void LanSession::fail(LanStep& step, const Fail& f, bool tell_peer) {
    if (tell_peer) {
        const ErrorMsg m{std::string(fail_code(f.reason))};
        if (auto* est = std::get_if<Established>(&state_)) (void)send_msg(step, est->send, m);
        else if (!finished()) send_plain(step, m);
    }
    if (peer_proven_) {
        finish(step, [&](model::PeerRec& r, int64_t now) {
            r.last_attempt_at = now;
            r.last_error = f.detail;
            if (forgets_acks(f.reason)) {
                r.acked_config.reset();
                r.acked_state.reset();
            }
        });
    } else if (role_ == Role::Initiator) {
        // The device this side chose to reach: the attempt is booked, but a failure that anyone
        // answering on the network could cause never drops what the device confirmed before.
        finish(step, [&](model::PeerRec& r, int64_t now) {
            r.last_attempt_at = now;
            r.last_error = f.detail;
        });
    } else {
        // The id came with a hello that anyone who knows the account tag can send: nothing is
        // booked against it until its key is proven.
        finish(step, nullptr);
    }
    step.outcome = LanOutcome::failed(peer_id_, f.reason, f.detail);
}

void LanSession::succeed(LanStep& step, LanOutcome outcome) {
    finish(step, [](model::PeerRec& r, int64_t now) {
        r.last_ok_at = now;
        r.last_attempt_at = now;
        r.last_error.reset();
    });
    step.outcome = std::move(outcome);
}

}  // namespace kivo::lan
