/*
 * Turns records into bytes and back as a bare run of fields, with no names or tags between them,
 * so a writer and its reader have to agree on the order and type of every field. Larger records
 * are composed from the smaller put overloads, all appending to the one ByteWriter they are
 * handed, and the take functions likewise advance one shared ByteReader. An enumeration number
 * outside its range leaves as a ConvertFailure. Since to_buffer runs put twice, once to count and
 * once to write, a put must produce the same length both times.
 */
#include "ffi/record_codec.h"

#include "ffi/faults.h"

namespace kivo::ffi {

namespace {

void put_case(ByteWriter& w, uint32_t number) { w.u32(number); }

// The enumerator's own value is the number sent, so renumbering an enumeration changes the byte
// form.
template <typename E>
uint32_t case_of(E e) {
    return static_cast<uint32_t>(e);
}

// The count is read first, and remaining() then measures only what follows it. With 40 bytes left,
// a claimed count of 1000000 reserves room for 10 texts, while the loop still asks for every
// claimed element.
std::vector<std::string> take_text_list(ByteReader& r) {
    const size_t n = r.count();
    std::vector<std::string> out;
    // The count is the app's claim; each element needs at least four bytes, so don't reserve more.
    out.reserve(std::min(n, r.remaining() / 4));
    for (size_t i = 0; i < n; ++i) out.push_back(r.text());
    return out;
}

// Accepts 1 to last and casts without looking further, so the enumeration has to be numbered from
// 1 without gaps. The number is read signed: zero and negatives fail the first test, and only
// positive values reach the unsigned comparison. With last 3, both 0 and 4 throw.
template <typename E>
E take_case(ByteReader& r, uint32_t last, const char* type_name) {
    const int32_t n = r.i32();
    if (n < 1 || static_cast<uint32_t>(n) > last)
        throw ConvertFailure(std::string("Invalid ") + type_name + " enum value: " + std::to_string(n));
    return static_cast<E>(n);
}

}  // namespace

// An unordered_map has no fixed iteration order, so equal maps may give their pairs in different
// orders. The counting and writing passes of to_buffer still agree, because the map is not changed
// between them.
void put(ByteWriter& w, const std::unordered_map<std::string, std::string>& v) {
    w.count(v.size());
    for (const auto& [key, value] : v) {
        w.text(key);
        w.text(value);
    }
}

void put(ByteWriter& w, Strictness v) { put_case(w, case_of(v)); }
void put(ByteWriter& w, EmergencyKind v) { put_case(w, case_of(v)); }
void put(ByteWriter& w, Platform v) { put_case(w, case_of(v)); }
void put(ByteWriter& w, RejectReason v) { put_case(w, case_of(v)); }
void put(ByteWriter& w, LanFailure v) { put_case(w, case_of(v)); }

// The kind goes first because it tells the reader which payload follows: a profile id for
// Activated and Deactivated, a reason number for Rejected.
void put(ByteWriter& w, const ScanOutcome& v) {
    put_case(w, case_of(v.kind));
    switch (v.kind) {
        case ScanOutcome::Kind::Activated:
        case ScanOutcome::Kind::Deactivated: w.text(v.profile_id); break;
        case ScanOutcome::Kind::Rejected: put(w, v.reason); break;
    }
}

// Empty and Foreign are complete after their number. OwnUnknown differs from OwnKnown in sending
// no label, so a reader must not expect a second text there.
void put(ByteWriter& w, const ChipOwnership& v) {
    put_case(w, case_of(v.kind));
    switch (v.kind) {
        case ChipOwnership::Kind::Empty:
        case ChipOwnership::Kind::Foreign: break;
        case ChipOwnership::Kind::OwnKnown:
            w.text(v.vop_id);
            w.text(v.label);
            break;
        case ChipOwnership::Kind::OwnUnknown: w.text(v.vop_id); break;
    }
}

// The peer id crosses in two forms. Synced and Paired send a plain text, with a missing id turned
// into an empty one, while Failed sends an optional with its marker byte. A reader has to pick the
// form by kind.
void put(ByteWriter& w, const LanOutcome& v) {
    put_case(w, case_of(v.kind));
    switch (v.kind) {
        case LanOutcome::Kind::Synced:
            w.text(v.peer_device_id.value_or(std::string()));
            w.boolean(v.changed);
            break;
        case LanOutcome::Kind::Paired: w.text(v.peer_device_id.value_or(std::string())); break;
        case LanOutcome::Kind::Failed:
            put(w, v.peer_device_id);
            put(w, v.reason);
            w.text(v.detail);
            break;
    }
}

// Kinds that reach the default send their number alone. A new kind with a payload needs its own
// case, or its payload is silently left out.
void put(ByteWriter& w, const CoreError& v) {
    put_case(w, case_of(v.kind));
    switch (v.kind) {
        case CoreError::Kind::InvalidInput:
        case CoreError::Kind::Storage:
        case CoreError::Kind::Crypto: w.text(v.msg); break;
        case CoreError::Kind::UnlockNotReady: w.i64(v.ready_at); break;
        default: break;
    }
}

namespace {

// The fields of the three configuration records, shared by the records themselves and by the
// configuration read in place (ConfigView), so that both cross in one and the same form.

void put_device(ByteWriter& w, const std::string& id, const std::string& name, Platform platform) {
    w.text(id);
    w.text(name);
    put(w, platform);
}

// This order is mirrored by take_profile; a field added or moved here has to be added or moved
// there as well.
void put_profile(ByteWriter& w, const std::string& id, const std::string& name, const std::string& icon,
                 const std::string& color, const std::vector<std::string>& device_ids,
                 const std::optional<uint32_t>& max_duration_min, Strictness strictness,
                 const std::vector<std::string>& apps, const std::vector<std::string>& domains) {
    w.text(id);
    w.text(name);
    w.text(icon);
    w.text(color);
    put(w, device_ids);
    // An absent limit is the single marker byte 0; a present one is the byte 1 followed by the
    // number.
    put(w, max_duration_min);
    put(w, strictness);
    put(w, apps);
    put(w, domains);
}

// take_vop reads these five fields back in the same order.
void put_vop(ByteWriter& w, const std::string& id, const std::string& label, const std::optional<std::string>& profile_id,
             const std::optional<std::string>& uid, int64_t created_at) {
    w.text(id);
    w.text(label);
    put(w, profile_id);
    put(w, uid);
    w.i64(created_at);
}

}  // namespace

void put(ByteWriter& w, const Device& v) { put_device(w, v.id, v.name, v.platform); }

void put(ByteWriter& w, const Profile& v) {
    put_profile(w, v.id, v.name, v.icon, v.color, v.device_ids, v.max_duration_min, v.strictness, v.apps, v.domains);
}

void put(ByteWriter& w, const Vop& v) { put_vop(w, v.id, v.label, v.profile_id, v.uid, v.created_at); }

// The sequence of lists and the closing device id must stay the same as in the ConfigView
// overload, which writes its own copy of this layout.
void put(ByteWriter& w, const Config& v) {
    put(w, v.devices);
    put(w, v.profiles);
    put(w, v.vops);
    w.text(v.self_device_id);
}

// Each count goes out before its entries are visited, so it has to equal the number of callbacks
// that follow. If a visit skipped a counted entry, the reader would take the bytes of the next
// section for it.
void put(ByteWriter& w, const ConfigView& v) {
    w.count(v.device_count());
    v.devices([&](const model::DeviceRec& d, Platform platform) { put_device(w, d.id, d.name, platform); });
    w.count(v.profile_count());
    v.profiles([&](const model::ProfileRec& p, Strictness strictness, const std::vector<std::string>& apps,
                   const std::vector<std::string>& domains) {
        put_profile(w, p.id, p.name, p.icon, p.color, p.device_ids, p.max_duration_min, strictness, apps, domains);
    });
    w.count(v.vop_count());
    v.vops([&](const model::VopRec& r) { put_vop(w, r.id, r.label, r.profile_id, r.uid, r.created_at); });
    w.text(v.self_device_id());
}

void put(ByteWriter& w, const ActiveProfile& v) {
    w.text(v.profile_id);
    w.i64(v.since);
    put(w, v.vop_id);
    put(w, v.auto_end_at);
    put(w, v.paused_until);
    put(w, v.pauses_left);
}

void put(ByteWriter& w, const UnlockTicket& v) {
    w.text(v.profile_id);
    put(w, v.kind);
    w.i64(v.requested_at);
    w.i64(v.ready_at);
    put(w, v.expires_at);
}

// The fields written through put take their form from their declared type, so making one optional
// or wider changes the bytes without any edit here. The u32 calls fix the form on the spot.
void put(ByteWriter& w, const EmergencyPolicy& v) {
    put(w, v.pause_wait_min);
    w.u32(v.pause_duration_min);
    put(w, v.pauses_per_activation);
    w.u32(v.end_wait_min);
    w.u32(v.default_max_duration_min);
}

void put(ByteWriter& w, const DesktopBlock& v) {
    w.boolean(v.active);
    w.boolean(v.full_screen);
    put(w, v.profile_ids);
    put(w, v.apps);
    put(w, v.domains);
    put(w, v.hosts);
}

void put(ByteWriter& w, const DayStat& v) {
    w.text(v.day);
    w.u64(v.blocked_seconds);
    w.u32(v.emergency_unlocks);
    w.u32(v.emergency_pauses);
    w.u32(v.ended_without_vop);
    w.u32(v.auto_ended);
}

void put(ByteWriter& w, const Stats& v) {
    put(w, v.days);
    w.u64(v.total_blocked_seconds);
}

void put(ByteWriter& w, const VopDraft& v) {
    w.text(v.vop_id);
    w.text(v.url);
}

void put(ByteWriter& w, const VopWriteKey& v) {
    w.bytes(v.pwd);
    w.bytes(v.pack);
}

void put(ByteWriter& w, const PeerStatus& v) {
    w.text(v.device_id);
    w.text(v.name);
    put(w, v.platform);
    w.boolean(v.listens);
    w.boolean(v.in_sync);
    put(w, v.last_ok_at);
    put(w, v.last_attempt_at);
    put(w, v.last_error);
}

void put(ByteWriter& w, const PairingOffer& v) {
    w.text(v.qr);
    w.text(v.code);
    w.text(v.device_id);
    w.i64(v.expires_at);
}

void put(ByteWriter& w, const PairingTarget& v) {
    w.text(v.device_id);
    w.text(v.name);
    put(w, v.platform);
}

void put(ByteWriter& w, const LanAdvertisement& v) {
    w.text(v.service_type);
    w.text(v.name);
    put(w, v.txt);
}

void put(ByteWriter& w, const LanStep& v) {
    w.bytes(v.outgoing);
    w.boolean(v.finished);
    put(w, v.outcome);
}

// The numbers 3, 2 and 6 are the highest values accepted. A new enumerator needs its limit raised
// too, since the writers would send it at once while the readers still refuse it.
Strictness take_strictness(ByteReader& r) { return take_case<Strictness>(r, 3, "Strictness"); }
EmergencyKind take_emergency_kind(ByteReader& r) { return take_case<EmergencyKind>(r, 2, "EmergencyKind"); }
Platform take_platform(ByteReader& r) { return take_case<Platform>(r, 6, "Platform"); }

// With a cleared marker nothing more is consumed, matching the lone 0 byte the writer sends for an
// absent value.
std::optional<std::string> take_optional_text(ByteReader& r) {
    if (!r.marker()) return std::nullopt;
    return r.text();
}

// Every field is read in its own statement because the reads must happen in wire order, which the
// arguments of one function call would not guarantee. If a read throws, the half-filled local is
// dropped and the caller gets no partial profile.
Profile take_profile(ByteReader& r) {
    Profile p;
    p.id = r.text();
    p.name = r.text();
    p.icon = r.text();
    p.color = r.text();
    p.device_ids = take_text_list(r);
    if (r.marker()) p.max_duration_min = r.u32();
    p.strictness = take_strictness(r);
    p.apps = take_text_list(r);
    p.domains = take_text_list(r);
    return p;
}

Vop take_vop(ByteReader& r) {
    Vop v;
    v.id = r.text();
    v.label = r.text();
    v.profile_id = take_optional_text(r);
    v.uid = take_optional_text(r);
    v.created_at = r.i64();
    return v;
}

}  // namespace kivo::ffi
