#include "clock/clock.h"

#include <time.h>

#include <limits>

#include "util/saturating.h"

namespace kivo {

// Every instant must reach localtime_r unchanged.
static_assert(sizeof(time_t) == sizeof(int64_t), "kivo needs a 64-bit time_t");

namespace {

// Adds `delta` to an atomic reading, saturating at the int64 limits. A compare-exchange loop so
// that a concurrent reader never sees a half-applied change and two writers never lose one.
void atomic_sat_add(std::atomic<int64_t>& value, int64_t delta) {
    int64_t old = value.load();
    while (!value.compare_exchange_weak(old, sat_add(old, delta))) {
    }
}

}  // namespace

// ---- SystemClock ----

int64_t SystemClock::now() const {
    timespec ts{};
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return static_cast<int64_t>(::time(nullptr));
    // tv_nsec is never negative, so tv_sec is already the floor: the fraction is dropped.
    return static_cast<int64_t>(ts.tv_sec);
}

int32_t SystemClock::utc_offset(int64_t instant) const {
    // localtime_r need not look at TZ again; tzset does, so a changed TZ is honoured.
    tzset();
    const time_t t = static_cast<time_t>(instant);
    tm local{};
    // Fails (EOVERFLOW) when the local year does not fit the tm structure: no local time, offset 0.
    if (localtime_r(&t, &local) == nullptr) return 0;
    const long off = local.tm_gmtoff;
    if (off < std::numeric_limits<int32_t>::min() || off > std::numeric_limits<int32_t>::max()) return 0;
    return static_cast<int32_t>(off);
}

std::optional<int64_t> SystemClock::monotonic() const {
    // CLOCK_BOOTTIME keeps counting while the machine sleeps; CLOCK_MONOTONIC does not on Linux.
    timespec ts{};
    if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0) return std::nullopt;
    return static_cast<int64_t>(ts.tv_sec);
}

// ---- FixedClock ----

FixedClock::FixedClock(int64_t wall, int32_t offset) : wall_(wall), mono_(1000), offset_(offset) {}

FixedClock FixedClock::with_dst(int64_t wall, int32_t offset, int64_t switch_at, int32_t offset_after) {
    FixedClock clock(wall, offset);
    clock.switch_at_ = switch_at;
    clock.offset_after_ = offset_after;
    return clock;
}

FixedClock::FixedClock(const FixedClock& o)
    : Clock(),
      wall_(o.wall_.load()),
      mono_(o.mono_.load()),
      mono_ok_(o.mono_ok_.load()),
      offset_(o.offset_),
      switch_at_(o.switch_at_),
      offset_after_(o.offset_after_) {}

int64_t FixedClock::now() const { return wall_.load(); }

int32_t FixedClock::utc_offset(int64_t instant) const {
    if (switch_at_ && instant >= *switch_at_) return offset_after_;
    return offset_;
}

std::optional<int64_t> FixedClock::monotonic() const {
    if (!mono_ok_.load()) return std::nullopt;
    return mono_.load();
}

void FixedClock::set(int64_t t) {
    const int64_t old = wall_.exchange(t);
    atomic_sat_add(mono_, sat_sub(t, old));
}

void FixedClock::advance(int64_t seconds) {
    atomic_sat_add(wall_, seconds);
    atomic_sat_add(mono_, seconds);
}

void FixedClock::jump_wall(int64_t seconds) { atomic_sat_add(wall_, seconds); }

void FixedClock::reboot() { mono_.store(5); }

void FixedClock::set_monotonic_available(bool available) { mono_ok_.store(available); }

}  // namespace kivo
