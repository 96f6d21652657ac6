#pragma once
// The app's one source of wall-clock time. Tests put a ManualClock behind it, so waiting times,
// countdowns and back-offs are checked exactly and faster than real time.

#include "records.h"

namespace kivo::app {

class Clock {
public:
    virtual ~Clock() = default;
    virtual Date now() const = 0;

    // The real clock (CLOCK_REALTIME through std::chrono::system_clock).
    static Clock& system();
};

}  // namespace kivo::app
