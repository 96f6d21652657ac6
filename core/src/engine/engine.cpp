/*
 * Sets up a device's stored documents and runs changes to them through one pipeline.
 * `run_pipeline` takes the store lock, loads the documents and one reading of the clocks, checks
 * the clock, runs the expiry pass and applies the operation to a private copy. It then writes the
 * documents that differ, releases the lock, publishes and notifies. Time comes from the snapshot,
 * so all steps of one run agree on it. The helpers at the end decide whether a profile is running
 * at a given moment.
 */
#include "engine/engine.h"

#include <algorithm>
#include <cstdio>

#include "crypto/random.h"
#include "model/doc_json.h"
#include "util/saturating.h"
#include "util/text.h"

namespace kivo {

using namespace model;

namespace {

constexpr const char* kLocal = "local.json";
constexpr const char* kConfig = "config.json";
constexpr const char* kState = "state.json";
constexpr const char* kEvents = "events.json";

// Only an absent document yields the fallback. A read error is passed on, so an unreadable
// document is not treated as an empty one.
template <typename T>
CoreResult<T> read_or_default(const storage::Store& store, const char* name, T fallback) {
    auto r = store.read<T>(name);
    if (!r) return err(r.error().to_core());
    if (r->has_value()) return std::move(**r);
    return fallback;
}

template <typename T>
CoreResult<std::shared_ptr<const T>> read_shared_or_default(const storage::Store& store, const char* name, T fallback) {
    auto r = store.read_shared<T>(name);
    if (!r) return err(r.error().to_core());
    if (*r) return std::move(r).value();
    return std::shared_ptr<const T>(std::make_shared<const T>(std::move(fallback)));
}

// Whether a document changed, decided by its compact bytes. Equal records always give equal bytes,
// so the bytes (costly for a configuration of many profiles) are made only for records that differ.
template <typename T>
bool bytes_differ(const T& before, const T& after) {
    return !(before == after) && doc_bytes(before) != doc_bytes(after);
}

// The same for "local.json" apart from its clock mark, which every mutation renews.
bool bytes_differ_beyond_clock(const LocalDoc& before, const LocalDoc& after) {
    LocalDoc same_clock = before;  // a small document
    same_clock.clock = after.clock;
    return !(same_clock == after) && local_bytes_without_clock(before) != local_bytes_without_clock(after);
}

}  // namespace

void diag(const std::string& line) {
    std::string out = "kivo-core: " + line + "\n";
    std::fwrite(out.data(), 1, out.size(), stderr);
}

// Decides whether trusted time matters at all: any emergency record or any active profile,
// including one that does not apply to this device.
bool anything_at_stake(const LocalDoc& local, const StateDoc& state) {
    if (!local.emergency.empty()) return true;
    return std::any_of(state.profiles.begin(), state.profiles.end(), [](const auto& kv) { return kv.second.active; });
}

bool Snapshot::anything_at_stake() const { return kivo::anything_at_stake(local, state); }

Engine::Engine(storage::Store store, std::string device_id, std::shared_ptr<Clock> clock,
               std::shared_ptr<SecretStore> secrets, std::shared_ptr<Transport> transport)
    : store_(std::move(store)), device_id_(std::move(device_id)), clock_(std::move(clock)),
      secrets_(std::move(secrets)), transport_(std::move(transport)) {}

// Holds the store lock while it makes sure that this device has an id and an up-to-date entry in
// the configuration. The engine is built only after both are stored.
CoreResult<std::shared_ptr<Engine>> Engine::create(const std::string& storage_dir, const std::string& device_name,
                                                   Platform platform, std::shared_ptr<SecretStore> secrets,
                                                   std::shared_ptr<Clock> clock, std::shared_ptr<Transport> transport) {
    auto store = storage::Store::open(storage_dir);
    if (!store) return err(store.error().to_core());
    auto guard = store->lock();
    if (!guard) return err(guard.error().to_core());

    auto local_read = store->read<LocalDoc>(kLocal);
    if (!local_read) return err(local_read.error().to_core());
    LocalDoc local;
    bool write_local = false;
    if (local_read->has_value()) {
        local = std::move(**local_read);
        // A stored document with an empty id keeps its other contents and only gains an id.
        write_local = local.device_id.empty();
        if (write_local) local.device_id = uuid_v4();
    } else {
        local = LocalDoc::make(uuid_v4());
        write_local = true;
    }
    // The id is stored before the configuration mentions it. The other way round, a failure in
    // between would leave an entry for an id that the next start no longer knows.
    if (write_local) {
        if (auto w = store->write(kLocal, local); !w) return err(w.error().to_core());
    }

    auto config_read = store->read<ConfigDoc>(kConfig);
    if (!config_read) return err(config_read.error().to_core());
    bool config_exists = config_read->has_value();
    ConfigDoc config = config_exists ? std::move(**config_read) : ConfigDoc{};

    std::string name = trim_white_space(device_name);
    std::string platform_text(platform_as_str(platform));
    if (name.empty()) name = platform_text;
    int64_t now = clock->now();

    const DeviceRec* live = config.device(local.device_id);
    // An unchanged entry is left alone, so an ordinary start neither writes the configuration nor
    // raises its version.
    if (!(live && live->name == name && live->platform == platform_text && config_exists)) {
        std::optional<std::string> sign_pub;
        // The loop does not test `deleted`, so the signing key survives even when the entry being
        // replaced was marked deleted.
        for (const auto& d : config.devices)
            if (d.id == local.device_id) {
                sign_pub = d.sign_pub;
                break;
            }
        std::erase_if(config.devices, [&](const DeviceRec& d) { return d.id == local.device_id; });
        config.devices.push_back(DeviceRec{local.device_id, name, platform_text, sign_pub, now, false});
        config.version = sat_add_u64(config.version, 1);
        if (auto w = store->write(kConfig, config); !w) return err(w.error().to_core());
    }

    return std::shared_ptr<Engine>(new Engine(std::move(store).value(), local.device_id, std::move(clock),
                                              std::move(secrets), std::move(transport)));
}

// Local and state documents come first because trusted time is worked out from both. The documents
// are shared and must not be modified; `working_copy` makes the changeable snapshot.
CoreResult<SharedSnapshot> Engine::load_shared() const {
    SharedSnapshot s;
    auto local = read_shared_or_default(store_, kLocal, LocalDoc::make(device_id_));
    if (!local) return err(local.error());
    s.local = std::move(local).value();
    auto state = read_shared_or_default(store_, kState, StateDoc{});
    if (!state) return err(state.error());
    s.state = std::move(state).value();
    s.now = clock_->now();
    s.mono = clock_->monotonic();
    s.trusted = trusted_time(*s.local, *s.state, s.now, s.mono);
    auto config = read_shared_or_default(store_, kConfig, ConfigDoc{});
    if (!config) return err(config.error());
    s.config = std::move(config).value();
    // With the wall clock at 5000 and trusted time at 1000, `at` is 1000 and `latest` is 5000.
    // Waits measured with `at` therefore gain nothing from a wall clock set ahead.
    s.at = std::min(s.now, s.trusted);
    s.latest = std::max(s.now, s.trusted);
    return s;
}

// Copies all documents for a caller that works outside the pipeline. Changes made to this snapshot
// are not stored.
CoreResult<Snapshot> Engine::load_snapshot() const {
    auto shared = load_shared();
    if (!shared) return err(shared.error());
    Snapshot s;
    s.local = *shared->local;
    s.state = *shared->state;
    s.config = *shared->config;
    s.now = shared->now;
    s.mono = shared->mono;
    s.trusted = shared->trusted;
    s.at = shared->at;
    s.latest = shared->latest;
    return s;
}

// Makes the snapshot that an operation may change. The configuration copy left by an earlier run
// is reused if it was made from the very document just loaded, which spares copying it again.
Snapshot Engine::working_copy(const SharedSnapshot& shared) {
    Snapshot s;
    s.local = *shared.local;
    s.state = *shared.state;
    bool spare_taken = false;
    {
        std::lock_guard<std::mutex> lock(spare_mu_);
        // The kept shared pointer keeps that document alive, so the same address means the same
        // document, never a newer one at a reused address.
        if (spare_from_ && spare_from_ == shared.config) {
            s.config = std::move(spare_config_);
            spare_taken = true;
        }
        // Cleared in both cases: a taken spare has been moved from and must not be handed out
        // twice, and one from another document is of no more use.
        spare_from_.reset();
    }
    if (!spare_taken) s.config = *shared.config;
    s.now = shared.now;
    s.mono = shared.mono;
    s.trusted = shared.trusted;
    s.at = shared.at;
    s.latest = shared.latest;
    return s;
}

// The caller must pass a configuration equal to `*shared.config`, because `working_copy` later
// uses it in place of that document without comparing them.
void Engine::keep_spare_config(const SharedSnapshot& shared, ConfigDoc&& config) {
    std::lock_guard<std::mutex> lock(spare_mu_);
    spare_from_ = shared.config;
    spare_config_ = std::move(config);
}

// Returns the ids touched by the clock check and the expiry pass, not those touched by `op`. `op`
// has no way to stop the run, so what those two passes changed is stored even when the operation
// itself refuses.
CoreResult<std::vector<std::string>> Engine::run_pipeline(const std::function<void(Snapshot&)>& op) {
    auto guard = store_.lock();
    if (!guard) return err(guard.error().to_core());
    auto loaded = load_shared();
    if (!loaded) return err(loaded.error());
    const SharedSnapshot& before = *loaded;
    Snapshot s = working_copy(before);

    // The clock check must come before the expiry pass. A ticket it voids is then gone and is
    // reported as tampered with, not as expired.
    std::vector<std::string> affected = check_clock(s, s.at);
    for (auto& id : apply_expiry(s, s.at)) affected.push_back(std::move(id));

    op(s);

    const bool config_same = s.config == *before.config;
    // All comparisons are made before any version is raised below; a raised version would itself
    // make the documents differ.
    const bool config_changed = !config_same && doc_bytes(*before.config) != doc_bytes(s.config);
    const bool state_changed = bytes_differ(*before.state, s.state);
    const bool local_changed = bytes_differ_beyond_clock(*before.local, s.local);

    // Renewed after `op`, so an activation made in this run already counts as being at stake. It
    // also comes after `local_changed`, so a new mark alone is stored without notifying the app.
    s.local.clock = renewed_mark(s);

    // Read the event log before the first write, so an unreadable log fails the mutation before
    // anything is stored rather than after half of it was.
    std::optional<EventsDoc> events;
    if (!s.events.empty()) {
        auto read = read_or_default(store_, kEvents, EventsDoc{});
        if (!read) return err(read.error());
        events = std::move(read).value();
    }
    if (config_changed) {
        s.config.version = sat_add_u64(s.config.version, 1);
        if (auto w = store_.write(kConfig, s.config); !w) return err(w.error().to_core());
    }
    if (state_changed) {
        s.state.version = sat_add_u64(s.state.version, 1);
        if (auto w = store_.write(kState, s.state); !w) return err(w.error().to_core());
    }
    // The compact bytes of the whole local document are those without the mark with the mark's
    // value in its place; the mark holds only integers and nulls, so they differ exactly when the
    // rest differs or the mark does. No need to make them.
    if (local_changed || !(before.local->clock == s.local.clock)) {
        if (auto w = store_.write(kLocal, s.local); !w) return err(w.error().to_core());
    }
    if (events) {
        for (auto& e : s.events) events->events.push_back(std::move(e));
        if (auto w = store_.write(kEvents, *events); !w) return err(w.error().to_core());
    }

    std::vector<std::string> unique;
    // Keeps the first occurrence and the order: a, b, a becomes a, b.
    for (auto& id : affected)
        if (std::find(unique.begin(), unique.end(), id) == unique.end()) unique.push_back(std::move(id));

    // Released before publishing and notifying, so an observer that calls back into the engine
    // does not meet a lock still held by this run.
    guard->release();

    // Without an account nothing is published. The versions sent are the raised ones, matching
    // what was just written.
    if (s.local.account_id) {
        if (config_changed) publish(*s.local.account_id, BlobKind::Config, s.config.version, doc_bytes(s.config));
        if (state_changed) publish(*s.local.account_id, BlobKind::State, s.state.version, doc_bytes(s.state));
    }
    // Only an unchanged configuration may become the spare, since it stands in for the document it
    // was loaded from.
    if (config_same) keep_spare_config(before, std::move(s.config));
    if (config_changed || state_changed || local_changed) notify();
    return unique;
}

// Only queues the event in the snapshot; `run_pipeline` appends the queue to the stored log, so
// events pushed to any other snapshot are lost.
void Engine::push_event(Snapshot& s, EventType type, std::optional<std::string> profile_id, int64_t at,
                        std::optional<std::string> reason, std::optional<int64_t> until) const {
    s.events.push_back(Event{uuid_v4(), type, std::move(profile_id), device_id_, at, std::move(reason), until});
}

// The pointer is copied under the lock and called outside it. The observer may thus call
// `set_observer` without deadlock, and stays alive through the call even if it is replaced
// meanwhile.
void Engine::notify() {
    std::shared_ptr<CoreObserver> observer;
    {
        std::lock_guard<std::mutex> lock(observer_mu_);
        observer = observer_;
    }
    if (observer) observer->on_state_changed();
}

void Engine::set_observer(std::shared_ptr<CoreObserver> observer) {
    std::lock_guard<std::mutex> lock(observer_mu_);
    observer_ = std::move(observer);
}

// Empty when the configuration cannot be read, does not exist or has no entry for this device.
std::string Engine::self_platform() const {
    auto config = store_.read_shared<ConfigDoc>(kConfig);
    if (!config || !*config) return {};
    const DeviceRec* d = (*config)->device(device_id_);
    return d ? d->platform : std::string();
}

bool Engine::applies_to_self(const ProfileRec& p) const {
    return std::find(p.device_ids.begin(), p.device_ids.end(), device_id_) != p.device_ids.end();
}

namespace {
// Whether an activation that started at `changed_at` still runs at `t` under its maximum duration.
bool within_max(const ProfileRec& p, int64_t changed_at, int64_t t) {
    // The end is exclusive: started at 1000 with 30 minutes, this is true at 2799 and false at
    // 2800, the moment at which `apply_expiry` ends the profile.
    return !p.max_duration_min || t < sat_add(changed_at, minutes_to_seconds(*p.max_duration_min));
}
}  // namespace

bool Engine::locked_at(const Snapshot& s, std::string_view profile_id, int64_t t) {
    return locked_at(s.config, s.state, profile_id, t);
}

// Neither a running pause nor the profile's device list plays a part here; callers that care about
// them must check separately. A profile missing from the configuration is not locked, even if its
// state still says active.
bool Engine::locked_at(const ConfigDoc& config, const StateDoc& state, std::string_view profile_id, int64_t t) {
    const ProfileRec* p = config.profile(profile_id);
    if (!p) return false;
    auto it = state.profiles.find(std::string(profile_id));
    if (it == state.profiles.end() || !it->second.active) return false;
    return within_max(*p, it->second.changed_at, t);
}

// Keeps each profile's change times rising even when the clock goes back: after a change at 500, a
// call with 400 gives 501. Emergency records rely on this, since `changed_at` tells one activation
// from the next.
int64_t Engine::next_change_time(const Snapshot& s, std::string_view profile_id, int64_t t) {
    auto it = s.state.profiles.find(std::string(profile_id));
    if (it == s.state.profiles.end()) return t;
    return std::max(t, sat_add(it->second.changed_at, 1));
}

// Maps each profile running on this device at `t` to its start time. One past its maximum is left
// out even while the stored state still calls it active, so the answer does not depend on an
// expiry pass having run.
std::map<std::string, int64_t> Engine::effective(const Snapshot& s, int64_t t) const {
    std::map<std::string, int64_t> out;
    for (const auto& [id, st] : s.state.profiles) {
        if (!st.active) continue;
        const ProfileRec* p = s.config.profile(id);
        if (!p || !applies_to_self(*p) || !within_max(*p, st.changed_at, t)) continue;
        out.emplace(id, st.changed_at);
    }
    return out;
}

}  // namespace kivo
