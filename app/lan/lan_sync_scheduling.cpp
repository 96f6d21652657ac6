// When the service opens outgoing sessions, to whom, and how it backs off; the phone role's pairing.

#include <QPointer>
#include <algorithm>
#include <cmath>

#include "lan/lan_sync.h"
#include "lan_session_proxy.h"
#include "platform/main_thread.h"
#include "user_message.h"

namespace kivo::app {

namespace {
constexpr char kUnreachableDetail[] = "nicht im Netzwerk gefunden";
constexpr char kNoEndpointDetail[] = "nicht gefunden";
// A streak of synced sessions that leave the peer out of sync backs off from this length on.
constexpr int kStreakBackoffFrom = 3;
constexpr double kStreakBackoffMaxSeconds = 60.0;

Date::duration toDuration(std::chrono::milliseconds ms) { return std::chrono::duration_cast<Date::duration>(ms); }
}  // namespace

void LanSync::coreChanged() {
    requireMainThread();
    // Each call replaces the pending pass, so a burst ends in one: with the default 150 ms, calls
    // at 0 and 100 ms give a single pass at 250 ms.
    debounce_.cancel();
    debounce_ = scheduler_.after(timing_.debounce, this, [this] {
        requireMainThread();
        refreshPeers();
        updateAdvertisement();
        syncAll(false);
    });
}

void LanSync::syncAll(bool force) {
    requireMainThread();
    refreshPeers();
    const Date now = clock_.now();
    // The loop walks a copy, so `p` and `id` stay valid even if `peers_` is assigned anew during
    // the pass.
    for (const PeerStatus& p : std::vector<PeerStatus>(peers_)) {
        const std::string& id = p.deviceId;
        if (!p.listens) continue;
        // A forced pass also takes peers that are already in sync; wiping the streak and both
        // back-offs makes their next pauses start from the shortest again.
        if (force) {
            streak_[id] = 0;
            backoffUntil_.erase(id);
            failBackoffUntil_.erase(id);
            failDelay_.erase(id);
        } else {
            if (p.inSync) continue;
            // Both back-offs hold a peer only while their time lies ahead; the first peer held
            // schedules the one retry.
            bool held = false;
            for (const auto* until : {&backoffUntil_, &failBackoffUntil_}) {
                auto it = until->find(id);
                if (it != until->end() && it->second > now) {
                    if (!backoffRetry_.pending()) scheduleRetry(it->second);
                    held = true;
                    break;
                }
            }
            if (held) continue;
        }
        // A second session is not opened beside a running one. The mark in `dirty_` makes
        // afterSync() decide on a follow-up when the current session ends.
        if (syncing_.contains(id)) {
            notifier_.assign(dirty_, [&] {
                auto d = dirty_;
                d.insert(id);
                return d;
            }());
            continue;
        }
        if (!endpoints_.contains(id)) {
            // Nothing to report while browsing is not ready: the peer may well be there.
            if (browsing_) core_->peerUnreachable(id, kUnreachableDetail);
            continue;
        }
        syncLater(id);
    }
    refreshPeers();
}

void LanSync::syncLater(const std::string& peer) {
    onMainThread(this, [this, peer] { sync(peer, {}); });
}

// Ends in one of three ways: no known endpoint, a core that refuses the session by throwing, or a
// session handed to runOutgoing(). The first two call `done` before this returns and bypass
// afterSync(), so they reach neither `onOutcome` nor the back-offs.
void LanSync::sync(const std::string& peer, OutcomeHandler done) {
    requireMainThread();
    // Holds `done` by reference, so it may be used only before `done` is moved into the callback
    // below.
    const auto finish = [&done](const LanOutcome& o) {
        if (done) done(o);
    };
    auto endpoint = endpoints_.find(peer);
    if (endpoint == endpoints_.end()) {
        core_->peerUnreachable(peer, kUnreachableDetail);
        refreshPeers();
        finish(LanOutcome::failed(peer, LanFailure::closed, kNoEndpointDetail));
        return;
    }
    std::shared_ptr<LanSession> session;
    try {
        session = core_->lanConnect(peer);
    } catch (...) {
        finish(LanOutcome::failed(peer, LanFailure::notPaired, userMessage(std::current_exception())));
        return;
    }
    runOutgoing(peer, endpoint->second, std::move(session),
                [this, peer, done = std::move(done)](const LanOutcome& outcome) mutable {
                    afterSync(peer, outcome, std::move(done));
                });
}

void LanSync::runOutgoing(const std::string& peer, const Endpoint& endpoint, std::shared_ptr<LanSession> session,
                          OutcomeHandler ended) {
    // The set is changed as a copy and assigned through the notifier, as that is how a change of
    // public state gets announced.
    auto syncing = syncing_;
    syncing.insert(peer);
    notifier_.assign(syncing_, std::move(syncing));
    QPointer<LanSync> self(this);
    network_.run(Outgoing{endpoint}, std::move(session), true,
                 [self, peer, ended = std::move(ended)](const LanOutcome& outcome) {
                     // The service may be gone by the time the network side reports.
                     if (!self) return;
                     requireMainThread();
                     auto syncing = self->syncing_;
                     // The mark goes before `ended` runs: afterSync() may start the next session
                     // with the same peer at once, and clearing later would wipe that session's
                     // mark.
                     syncing.erase(peer);
                     self->notifier_.assign(self->syncing_, std::move(syncing));
                     ended(outcome);
                 });
}

// The order matters: the peers are read again first, so that `inSync` shows what this session
// achieved, and the back-offs are updated before the decision on a follow-up looks at them.
void LanSync::afterSync(const std::string& peer, const LanOutcome& outcome, OutcomeHandler done) {
    refreshPeers();
    if (onOutcome) onOutcome(outcome);
    const auto entry = std::find_if(peers_.begin(), peers_.end(), [&](const PeerStatus& p) { return p.deviceId == peer; });
    // A peer the core no longer lists counts as not in sync.
    const bool inSync = entry != peers_.end() && entry->inSync;
    bookkeeping(peer, outcome, inSync);
    const bool wasDirty = dirty_.contains(peer);
    if (wasDirty) {
        auto dirty = dirty_;
        dirty.erase(peer);
        notifier_.assign(dirty_, std::move(dirty));
    }
    // Changes that arrived during the session get a follow-up at once, unless the peer has a
    // back-off entry; then a later pass has to pick it up. `done` travels along, so the caller
    // hears only the last session's outcome, while `onOutcome` has heard each one.
    if (wasDirty && !inSync && !backoffUntil_.contains(peer) && !failBackoffUntil_.contains(peer)) {
        sync(peer, std::move(done));
        return;
    }
    if (done) done(outcome);
}

void LanSync::bookkeeping(const std::string& peer, const LanOutcome& outcome, bool inSync) {
    const Date now = clock_.now();
    const bool synced = std::holds_alternative<LanOutcome::Synced>(outcome.value);
    const bool failed = std::holds_alternative<LanOutcome::Failed>(outcome.value);
    if (inSync) {
        streak_[peer] = 0;
        backoffUntil_.erase(peer);
    } else if (synced) {
        // Counts sessions that went through yet left the peer out of sync. A failed session
        // neither raises nor resets the streak.
        const int n = ++streak_[peer];
        if (n >= kStreakBackoffFrom) {
            // The third such session pauses 2^1 = 2 s, the fourth 4 s, the seventh 32 s; the
            // eighth would give 64 s and is cut to 60.
            const double seconds = std::min(std::pow(2.0, n - 2), kStreakBackoffMaxSeconds);
            const Date until = now + Date::duration(seconds);
            backoffUntil_[peer] = until;
            scheduleRetry(until);
        }
    }
    // Failure back-off, apart from the streak: without it a visible peer whose sessions keep failing
    // would get a new session on every refresh the failure itself causes (outcome -> refresh ->
    // coreChanged -> pass), about every 150 ms, for as long as it stays visible.
    if (inSync || !failed) {
        failBackoffUntil_.erase(peer);
        failDelay_.erase(peer);
    } else {
        auto it = failDelay_.find(peer);
        // With the default timing the pauses run 2, 4, 8, 16, 32 and then 60 s, as doubling 32
        // would pass the maximum. Any outcome other than a failure, or a peer found in sync,
        // erases the entry and starts over at 2 s.
        const std::chrono::milliseconds delay =
            it == failDelay_.end() ? timing_.failDelayFirst : std::min(it->second * 2, timing_.failDelayMax);
        failDelay_[peer] = delay;
        const Date until = now + toDuration(delay);
        failBackoffUntil_[peer] = until;
        scheduleRetry(until);
    }
    // The maps above were changed in place, not through assign(), so the notifier has to be told.
    notifier_.mark();
}

// One timer serves all peers. While it is pending, further calls leave it as it is; the pass it
// starts arms it again for a peer that is still held.
void LanSync::scheduleRetry(Date until) {
    if (backoffRetry_.pending()) return;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - clock_.now());
    // The cast drops fractions of a millisecond and `until` may already have passed, so `left` can
    // be zero or negative. The lower bound, 100 ms by default, keeps passes from following each
    // other without a pause.
    backoffRetry_ = scheduler_.after(std::max(left, timing_.minRetry), this, [this] {
        requireMainThread();
        // Emptied before the pass, so that syncAll() can schedule the next retry for peers whose
        // time has not come.
        backoffRetry_ = ScheduledCall();
        syncAll(false);
    });
}

void LanSync::pair(const std::string& qr, double waitSeconds, OutcomeHandler done) {
    requireMainThread();
    PairingTarget target;
    std::shared_ptr<LanSession> session;
    try {
        target = core_->parsePairingQr(qr);
        session = core_->pairingConnect(qr);
    } catch (...) {
        // No peer id is given, since the QR text may not have yielded one.
        if (done) done(LanOutcome::failed(std::nullopt, LanFailure::protocol, userMessage(std::current_exception())));
        return;
    }
    // Pairing finds its target through browse results, so it needs a browser even when start() was
    // not called.
    if (!browserRunning_) startBrowsing();
    // A negative wait counts as zero, which still allows one lookup.
    const Date deadline = clock_.now() + Date::duration(std::max(waitSeconds, 0.0));
    pairLookup(std::move(session), std::move(target), deadline, std::move(done));
}

// Looks once, then either runs the session, calls itself again after `pairPoll`, or gives up at
// the deadline. Session, target and `done` move from one round to the next, so each round is their
// sole holder here. With a wait of 1 s and exact 200 ms timers, lookups happen at 0, 200 and so on
// up to 1000 ms, and the last one reports the failure.
void LanSync::pairLookup(std::shared_ptr<LanSession> session, PairingTarget target, Date deadline,
                         OutcomeHandler done) {
    auto endpoint = endpoints_.find(target.deviceId);
    if (endpoint == endpoints_.end()) {
        if (clock_.now() < deadline) {
            scheduler_.after(timing_.pairPoll, this,
                             [this, session = std::move(session), target = std::move(target), deadline,
                              done = std::move(done)]() mutable {
                                 requireMainThread();
                                 pairLookup(std::move(session), std::move(target), deadline, std::move(done));
                             });
            return;
        }
        session.reset();
        if (done)
            done(LanOutcome::failed(target.deviceId, LanFailure::closed,
                                    localNetworkDenied_ ? "local network denied" : "not found"));
        return;
    }
    const std::string peer = target.deviceId;
    runOutgoing(peer, endpoint->second, std::move(session),
                [this, peer, done = std::move(done)](const LanOutcome& outcome) mutable {
                    // A successful pairing is followed by one sync, whose own outcome is ignored
                    // here: `done` gets the pairing outcome even if that sync fails.
                    if (std::holds_alternative<LanOutcome::Paired>(outcome.value)) {
                        QPointer<LanSync> self(this);
                        sync(peer, [self, outcome, done = std::move(done)](const LanOutcome&) mutable {
                            if (self) self->pairFinish(outcome, std::move(done));
                        });
                        return;
                    }
                    pairFinish(outcome, std::move(done));
                });
}

// Pairing outcomes skip bookkeeping(), so a failed pairing sets no back-off. After a successful
// one, `onOutcome` may hear the follow-up sync first and the pairing second, because this runs
// from that sync's `done`.
void LanSync::pairFinish(const LanOutcome& outcome, OutcomeHandler done) {
    refreshPeers();
    if (onOutcome) onOutcome(outcome);
    if (done) done(outcome);
}

}  // namespace kivo::app
