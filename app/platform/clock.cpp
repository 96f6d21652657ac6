/*
 * Supplies the real clock as one stateless object, built on the first system() call and shared by
 * callers.
 */
#include "platform/clock.h"

namespace kivo::app {

namespace {
class SystemClock final : public Clock {
public:
    Date now() const override { return std::chrono::time_point_cast<Date::duration>(std::chrono::system_clock::now()); }
};
}  // namespace

Clock& Clock::system() {
    static SystemClock clock;
    return clock;
}

}  // namespace kivo::app
