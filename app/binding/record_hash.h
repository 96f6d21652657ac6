/*
 * Builds std::hash for the interface records by mixing their fields one after another into a seed.
 * The macro at the end names each type's fields and passes them to addAll; add then picks the
 * Adder that fits the field's type. Containers are taken apart element by element, while a nested
 * record contributes the single value of its own std::hash.
 */
#pragma once
// Hashing of the interface records over every field, so that each can key an unordered container.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "core_error.h"
#include "records.h"

namespace kivo::app::hashing {

// The shifted seed enters the sum, so the same values mixed in another order generally give
// another result. The constant makes even a zero hash change a zero seed.
inline void mix(std::size_t& seed, std::size_t h) { seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }

// Declared this early because addAll and the Adder specializations call it, while its definition
// has to wait until those specializations are known.
template <typename T>
void add(std::size_t& seed, const T& value);

// The fold over the comma operator runs from left to right, so the fields are mixed in the order
// given.
template <typename... Ts>
void addAll(std::size_t& seed, const Ts&... values) {
    (add(seed, values), ...);
}

template <typename T>
std::size_t of(const T& value) {
    std::size_t seed = 0;
    add(seed, value);
    return seed;
}

// Handles whatever has no specialization below. Enumerations are hashed by their underlying
// number, and everything else needs a std::hash, which for nested records is the one the macro
// makes.
template <typename T>
struct Adder {
    static void run(std::size_t& seed, const T& value) {
        if constexpr (std::is_enum_v<T>) {
            mix(seed, std::hash<std::underlying_type_t<T>>{}(static_cast<std::underlying_type_t<T>>(value)));
        } else {
            mix(seed, std::hash<T>{}(value));
        }
    }
};

template <typename T>
struct Adder<std::optional<T>> {
    static void run(std::size_t& seed, const std::optional<T>& value) {
        // The flag keeps neighbouring optionals apart. Without it, an ActiveProfile with only
        // autoEndAt 5 and one with only pausedUntil 5 would mix the same values.
        mix(seed, value.has_value() ? 1 : 0);
        if (value) add(seed, *value);
    }
};

template <typename T>
struct Adder<std::vector<T>> {
    static void run(std::size_t& seed, const std::vector<T>& value) {
        // The size marks where one list ends. Apps {a} with domains {b} mix 1, a, 1, b, while apps
        // {a, b} with no domains mix 2, a, b, 0.
        mix(seed, value.size());
        for (const auto& element : value) add(seed, element);
    }
};

template <typename K, typename V>
struct Adder<std::map<K, V>> {
    static void run(std::size_t& seed, const std::map<K, V>& value) {
        mix(seed, value.size());
        // A std::map is walked in key order, so equal maps hash alike however they were filled.
        for (const auto& [k, v] : value) addAll(seed, k, v);
    }
};

template <typename... Ts>
struct Adder<std::variant<Ts...>> {
    static void run(std::size_t& seed, const std::variant<Ts...>& value) {
        // The index separates alternatives with equal contents, such as Activated and Deactivated
        // with the same profile id.
        mix(seed, value.index());
        std::visit([&](const auto& alternative) { add(seed, alternative); }, value);
    }
};

// Stands after all the specializations so that each is known before it is used. A new kind of
// container needs its Adder above this point.
template <typename T>
void add(std::size_t& seed, const T& value) {
    Adder<T>::run(seed, value);
}

}  // namespace kivo::app::hashing

// A record's hash runs over its fields in declared order.
#define KIVO_APP_RECORD_HASH(Type, ...)                          \
    template <>                                                  \
    struct std::hash<kivo::app::Type> {                          \
        std::size_t operator()(const kivo::app::Type& r) const { \
            (void)r;                                             \
            std::size_t seed = 0;                                \
            kivo::app::hashing::addAll(seed, __VA_ARGS__);       \
            return seed;                                         \
        }                                                        \
    };

// A type must come after the types it contains, as Config does after Device, Profile and Vop,
// because their std::hash has to be specialized before it is first used. The alternatives without
// fields pass 0, since the macro needs at least one value. Fields that equality ignores must not
// be listed, or equal records could hash differently; leaving a field out only costs more
// collisions.
KIVO_APP_RECORD_HASH(Device, r.id, r.name, r.platform)
KIVO_APP_RECORD_HASH(Profile, r.id, r.name, r.icon, r.color, r.deviceIds, r.maxDurationMin, r.strictness, r.apps,
                     r.domains)
KIVO_APP_RECORD_HASH(Vop, r.id, r.label, r.profileId, r.uid, r.createdAt)
KIVO_APP_RECORD_HASH(Config, r.devices, r.profiles, r.vops, r.selfDeviceId)
KIVO_APP_RECORD_HASH(ActiveProfile, r.profileId, r.since, r.vopId, r.autoEndAt, r.pausedUntil, r.pausesLeft)
KIVO_APP_RECORD_HASH(UnlockTicket, r.profileId, r.kind, r.requestedAt, r.readyAt, r.expiresAt)
KIVO_APP_RECORD_HASH(EmergencyPolicy, r.pauseWaitMin, r.pauseDurationMin, r.pausesPerActivation, r.endWaitMin,
                     r.defaultMaxDurationMin)
KIVO_APP_RECORD_HASH(DesktopBlock, r.active, r.fullScreen, r.profileIds, r.apps, r.domains, r.hosts)
KIVO_APP_RECORD_HASH(DayStat, r.day, r.blockedSeconds, r.emergencyUnlocks, r.emergencyPauses, r.endedWithoutVop,
                     r.autoEnded)
KIVO_APP_RECORD_HASH(Stats, r.days, r.totalBlockedSeconds)
KIVO_APP_RECORD_HASH(VopDraft, r.vopId, r.url)
KIVO_APP_RECORD_HASH(VopWriteKey, r.pwd, r.pack)
KIVO_APP_RECORD_HASH(PeerStatus, r.deviceId, r.name, r.platform, r.listens, r.inSync, r.lastOkAt, r.lastAttemptAt,
                     r.lastError)
KIVO_APP_RECORD_HASH(PairingOffer, r.qr, r.code, r.deviceId, r.expiresAt)
KIVO_APP_RECORD_HASH(PairingTarget, r.deviceId, r.name, r.platform)
KIVO_APP_RECORD_HASH(LanAdvertisement, r.serviceType, r.name, r.txt)
KIVO_APP_RECORD_HASH(ScanOutcome::Activated, r.profileId)
KIVO_APP_RECORD_HASH(ScanOutcome::Deactivated, r.profileId)
KIVO_APP_RECORD_HASH(ScanOutcome::Rejected, r.reason)
KIVO_APP_RECORD_HASH(ScanOutcome, r.value)
KIVO_APP_RECORD_HASH(ChipOwnership::Empty, 0)
KIVO_APP_RECORD_HASH(ChipOwnership::OwnKnown, r.vopId, r.label)
KIVO_APP_RECORD_HASH(ChipOwnership::OwnUnknown, r.vopId)
KIVO_APP_RECORD_HASH(ChipOwnership::Foreign, 0)
KIVO_APP_RECORD_HASH(ChipOwnership, r.value)
KIVO_APP_RECORD_HASH(LanOutcome::Synced, r.peerDeviceId, r.changed)
KIVO_APP_RECORD_HASH(LanOutcome::Paired, r.peerDeviceId)
KIVO_APP_RECORD_HASH(LanOutcome::Failed, r.peerDeviceId, r.reason, r.detail)
KIVO_APP_RECORD_HASH(LanOutcome, r.value)
KIVO_APP_RECORD_HASH(LanStep, r.outgoing, r.finished, r.outcome)
KIVO_APP_RECORD_HASH(CoreError, r.kind(), r.msg(), r.readyAt())

#undef KIVO_APP_RECORD_HASH
