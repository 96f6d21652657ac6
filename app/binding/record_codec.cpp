/*
 * Converts the interface records and enumerations to their byte form and back, one write and read
 * pair per type. encode and decode start at the outermost type, and its pair calls the pairs of
 * the types nested in it, all on the same writer or reader. No field is labelled, so a value is
 * known only by its place: read must take the fields in exactly the order and kinds that write put
 * them. A change to a record therefore has to be made in both functions and in the core's form as
 * well.
 */
#include "record_codec.h"

#include "bridge_internal_error.h"

namespace kivo::app {

namespace {

// Writes the enumerator's own numeric value, without the + 1 used for the variants below. Each
// enumeration must therefore number its cases as caseNumber counts them, starting at 1.
template <typename E>
void writeCase(ByteWriter& w, E e) {
    w.i32(static_cast<int32_t>(e));
}

// The cast checks nothing itself. The range check rests on caseNumber, so caseCount has to match
// the number of enumerators: too small and a valid case is refused, too large and a number without
// an enumerator gets through.
template <typename E>
E readCase(ByteReader& r, int32_t caseCount) {
    return static_cast<E>(r.caseNumber(caseCount));
}

// record_codec.h has no Codec for plain integers, so the general Codec of std::optional cannot
// serve these fields. These four helpers take its place for the two integer widths in use.
std::optional<uint32_t> readOptionalU32(ByteReader& r) {
    return r.optional([](ByteReader& in) { return in.u32(); });
}
std::optional<int64_t> readOptionalI64(ByteReader& r) {
    return r.optional([](ByteReader& in) { return in.i64(); });
}
void writeOptionalU32(ByteWriter& w, const std::optional<uint32_t>& v) {
    w.optional(v, [](ByteWriter& out, uint32_t x) { out.u32(x); });
}
void writeOptionalI64(ByteWriter& w, const std::optional<int64_t>& v) {
    w.optional(v, [](ByteWriter& out, int64_t x) { out.i64(x); });
}

}  // namespace

// ---- Enumerations without payload ----

void Codec<Strictness>::write(ByteWriter& w, const Strictness& v) { writeCase(w, v); }
// The 3 stands for relaxed, normal and strict; a further level needs this count raised too.
Strictness Codec<Strictness>::read(ByteReader& r) { return readCase<Strictness>(r, 3); }

void Codec<EmergencyKind>::write(ByteWriter& w, const EmergencyKind& v) { writeCase(w, v); }
EmergencyKind Codec<EmergencyKind>::read(ByteReader& r) { return readCase<EmergencyKind>(r, 2); }

void Codec<Platform>::write(ByteWriter& w, const Platform& v) { writeCase(w, v); }
Platform Codec<Platform>::read(ByteReader& r) { return readCase<Platform>(r, 6); }

void Codec<RejectReason>::write(ByteWriter& w, const RejectReason& v) { writeCase(w, v); }
RejectReason Codec<RejectReason>::read(ByteReader& r) { return readCase<RejectReason>(r, 4); }

void Codec<LanFailure>::write(ByteWriter& w, const LanFailure& v) { writeCase(w, v); }
// This reason also travels inside LanOutcome::Failed, so a wrong count here would break the
// reading of outcomes and of the steps that carry them.
LanFailure Codec<LanFailure>::read(ByteReader& r) { return readCase<LanFailure>(r, 8); }

// ---- Configuration records ----

void Codec<Device>::write(ByteWriter& w, const Device& v) {
    w.text(v.id);
    w.text(v.name);
    Codec<Platform>::write(w, v.platform);
}
Device Codec<Device>::read(ByteReader& r) {
    // One statement per field fixes the order in which the reader advances. id and name are both
    // text, so swapping them on one side would still decode without an error and merely exchange
    // the two values.
    Device v;
    v.id = r.text();
    v.name = r.text();
    v.platform = Codec<Platform>::read(r);
    return v;
}

void Codec<Profile>::write(ByteWriter& w, const Profile& v) {
    w.text(v.id);
    w.text(v.name);
    w.text(v.icon);
    w.text(v.color);
    // The device ids sit between the colour and the duration, apart from the other two lists. apps
    // and domains at the end have the same form and follow each other, so a swap there would not
    // be noticed when decoding.
    w.textList(v.deviceIds);
    writeOptionalU32(w, v.maxDurationMin);
    Codec<Strictness>::write(w, v.strictness);
    w.textList(v.apps);
    w.textList(v.domains);
}
Profile Codec<Profile>::read(ByteReader& r) {
    Profile v;
    v.id = r.text();
    v.name = r.text();
    v.icon = r.text();
    v.color = r.text();
    v.deviceIds = r.textList();
    // A missing maximum comes back as an empty optional, distinct from a maximum of 0 that was
    // present.
    v.maxDurationMin = readOptionalU32(r);
    v.strictness = Codec<Strictness>::read(r);
    v.apps = r.textList();
    v.domains = r.textList();
    return v;
}

void Codec<Vop>::write(ByteWriter& w, const Vop& v) {
    w.text(v.id);
    w.text(v.label);
    // Each of the two optional texts records its own absence, so a Vop may have a uid without a
    // profileId and still read back correctly.
    w.optionalText(v.profileId);
    w.optionalText(v.uid);
    w.i64(v.createdAt);
}
Vop Codec<Vop>::read(ByteReader& r) {
    Vop v;
    v.id = r.text();
    v.label = r.text();
    v.profileId = r.optionalText();
    v.uid = r.optionalText();
    v.createdAt = r.i64();
    return v;
}

void Codec<Config>::write(ByteWriter& w, const Config& v) {
    // The lists use the general vector Codec, which calls the element type's own write for each
    // entry. An empty list must still be written, because read asks for all three lists in turn
    // whatever they hold.
    Codec<std::vector<Device>>::write(w, v.devices);
    Codec<std::vector<Profile>>::write(w, v.profiles);
    Codec<std::vector<Vop>>::write(w, v.vops);
    w.text(v.selfDeviceId);
}
Config Codec<Config>::read(ByteReader& r) {
    Config v;
    v.devices = Codec<std::vector<Device>>::read(r);
    v.profiles = Codec<std::vector<Profile>>::read(r);
    v.vops = Codec<std::vector<Vop>>::read(r);
    v.selfDeviceId = r.text();
    return v;
}

// ---- Activation and emergency records ----

void Codec<ActiveProfile>::write(ByteWriter& w, const ActiveProfile& v) {
    w.text(v.profileId);
    w.i64(v.since);
    w.optionalText(v.vopId);
    // Both times use the 64-bit helper and the pause count the 32-bit one. The reader must choose
    // the same helper for each field, or it would interpret the bytes that follow wrongly.
    writeOptionalI64(w, v.autoEndAt);
    writeOptionalI64(w, v.pausedUntil);
    writeOptionalU32(w, v.pausesLeft);
}
ActiveProfile Codec<ActiveProfile>::read(ByteReader& r) {
    ActiveProfile v;
    v.profileId = r.text();
    v.since = r.i64();
    v.vopId = r.optionalText();
    v.autoEndAt = readOptionalI64(r);
    v.pausedUntil = readOptionalI64(r);
    v.pausesLeft = readOptionalU32(r);
    return v;
}

void Codec<UnlockTicket>::write(ByteWriter& w, const UnlockTicket& v) {
    w.text(v.profileId);
    Codec<EmergencyKind>::write(w, v.kind);
    w.i64(v.requestedAt);
    w.i64(v.readyAt);
    // The request and ready times are always present; only the expiry can be missing, and so only
    // it goes through an optional helper.
    writeOptionalI64(w, v.expiresAt);
}
UnlockTicket Codec<UnlockTicket>::read(ByteReader& r) {
    UnlockTicket v;
    v.profileId = r.text();
    v.kind = Codec<EmergencyKind>::read(r);
    v.requestedAt = r.i64();
    v.readyAt = r.i64();
    v.expiresAt = readOptionalI64(r);
    return v;
}

void Codec<EmergencyPolicy>::write(ByteWriter& w, const EmergencyPolicy& v) {
    // Optional and plain numbers alternate here. Making one of the plain ones optional, or the
    // reverse, changes the byte form even though the field keeps its type of number.
    writeOptionalU32(w, v.pauseWaitMin);
    w.u32(v.pauseDurationMin);
    writeOptionalU32(w, v.pausesPerActivation);
    w.u32(v.endWaitMin);
    w.u32(v.defaultMaxDurationMin);
}
EmergencyPolicy Codec<EmergencyPolicy>::read(ByteReader& r) {
    EmergencyPolicy v;
    v.pauseWaitMin = readOptionalU32(r);
    v.pauseDurationMin = r.u32();
    v.pausesPerActivation = readOptionalU32(r);
    v.endWaitMin = r.u32();
    v.defaultMaxDurationMin = r.u32();
    return v;
}

void Codec<DesktopBlock>::write(ByteWriter& w, const DesktopBlock& v) {
    w.boolean(v.active);
    w.boolean(v.fullScreen);
    // Four text lists of the same form follow the two flags, so nothing but their order tells
    // profile ids, apps, domains and hosts apart.
    w.textList(v.profileIds);
    w.textList(v.apps);
    w.textList(v.domains);
    w.textList(v.hosts);
}
DesktopBlock Codec<DesktopBlock>::read(ByteReader& r) {
    DesktopBlock v;
    v.active = r.boolean();
    v.fullScreen = r.boolean();
    v.profileIds = r.textList();
    v.apps = r.textList();
    v.domains = r.textList();
    v.hosts = r.textList();
    return v;
}

// ---- Statistics ----

void Codec<DayStat>::write(ByteWriter& w, const DayStat& v) {
    w.text(v.day);
    // The seconds are 64 bits wide while the four counters after them are 32 bits wide; read has
    // to keep that difference.
    w.u64(v.blockedSeconds);
    w.u32(v.emergencyUnlocks);
    w.u32(v.emergencyPauses);
    w.u32(v.endedWithoutVop);
    w.u32(v.autoEnded);
}
DayStat Codec<DayStat>::read(ByteReader& r) {
    DayStat v;
    v.day = r.text();
    v.blockedSeconds = r.u64();
    v.emergencyUnlocks = r.u32();
    v.emergencyPauses = r.u32();
    v.endedWithoutVop = r.u32();
    v.autoEnded = r.u32();
    return v;
}

void Codec<Stats>::write(ByteWriter& w, const Stats& v) {
    Codec<std::vector<DayStat>>::write(w, v.days);
    // The total travels as a number of its own. Neither direction adds up the days or checks that
    // the two agree.
    w.u64(v.totalBlockedSeconds);
}
Stats Codec<Stats>::read(ByteReader& r) {
    Stats v;
    v.days = Codec<std::vector<DayStat>>::read(r);
    v.totalBlockedSeconds = r.u64();
    return v;
}

// ---- Vop writing ----

void Codec<VopDraft>::write(ByteWriter& w, const VopDraft& v) {
    w.text(v.vopId);
    w.text(v.url);
}
VopDraft Codec<VopDraft>::read(ByteReader& r) {
    VopDraft v;
    v.vopId = r.text();
    v.url = r.text();
    return v;
}

void Codec<VopWriteKey>::write(ByteWriter& w, const VopWriteKey& v) {
    // Both parts go as raw bytes and not as text, and no particular length is demanded of them
    // here.
    w.bytes(v.pwd);
    w.bytes(v.pack);
}
VopWriteKey Codec<VopWriteKey>::read(ByteReader& r) {
    VopWriteKey v;
    v.pwd = r.bytes();
    v.pack = r.bytes();
    return v;
}

// ---- LAN and pairing ----

void Codec<PeerStatus>::write(ByteWriter& w, const PeerStatus& v) {
    w.text(v.deviceId);
    w.text(v.name);
    Codec<Platform>::write(w, v.platform);
    w.boolean(v.listens);
    w.boolean(v.inSync);
    // A peer without a successful or attempted contact time, or without an error, keeps these
    // fields empty after a round trip instead of getting 0 or an empty text.
    writeOptionalI64(w, v.lastOkAt);
    writeOptionalI64(w, v.lastAttemptAt);
    w.optionalText(v.lastError);
}
PeerStatus Codec<PeerStatus>::read(ByteReader& r) {
    PeerStatus v;
    v.deviceId = r.text();
    v.name = r.text();
    v.platform = Codec<Platform>::read(r);
    v.listens = r.boolean();
    v.inSync = r.boolean();
    v.lastOkAt = readOptionalI64(r);
    v.lastAttemptAt = readOptionalI64(r);
    v.lastError = r.optionalText();
    return v;
}

void Codec<PairingOffer>::write(ByteWriter& w, const PairingOffer& v) {
    // The three texts in a row have the same form, so their order is the only thing that keeps qr,
    // code and deviceId apart.
    w.text(v.qr);
    w.text(v.code);
    w.text(v.deviceId);
    w.i64(v.expiresAt);
}
PairingOffer Codec<PairingOffer>::read(ByteReader& r) {
    PairingOffer v;
    v.qr = r.text();
    v.code = r.text();
    v.deviceId = r.text();
    v.expiresAt = r.i64();
    return v;
}

void Codec<PairingTarget>::write(ByteWriter& w, const PairingTarget& v) {
    w.text(v.deviceId);
    w.text(v.name);
    Codec<Platform>::write(w, v.platform);
}
PairingTarget Codec<PairingTarget>::read(ByteReader& r) {
    PairingTarget v;
    v.deviceId = r.text();
    v.name = r.text();
    v.platform = Codec<Platform>::read(r);
    return v;
}

void Codec<LanAdvertisement>::write(ByteWriter& w, const LanAdvertisement& v) {
    w.text(v.serviceType);
    w.text(v.name);
    // The count goes first so that the reader knows how many pairs follow. Two entries a=1 and b=2
    // are written as the count 2, then a, 1, b, 2.
    w.count(v.txt.size());
    for (const auto& [key, value] : v.txt) {
        w.text(key);
        w.text(value);
    }
}
LanAdvertisement Codec<LanAdvertisement>::read(ByteReader& r) {
    LanAdvertisement v;
    v.serviceType = r.text();
    v.name = r.text();
    v.txt = r.textMap();
    return v;
}

// ---- Enumerations with payload ----

void Codec<ScanOutcome>::write(ByteWriter& w, const ScanOutcome& v) {
    // A variant's index starts at 0 and the case numbers at 1, so Activated is written as 1,
    // Deactivated as 2 and Rejected as 3. The order of the alternatives in the variant is thus
    // part of the byte form.
    w.i32(static_cast<int32_t>(v.value.index()) + 1);
    if (const auto* a = std::get_if<ScanOutcome::Activated>(&v.value)) {
        w.text(a->profileId);
    } else if (const auto* d = std::get_if<ScanOutcome::Deactivated>(&v.value)) {
        w.text(d->profileId);
    } else if (const auto* rj = std::get_if<ScanOutcome::Rejected>(&v.value)) {
        Codec<RejectReason>::write(w, rj->reason);
    }
}
ScanOutcome Codec<ScanOutcome>::read(ByteReader& r) {
    switch (r.caseNumber(3)) {
        case 1: return ScanOutcome::activated(r.text());
        case 2: return ScanOutcome::deactivated(r.text());
        // Case 3 is left for the default branch, which relies on caseNumber(3) to refuse numbers
        // outside the cases. A new case needs a higher count and a label of its own.
        default: return ScanOutcome::rejected(Codec<RejectReason>::read(r));
    }
}

void Codec<ChipOwnership>::write(ByteWriter& w, const ChipOwnership& v) {
    w.i32(static_cast<int32_t>(v.value.index()) + 1);
    // Empty and Foreign have no fields, so for them the case number, 1 or 4, is the whole form and
    // neither branch is taken.
    if (const auto* k = std::get_if<ChipOwnership::OwnKnown>(&v.value)) {
        w.text(k->vopId);
        w.text(k->label);
    } else if (const auto* u = std::get_if<ChipOwnership::OwnUnknown>(&v.value)) {
        w.text(u->vopId);
    }
}
ChipOwnership Codec<ChipOwnership>::read(ByteReader& r) {
    switch (r.caseNumber(4)) {
        case 1: return ChipOwnership::empty();
        case 2: {
            // The texts are read into locals first because C++ does not fix the order in which
            // function arguments are evaluated. Two r.text() calls inside the call to ownKnown
            // could swap id and label.
            std::string vopId = r.text();
            std::string label = r.text();
            return ChipOwnership::ownKnown(std::move(vopId), std::move(label));
        }
        case 3: return ChipOwnership::ownUnknown(r.text());
        default: return ChipOwnership::foreign();
    }
}

void Codec<LanOutcome>::write(ByteWriter& w, const LanOutcome& v) {
    w.i32(static_cast<int32_t>(v.value.index()) + 1);
    if (const auto* s = std::get_if<LanOutcome::Synced>(&v.value)) {
        w.text(s->peerDeviceId);
        w.boolean(s->changed);
    } else if (const auto* p = std::get_if<LanOutcome::Paired>(&v.value)) {
        w.text(p->peerDeviceId);
    } else if (const auto* f = std::get_if<LanOutcome::Failed>(&v.value)) {
        // A failure may come without a known peer, so the id is optional here, while Synced and
        // Paired always carry one.
        w.optionalText(f->peerDeviceId);
        Codec<LanFailure>::write(w, f->reason);
        w.text(f->detail);
    }
}
LanOutcome Codec<LanOutcome>::read(ByteReader& r) {
    switch (r.caseNumber(3)) {
        case 1: {
            // As with OwnKnown, separate statements make sure that the peer id is read before the
            // flag.
            std::string peer = r.text();
            const bool changed = r.boolean();
            return LanOutcome::synced(std::move(peer), changed);
        }
        case 2: return LanOutcome::paired(r.text());
        default: {
            std::optional<std::string> peer = r.optionalText();
            const LanFailure reason = Codec<LanFailure>::read(r);
            std::string detail = r.text();
            return LanOutcome::failed(std::move(peer), reason, std::move(detail));
        }
    }
}

void Codec<LanStep>::write(ByteWriter& w, const LanStep& v) {
    w.bytes(v.outgoing);
    w.boolean(v.finished);
    // The outcome goes through the general optional Codec, which calls Codec<LanOutcome> when
    // there is one. A step without an outcome therefore writes its absence and no case number.
    Codec<std::optional<LanOutcome>>::write(w, v.outcome);
}
LanStep Codec<LanStep>::read(ByteReader& r) {
    LanStep v;
    v.outgoing = r.bytes();
    v.finished = r.boolean();
    v.outcome = Codec<std::optional<LanOutcome>>::read(r);
    return v;
}

// ---- CoreError ----

void Codec<CoreError>::write(ByteWriter& w, const CoreError& v) {
    // The kind's own value is the case number, so nothing is added as it is for the variants.
    w.i32(static_cast<int32_t>(v.kind()));
    switch (v.kind()) {
        case CoreError::Case::InvalidInput:
        case CoreError::Case::Storage:
        case CoreError::Case::Crypto: w.text(v.msg()); break;
        case CoreError::Case::UnlockNotReady: w.i64(v.readyAt()); break;
        // The remaining six kinds consist of their number alone. A new kind with a payload must
        // get a label above, or its payload would be dropped here while read expects it.
        default: break;
    }
}
CoreError Codec<CoreError>::read(ByteReader& r) {
    using C = CoreError::Case;
    // The switch has no default, so compilers that check enumeration switches can point out a kind
    // without a label. The count 10 has to grow together with the enumeration.
    switch (static_cast<C>(r.caseNumber(10))) {
        case C::NoAccount: return CoreError::NoAccount();
        case C::NotFound: return CoreError::NotFound();
        case C::InvalidInput: return CoreError::InvalidInput(r.text());
        case C::UnlockNotReady: return CoreError::UnlockNotReady(r.i64());
        case C::ProfileActive: return CoreError::ProfileActive();
        case C::PauseNotAllowed: return CoreError::PauseNotAllowed();
        case C::TicketExpired: return CoreError::TicketExpired();
        case C::ClockTampered: return CoreError::ClockTampered();
        case C::Storage: return CoreError::Storage(r.text());
        case C::Crypto: return CoreError::Crypto(r.text());
    }
    // Reached only if a number passed the range check but matches none of the labels, as when the
    // count and the enumeration no longer agree.
    throw BridgeInternalError::unexpectedEnumCase();
}

}  // namespace kivo::app
