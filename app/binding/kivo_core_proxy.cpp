/*
 * Turns the proxy's operations into synchronous calls of the core's C exports. The steps keep one
 * order: ensureInterface, an extra reference on the handle, the arguments encoded into core
 * buffers, the call through invoke, and then the answer decoded with lift or wrapped as a session.
 * Two families share this shape: operations without an error channel run inside orStop and pass
 * kNoErrors, while the others run bare and pass kThrows so that errors reach the caller. A proxy's
 * only state is its handle; observers and secret stores are registered in handle tables.
 */
#include "kivo_core_proxy.h"

#include "core_call.h"

namespace kivo::app {

using detail::ensureInterface;
using detail::invoke;
using detail::lift;
using detail::lower;
using detail::lowerText;
using detail::orStop;

namespace {

// Tells invoke whether the export may report an error of its own. It has to agree with the
// wrapper: kNoErrors goes with orStop, kThrows with a bare body, so a new operation must choose
// both together.
constexpr bool kThrows = true;
constexpr bool kNoErrors = false;

// Runs in the initialiser of handle_, which is const and cannot be set in the constructor body. An
// exception from here leaves the constructor before an object exists, so the destructor does not
// run and no handle is released.
uint64_t createCore(const std::string& storageDir, const std::string& deviceName, Platform platform,
                    std::shared_ptr<SecretStore> secrets) {
    ensureInterface();
    // Encoding comes before the registration below, so a failure here leaves no secret store in
    // the handle table with nobody to remove it.
    CoreBuffer dir = lowerText(storageDir);
    CoreBuffer name = lowerText(deviceName);
    CoreBuffer plat = lower(platform);
    // The core takes the handle over even when creation fails, and frees it through the table.
    const uint64_t store = detail::secretStoreHandles().insert(std::move(secrets));
    return invoke(kThrows, [&](CoreCallStatus* s) { return kivo_core_kivocore_new(dir, name, plat, store, s); });
}

// The optional observer argument: 0 for none, or 1 and the 8-byte big-endian handle under which the
// observer was just registered.
CoreBuffer lowerObserver(std::shared_ptr<CoreObserver> o) {
    // Without an observer the buffer is the single byte 00. With one registered under handle 5 it
    // is nine bytes: 01 00 00 00 00 00 00 00 05.
    ByteWriter w;
    if (!o) {
        w.u8(0);
    } else {
        w.u8(1);
        // Encoding registers the observer as a side effect, so the finished buffer has to reach
        // the core; the table entry exists from this point on.
        w.u64(detail::observerHandles().insert(std::move(o)));
    }
    return detail::bufferFromBytes(w.data());
}

// Callers pass the result of invoke straight in, so a failed call leaves before any session object
// is made. Wrap each returned handle once only, and share the pointer from then on.
std::shared_ptr<LanSession> adoptSession(uint64_t handle) {
    return std::make_shared<LanSession>(unsafeFromHandle, handle);
}

}  // namespace

KivoCore::KivoCore(const std::string& storageDir, const std::string& deviceName, Platform platform,
                   std::shared_ptr<SecretStore> secrets)
    : handle_(createCore(storageDir, deviceName, platform, std::move(secrets))) {}

// Gives back only the reference held since construction, not those that cloneHandle took for
// calls. A NoHandle proxy arrives here with 0, so releaseHandle must keep accepting that value.
KivoCore::~KivoCore() { detail::releaseHandle(handle_, kivo_core_kivocore_free); }

// A call gets its own reference so that the proxy's stays in handle_ for later calls. With handle
// 7 the result is 7 again, but the core counts one reference more, which the caller must hand on
// or give back. The operations call this virtual method unqualified, so an override takes effect
// in all of them.
uint64_t KivoCore::cloneHandle() {
    return detail::cloneHandle(handle_, kivo_core_kivocore_clone,
                               "an operation was called on a KivoCore proxy that holds no core object");
}

// ---- Operations without an error channel ----

std::vector<ActiveProfile> KivoCore::activeProfiles() {
    // orStop encloses the whole body, so a failure while taking the reference, calling or decoding
    // ends the process instead of surprising a caller that expects no exception.
    return orStop([&] {
        ensureInterface();
        // This reference goes to the export with the call. No operation gives it back itself, so h
        // must not serve a second call.
        const uint64_t h = cloneHandle();
        return lift<std::vector<ActiveProfile>>(
            invoke(kNoErrors, [&](CoreCallStatus* s) { return kivo_core_kivocore_active_profiles(h, s); }));
    });
}

void KivoCore::cancelEmergency(const std::string& profileId) {
    orStop([&] {
        ensureInterface();
        const uint64_t h = cloneHandle();
        // The buffer is handed over with the call and is not freed here, so it too is good for one
        // call only.
        CoreBuffer id = lowerText(profileId);
        invoke(kNoErrors, [&](CoreCallStatus* s) { kivo_core_kivocore_cancel_emergency(h, id, s); });
    });
}

void KivoCore::cancelPairing() {
    orStop([&] {
        ensureInterface();
        const uint64_t h = cloneHandle();
        invoke(kNoErrors, [&](CoreCallStatus* s) { kivo_core_kivocore_cancel_pairing(h, s); });
    });
}

Config KivoCore::config() {
    return orStop([&] {
        ensureInterface();
        const uint64_t h = cloneHandle();
        return lift<Config>(invoke(kNoErrors, [&](CoreCallStatus* s) { return kivo_core_kivocore_config(h, s); }));
    });
}

DesktopBlock KivoCore::desktopBlock() {
    return orStop([&] {
        ensureInterface();
        const uint64_t h = cloneHandle();
        return lift<DesktopBlock>(
            invoke(kNoErrors, [&](CoreCallStatus* s) { return kivo_core_kivocore_desktop_block(h, s); }));
    });
}

std::vector<std::string> KivoCore::expireDue() {
    return orStop([&] {
        ensureInterface();
        const uint64_t h = cloneHandle();
        return lift<std::vector<std::string>>(
            invoke(kNoErrors, [&](CoreCallStatus* s) { return kivo_core_kivocore_expire_due(h, s); }));
    });
}

bool KivoCore::hasAccount() {
    return orStop([&] {
        ensureInterface();
        const uint64_t h = cloneHandle();
        // The export answers with a number rather than a buffer, so there is nothing to lift; any
        // non-zero value counts as true.
        return invoke(kNoErrors, [&](CoreCallStatus* s) { return kivo_core_kivocore_has_account(h, s); }) != 0;
    });
}

bool KivoCore::isProfileLocked(const std::string& profileId) {
    return orStop([&] {
        ensureInterface();
        const uint64_t h = cloneHandle();
        CoreBuffer id = lowerText(profileId);
        return invoke(kNoErrors, [&](CoreCallStatus* s) { return kivo_core_kivocore_is_profile_locked(h, id, s); }) !=
               0;
    });
}

std::shared_ptr<LanSession> KivoCore::lanAccept() {
    return orStop([&] {
        ensureInterface();
        const uint64_t h = cloneHandle();
        // Unlike lanConnect, which also yields a session, this has no error for the caller to
        // catch.
        return adoptSession(invoke(kNoErrors, [&](CoreCallStatus* s) { return kivo_core_kivocore_lan_accept(h, s); }));
    });
}

LanAdvertisement KivoCore::lanAdvertisement() {
    return orStop([&] {
        ensureInterface();
        const uint64_t h = cloneHandle();
        return lift<LanAdvertisement>(
            invoke(kNoErrors, [&](CoreCallStatus* s) { return kivo_core_kivocore_lan_advertisement(h, s); }));
    });
}

// With no error channel, whatever the caller has to learn about a scan must come back inside the
// ScanOutcome.
ScanOutcome KivoCore::onVopScanned(const std::string& url, const std::optional<std::string>& chipUid) {
    return orStop([&] {
        ensureInterface();
        const uint64_t h = cloneHandle();
        CoreBuffer u = lowerText(url);
        // lower rather than lowerText, because the chip id may be absent and the optional itself
        // has to be encoded.
        CoreBuffer chip = lower(chipUid);
        return lift<ScanOutcome>(
            invoke(kNoErrors, [&](CoreCallStatus* s) { return kivo_core_kivocore_on_vop_scanned(h, u, chip, s); }));
    });
}

void KivoCore::peerUnreachable(const std::string& deviceId, const std::string& detail) {
    orStop([&] {
        ensureInterface();
        const uint64_t h = cloneHandle();
        CoreBuffer id = lowerText(deviceId);
        CoreBuffer d = lowerText(detail);
        // Both arguments are buffers of the same type, so the compiler would not notice id and d
        // being swapped; keep the order of the export.
        invoke(kNoErrors, [&](CoreCallStatus* s) { kivo_core_kivocore_peer_unreachable(h, id, d, s); });
    });
}

std::vector<PeerStatus> KivoCore::peers() {
    return orStop([&] {
        ensureInterface();
        const uint64_t h = cloneHandle();
        return lift<std::vector<PeerStatus>>(
            invoke(kNoErrors, [&](CoreCallStatus* s) { return kivo_core_kivocore_peers(h, s); }));
    });
}

std::optional<UnlockTicket> KivoCore::pendingEmergency(const std::string& profileId) {
    return orStop([&] {
        ensureInterface();
        const uint64_t h = cloneHandle();
        CoreBuffer id = lowerText(profileId);
        // An absent ticket is an ordinary result and comes back as nullopt.
        return lift<std::optional<UnlockTicket>>(
            invoke(kNoErrors, [&](CoreCallStatus* s) { return kivo_core_kivocore_pending_emergency(h, id, s); }));
    });
}

void KivoCore::reportBypass(const std::optional<std::string>& profileId) {
    orStop([&] {
        ensureInterface();
        const uint64_t h = cloneHandle();
        // nullopt is passed on as such; no default profile is put in its place.
        CoreBuffer id = lower(profileId);
        invoke(kNoErrors, [&](CoreCallStatus* s) { kivo_core_kivocore_report_bypass(h, id, s); });
    });
}

void KivoCore::setObserver(std::shared_ptr<CoreObserver> o) {
    orStop([&] {
        ensureInterface();
        const uint64_t h = cloneHandle();
        // The observer is moved out of o, so this body can run only once. Taking the reference
        // first means that a failure there registers no observer.
        CoreBuffer arg = lowerObserver(std::move(o));
        invoke(kNoErrors, [&](CoreCallStatus* s) { kivo_core_kivocore_set_observer(h, arg, s); });
    });
}

Stats KivoCore::stats(const std::string& fromDay, const std::string& toDay) {
    return orStop([&] {
        ensureInterface();
        const uint64_t h = cloneHandle();
        // The days go over as given, with no check of format or order here: a fromDay later than
        // toDay reaches the core unchanged.
        CoreBuffer from = lowerText(fromDay);
        CoreBuffer to = lowerText(toDay);
        return lift<Stats>(
            invoke(kNoErrors, [&](CoreCallStatus* s) { return kivo_core_kivocore_stats(h, from, to, s); }));
    });
}

ChipOwnership KivoCore::classifyChip(const std::optional<std::string>& url) {
    return orStop([&] {
        ensureInterface();
        const uint64_t h = cloneHandle();
        CoreBuffer u = lower(url);
        return lift<ChipOwnership>(
            invoke(kNoErrors, [&](CoreCallStatus* s) { return kivo_core_kivocore_classify_chip(h, u, s); }));
    });
}

std::optional<std::string> KivoCore::sharedVopForUrl(const std::string& url) {
    return orStop([&] {
        ensureInterface();
        const uint64_t h = cloneHandle();
        CoreBuffer u = lowerText(url);
        // A URL without a match needs no error, since the result type can be empty.
        return lift<std::optional<std::string>>(
            invoke(kNoErrors, [&](CoreCallStatus* s) { return kivo_core_kivocore_shared_vop_for_url(h, u, s); }));
    });
}

std::vector<std::string> KivoCore::sharedVopIds() {
    return orStop([&] {
        ensureInterface();
        const uint64_t h = cloneHandle();
        return lift<std::vector<std::string>>(
            invoke(kNoErrors, [&](CoreCallStatus* s) { return kivo_core_kivocore_shared_vop_ids(h, s); }));
    });
}

// ---- Operations that throw ----

void KivoCore::completeEmergency(const std::string& profileId) {
    // From here to the free function no body is wrapped in orStop, so an exception from any step,
    // encoding and decoding included, reaches the caller.
    ensureInterface();
    const uint64_t h = cloneHandle();
    CoreBuffer id = lowerText(profileId);
    invoke(kThrows, [&](CoreCallStatus* s) { kivo_core_kivocore_complete_emergency(h, id, s); });
}

void KivoCore::confirmVopWritten(const std::string& vopId, const std::optional<std::string>& chipUid) {
    ensureInterface();
    const uint64_t h = cloneHandle();
    CoreBuffer id = lowerText(vopId);
    CoreBuffer chip = lower(chipUid);
    invoke(kThrows, [&](CoreCallStatus* s) { kivo_core_kivocore_confirm_vop_written(h, id, chip, s); });
}

void KivoCore::createAccount() {
    ensureInterface();
    const uint64_t h = cloneHandle();
    // With no result to decode, returning without an exception is the only sign of success; this
    // holds for the other void operations of this group too.
    invoke(kThrows, [&](CoreCallStatus* s) { kivo_core_kivocore_create_account(h, s); });
}

void KivoCore::deleteVop(const std::string& id) {
    ensureInterface();
    const uint64_t h = cloneHandle();
    CoreBuffer arg = lowerText(id);
    invoke(kThrows, [&](CoreCallStatus* s) { kivo_core_kivocore_delete_vop(h, arg, s); });
}

void KivoCore::deleteProfile(const std::string& id) {
    ensureInterface();
    const uint64_t h = cloneHandle();
    CoreBuffer arg = lowerText(id);
    invoke(kThrows, [&](CoreCallStatus* s) { kivo_core_kivocore_delete_profile(h, arg, s); });
}

std::shared_ptr<LanSession> KivoCore::lanConnect(const std::string& peerDeviceId) {
    ensureInterface();
    const uint64_t h = cloneHandle();
    CoreBuffer id = lowerText(peerDeviceId);
    // If invoke throws, adoptSession is not entered, so the caller gets either a non-null session
    // or an exception. pairingConnect works the same way.
    return adoptSession(invoke(kThrows, [&](CoreCallStatus* s) { return kivo_core_kivocore_lan_connect(h, id, s); }));
}

void KivoCore::leaveAccount() {
    ensureInterface();
    const uint64_t h = cloneHandle();
    invoke(kThrows, [&](CoreCallStatus* s) { kivo_core_kivocore_leave_account(h, s); });
}

std::shared_ptr<LanSession> KivoCore::pairingConnect(const std::string& qr) {
    ensureInterface();
    const uint64_t h = cloneHandle();
    CoreBuffer text = lowerText(qr);
    return adoptSession(
        invoke(kThrows, [&](CoreCallStatus* s) { return kivo_core_kivocore_pairing_connect(h, text, s); }));
}

PairingOffer KivoCore::pairingOffer() {
    ensureInterface();
    const uint64_t h = cloneHandle();
    return lift<PairingOffer>(
        invoke(kThrows, [&](CoreCallStatus* s) { return kivo_core_kivocore_pairing_offer(h, s); }));
}

PairingTarget KivoCore::parsePairingQr(const std::string& qr) {
    // Even parsing goes through the core object and needs its handle, so a NoHandle proxy cannot
    // do it.
    ensureInterface();
    const uint64_t h = cloneHandle();
    CoreBuffer text = lowerText(qr);
    return lift<PairingTarget>(
        invoke(kThrows, [&](CoreCallStatus* s) { return kivo_core_kivocore_parse_pairing_qr(h, text, s); }));
}

VopDraft KivoCore::prepareVop(const std::string& label, const std::optional<std::string>& profileId) {
    ensureInterface();
    const uint64_t h = cloneHandle();
    CoreBuffer l = lowerText(label);
    CoreBuffer id = lower(profileId);
    return lift<VopDraft>(
        invoke(kThrows, [&](CoreCallStatus* s) { return kivo_core_kivocore_prepare_vop(h, l, id, s); }));
}

void KivoCore::removeDevice(const std::string& deviceId) {
    ensureInterface();
    const uint64_t h = cloneHandle();
    CoreBuffer id = lowerText(deviceId);
    invoke(kThrows, [&](CoreCallStatus* s) { kivo_core_kivocore_remove_device(h, id, s); });
}

UnlockTicket KivoCore::requestEmergency(const std::string& profileId, EmergencyKind kind) {
    ensureInterface();
    const uint64_t h = cloneHandle();
    CoreBuffer id = lowerText(profileId);
    // The enum travels as an encoded buffer, unlike the bool in setProfileActive, which is passed
    // as a plain number.
    CoreBuffer k = lower(kind);
    return lift<UnlockTicket>(
        invoke(kThrows, [&](CoreCallStatus* s) { return kivo_core_kivocore_request_emergency(h, id, k, s); }));
}

void KivoCore::setProfileActive(const std::string& profileId, bool active) {
    ensureInterface();
    const uint64_t h = cloneHandle();
    CoreBuffer id = lowerText(profileId);
    // The export takes the flag as an int8_t, so it is mapped to exactly 1 or 0.
    const int8_t flag = active ? 1 : 0;
    invoke(kThrows, [&](CoreCallStatus* s) { kivo_core_kivocore_set_profile_active(h, id, flag, s); });
}

void KivoCore::updateVop(const Vop& t) {
    ensureInterface();
    const uint64_t h = cloneHandle();
    // The argument is a whole Vop, not a set of changes, so the caller must fill in the fields it
    // wants to keep as well.
    CoreBuffer v = lower(t);
    invoke(kThrows, [&](CoreCallStatus* s) { kivo_core_kivocore_update_vop(h, v, s); });
}

Profile KivoCore::upsertProfile(const Profile& p) {
    ensureInterface();
    const uint64_t h = cloneHandle();
    CoreBuffer arg = lower(p);
    // The returned profile is decoded from the core's answer, not copied from p, so callers should
    // go on with it rather than assume it equals p.
    return lift<Profile>(
        invoke(kThrows, [&](CoreCallStatus* s) { return kivo_core_kivocore_upsert_profile(h, arg, s); }));
}

VopWriteKey KivoCore::vopWriteKey(const std::string& chipUid) {
    ensureInterface();
    const uint64_t h = cloneHandle();
    // The chip id is required here and goes as plain text, whereas confirmVopWritten and
    // onVopScanned accept an absent one.
    CoreBuffer uid = lowerText(chipUid);
    return lift<VopWriteKey>(
        invoke(kThrows, [&](CoreCallStatus* s) { return kivo_core_kivocore_vop_write_key(h, uid, s); }));
}

Vop KivoCore::shareVop(const std::string& url, const std::string& label, const std::optional<std::string>& profileId) {
    ensureInterface();
    const uint64_t h = cloneHandle();
    CoreBuffer u = lowerText(url);
    CoreBuffer l = lowerText(label);
    CoreBuffer id = lower(profileId);
    // All three arguments are CoreBuffers, so a swap would still compile; the order is url, label,
    // profile.
    return lift<Vop>(invoke(kThrows, [&](CoreCallStatus* s) { return kivo_core_kivocore_share_vop(h, u, l, id, s); }));
}

// ---- Free function ----

EmergencyPolicy emergencyPolicyFor(Strictness s) {
    // No core object is involved, so no reference is taken, but ensureInterface still comes first
    // because this may be the process's first call into the core. The status is named st since s
    // is already the strictness.
    return orStop([&] {
        ensureInterface();
        CoreBuffer arg = lower(s);
        return lift<EmergencyPolicy>(
            invoke(kNoErrors, [&](CoreCallStatus* st) { return kivo_core_emergency_policy_for(arg, st); }));
    });
}

}  // namespace kivo::app
