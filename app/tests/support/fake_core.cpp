/*
 * Answers core and LAN calls out of the plain values in `script`, so what a test sets there is
 * what the app reads back. Each API operation first goes through enter(), which logs it and may
 * throw the scripted error before anything else happens; a failed operation therefore shows in the
 * log but leaves the script as it was. Operations that alter what the app displays end in
 * changed(), which reaches the observer through notify(). `mutex_` covers the log and the
 * observer, while `script` is read and written without a lock. Generated ids and pairing codes
 * draw on one shared counter.
 */
#include "fake_core.h"

#include <algorithm>
#include <cmath>

#include "core_error.h"
#include "platform/main_thread.h"

namespace kivo::app::test {

// Only a reference to the clock is kept, so the clock must outlive the core.
FakeCore::FakeCore(Clock& clock) : clock_(clock) {}

// ---- Script helpers ----

void FakeCore::addProfile(Profile p) {
    auto& profiles = script.config.profiles;
    // Replacing in place keeps the position in the list and one entry per id. The helper neither
    // logs nor notifies, so a test can prepare state without leaving a trace in the call log.
    auto it = std::find_if(profiles.begin(), profiles.end(), [&](const Profile& q) { return q.id == p.id; });
    if (it != profiles.end())
        *it = std::move(p);
    else
        profiles.push_back(std::move(p));
}

void FakeCore::addDevice(Device d) {
    auto& devices = script.config.devices;
    auto it = std::find_if(devices.begin(), devices.end(), [&](const Device& e) { return e.id == d.id; });
    if (it != devices.end())
        *it = std::move(d);
    else
        devices.push_back(std::move(d));
}

// Removes an earlier run first, so a profile has at most one entry in `active`; activating "p1"
// again replaces its `since` and pause instead of listing it twice.
void FakeCore::activate(const std::string& profileId, int64_t since, std::optional<int64_t> pausedUntil) {
    deactivate(profileId);
    script.active.push_back(ActiveProfile{.profileId = profileId, .since = since, .pausedUntil = pausedUntil});
    script.locked.insert(profileId);
}

void FakeCore::deactivate(const std::string& profileId) {
    std::erase_if(script.active, [&](const ActiveProfile& a) { return a.profileId == profileId; });
    script.locked.erase(profileId);
}

// ---- Observer and log ----

std::shared_ptr<CoreObserver> FakeCore::observer() const {
    std::lock_guard lock(mutex_);
    return observer_;
}

// observer() hands back a copy and releases the mutex before onStateChanged() runs. The observer
// may thus call straight back into the core, whose enter() takes the same non-recursive mutex.
void FakeCore::notify() {
    if (auto o = observer()) o->onStateChanged();
}

void FakeCore::changed() {
    if (notifies) notify();
}

std::vector<FakeCore::Call> FakeCore::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<std::string> FakeCore::log() const {
    std::vector<std::string> out;
    // Works on the copy from calls(), which does its own locking; holding `mutex_` here as well
    // would deadlock.
    for (const auto& c : calls()) out.push_back(c.arg.empty() ? c.op : c.op + " " + c.arg);
    return out;
}

int FakeCore::count(const std::string& op) const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count_if(calls_.begin(), calls_.end(), [&](const Call& c) { return c.op == op; }));
}

void FakeCore::clearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

void FakeCore::enter(const std::string& op, const std::string& arg) {
    {
        // The lock ends with this block, before the error lookup, so a scripted exception is
        // thrown with the mutex free. The entry is written first, so failing calls are counted
        // too.
        std::lock_guard lock(mutex_);
        calls_.push_back(Call{op, arg, isMainThread()});
    }
    auto it = script.errors.find(op);
    // An entry holding a null exception pointer counts as no error; rethrowing a null pointer is
    // undefined.
    if (it != script.errors.end() && it->second) std::rethrow_exception(it->second);
}

// Rounds down to a whole number, so a time limit is reached only when the clock really gets there:
// 1299.9 still reads as 1299 against a `readyAt` of 1300.
int64_t FakeCore::now() const {
    return static_cast<int64_t>(std::floor(clock_.now().time_since_epoch().count()));
}

// ---- CoreAPI ----

bool FakeCore::hasAccount() {
    enter("hasAccount");
    return script.hasAccount;
}

void FakeCore::createAccount() {
    enter("createAccount");
    script.hasAccount = true;
    changed();
}

Config FakeCore::config() {
    enter("config");
    return script.config;
}

Profile FakeCore::upsertProfile(const Profile& p) {
    enter("upsertProfile", p.id);
    Profile stored = p;
    // The counter is shared with VOP ids and pairing offers, so numbers are unique but not
    // consecutive per kind: a first new profile gets "profile-1" and a VOP prepared next gets
    // "VOP2".
    if (stored.id.empty()) stored.id = "profile-" + std::to_string(nextId_++);
    if (stored.deviceIds.empty()) stored.deviceIds = {selfId()};
    addProfile(stored);
    changed();
    return stored;
}

void FakeCore::deleteProfile(const std::string& id) {
    enter("deleteProfile", id);
    std::erase_if(script.config.profiles, [&](const Profile& p) { return p.id == id; });
    changed();
}

// The draft is only returned, not added to `script.config.vops`, so there is no change to notify.
VopDraft FakeCore::prepareVop(const std::string& label, const std::optional<std::string>&) {
    enter("prepareVop", label);
    const std::string id = "VOP" + std::to_string(nextId_++);
    return VopDraft{id, "https://kivo.example/v/" + id};
}

void FakeCore::confirmVopWritten(const std::string& vopId, const std::optional<std::string>&) {
    enter("confirmVopWritten", vopId);
    changed();
}

void FakeCore::updateVop(const Vop& t) {
    enter("updateVop", t.id);
    changed();
}

void FakeCore::deleteVop(const std::string& id) {
    enter("deleteVop", id);
    std::erase_if(script.config.vops, [&](const Vop& v) { return v.id == id; });
    changed();
}

ScanOutcome FakeCore::onVopScanned(const std::string& url, const std::optional<std::string>&) {
    enter("onVopScanned", url);
    return ScanOutcome::rejected(RejectReason::notOurFormat);
}

VopWriteKey FakeCore::vopWriteKey(const std::string& chipUid) {
    enter("vopWriteKey", chipUid);
    return VopWriteKey{Bytes(4, 0), Bytes(2, 0)};
}

ChipOwnership FakeCore::classifyChip(const std::optional<std::string>& url) {
    enter("classifyChip", url.value_or(""));
    return ChipOwnership::empty();
}

Vop FakeCore::shareVop(const std::string& url, const std::string& label, const std::optional<std::string>& profileId) {
    enter("shareVop", url);
    Vop v{.id = "VOP" + std::to_string(nextId_++), .label = label, .profileId = profileId, .createdAt = now()};
    script.config.vops.push_back(v);
    changed();
    return v;
}

std::vector<std::string> FakeCore::sharedVopIds() {
    enter("sharedVopIds");
    return {};
}

std::optional<std::string> FakeCore::sharedVopForUrl(const std::string& url) {
    enter("sharedVopForUrl", url);
    return std::nullopt;
}

void FakeCore::setProfileActive(const std::string& profileId, bool active) {
    enter("setProfileActive", profileId + (active ? " on" : " off"));
    // Switching on a profile that already runs restarts it: `since` becomes now and a pause is
    // dropped.
    if (active)
        activate(profileId, now());
    else
        deactivate(profileId);
    changed();
}

std::vector<ActiveProfile> FakeCore::activeProfiles() {
    enter("activeProfiles");
    return script.active;
}

std::vector<std::string> FakeCore::expireDue() {
    enter("expireDue");
    // With the queue {"p1"}, {} the first call returns "p1" and notifies, the second returns
    // nothing silently, and later calls find the queue empty. `active` and `locked` are not
    // touched here; a test that wants the profile gone calls deactivate().
    if (script.expire.empty()) return {};
    auto ids = std::move(script.expire.front());
    script.expire.pop_front();
    if (!ids.empty()) changed();
    return ids;
}

UnlockTicket FakeCore::requestEmergency(const std::string& profileId, EmergencyKind kind) {
    enter("requestEmergency", profileId + (kind == EmergencyKind::pause ? " pause" : " end"));
    auto it = script.tickets.find(profileId);
    // Asking again for the same kind returns the existing ticket with its original times and no
    // notification, so repeating a request does not restart the wait. The other kind replaces the
    // ticket.
    if (it != script.tickets.end() && it->second.kind == kind) return it->second;
    const int64_t at = now();
    UnlockTicket t{.profileId = profileId, .kind = kind, .requestedAt = at, .readyAt = at + script.emergencyWaitSeconds};
    // With the default script, an end requested at 1000 is ready at 1300 and expires at 1900; a
    // pause ticket gets no expiry.
    if (kind == EmergencyKind::end) t.expiresAt = t.readyAt + script.endWindowSeconds;
    script.tickets[profileId] = t;
    changed();
    return t;
}

std::optional<UnlockTicket> FakeCore::pendingEmergency(const std::string& profileId) {
    enter("pendingEmergency", profileId);
    auto it = script.tickets.find(profileId);
    if (it == script.tickets.end()) return std::nullopt;
    return it->second;
}

void FakeCore::completeEmergency(const std::string& profileId) {
    enter("completeEmergency", profileId);
    auto it = script.tickets.find(profileId);
    if (it == script.tickets.end()) throw CoreError::NotFound();
    // Copied because the entry is erased below, which invalidates `it`, while the kind is still
    // needed afterwards.
    const UnlockTicket t = it->second;
    const int64_t at = now();
    if (at < t.readyAt) throw CoreError::UnlockNotReady(t.readyAt);
    // Both limits are inclusive: a ticket ready at 1300 and expiring at 1900 completes from 1300
    // up to and including 1900. An expired ticket is erased before the throw, so the next attempt
    // gets NotFound.
    if (t.expiresAt && at > *t.expiresAt) {
        script.tickets.erase(it);
        throw CoreError::TicketExpired();
    }
    script.tickets.erase(it);
    if (t.kind == EmergencyKind::pause) {
        // A pause leaves the profile in `active` and in `locked`; just `pausedUntil` and the
        // remaining count move. A count that is unset stays unset, and one at 0 does not go
        // negative.
        for (auto& a : script.active) {
            if (a.profileId != profileId) continue;
            a.pausedUntil = at + script.pauseSeconds;
            if (a.pausesLeft && *a.pausesLeft > 0) --*a.pausesLeft;
        }
    } else {
        deactivate(profileId);
    }
    changed();
}

void FakeCore::cancelEmergency(const std::string& profileId) {
    enter("cancelEmergency", profileId);
    if (script.tickets.erase(profileId) > 0) changed();
}

bool FakeCore::isProfileLocked(const std::string& profileId) {
    enter("isProfileLocked", profileId);
    return script.locked.count(profileId) > 0;
}

void FakeCore::reportBypass(const std::optional<std::string>& profileId) {
    enter("reportBypass", profileId.value_or("(device)"));
    changed();
}

Stats FakeCore::stats(const std::string& fromDay, const std::string& toDay) {
    enter("stats", fromDay + ".." + toDay);
    return script.stats;
}

void FakeCore::setObserver(std::shared_ptr<CoreObserver> o) {
    // Must come before the lock below, since enter() locks the same mutex. A scripted error here
    // also leaves the previous observer in place.
    enter("setObserver", o ? "set" : "none");
    std::lock_guard lock(mutex_);
    observer_ = std::move(o);
}

// ---- LanCoreAPI ----

LanAdvertisement FakeCore::lanAdvertisement() {
    enter("lanAdvertisement");
    // As the core: "p" = "1" while an offer is open, no "p" otherwise.
    LanAdvertisement adv = script.advertisement;
    // Edits the local copy, so the scripted advertisement stays as the test set it.
    adv.txt.erase("p");
    if (script.offer && script.offer->expiresAt > now()) adv.txt["p"] = "1";
    return adv;
}

std::shared_ptr<LanSession> FakeCore::lanAccept() {
    enter("lanAccept");
    if (script.accept) return script.accept();
    return std::make_shared<FakeLanSession>();
}

std::shared_ptr<LanSession> FakeCore::lanConnect(const std::string& peerDeviceId) {
    enter("lanConnect", peerDeviceId);
    if (script.connect) return script.connect(peerDeviceId);
    return std::make_shared<FakeLanSession>(peerDeviceId);
}

PairingOffer FakeCore::pairingOffer() {
    enter("pairingOffer");
    const int64_t at = now();
    // An open offer is returned unchanged, so repeated calls show the same code. One made at 1000
    // lasts through 1299 and is replaced at 1300, the same moment lanAdvertisement() stops adding
    // "p".
    if (!script.offer || script.offer->expiresAt <= at) {
        script.offer = PairingOffer{.qr = "kivo://pair?d=" + selfId() + "&n=" + std::to_string(nextId_++),
                                    .code = "482915",
                                    .deviceId = selfId(),
                                    .expiresAt = at + 300};
    }
    return *script.offer;
}

void FakeCore::cancelPairing() {
    enter("cancelPairing");
    script.offer.reset();
}

PairingTarget FakeCore::parsePairingQr(const std::string& qr) {
    enter("parsePairingQr", qr);
    if (!script.pairingTarget) throw CoreError::InvalidInput("not a pairing code");
    return *script.pairingTarget;
}

std::shared_ptr<LanSession> FakeCore::pairingConnect(const std::string& qr) {
    enter("pairingConnect", qr);
    // The peer comes from the scripted target, not from the QR text. Without a target
    // `script.connect` is skipped and the session has no peer id.
    const std::optional<std::string> peer =
        script.pairingTarget ? std::optional(script.pairingTarget->deviceId) : std::nullopt;
    if (script.connect && peer) return script.connect(*peer);
    return std::make_shared<FakeLanSession>(peer);
}

std::vector<PeerStatus> FakeCore::peers() {
    enter("peers");
    return script.peers;
}

void FakeCore::peerUnreachable(const std::string& deviceId, const std::string& detail) {
    enter("peerUnreachable", deviceId);
    // An unknown device id changes nothing, and the observer is not told even when a peer was
    // updated.
    for (auto& p : script.peers) {
        if (p.deviceId != deviceId) continue;
        p.lastAttemptAt = now();
        p.lastError = detail.empty() ? "unreachable" : detail;
    }
}

void FakeCore::removeDevice(const std::string& deviceId) {
    enter("removeDevice", deviceId);
    std::erase_if(script.config.devices, [&](const Device& d) { return d.id == deviceId; });
    std::erase_if(script.peers, [&](const PeerStatus& p) { return p.deviceId == deviceId; });
    changed();
}

void FakeCore::leaveAccount() {
    enter("leaveAccount");
    script.hasAccount = false;
    // This device's own entry survives, so selfId() still has its match in the device list if one
    // was added.
    std::erase_if(script.config.devices, [&](const Device& d) { return d.id != selfId(); });
    script.config.profiles.clear();
    script.config.vops.clear();
    script.active.clear();
    script.locked.clear();
    script.tickets.clear();
    script.peers.clear();
    script.block = DesktopBlock{};
    changed();
}

DesktopBlock FakeCore::desktopBlock() {
    enter("desktopBlock");
    return script.block;
}

// ---- FakeLanSession ----

LanStep FakeLanSession::hand(LanStep step) {
    // start() and receive() both pass their steps through here, so a finished step from either
    // ends the session.
    if (step.finished) finished_ = true;
    return step;
}

LanStep FakeLanSession::receive(const Bytes& data) {
    // Once finished, data is neither recorded nor answered from `replies`; the caller just gets
    // another finished step.
    if (finished_) return LanStep{.finished = true};
    received.push_back(data);
    if (replies.empty()) return LanStep{};
    LanStep next = std::move(replies.front());
    replies.pop_front();
    return hand(std::move(next));
}

// Reports the failure once: it marks the session finished, so a second close returns nothing.
std::optional<LanOutcome> FakeLanSession::connectionClosed(const std::string& detail) {
    if (finished_) return std::nullopt;
    finished_ = true;
    return LanOutcome::failed(peer, LanFailure::closed, detail.empty() ? "connection closed" : detail);
}

}  // namespace kivo::app::test
