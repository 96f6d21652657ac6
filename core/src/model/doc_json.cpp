/*
 * Writes records and documents as JSON key by key and builds them back from parsed JSON. A
 * document writer hands its JsonWriter down to the record writers, so nested parts land in the
 * same output. In the other direction parse_doc parses the text, picks the reader for the
 * requested type and turns a JsonError thrown at any depth into an error result. Key order and the
 * choice between null and a missing key shape the compact bytes that are digested and compared, so
 * changing either alters digests and merge tie-breaks.
 */
#include "model/doc_json.h"

namespace kivo::model {

namespace {

// For keys that are present even without a value: absence becomes an explicit null. Other optional
// fields are guarded by an `if` that drops the key as well. The two forms give different bytes and
// are not interchangeable.
void opt_string(JsonWriter& w, const std::optional<std::string>& v) {
    if (v) w.string(*v); else w.null();
}

void opt_i64(JsonWriter& w, const std::optional<int64_t>& v) {
    if (v) w.i64(*v); else w.null();
}

// Keeps the order of the list, so the same entries in another order give other bytes, and with
// them another digest.
void string_list(JsonWriter& w, const std::vector<std::string>& list) {
    w.begin_array();
    for (const auto& s : list) w.string(s);
    w.end_array();
}

// Entries come out in the map's own iteration order; nothing is sorted here, so the byte form
// depends on that order.
template <typename V, typename F>
void keyed_map(JsonWriter& w, const KeyedMap<V>& m, F&& write_value) {
    w.begin_object();
    for (const auto& [k, v] : m) {
        w.key(k);
        write_value(w, v);
    }
    w.end_object();
}

// A missing key gives an empty map, but a present value that is not an object is an error, null
// included. An exception from `read_value` abandons the whole map.
template <typename V, typename F>
KeyedMap<V> read_map(const ObjReader& r, const char* key, F&& read_value) {
    KeyedMap<V> out;
    const Json* j = r.find(key);
    if (!j) return out;
    if (!j->is_object()) r.fail(key, "expected an object");
    for (auto it = j->begin(); it != j->end(); ++it) out.emplace(it.key(), read_value(it.value()));
    return out;
}

// Follows the same rule as read_map: missing means empty, a wrong type fails. One bad element
// rejects the whole list, so no partly read list gets out.
template <typename V, typename F>
std::vector<V> read_list(const ObjReader& r, const char* key, F&& read_value) {
    std::vector<V> out;
    const Json* j = r.find(key);
    if (!j) return out;
    if (!j->is_array()) r.fail(key, "expected a list");
    out.reserve(j->size());
    for (const auto& e : *j) out.push_back(read_value(e));
    return out;
}

// The kind is stored as a word, which keeps the enum's numbers out of the JSON; ticket_from_json
// parses the word back.
void write_ticket(JsonWriter& w, const TicketRec& t) {
    w.begin_object();
    w.key("kind"); w.string(ticket_kind_text(t.kind));
    w.key("requested_at"); w.i64(t.requested_at);
    w.key("ready_at"); w.i64(t.ready_at);
    w.key("expires_at"); opt_i64(w, t.expires_at);
    w.end_object();
}

void write_emergency(JsonWriter& w, const EmergencyRec& e) {
    w.begin_object();
    w.key("session"); w.i64(e.session);
    w.key("pauses_used"); w.u64(e.pauses_used);
    w.key("paused_until"); opt_i64(w, e.paused_until);
    w.key("ticket");
    // The key is already written at this point, so both branches must produce exactly one value.
    if (e.ticket) write_ticket(w, *e.ticket); else w.null();
    w.key("tamper_voided"); w.boolean(e.tamper_voided);
    w.key("ticket_expired"); w.boolean(e.ticket_expired);
    w.key("bypass_reported"); w.boolean(e.bypass_reported);
    w.end_object();
}

void write_clock(JsonWriter& w, const ClockMark& c) {
    w.begin_object();
    w.key("wall"); w.i64(c.wall);
    w.key("mono"); opt_i64(w, c.mono);
    w.key("trusted"); opt_i64(w, c.trusted);
    w.end_object();
}

void write_draft(JsonWriter& w, const DraftRec& d) {
    w.begin_object();
    w.key("label"); w.string(d.label);
    w.key("profile_id"); opt_string(w, d.profile_id);
    w.key("created_at"); w.i64(d.created_at);
    w.end_object();
}

// A live record carries no `deleted` key, and the reader takes its absence as false. In compact
// form a live device ends with `"updated_at":5}`, a tombstone with
// `"updated_at":5,"deleted":true}`.
void write_device(JsonWriter& w, const DeviceRec& d) {
    w.begin_object();
    w.key("id"); w.string(d.id);
    w.key("name"); w.string(d.name);
    w.key("platform"); w.string(d.platform);
    if (d.sign_pub) { w.key("sign_pub"); w.string(*d.sign_pub); }
    w.key("updated_at"); w.i64(d.updated_at);
    if (d.deleted) { w.key("deleted"); w.boolean(true); }
    w.end_object();
}

void write_per_device(JsonWriter& w, const PerDevice& p) {
    w.begin_object();
    w.key("apps"); string_list(w, p.apps);
    w.key("domains"); string_list(w, p.domains);
    // Dropped together with its key when absent, unlike the two lists, which are written even when
    // empty.
    if (p.ios_selection_ref) { w.key("ios_selection_ref"); w.string(*p.ios_selection_ref); }
    w.end_object();
}

void write_profile(JsonWriter& w, const ProfileRec& p) {
    w.begin_object();
    w.key("id"); w.string(p.id);
    w.key("name"); w.string(p.name);
    w.key("icon"); w.string(p.icon);
    w.key("color"); w.string(p.color);
    w.key("device_ids"); string_list(w, p.device_ids);
    w.key("per_device"); keyed_map(w, p.per_device, write_per_device);
    w.key("max_duration_min");
    // Null means no value is set; a set 0 is written as 0, so the two stay distinct after reading
    // back.
    if (p.max_duration_min) w.u64(*p.max_duration_min); else w.null();
    w.key("strictness"); w.string(p.strictness);
    w.key("updated_at"); w.i64(p.updated_at);
    if (p.deleted) { w.key("deleted"); w.boolean(true); }
    w.end_object();
}

// Mixes both forms of absence: `profile_id` and `uid` become null, while `shared_mac` disappears
// with its key.
void write_vop(JsonWriter& w, const VopRec& v) {
    w.begin_object();
    w.key("id"); w.string(v.id);
    w.key("label"); w.string(v.label);
    w.key("profile_id"); opt_string(w, v.profile_id);
    w.key("uid"); opt_string(w, v.uid);
    w.key("created_at"); w.i64(v.created_at);
    w.key("updated_at"); w.i64(v.updated_at);
    if (v.deleted) { w.key("deleted"); w.boolean(true); }
    if (v.shared_mac) { w.key("shared_mac"); w.string(*v.shared_mac); }
    w.end_object();
}

void write_profile_state(JsonWriter& w, const ProfileState& s) {
    w.begin_object();
    w.key("active"); w.boolean(s.active);
    w.key("changed_at"); w.i64(s.changed_at);
    w.key("changed_by"); w.string(s.changed_by);
    w.key("vop_id"); opt_string(w, s.vop_id);
    w.end_object();
}

// Each field is optional and omitted when absent, so a fresh peer is written as `{}`, which
// peer_from_json accepts.
void write_peer(JsonWriter& w, const PeerRec& p) {
    w.begin_object();
    if (p.acked_config) { w.key("acked_config"); w.string(*p.acked_config); }
    if (p.acked_state) { w.key("acked_state"); w.string(*p.acked_state); }
    if (p.last_ok_at) { w.key("last_ok_at"); w.i64(*p.last_ok_at); }
    if (p.last_attempt_at) { w.key("last_attempt_at"); w.i64(*p.last_attempt_at); }
    if (p.last_error) { w.key("last_error"); w.string(*p.last_error); }
    w.end_object();
}

TicketRec ticket_from_json(const Json& v) {
    ObjReader r(v, "ticket");
    TicketRec t;
    auto kind = ticket_kind_parse(r.req_string("kind"));
    // `fail` throws, so the dereference below is reached only with a known kind.
    if (!kind) r.fail("kind", "unknown ticket kind");
    t.kind = *kind;
    t.requested_at = r.req_i64("requested_at");
    t.ready_at = r.req_i64("ready_at");
    t.expires_at = r.opt_i64("expires_at");
    return t;
}

// Only `session` must be present. Missing counters and flags fall back to 0 and false.
EmergencyRec emergency_from_json(const Json& v) {
    ObjReader r(v, "emergency");
    EmergencyRec e;
    e.session = r.req_i64("session");
    e.pauses_used = r.u32_or("pauses_used", 0);
    e.paused_until = r.opt_i64("paused_until");
    // write_emergency stores a missing ticket as null, so null and an absent key both have to mean
    // no ticket; without the null test, null would be handed to ticket_from_json.
    if (const Json* t = r.find("ticket"); t && !t->is_null()) e.ticket = ticket_from_json(*t);
    e.tamper_voided = r.bool_or("tamper_voided", false);
    e.ticket_expired = r.bool_or("ticket_expired", false);
    e.bypass_reported = r.bool_or("bypass_reported", false);
    return e;
}

ClockMark clock_from_json(const Json& v) {
    ObjReader r(v, "clock");
    // The values are matched to the fields by position. `mono` and `trusted` are both optional
    // integers, so swapping them would still compile.
    return ClockMark{r.req_i64("wall"), r.opt_i64("mono"), r.opt_i64("trusted")};
}

DraftRec draft_from_json(const Json& v) {
    ObjReader r(v, "vop_draft");
    DraftRec d;
    d.label = r.req_string("label");
    d.profile_id = r.opt_string("profile_id");
    d.created_at = r.req_i64("created_at");
    return d;
}

DeviceRec device_from_json(const Json& v) {
    ObjReader r(v, "device");
    DeviceRec d;
    d.id = r.req_string("id");
    d.name = r.req_string("name");
    d.platform = r.req_string("platform");
    d.sign_pub = r.opt_string("sign_pub");
    // A record without a time reads as 0 and so loses a merge against the same id with a positive
    // time.
    d.updated_at = r.i64_or("updated_at", 0);
    d.deleted = r.bool_or("deleted", false);
    return d;
}

PerDevice per_device_from_json(const Json& v) {
    ObjReader r(v, "per_device");
    PerDevice p;
    p.apps = r.string_list("apps", false);
    p.domains = r.string_list("domains", false);
    p.ios_selection_ref = r.opt_string("ios_selection_ref");
    return p;
}

ProfileRec profile_from_json(const Json& v) {
    ObjReader r(v, "profile");
    ProfileRec p;
    p.id = r.req_string("id");
    p.name = r.req_string("name");
    p.icon = r.req_string("icon");
    p.color = r.req_string("color");
    p.device_ids = r.string_list("device_ids", true);
    p.per_device = read_map<PerDevice>(r, "per_device", per_device_from_json);
    p.max_duration_min = r.opt_u32("max_duration_min");
    // A missing strictness becomes the default word, which the next write spells out, so the
    // rewritten text can differ from the one read. The word itself is not checked here.
    p.strictness = r.string_or("strictness", normal());
    p.updated_at = r.i64_or("updated_at", 0);
    p.deleted = r.bool_or("deleted", false);
    return p;
}

VopRec vop_from_json(const Json& v) {
    ObjReader r(v, "vop");
    VopRec o;
    o.id = r.req_string("id");
    o.label = r.req_string("label");
    o.profile_id = r.opt_string("profile_id");
    o.uid = r.opt_string("uid");
    // Required, while a missing `updated_at` is accepted as 0.
    o.created_at = r.req_i64("created_at");
    o.updated_at = r.i64_or("updated_at", 0);
    o.deleted = r.bool_or("deleted", false);
    o.shared_mac = r.opt_string("shared_mac");
    return o;
}

// The three fields that merge_state orders by have no defaults: a state lacking one of them is
// rejected rather than merged with an invented value.
ProfileState profile_state_from_json(const Json& v) {
    ObjReader r(v, "profile_state");
    ProfileState s;
    s.active = r.req_bool("active");
    s.changed_at = r.req_i64("changed_at");
    s.changed_by = r.req_string("changed_by");
    s.vop_id = r.opt_string("vop_id");
    return s;
}

PeerRec peer_from_json(const Json& v) {
    ObjReader r(v, "peer");
    PeerRec p;
    p.acked_config = r.opt_string("acked_config");
    p.acked_state = r.opt_string("acked_state");
    p.last_ok_at = r.opt_i64("last_ok_at");
    p.last_attempt_at = r.opt_i64("last_attempt_at");
    p.last_error = r.opt_string("last_error");
    return p;
}

}  // namespace

// `account_id`, `clock` and `last_global_bypass_at` keep their keys and hold null when unset, so
// local_bytes_without_clock still has a `clock` key in its output.
void write_json(JsonWriter& w, const LocalDoc& d) {
    w.begin_object();
    w.key("schema"); w.u64(d.schema);
    w.key("device_id"); w.string(d.device_id);
    w.key("account_id"); opt_string(w, d.account_id);
    w.key("emergency"); keyed_map(w, d.emergency, write_emergency);
    w.key("clock");
    if (d.clock) write_clock(w, *d.clock); else w.null();
    w.key("last_global_bypass_at"); opt_i64(w, d.last_global_bypass_at);
    w.key("vop_drafts"); keyed_map(w, d.vop_drafts, write_draft);
    w.end_object();
}

// The three lists are written even when empty. The merge's record_json searches the compact text
// of an empty document for `"devices":[`, `"profiles":[` and `"vops":[`, so renaming a key or
// skipping an empty list would break its tie-breaks.
void write_json(JsonWriter& w, const ConfigDoc& d) {
    w.begin_object();
    w.key("schema"); w.u64(d.schema);
    w.key("version"); w.u64(d.version);
    w.key("devices");
    w.begin_array();
    for (const auto& x : d.devices) write_device(w, x);
    w.end_array();
    w.key("profiles");
    w.begin_array();
    for (const auto& x : d.profiles) write_profile(w, x);
    w.end_array();
    w.key("vops");
    w.begin_array();
    for (const auto& x : d.vops) write_vop(w, x);
    w.end_array();
    w.end_object();
}

void write_json(JsonWriter& w, const StateDoc& d) {
    w.begin_object();
    w.key("schema"); w.u64(d.schema);
    w.key("version"); w.u64(d.version);
    w.key("profiles"); keyed_map(w, d.profiles, write_profile_state);
    w.end_object();
}

// Used for a single event and, through overload resolution, for the entries of an EventsDoc.
// `profile_id` becomes null when absent, `reason` and `until` are left out.
void write_json(JsonWriter& w, const Event& e) {
    w.begin_object();
    w.key("id"); w.string(e.id);
    w.key("type"); w.string(event_type_text(e.type));
    w.key("profile_id"); opt_string(w, e.profile_id);
    w.key("device_id"); w.string(e.device_id);
    w.key("at"); w.i64(e.at);
    if (e.reason) { w.key("reason"); w.string(*e.reason); }
    if (e.until) { w.key("until"); w.i64(*e.until); }
    w.end_object();
}

void write_json(JsonWriter& w, const EventsDoc& d) {
    w.begin_object();
    w.key("schema"); w.u64(d.schema);
    w.key("events");
    w.begin_array();
    for (const auto& e : d.events) write_json(w, e);
    w.end_array();
    w.end_object();
}

void write_json(JsonWriter& w, const PeersDoc& d) {
    w.begin_object();
    w.key("schema"); w.u64(d.schema);
    w.key("peers"); keyed_map(w, d.peers, write_peer);
    w.end_object();
}

LocalDoc local_from_json(const Json& v) {
    ObjReader r(v, "local");
    LocalDoc d;
    d.schema = r.u32_or("schema", 1);
    d.device_id = r.req_string("device_id");
    d.account_id = r.opt_string("account_id");
    d.emergency = read_map<EmergencyRec>(r, "emergency", emergency_from_json);
    // Null, as the writer stores an unset clock, and a missing key both leave the mark unset.
    if (const Json* c = r.find("clock"); c && !c->is_null()) d.clock = clock_from_json(*c);
    d.last_global_bypass_at = r.opt_i64("last_global_bypass_at");
    d.vop_drafts = read_map<DraftRec>(r, "vop_drafts", draft_from_json);
    return d;
}

// Lists keep the order of the text, and repeated ids are not rejected here; merge_list later
// reduces them to one record per id. A missing version counts as 0, so the other side's version
// prevails in the merge.
ConfigDoc config_from_json(const Json& v) {
    ObjReader r(v, "config");
    ConfigDoc d;
    d.schema = r.u32_or("schema", 1);
    d.version = r.u64_or("version", 0);
    d.devices = read_list<DeviceRec>(r, "devices", device_from_json);
    d.profiles = read_list<ProfileRec>(r, "profiles", profile_from_json);
    d.vops = read_list<VopRec>(r, "vops", vop_from_json);
    return d;
}

StateDoc state_from_json(const Json& v) {
    ObjReader r(v, "state");
    StateDoc d;
    d.schema = r.u32_or("schema", 1);
    d.version = r.u64_or("version", 0);
    d.profiles = read_map<ProfileState>(r, "profiles", profile_state_from_json);
    return d;
}

Event event_from_json(const Json& v) {
    ObjReader r(v, "event");
    Event e;
    e.id = r.req_string("id");
    auto type = event_type_parse(r.req_string("type"));
    // An unknown type throws, and since read_list does not skip elements, a single such event
    // makes the whole events document unreadable.
    if (!type) r.fail("type", "unknown event type");
    e.type = *type;
    e.profile_id = r.opt_string("profile_id");
    e.device_id = r.req_string("device_id");
    e.at = r.req_i64("at");
    e.reason = r.opt_string("reason");
    e.until = r.opt_i64("until");
    return e;
}

EventsDoc events_from_json(const Json& v) {
    ObjReader r(v, "events");
    EventsDoc d;
    d.schema = r.u32_or("schema", 1);
    d.events = read_list<Event>(r, "events", event_from_json);
    return d;
}

PeersDoc peers_from_json(const Json& v) {
    ObjReader r(v, "peers");
    PeersDoc d;
    d.schema = r.u32_or("schema", 1);
    d.peers = read_map<PeerRec>(r, "peers", peer_from_json);
    return d;
}

// Works on a copy, so the caller's document keeps its clock. Two documents that differ in nothing
// but the clock give equal bytes: both contain `"clock":null`.
std::string local_bytes_without_clock(const LocalDoc& d) {
    LocalDoc copy = d;
    copy.clock.reset();
    return doc_bytes(copy);
}

namespace {
// Declared without a body: a document type lacking a specialization below cannot be built into
// parse_doc.
template <typename T> T from_json_value(const Json& v);
template <> LocalDoc from_json_value<LocalDoc>(const Json& v) { return local_from_json(v); }
template <> ConfigDoc from_json_value<ConfigDoc>(const Json& v) { return config_from_json(v); }
template <> StateDoc from_json_value<StateDoc>(const Json& v) { return state_from_json(v); }
template <> EventsDoc from_json_value<EventsDoc>(const Json& v) { return events_from_json(v); }
template <> PeersDoc from_json_value<PeersDoc>(const Json& v) { return peers_from_json(v); }
}  // namespace

// Catches JsonError alone; other exceptions, such as a failed allocation, pass through to the
// caller.
template <typename T>
Result<T, std::string> parse_doc(std::string_view text) {
    try {
        return from_json_value<T>(parse_json(text));
    } catch (const JsonError& e) {
        return err(std::string(e.what()));
    }
}

// The header only declares parse_doc, so other source files depend on these instantiations. A new
// document type needs a line here and a from_json_value specialization.
template Result<LocalDoc, std::string> parse_doc<LocalDoc>(std::string_view);
template Result<ConfigDoc, std::string> parse_doc<ConfigDoc>(std::string_view);
template Result<StateDoc, std::string> parse_doc<StateDoc>(std::string_view);
template Result<EventsDoc, std::string> parse_doc<EventsDoc>(std::string_view);
template Result<PeersDoc, std::string> parse_doc<PeersDoc>(std::string_view);

}  // namespace kivo::model
