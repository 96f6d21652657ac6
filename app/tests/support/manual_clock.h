#pragma once
// A clock that moves only when a test moves it.

#include "platform/clock.h"

namespace kivo::app::test {

class ManualClock final : public Clock {
public:
    explicit ManualClock(Date start = Date(std::chrono::duration<double>(1'700'000'000.0))) : now_(start) {}

    Date now() const override { return now_; }
    void set(Date at) { now_ = at; }
    void advance(std::chrono::duration<double> by) { now_ += by; }
    double seconds() const { return now_.time_since_epoch().count(); }

private:
    Date now_;
};

}  // namespace kivo::app::test
