#pragma once
// The engine behind the core object: document store, device identity, clock, secret store, observer.
// Every change of stored documents runs one pipeline, `mutate`; queries load a snapshot without the
// lock and change nothing.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "clock/clock.h"
#include "engine/callbacks.h"
#include "engine/snapshot.h"
#include "model/core_error.h"
#include "model/records.h"
#include "storage/store.h"
#include "transport/transport.h"

namespace kivo {

// The value of an operation that produces nothing.
struct Unit {
    bool operator==(const Unit&) const = default;
};

template <typename T>
struct Mutated {
    T value;
    std::vector<std::string> affected;  // profile ids touched by the tamper check and the expiry pass
};

namespace detail {
template <typename R> struct ResultValue;
template <typename T> struct ResultValue<CoreResult<T>> { using type = T; };
}  // namespace detail

class Engine {
public:
    static CoreResult<std::shared_ptr<Engine>> create(const std::string& storage_dir, const std::string& device_name,
                                                      Platform platform, std::shared_ptr<SecretStore> secrets,
                                                      std::shared_ptr<Clock> clock, std::shared_ptr<Transport> transport);

    CoreResult<Snapshot> load_snapshot() const;

    // Runs `op(engine, snapshot)` (returning CoreResult<T>) inside the mutation pipeline.
    template <typename F>
    auto mutate(F&& op) -> CoreResult<Mutated<typename detail::ResultValue<std::invoke_result_t<F, Engine&, Snapshot&>>::type>> {
        using T = typename detail::ResultValue<std::invoke_result_t<F, Engine&, Snapshot&>>::type;
        std::optional<CoreResult<T>> result;
        auto affected = run_pipeline([&](Snapshot& s) { result.emplace(op(*this, s)); });
        if (!affected) return err(affected.error());
        if (!result->ok()) return err(result->error());
        return Mutated<T>{std::move(*result).value(), std::move(affected).value()};
    }

    void push_event(Snapshot& s, model::EventType type, std::optional<std::string> profile_id, int64_t at,
                    std::optional<std::string> reason = std::nullopt, std::optional<int64_t> until = std::nullopt) const;

    // Seals a changed shared document and hands it to the transport; failures become diagnostic lines.
    void publish(const std::string& account_id, BlobKind kind, uint64_t version, const std::string& compact_bytes);
    void notify();
    void set_observer(std::shared_ptr<CoreObserver> observer);

    int64_t now() const { return clock_->now(); }
    const std::string& device_id() const { return device_id_; }
    // The platform text of this device's live entry in the config; empty when none or unreadable.
    std::string self_platform() const;

    const storage::Store& store() const { return store_; }
    const Clock& clock() const { return *clock_; }
    const std::shared_ptr<SecretStore>& secrets() const { return secrets_; }

    // Checks on a snapshot.
    bool applies_to_self(const model::ProfileRec& p) const;
    static bool locked_at(const Snapshot& s, std::string_view profile_id, int64_t t);
    static int64_t next_change_time(const Snapshot& s, std::string_view profile_id, int64_t t);
    // Profile id -> changed_at for every profile that blocks this device at t (pauses not considered).
    std::map<std::string, int64_t> effective(const Snapshot& s, int64_t t) const;

    // Voids emergency state when the wall clock jumped implausibly since the mark; returns the
    // profile ids whose state it voided.
    std::vector<std::string> check_clock(Snapshot& s, int64_t at) const;

    // Switching profiles on and off inside a mutation.
    void activate(Snapshot& s, const std::string& profile_id, std::optional<std::string> vop_id, int64_t t) const;
    void end_profile(Snapshot& s, const std::string& profile_id, int64_t t, const std::string& reason) const;
    // The expiry pass of every mutation: ends what reached its maximum or left the config, finishes
    // pauses and lapses end tickets; returns the ids it reports.
    std::vector<std::string> apply_expiry(Snapshot& s, int64_t t) const;
    // This device's emergency record of a profile for one activation, created or reset as needed.
    static model::EmergencyRec& emerg(Snapshot& s, const std::string& profile_id, int64_t session);

private:
    Engine(storage::Store store, std::string device_id, std::shared_ptr<Clock> clock,
           std::shared_ptr<SecretStore> secrets, std::shared_ptr<Transport> transport);

    CoreResult<std::vector<std::string>> run_pipeline(const std::function<void(Snapshot&)>& op);

    storage::Store store_;
    std::string device_id_;
    std::shared_ptr<Clock> clock_;
    std::shared_ptr<SecretStore> secrets_;
    std::shared_ptr<Transport> transport_;

    std::mutex observer_mu_;
    std::shared_ptr<CoreObserver> observer_;
};

// Trusted time of a snapshot from the stored clock mark: moves only with the monotonic clock while
// anything is at stake, and a reboot can move it forward to the wall clock but never back.
int64_t trusted_time(const Snapshot& s);
// The mark a mutation leaves behind.
model::ClockMark renewed_mark(const Snapshot& s);

// Diagnostic line on standard error, prefixed "kivo-core: ".
void diag(const std::string& line);

}  // namespace kivo
