#include "merge/merge.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "model/doc_json.h"

namespace kivo::merge {

using namespace model;

namespace {

std::vector<DeviceRec>& list_of(ConfigDoc& d, const DeviceRec*) { return d.devices; }
std::vector<ProfileRec>& list_of(ConfigDoc& d, const ProfileRec*) { return d.profiles; }
std::vector<VopRec>& list_of(ConfigDoc& d, const VopRec*) { return d.vops; }

const char* list_key(const DeviceRec*) { return "\"devices\":["; }
const char* list_key(const ProfileRec*) { return "\"profiles\":["; }
const char* list_key(const VopRec*) { return "\"vops\":["; }

// The compact JSON text of one record, exactly as it appears inside its document: a document
// holding only this record, minus the text of the same document without it.
template <typename Rec>
std::string record_json(const Rec& r) {
    static const std::string empty = doc_bytes(ConfigDoc{});
    static const size_t at = empty.find(list_key(static_cast<const Rec*>(nullptr))) +
                             std::char_traits<char>::length(list_key(static_cast<const Rec*>(nullptr)));
    ConfigDoc one;
    list_of(one, static_cast<const Rec*>(nullptr)).push_back(r);
    std::string full = doc_bytes(one);
    // Schema and version equal those of `empty`, so everything up to `at` is the same text.
    return full.substr(at, full.size() - empty.size());
}

// Whether candidate `c` replaces the record `h` held so far for the same id.
template <typename Rec>
bool takes_over(const Rec& c, const Rec& h) {
    if (c.updated_at != h.updated_at) return c.updated_at > h.updated_at;
    if (c.deleted != h.deleted) return c.deleted;
    if (c == h) return false;
    return record_json(c) > record_json(h);
}

template <typename Rec>
std::vector<Rec> merge_list(const std::vector<Rec>& local, const std::vector<Rec>& peer) {
    std::map<std::string, const Rec*> held;  // ascending bytewise by id
    for (const auto* list : {&local, &peer}) {
        for (const Rec& c : *list) {
            auto [it, fresh] = held.try_emplace(c.id, &c);
            if (!fresh && takes_over(c, *it->second)) it->second = &c;
        }
    }
    std::vector<Rec> out;
    out.reserve(held.size());
    for (const auto& [id, rec] : held) out.push_back(*rec);
    return out;
}

// The order of two profile states: which one a merge keeps.
bool state_takes_over(const ProfileState& p, const ProfileState& l) {
    if (p.changed_at != l.changed_at) return p.changed_at > l.changed_at;
    if (p.changed_by != l.changed_by) return p.changed_by > l.changed_by;
    return p.active && !l.active;
}

}  // namespace

ConfigDoc merge_config(const ConfigDoc& local, const ConfigDoc& peer) {
    ConfigDoc out;
    out.schema = std::max(local.schema, peer.schema);
    out.version = std::max(local.version, peer.version);
    out.devices = merge_list(local.devices, peer.devices);
    out.profiles = merge_list(local.profiles, peer.profiles);
    out.vops = merge_list(local.vops, peer.vops);
    return out;
}

StateDoc merge_state(const StateDoc& local, const StateDoc& peer) {
    StateDoc out = local;
    out.version = std::max(local.version, peer.version);
    for (const auto& [id, p] : peer.profiles) {
        auto [it, fresh] = out.profiles.try_emplace(id, p);
        if (!fresh && state_takes_over(p, it->second)) it->second = p;
    }
    return out;
}

}  // namespace kivo::merge
