#pragma once
// Cores on private directories joined by an in-memory pipe. The pipe moves each side's outgoing
// bytes to the other side whole, one byte at a time or in random chunks, can flip one byte of one
// frame on the way, and closes the connection the way the app does: a side that finishes has its
// last bytes delivered, then the other side sees the connection end.
// No test framework in here, so that the benchmarks can drive sessions the same way.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "clock/clock.h"
#include "kivo_core.h"
#include "lan/session.h"
#include "model/doc_json.h"
#include "test_support.h"

namespace kivo::test {

constexpr int64_t kLanT0 = 1'700'000'000;

// One device: a core with its own directory and secret store, on a clock that may be shared.
struct LanDevice {
    LanDevice(const std::string& name, Platform platform, std::shared_ptr<FixedClock> shared_clock)
        : clock(std::move(shared_clock)) {
        auto c = KivoCore::with_parts(dir.str(), name, platform, secrets, clock, std::make_shared<NoopTransport>());
        if (!c.ok()) throw std::runtime_error("core: " + c.error().text());
        core = c.value();
        core->set_observer(observer);
    }

    // A copy of `original` as it is on disk and in its secret store, for replaying one starting
    // point several times. `original` must not be used concurrently.
    LanDevice(LanDevice& original, const std::string& name, Platform platform) : clock(original.clock) {
        std::filesystem::copy(original.dir.path() / "kivo-core", dir.path() / "kivo-core",
                              std::filesystem::copy_options::recursive);
        for (const char* item : {Engine::kAccountKeyItem, Engine::kSignKeyItem})
            if (auto v = original.secrets->load(item)) secrets->save(item, *v);
        auto c = KivoCore::with_parts(dir.str(), name, platform, secrets, clock, std::make_shared<NoopTransport>());
        if (!c.ok()) throw std::runtime_error("core: " + c.error().text());
        core = c.value();
        core->set_observer(observer);
    }

    Engine& engine() { return core->engine(); }
    std::shared_ptr<Engine> engine_ptr() { return core->engine_ptr(); }
    const std::string& id() { return engine().device_id(); }

    template <typename T>
    T doc(const char* name) {
        auto r = engine().store().read<T>(name);
        if (!r.ok()) throw std::runtime_error("unreadable " + std::string(name));
        return r->has_value() ? **r : T{};
    }
    model::ConfigDoc config() { return doc<model::ConfigDoc>("config.json"); }
    model::StateDoc state() { return doc<model::StateDoc>("state.json"); }
    std::vector<model::Event> events() { return doc<model::EventsDoc>("events.json").events; }
    model::PeersDoc peers_doc() { return doc<model::PeersDoc>("peers.json"); }

    // The stored bytes that a failed or tampered session must leave alone: config, state and event
    // log as stored, and local.json apart from its clock mark.
    std::string shared_bytes() {
        std::string out;
        for (const char* name : {"config.json", "state.json", "events.json"}) {
            auto r = engine().store().read_bytes(name);
            out += std::string(name) + "=" + (r.ok() && r->has_value() ? **r : std::string("<none>")) + "\n";
        }
        return out + model::local_bytes_without_clock(doc<model::LocalDoc>("local.json"));
    }

    TempDir dir;
    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
    std::shared_ptr<FixedClock> clock;
    std::shared_ptr<CountingObserver> observer = std::make_shared<CountingObserver>();
    std::shared_ptr<KivoCore> core;
};

enum class Delivery { Whole, Bytewise, RandomChunks };

inline const char* delivery_name(Delivery d) {
    switch (d) {
        case Delivery::Whole: return "whole";
        case Delivery::Bytewise: return "bytewise";
        case Delivery::RandomChunks: return "random";
    }
    return "?";
}

// Flips `mask` into byte `offset % size` of the `frame`-th frame of the conversation (both
// directions counted together, length prefix included).
struct Tamper {
    size_t frame = 0;
    size_t offset = 0;
    uint8_t mask = 0x01;
};

struct Frame {
    bool to_responder = true;
    Bytes bytes;  // length prefix and payload, as sent (before any tampering)
};

struct Exchange {
    std::optional<LanOutcome> initiator;
    std::optional<LanOutcome> responder;
    std::vector<Frame> frames;
    size_t wire_bytes = 0;
    size_t steps_after_finish_with_outcome = 0;  // must stay 0: a later step never carries one

    bool both(LanOutcome::Kind k) const {
        return initiator && responder && initiator->kind == k && responder->kind == k;
    }
};

namespace pipe_detail {

// Cuts one direction's byte stream into frames so that frames can be counted and tampered with.
struct Tap {
    Bytes pending;
    void feed(const Bytes& out, bool to_responder, Exchange& ex, const std::optional<Tamper>& tamper,
              std::deque<uint8_t>& queue) {
        pending.insert(pending.end(), out.begin(), out.end());
        for (;;) {
            if (pending.size() < 4) return;
            const size_t n = (size_t{pending[0]} << 24) | (size_t{pending[1]} << 16) | (size_t{pending[2]} << 8) | pending[3];
            if (pending.size() < n + 4) return;
            Bytes f(pending.begin(), pending.begin() + static_cast<ptrdiff_t>(n + 4));
            pending.erase(pending.begin(), pending.begin() + static_cast<ptrdiff_t>(n + 4));
            ex.frames.push_back({to_responder, f});
            if (tamper && tamper->frame == ex.frames.size() - 1) f[tamper->offset % f.size()] ^= tamper->mask;
            ex.wire_bytes += f.size();
            queue.insert(queue.end(), f.begin(), f.end());
        }
    }
};

}  // namespace pipe_detail

// Runs two sessions against each other until both have an outcome.
inline Exchange run_sessions(lan::LanSession& initiator, lan::LanSession& responder, Delivery delivery,
                             uint32_t seed = 1, std::optional<Tamper> tamper = std::nullopt) {
    Exchange ex;
    std::mt19937 rng(seed);
    std::deque<uint8_t> to_r, to_i;
    pipe_detail::Tap tap_r, tap_i;
    bool i_done = false, r_done = false;

    auto absorb = [&](const LanStep& step, bool from_initiator) {
        bool& done = from_initiator ? i_done : r_done;
        auto& slot = from_initiator ? ex.initiator : ex.responder;
        if (step.outcome) {
            if (slot) ++ex.steps_after_finish_with_outcome;
            else slot = step.outcome;
        }
        if (from_initiator) tap_r.feed(step.outgoing, true, ex, tamper, to_r);
        else tap_i.feed(step.outgoing, false, ex, tamper, to_i);
        if (step.finished) done = true;
    };
    auto take = [&](std::deque<uint8_t>& q) {
        size_t n = q.size();
        if (delivery == Delivery::Bytewise) n = 1;
        if (delivery == Delivery::RandomChunks) n = std::uniform_int_distribution<size_t>(1, std::min<size_t>(q.size(), 700))(rng);
        Bytes chunk(q.begin(), q.begin() + static_cast<ptrdiff_t>(n));
        q.erase(q.begin(), q.begin() + static_cast<ptrdiff_t>(n));
        return chunk;
    };

    absorb(initiator.start(), true);
    absorb(responder.start(), false);
    // Bounded: every round consumes at least one byte, and sessions produce a bounded amount.
    for (int rounds = 0; rounds < 10'000'000 && (!to_r.empty() || !to_i.empty()); ++rounds) {
        bool pick_r = !to_r.empty();
        if (!to_r.empty() && !to_i.empty() && delivery == Delivery::RandomChunks) pick_r = rng() & 1;
        if (pick_r) absorb(responder.receive(take(to_r)), false);
        else absorb(initiator.receive(take(to_i)), true);
    }
    // The app closes its connection once its session finished; a side still waiting then sees the
    // connection end (both, when neither finished: the exchange stalled).
    if (!i_done) {
        auto o = initiator.connection_closed(r_done ? "" : "stalled");
        if (o && !ex.initiator) ex.initiator = o;
    }
    if (!r_done) {
        auto o = responder.connection_closed(i_done ? "" : "stalled");
        if (o && !ex.responder) ex.responder = o;
    }
    return ex;
}

// A sync session from `from` (initiator) to `to` (responder).
inline Exchange sync(LanDevice& from, LanDevice& to, Delivery delivery = Delivery::Whole, uint32_t seed = 1,
                     std::optional<Tamper> tamper = std::nullopt) {
    auto i = lan::LanSession::connect(from.engine_ptr(), to.id());
    if (!i.ok()) throw std::runtime_error("lan_connect: " + i.error().text());
    auto r = lan::LanSession::accept(to.engine_ptr());
    return run_sessions(**i, *r, delivery, seed, tamper);
}

// A pairing session from the phone to the desktop for a QR text.
inline Exchange pair_with(LanDevice& phone, LanDevice& desktop, const std::string& qr,
                          Delivery delivery = Delivery::Whole, uint32_t seed = 1) {
    auto i = lan::LanSession::pairing_connect(phone.engine_ptr(), qr);
    if (!i.ok()) throw std::runtime_error("pairing_connect: " + i.error().text());
    auto r = lan::LanSession::accept(desktop.engine_ptr());
    return run_sessions(**i, *r, delivery, seed);
}

// The desktop's current offer, paired from the phone.
inline Exchange pair(LanDevice& phone, LanDevice& desktop, Delivery delivery = Delivery::Whole, uint32_t seed = 1) {
    auto offer = desktop.engine().pairing_offer();
    if (!offer.ok()) throw std::runtime_error("pairing_offer: " + offer.error().text());
    return pair_with(phone, desktop, offer->qr, delivery, seed);
}

// The QR text with its code replaced.
inline std::string with_code(const std::string& qr, const std::string& code) {
    const size_t at = qr.find("&c=") + 3;
    return qr.substr(0, at) + code + qr.substr(at + 6);
}

// A profile record as a phone would make it.
inline model::ProfileRec make_profile(const std::string& id, std::vector<std::string> devices, int64_t at,
                                      std::optional<uint32_t> max_min = std::nullopt) {
    model::ProfileRec p;
    p.id = id;
    p.name = "Profile " + id;
    p.icon = "moon";
    p.color = "blue";
    p.device_ids = std::move(devices);
    p.max_duration_min = max_min;
    p.updated_at = at;
    return p;
}

}  // namespace kivo::test
