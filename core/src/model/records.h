/*
 * Defines plain value records that own their strings and lists, and compare member by member.
 * Several are flatter counterparts of the stored records, with enums in place of texts and without
 * tombstone flags or update times. The outcome types carry a kind that decides which of their
 * other fields mean anything; fields that do not apply hold defaults, so equality still works on
 * the whole record.
 */
#pragma once
// The values that cross the core's call interface: records, enumerations and their stored text forms.
// Field order is the order in which each record crosses the interface.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kivo {

// The enumerations here start at 1, so a zeroed number matches no enumerator. Values follow
// position, which makes the order of the names part of the interface.
enum class Strictness : uint32_t { Relaxed = 1, Normal, Strict };
enum class EmergencyKind : uint32_t { Pause = 1, End };
enum class Platform : uint32_t { Ios = 1, Android, Macos, Windows, Linux, Ipados };
enum class RejectReason : uint32_t { NotOurFormat = 1, BadSignature, UnknownVop, NoProfileAssigned };
enum class LanFailure : uint32_t { Protocol = 1, NotPaired, OtherAccount, BadSignature, PairingCode, NoPairingOffer, NoAccount, Closed };

std::string_view platform_as_str(Platform p);
// Exactly "android", "macos", "windows", "linux" or "ipados"; every other text is Ios.
Platform platform_parse(std::string_view text);
// Devices that listen on the LAN (desktops and tablets); phones only connect.
bool platform_text_listens(std::string_view text);

std::string_view strictness_as_str(Strictness s);
// Exactly "relaxed" or "strict"; every other text is Normal.
Strictness strictness_parse(std::string_view text);

struct Device {
    std::string id;
    std::string name;
    Platform platform = Platform::Ios;
    bool operator==(const Device&) const = default;
};

// Holds a single apps list and a single domains list, where the stored ProfileRec keeps a pair of
// lists for each key of its per_device map.
struct Profile {
    std::string id;
    std::string name;
    std::string icon;
    std::string color;
    std::vector<std::string> device_ids;
    std::optional<uint32_t> max_duration_min;
    Strictness strictness = Strictness::Normal;
    std::vector<std::string> apps;
    std::vector<std::string> domains;
    bool operator==(const Profile&) const = default;
};

struct Vop {
    std::string id;
    std::string label;
    std::optional<std::string> profile_id;
    std::optional<std::string> uid;
    int64_t created_at = 0;
    bool operator==(const Vop&) const = default;
};

struct Config {
    std::vector<Device> devices;
    std::vector<Profile> profiles;
    std::vector<Vop> vops;
    std::string self_device_id;
    bool operator==(const Config&) const = default;
};

struct ActiveProfile {
    std::string profile_id;
    int64_t since = 0;
    std::optional<std::string> vop_id;
    std::optional<int64_t> auto_end_at;
    std::optional<int64_t> paused_until;
    std::optional<uint32_t> pauses_left;
    bool operator==(const ActiveProfile&) const = default;
};

// Names its profile itself, unlike the stored TicketRec, which has no profile field.
struct UnlockTicket {
    std::string profile_id;
    EmergencyKind kind = EmergencyKind::Pause;
    int64_t requested_at = 0;
    int64_t ready_at = 0;
    std::optional<int64_t> expires_at;
    bool operator==(const UnlockTicket&) const = default;
};

struct EmergencyPolicy {
    // No value and 0 are different states here, and they compare as unequal.
    std::optional<uint32_t> pause_wait_min;
    uint32_t pause_duration_min = 0;
    std::optional<uint32_t> pauses_per_activation;
    uint32_t end_wait_min = 0;
    uint32_t default_max_duration_min = 0;
    bool operator==(const EmergencyPolicy&) const = default;
};

struct DesktopBlock {
    bool active = false;
    bool full_screen = false;
    // These lists compare in order, so the same entries in another sequence make two blocks
    // unequal.
    std::vector<std::string> profile_ids;
    std::vector<std::string> apps;
    std::vector<std::string> domains;
    std::vector<std::string> hosts;
    bool operator==(const DesktopBlock&) const = default;
};

struct DayStat {
    std::string day;
    uint64_t blocked_seconds = 0;
    uint32_t emergency_unlocks = 0;
    uint32_t emergency_pauses = 0;
    uint32_t ended_without_vop = 0;
    uint32_t auto_ended = 0;
    bool operator==(const DayStat&) const = default;
};

struct Stats {
    std::vector<DayStat> days;
    uint64_t total_blocked_seconds = 0;
    bool operator==(const Stats&) const = default;
};

struct VopDraft {
    std::string vop_id;
    std::string url;
    bool operator==(const VopDraft&) const = default;
};

struct VopWriteKey {
    // The vector type does not fix a length, so the byte counts noted here are for the code that
    // fills these fields to keep.
    std::vector<uint8_t> pwd;   // 4 bytes
    std::vector<uint8_t> pack;  // 2 bytes
    bool operator==(const VopWriteKey&) const = default;
};

struct PeerStatus {
    std::string device_id;
    std::string name;
    Platform platform = Platform::Ios;
    bool listens = false;
    bool in_sync = false;
    std::optional<int64_t> last_ok_at;
    std::optional<int64_t> last_attempt_at;
    std::optional<std::string> last_error;
    bool operator==(const PeerStatus&) const = default;
};

struct PairingOffer {
    std::string qr;
    std::string code;
    std::string device_id;
    int64_t expires_at = 0;
    bool operator==(const PairingOffer&) const = default;
};

struct PairingTarget {
    std::string device_id;
    std::string name;
    Platform platform = Platform::Ios;
    bool operator==(const PairingTarget&) const = default;
};

struct LanAdvertisement {
    std::string service_type;
    std::string name;
    // Iteration order is unspecified, unlike the sorted keyed maps of the stored documents, though
    // equality ignores order. Code that needs a stable sequence has to sort the keys.
    std::unordered_map<std::string, std::string> txt;
    bool operator==(const LanAdvertisement&) const = default;
};

// The factories below fill the field that belongs to the kind and leave the other at its default,
// so two outcomes of the same kind and content compare equal. A default-constructed value reads as
// a rejection, never as a successful scan.
struct ScanOutcome {
    enum class Kind : uint32_t { Activated = 1, Deactivated, Rejected };
    Kind kind = Kind::Rejected;
    std::string profile_id;                            // Activated, Deactivated
    RejectReason reason = RejectReason::NotOurFormat;  // Rejected

    // The braces fill members by position, so reordering the fields above means changing each
    // factory too.
    static ScanOutcome activated(std::string id) { return {Kind::Activated, std::move(id), RejectReason::NotOurFormat}; }
    static ScanOutcome deactivated(std::string id) { return {Kind::Deactivated, std::move(id), RejectReason::NotOurFormat}; }
    static ScanOutcome rejected(RejectReason r) { return {Kind::Rejected, {}, r}; }
    bool operator==(const ScanOutcome&) const = default;
};

// Check kind before reading the strings: vop_id belongs to both Own kinds, but label only to
// OwnKnown.
struct ChipOwnership {
    enum class Kind : uint32_t { Empty = 1, OwnKnown, OwnUnknown, Foreign };
    Kind kind = Kind::Empty;
    std::string vop_id;  // OwnKnown, OwnUnknown
    std::string label;   // OwnKnown
    bool operator==(const ChipOwnership&) const = default;
};

// Starts out as Failed, so a value nobody filled in cannot pass for a completed sync or pairing.
struct LanOutcome {
    enum class Kind : uint32_t { Synced = 1, Paired, Failed };
    Kind kind = Kind::Failed;
    std::optional<std::string> peer_device_id;  // always present for Synced and Paired
    bool changed = false;                       // Synced
    LanFailure reason = LanFailure::Protocol;   // Failed
    std::string detail;                         // Failed

    // Protocol is only a filler here and in paired(), so reason must be read only when kind is
    // Failed.
    static LanOutcome synced(std::string peer, bool changed) { return {Kind::Synced, std::move(peer), changed, LanFailure::Protocol, {}}; }
    static LanOutcome paired(std::string peer) { return {Kind::Paired, std::move(peer), false, LanFailure::Protocol, {}}; }
    // The peer may be absent here, so callers must test peer_device_id before using it on a
    // failure.
    static LanOutcome failed(std::optional<std::string> peer, LanFailure r, std::string detail) {
        return {Kind::Failed, std::move(peer), false, r, std::move(detail)};
    }
    bool operator==(const LanOutcome&) const = default;
};

// The default is a step with nothing to send, not finished and without an outcome. The three
// fields are independent in the type, so one step can carry final bytes together with its outcome.
struct LanStep {
    std::vector<uint8_t> outgoing;
    bool finished = false;
    std::optional<LanOutcome> outcome;
    bool operator==(const LanStep&) const = default;
};

}  // namespace kivo
