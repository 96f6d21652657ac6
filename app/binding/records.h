/*
 * Gives the app typed copies of the core's values in three shapes: enumerations, flat records, and
 * payload enumerations that wrap a std::variant in a struct with one named factory per case.
 * Equality is defaulted member by member, so a field added to a record takes part in it without
 * further code, and it also moves the wire layout. Timestamps are kept as raw int64_t values, with
 * Date accessors beside some of them. Several records expose their key field through identity(),
 * so list code can match entries whose other fields differ.
 */
#pragma once
// The app's side of the values that cross the core's call interface: plain value types with
// equality and hashing over every field. The field order of each record is its wire order.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#if defined(linux)
#error "kivo needs a strict C++ dialect: the GNU dialect defines `linux` as a macro, a Platform case"
#endif

namespace kivo::app {

using Bytes = std::vector<uint8_t>;

// A calendar instant: seconds since 1970-01-01 00:00:00 UTC as a floating-point interval.
using Date = std::chrono::time_point<std::chrono::system_clock, std::chrono::duration<double>>;

// ---- Enumerations without payload. The numbers are the case numbers on the wire. ----

// Ordered relaxed < normal < strict.
enum class Strictness : int32_t { relaxed = 1, normal, strict };
enum class EmergencyKind : int32_t { pause = 1, end };
// Numbered upwards from ios = 1, so linux is 5 and ipados is 6. Inserting a case in the middle
// would shift every later wire number; a new one goes at the end. No case has the value 0, which
// is why record fields of this type name a default.
enum class Platform : int32_t { ios = 1, android, macos, windows, linux, ipados };
enum class RejectReason : int32_t { notOurFormat = 1, badSignature, unknownVop, noProfileAssigned };
// Counts on from protocol = 1: pairingCode is 5 and closed is 8. badSignature is 4 here but 2 in
// RejectReason, so a raw number means nothing without its enumeration.
enum class LanFailure : int32_t {
    protocol = 1,
    notPaired,
    otherAccount,
    badSignature,
    pairingCode,
    noPairingOffer,
    noAccount,
    closed,
};

// ---- Configuration records ----

struct Device {
    std::string id{};
    std::string name{};
    Platform platform = Platform::ios;

    bool operator==(const Device&) const = default;
};

struct Profile {
    std::string id{};  // empty in an upsert asks for a new profile
    std::string name{};
    std::string icon{};
    std::string color{};
    std::vector<std::string> deviceIds{};  // empty in an upsert stands for this device
    std::optional<uint32_t> maxDurationMin{};
    Strictness strictness = Strictness::normal;
    std::vector<std::string> apps{};
    std::vector<std::string> domains{};

    // Returns a reference into this record, so it must not outlive the record; copy the string
    // when taking it from a temporary.
    const std::string& identity() const { return id; }
    // The lists compare in order: deviceIds {"a", "b"} and {"b", "a"} make two profiles unequal
    // even if everything else matches.
    bool operator==(const Profile&) const = default;
};

struct Vop {
    std::string id{};
    std::string label{};
    // No value and an empty string are different states here and compare unequal.
    std::optional<std::string> profileId{};
    std::optional<std::string> uid{};
    int64_t createdAt = 0;

    const std::string& identity() const { return id; }
    bool operator==(const Vop&) const = default;
};

struct Config {
    std::vector<Device> devices{};
    std::vector<Profile> profiles{};
    std::vector<Vop> vops{};
    std::string selfDeviceId{};

    bool operator==(const Config&) const = default;
};

// ---- Activation and emergency records ----

struct ActiveProfile {
    std::string profileId{};
    int64_t since = 0;
    std::optional<std::string> vopId{};
    std::optional<int64_t> autoEndAt{};
    std::optional<int64_t> pausedUntil{};
    // Test has_value() before reading the number: value_or(0) would turn an unlimited profile into
    // one with no pauses left.
    std::optional<uint32_t> pausesLeft{};  // none = unlimited

    // Keyed by the profile, so two activations of one profile share an identity and differ only
    // under ==.
    const std::string& identity() const { return profileId; }
    Date sinceDate() const;
    std::optional<Date> autoEndDate() const;
    std::optional<Date> pausedUntilDate() const;
    // True while an emergency pause runs past `at`.
    bool isPaused(Date at) const;
    bool operator==(const ActiveProfile&) const = default;
};

// The type itself doesn't tie expiresAt to kind: a pause ticket carrying an expiry still compiles,
// so code that builds tickets has to keep that rule.
struct UnlockTicket {
    std::string profileId{};
    EmergencyKind kind = EmergencyKind::pause;
    int64_t requestedAt = 0;
    int64_t readyAt = 0;
    std::optional<int64_t> expiresAt{};  // an end ticket only

    Date requestedDate() const;
    Date readyDate() const;
    std::optional<Date> expiresDate() const;
    bool operator==(const UnlockTicket&) const = default;
};

struct EmergencyPolicy {
    // An absent value has the opposite sense to pausesPerActivation below: here it forbids
    // pausing, there it lifts the limit. A wait of 0 is a value, so it doesn't mean "not allowed".
    std::optional<uint32_t> pauseWaitMin{};  // none = no pause allowed
    uint32_t pauseDurationMin = 0;
    std::optional<uint32_t> pausesPerActivation{};  // none = unlimited
    uint32_t endWaitMin = 0;
    uint32_t defaultMaxDurationMin = 0;

    bool operator==(const EmergencyPolicy&) const = default;
};

struct DesktopBlock {
    bool active = false;
    bool fullScreen = false;
    std::vector<std::string> profileIds{};
    std::vector<std::string> apps{};
    std::vector<std::string> domains{};
    std::vector<std::string> hosts{};

    bool operator==(const DesktopBlock&) const = default;
};

// ---- Statistics ----

struct DayStat {
    // Fixed width with the year first, so plain string order is also calendar order.
    std::string day{};  // "YYYY-MM-DD"
    uint64_t blockedSeconds = 0;
    uint32_t emergencyUnlocks = 0;
    uint32_t emergencyPauses = 0;
    uint32_t endedWithoutVop = 0;
    uint32_t autoEnded = 0;

    bool operator==(const DayStat&) const = default;
};

struct Stats {
    std::vector<DayStat> days{};
    // Stored as its own field, not computed from days; changing a DayStat leaves it as it was.
    uint64_t totalBlockedSeconds = 0;

    bool operator==(const Stats&) const = default;
};

// ---- Vop writing ----

struct VopDraft {
    std::string vopId{};
    std::string url{};

    bool operator==(const VopDraft&) const = default;
};

struct VopWriteKey {
    Bytes pwd{};
    Bytes pack{};

    bool operator==(const VopWriteKey&) const = default;
};

// ---- LAN and pairing ----

struct PeerStatus {
    std::string deviceId{};
    std::string name{};
    Platform platform = Platform::ios;
    bool listens = false;
    bool inSync = false;
    std::optional<int64_t> lastOkAt{};
    std::optional<int64_t> lastAttemptAt{};
    std::optional<std::string> lastError{};

    const std::string& identity() const { return deviceId; }
    std::optional<Date> lastOkDate() const;
    // Includes the attempt times and the last error, so a peer that was merely tried again
    // compares unequal to its earlier status. Use identity() to ask whether it is the same peer.
    bool operator==(const PeerStatus&) const = default;
};

struct PairingOffer {
    std::string qr{};
    std::string code{};
    std::string deviceId{};
    int64_t expiresAt = 0;

    bool operator==(const PairingOffer&) const = default;
};

struct PairingTarget {
    std::string deviceId{};
    std::string name{};
    Platform platform = Platform::ios;

    bool operator==(const PairingTarget&) const = default;
};

// AvahiDiscovery::updateService compares name and serviceType with the previous advertisement: if
// both are unchanged it tries to replace only the TXT in place, otherwise it registers the service
// anew.
struct LanAdvertisement {
    std::string serviceType{};
    std::string name{};
    // The map sorts by key and holds each key once, so equality doesn't depend on the order in
    // which entries arrived.
    std::map<std::string, std::string> txt{};  // the wire order of the entries carries no meaning

    bool operator==(const LanAdvertisement&) const = default;
};

// ---- Enumerations with payload: one alternative per case, in case-number order. ----

struct ScanOutcome {
    struct Activated {
        std::string profileId;
        bool operator==(const Activated&) const = default;
    };
    struct Deactivated {
        std::string profileId;
        bool operator==(const Deactivated&) const = default;
    };
    struct Rejected {
        // Has no default: Rejected{} would hold 0, which is no RejectReason case, so build it
        // through rejected().
        RejectReason reason;
        bool operator==(const Rejected&) const = default;
    };

    // Equality compares the active alternative first, so activated("p") and deactivated("p")
    // differ despite equal payloads. A default-constructed outcome holds the first alternative,
    // Activated with an empty id.
    std::variant<Activated, Deactivated, Rejected> value;

    static ScanOutcome activated(std::string profileId) { return {Activated{std::move(profileId)}}; }
    static ScanOutcome deactivated(std::string profileId) { return {Deactivated{std::move(profileId)}}; }
    static ScanOutcome rejected(RejectReason reason) { return {Rejected{reason}}; }
    bool operator==(const ScanOutcome&) const = default;
};

struct ChipOwnership {
    struct Empty {
        bool operator==(const Empty&) const = default;
    };
    struct OwnKnown {
        std::string vopId;
        std::string label;
        bool operator==(const OwnKnown&) const = default;
    };
    struct OwnUnknown {
        std::string vopId;
        bool operator==(const OwnUnknown&) const = default;
    };
    struct Foreign {
        bool operator==(const Foreign&) const = default;
    };

    // Empty comes first, so a default-constructed ChipOwnership equals empty(). Moving another
    // alternative to the front would change that default as well as the case order.
    std::variant<Empty, OwnKnown, OwnUnknown, Foreign> value;

    static ChipOwnership empty() { return {Empty{}}; }
    static ChipOwnership ownKnown(std::string vopId, std::string label) {
        // Both members are strings, so swapping them would still compile; the order must follow
        // the fields of OwnKnown.
        return {OwnKnown{std::move(vopId), std::move(label)}};
    }
    static ChipOwnership ownUnknown(std::string vopId) { return {OwnUnknown{std::move(vopId)}}; }
    static ChipOwnership foreign() { return {Foreign{}}; }
    bool operator==(const ChipOwnership&) const = default;
};

struct LanOutcome {
    struct Synced {
        std::string peerDeviceId;
        bool changed;
        bool operator==(const Synced&) const = default;
    };
    struct Paired {
        std::string peerDeviceId;
        bool operator==(const Paired&) const = default;
    };
    struct Failed {
        // Absent when the failure can't be tied to a peer, which is distinct from an empty id.
        std::optional<std::string> peerDeviceId;
        LanFailure reason;
        std::string detail;
        bool operator==(const Failed&) const = default;
    };

    std::variant<Synced, Paired, Failed> value;

    static LanOutcome synced(std::string peerDeviceId, bool changed) {
        return {Synced{std::move(peerDeviceId), changed}};
    }
    static LanOutcome paired(std::string peerDeviceId) { return {Paired{std::move(peerDeviceId)}}; }
    static LanOutcome failed(std::optional<std::string> peerDeviceId, LanFailure reason, std::string detail) {
        return {Failed{std::move(peerDeviceId), reason, std::move(detail)}};
    }
    bool operator==(const LanOutcome&) const = default;
};

// The three fields are independent as far as the type goes: bytes to send can accompany finished =
// true, and outcome may be absent either way. Check each one separately.
struct LanStep {
    Bytes outgoing{};
    bool finished = false;
    std::optional<LanOutcome> outcome{};

    bool operator==(const LanStep&) const = default;
};

}  // namespace kivo::app
