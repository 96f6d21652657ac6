/*
 * Holds the plain value types behind the stored data: top-level documents, each with a schema
 * number that starts at 1, and the records inside them. Keyed maps give one entry per key in a
 * fixed order, while vectors keep their own order and may repeat an id. Every struct compares
 * member by member, so one differing field deep inside makes two whole documents unequal. Optional
 * fields keep absence apart from zero and from an empty text.
 */
#pragma once
// The five stored documents and their records. Field order is the order in which they are written.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::model {

// Keyed maps are written with their keys in ascending order of their UTF-8 bytes; std::string's
// ordering compares as unsigned bytes, which is exactly that.
template <typename V>
using KeyedMap = std::map<std::string, V>;

// Parsing returns an optional, so a caller has to handle text that names no kind. The numbers
// start at 0 here but at 1 in EmergencyKind, so a plain cast between the two would turn End into
// Pause.
enum class TicketKind : uint32_t { Pause = 0, End = 1 };
std::string_view ticket_kind_text(TicketKind k);
std::optional<TicketKind> ticket_kind_parse(std::string_view text);

// The statistics pair these up: BlockStart opens an interval for its profile, and BlockEnd or
// EmergencyUnlock closes it. BlockEnd, ClockTampered or another EmergencyPause cuts a running
// pause short. Numbers follow position, so a type inserted in the middle would shift those after
// it.
enum class EventType : uint32_t {
    BlockStart = 0,
    BlockEnd,
    EmergencyUnlock,
    BypassDetected,
    EmergencyPause,
    EmergencyEnd,
    AutoEnd,
    ClockTampered,
};
std::string_view event_type_text(EventType t);
std::optional<EventType> event_type_parse(std::string_view text);

// The value a missing "strictness" takes.
std::string normal();

struct TicketRec {
    TicketKind kind = TicketKind::Pause;
    int64_t requested_at = 0;
    int64_t ready_at = 0;
    std::optional<int64_t> expires_at;
    bool operator==(const TicketRec&) const = default;
};

struct EmergencyRec {
    int64_t session = 0;
    uint32_t pauses_used = 0;
    std::optional<int64_t> paused_until;
    std::optional<TicketRec> ticket;
    bool tamper_voided = false;
    bool ticket_expired = false;
    bool bypass_reported = false;
    bool operator==(const EmergencyRec&) const = default;
};

struct ClockMark {
    int64_t wall = 0;
    std::optional<int64_t> mono;
    std::optional<int64_t> trusted;
    bool operator==(const ClockMark&) const = default;
};

struct DraftRec {
    std::string label;
    std::optional<std::string> profile_id;
    int64_t created_at = 0;
    bool operator==(const DraftRec&) const = default;
};

struct LocalDoc {
    uint32_t schema = 1;
    std::string device_id;
    std::optional<std::string> account_id;
    KeyedMap<EmergencyRec> emergency;
    std::optional<ClockMark> clock;
    std::optional<int64_t> last_global_bypass_at;
    KeyedMap<DraftRec> vop_drafts;

    static LocalDoc make(std::string device_id);
    bool operator==(const LocalDoc&) const = default;
};

struct DeviceRec {
    std::string id;
    std::string name;
    std::string platform;
    std::optional<std::string> sign_pub;  // left out when absent
    int64_t updated_at = 0;
    bool deleted = false;                 // written only when true
    bool operator==(const DeviceRec&) const = default;
};

struct PerDevice {
    std::vector<std::string> apps;
    std::vector<std::string> domains;
    std::optional<std::string> ios_selection_ref;  // left out when absent
    bool operator==(const PerDevice&) const = default;
};

struct ProfileRec {
    std::string id;
    std::string name;
    std::string icon;
    std::string color;
    std::vector<std::string> device_ids;
    KeyedMap<PerDevice> per_device;
    std::optional<uint32_t> max_duration_min;
    // Kept as text rather than as the Strictness enum, so a word that strictness_parse reads as
    // Normal can still stand unchanged in the record.
    std::string strictness = normal();
    int64_t updated_at = 0;
    bool deleted = false;
    bool operator==(const ProfileRec&) const = default;
};

struct VopRec {
    std::string id;
    std::string label;
    std::optional<std::string> profile_id;
    std::optional<std::string> uid;
    int64_t created_at = 0;
    int64_t updated_at = 0;
    // A deleted record stays in its list as a tombstone, so code that walks the list directly has
    // to test this flag itself.
    bool deleted = false;
    std::optional<std::string> shared_mac;  // left out when absent
    bool operator==(const VopRec&) const = default;
};

struct ConfigDoc {
    uint32_t schema = 1;
    uint64_t version = 0;
    std::vector<DeviceRec> devices;
    std::vector<ProfileRec> profiles;
    std::vector<VopRec> vops;

    // The first live record with this id, or null. Tombstones are never returned.
    const ProfileRec* profile(std::string_view id) const;
    // Points into the profiles vector, so adding or removing records can leave the pointer
    // dangling.
    ProfileRec* profile_mut(std::string_view id);
    const VopRec* vop(std::string_view id) const;
    VopRec* vop_mut(std::string_view id);
    const DeviceRec* device(std::string_view id) const;
    bool operator==(const ConfigDoc&) const = default;
};

struct ProfileState {
    bool active = false;
    int64_t changed_at = 0;
    std::string changed_by;
    std::optional<std::string> vop_id;
    bool operator==(const ProfileState&) const = default;
};

struct StateDoc {
    uint32_t schema = 1;
    uint64_t version = 0;
    // Being a map, it compares equal whatever order the entries were inserted in.
    KeyedMap<ProfileState> profiles;
    bool operator==(const StateDoc&) const = default;
};

struct Event {
    std::string id;
    EventType type = EventType::BlockStart;
    std::optional<std::string> profile_id;
    std::string device_id;
    // The statistics sort one device's events by this time and break ties by id, so the order in
    // the stored list does not affect them.
    int64_t at = 0;
    std::optional<std::string> reason;  // left out when absent
    // An EmergencyPause without this value adds no pause interval. With at 100 and until 400, a
    // BlockEnd for the same profile at 250 shortens the pause to 100 to 250.
    std::optional<int64_t> until;       // left out when absent
    bool operator==(const Event&) const = default;
};

struct EventsDoc {
    uint32_t schema = 1;
    // The statistics hold pointers to these elements while they work, so the vector must not
    // change until they are done.
    std::vector<Event> events;
    bool operator==(const EventsDoc&) const = default;
};

struct PeerRec {  // every key left out when absent
    std::optional<std::string> acked_config;
    std::optional<std::string> acked_state;
    std::optional<int64_t> last_ok_at;
    std::optional<int64_t> last_attempt_at;
    std::optional<std::string> last_error;
    bool operator==(const PeerRec&) const = default;
};

struct PeersDoc {
    uint32_t schema = 1;
    KeyedMap<PeerRec> peers;
    bool operator==(const PeersDoc&) const = default;
};

}  // namespace kivo::model
