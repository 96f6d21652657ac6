#pragma once
// The engine's time source. Every time decision of the core goes through a Clock, so tests can
// drive time exactly with FixedClock.

#include <atomic>
#include <cstdint>
#include <optional>

namespace kivo {

class Clock {
public:
    virtual ~Clock() = default;
    // Current wall-clock time, UTC, whole Unix seconds.
    virtual int64_t now() const = 0;
    // Offset of the local time zone from UTC at `instant`, seconds, east positive.
    virtual int32_t utc_offset(int64_t instant) const = 0;
    // Whole seconds of a clock that never goes back while the machine runs and keeps counting
    // during sleep; none when it cannot be read.
    virtual std::optional<int64_t> monotonic() const = 0;
};

// The real clock: CLOCK_REALTIME, the local zone through localtime_r, CLOCK_BOOTTIME.
class SystemClock final : public Clock {
public:
    int64_t now() const override;
    int32_t utc_offset(int64_t instant) const override;
    std::optional<int64_t> monotonic() const override;
};

// A settable clock for tests. The monotonic reading starts at 1000.
class FixedClock final : public Clock {
public:
    FixedClock(int64_t wall, int32_t offset);
    // Like the constructor, plus a second offset that applies from `switch_at` on.
    static FixedClock with_dst(int64_t wall, int32_t offset, int64_t switch_at, int32_t offset_after);

    FixedClock(const FixedClock& o);

    int64_t now() const override;
    int32_t utc_offset(int64_t instant) const override;
    std::optional<int64_t> monotonic() const override;

    // Moves the wall reading to `t` and the monotonic reading by the same amount.
    void set(int64_t t);
    // Adds `seconds` to both readings.
    void advance(int64_t seconds);
    // Adds `seconds` to the wall reading only (a manual clock change).
    void jump_wall(int64_t seconds);
    // A reboot: the monotonic reading restarts at 5.
    void reboot();
    // Makes the monotonic clock unreadable (or readable again).
    void set_monotonic_available(bool available);

private:
    std::atomic<int64_t> wall_;
    std::atomic<int64_t> mono_;
    std::atomic<bool> mono_ok_{true};
    int32_t offset_;
    std::optional<int64_t> switch_at_;
    int32_t offset_after_ = 0;
};

}  // namespace kivo
