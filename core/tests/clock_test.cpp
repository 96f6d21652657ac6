#include "clock/clock.h"

#include <gtest/gtest.h>

#include <ctime>
#include <limits>

#include "tz_env.h"

namespace kivo {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TEST(FixedClock, StartsAtTheGivenWallTimeWithMonotonic1000) {
    FixedClock c(1'700'000'000, 3600);
    EXPECT_EQ(c.now(), 1'700'000'000);
    EXPECT_EQ(c.monotonic(), 1000);
    EXPECT_EQ(c.utc_offset(0), 3600);
    EXPECT_EQ(c.utc_offset(kMax), 3600);
    EXPECT_EQ(c.utc_offset(kMin), 3600);
}

TEST(FixedClock, SetAndAdvanceMoveBothReadings) {
    FixedClock c(10'000, 0);
    c.set(10'500);
    EXPECT_EQ(c.now(), 10'500);
    EXPECT_EQ(c.monotonic(), 1500);
    c.set(10'200);  // backwards: the monotonic reading follows, as set models elapsed time
    EXPECT_EQ(c.now(), 10'200);
    EXPECT_EQ(c.monotonic(), 1200);
    c.advance(60);
    EXPECT_EQ(c.now(), 10'260);
    EXPECT_EQ(c.monotonic(), 1260);
}

TEST(FixedClock, JumpWallMovesOnlyTheWallReading) {
    FixedClock c(10'000, 0);
    c.jump_wall(660);
    EXPECT_EQ(c.now(), 10'660);
    EXPECT_EQ(c.monotonic(), 1000);
    c.jump_wall(-61);
    EXPECT_EQ(c.now(), 10'599);
    EXPECT_EQ(c.monotonic(), 1000);
}

TEST(FixedClock, RebootRestartsMonotonicAt5AndKeepsWall) {
    FixedClock c(10'000, 0);
    c.advance(5000);
    c.reboot();
    EXPECT_EQ(c.now(), 15'000);
    EXPECT_EQ(c.monotonic(), 5);
    c.advance(10);
    EXPECT_EQ(c.monotonic(), 15);
}

TEST(FixedClock, MonotonicCanBeMadeUnreadable) {
    FixedClock c(10'000, 0);
    c.set_monotonic_available(false);
    EXPECT_EQ(c.monotonic(), std::nullopt);
    c.advance(7);  // still counts while unreadable
    c.set_monotonic_available(true);
    EXPECT_EQ(c.monotonic(), 1007);
}

TEST(FixedClock, WithDstSwitchesOffsetAtTheSwitchTime) {
    // Europe/Berlin's spring change of 2024: +1 h until 01:00 UTC on 31 March, then +2 h.
    const auto c = FixedClock::with_dst(1'711'800'000, 3600, 1'711'846'800, 7200);
    EXPECT_EQ(c.now(), 1'711'800'000);
    EXPECT_EQ(c.monotonic(), 1000);
    EXPECT_EQ(c.utc_offset(kMin), 3600);
    EXPECT_EQ(c.utc_offset(1'711'846'799), 3600);
    EXPECT_EQ(c.utc_offset(1'711'846'800), 7200);
    EXPECT_EQ(c.utc_offset(kMax), 7200);
}

TEST(FixedClock, CopyTakesTheCurrentReadingsAndIsIndependent) {
    auto a = FixedClock::with_dst(100, 0, 200, 3600);
    a.advance(50);
    a.set_monotonic_available(false);
    FixedClock b(a);
    EXPECT_EQ(b.now(), 150);
    EXPECT_EQ(b.monotonic(), std::nullopt);
    EXPECT_EQ(b.utc_offset(200), 3600);
    b.set_monotonic_available(true);
    b.advance(1);
    EXPECT_EQ(b.monotonic(), 1051);
    EXPECT_EQ(a.now(), 150);
    EXPECT_EQ(a.monotonic(), std::nullopt);
}

TEST(FixedClock, ReadingsSaturateAtTheLimits) {
    {
        FixedClock c(kMax - 10, 0);
        c.advance(100);
        EXPECT_EQ(c.now(), kMax);
        EXPECT_EQ(c.monotonic(), 1100);
        c.jump_wall(kMax);
        EXPECT_EQ(c.now(), kMax);
        c.advance(kMax);
        EXPECT_EQ(c.monotonic(), kMax);
    }
    {
        FixedClock c(kMin + 10, 0);
        c.advance(-100);
        EXPECT_EQ(c.now(), kMin);
        EXPECT_EQ(c.monotonic(), 900);
        c.jump_wall(kMin);
        EXPECT_EQ(c.now(), kMin);
    }
    {
        // The step from the top to the bottom does not fit 64 bits; it counts as the largest
        // backward step there is.
        FixedClock c(kMax, 0);
        c.set(kMin);
        EXPECT_EQ(c.now(), kMin);
        EXPECT_EQ(c.monotonic(), kMin + 1000);
    }
}

TEST(SystemClock, NowIsTheSystemTimeInWholeSeconds) {
    // Read from the precise system clock: time() reads a coarse copy of it that lags by up to a
    // scheduler tick, so just past a full second it may still name the one before.
    const auto systemSeconds = [] {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        return static_cast<int64_t>(ts.tv_sec);
    };
    SystemClock c;
    const int64_t before = systemSeconds();
    const int64_t now = c.now();
    const int64_t after = systemSeconds();
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
}

TEST(SystemClock, MonotonicIsReadableAndNeverGoesBack) {
    SystemClock c;
    const auto first = c.monotonic();
    ASSERT_TRUE(first.has_value());
    EXPECT_GE(*first, 0);
    int64_t last = *first;
    for (int i = 0; i < 1000; ++i) {
        const auto m = c.monotonic();
        ASSERT_TRUE(m.has_value());
        EXPECT_GE(*m, last);
        last = *m;
    }
}

TEST(SystemClock, UtcOffsetFollowsTz) {
    SystemClock c;
    {
        test::ScopedTz tz("UTC0");
        EXPECT_EQ(c.utc_offset(1'705'320'000), 0);
    }
    {
        // POSIX rule strings need no zone files: west is positive there, east positive here.
        test::ScopedTz tz("XST-5:30");
        EXPECT_EQ(c.utc_offset(1'705'320'000), 19'800);
    }
    {
        test::ScopedTz tz("YST3:45");
        EXPECT_EQ(c.utc_offset(0), -13'500);
    }
}

TEST(SystemClock, UtcOffsetOfAZoneWithDaylightSaving) {
    if (!test::zone_installed("Europe/Berlin")) GTEST_SKIP() << "zone file Europe/Berlin is not installed";
    test::ScopedTz tz("Europe/Berlin");
    SystemClock c;
    EXPECT_EQ(c.utc_offset(1'705'320'000), 3600);  // 2024-01-15
    EXPECT_EQ(c.utc_offset(1'721'044'800), 7200);  // 2024-07-15
    EXPECT_EQ(c.utc_offset(1'711'846'799), 3600);  // the second before the spring change
    EXPECT_EQ(c.utc_offset(1'711'846'800), 7200);
}

TEST(SystemClock, UtcOffsetIsZeroWhenTheLocalTimeCannotBeDetermined) {
    test::ScopedTz tz("XST-5:30");
    SystemClock c;
    // These instants lie billions of years away; the local year no longer fits the system's tm.
    EXPECT_EQ(c.utc_offset(kMax), 0);
    EXPECT_EQ(c.utc_offset(kMin), 0);
}

}  // namespace
}  // namespace kivo
