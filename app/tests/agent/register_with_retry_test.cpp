// Up to three tries, 1 s apart, on a manual clock: the first success ends it, three failures give
// the last error after 2 s, and a context that is gone stops the tries.

#include <gtest/gtest.h>

#include <memory>

#include "agent/register_with_retry.h"
#include "manual_scheduler.h"

using namespace kivo::app;
using namespace kivo::app::test;
using namespace std::chrono_literals;

namespace {

// Scripts the outcome of each try and records its time. The closure from attempt() captures this
// object, so it must outlive every try the scheduler can still run.
struct Attempts {
    std::vector<std::optional<std::string>> results;  // one per try; success when they run out
    std::vector<double> at;                           // when each try ran
    // Must be set before the first try, because attempt() dereferences it unchecked.
    ManualClock* clock = nullptr;

    RegistrationAttempt attempt() {
        return [this](RegistrationDone done) {
            at.push_back(clock->seconds());
            // The time is pushed first, so the first try reads results[0]; done runs before the
            // attempt returns.
            const std::size_t i = at.size() - 1;
            done(i < results.size() ? results[i] : std::nullopt);
        };
    }
};

}  // namespace

TEST(RegisterWithRetry, GivesUpAfterThreeTriesWithTheLastError) {
    ManualClock clock;
    ManualScheduler scheduler(clock);
    QObject context;
    Attempts attempts{{std::string("e1"), std::string("e2"), std::string("e3"), std::string("e4")}, {}, &clock};
    // The outer optional tells whether the callback ran, the inner one holds the error, or nullopt
    // for success.
    std::optional<std::optional<std::string>> result;
    const double start = clock.seconds();
    registerWithRetry(attempts.attempt(), scheduler, &context, [&](std::optional<std::string> e) { result = e; });
    EXPECT_FALSE(result.has_value());
    scheduler.advance(10s);
    ASSERT_TRUE(result.has_value());
    // The scripted "e4" would show up here if a fourth try supplied the final result.
    EXPECT_EQ(*result, std::optional<std::string>("e3"));
    ASSERT_EQ(attempts.at.size(), 3u);
    EXPECT_NEAR(attempts.at[1] - start, 1.0, 1e-3);
    EXPECT_NEAR(attempts.at[2] - start, 2.0, 1e-3);
}

TEST(RegisterWithRetry, EndsAtTheFirstSuccess) {
    ManualClock clock;
    ManualScheduler scheduler(clock);
    QObject context;
    // Try one gets "busy"; try two has index 1, past the single entry, and so succeeds.
    Attempts attempts{{std::string("busy")}, {}, &clock};
    std::optional<std::optional<std::string>> result;
    registerWithRetry(attempts.attempt(), scheduler, &context, [&](std::optional<std::string> e) { result = e; });
    scheduler.advance(10s);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, std::nullopt);
    EXPECT_EQ(attempts.at.size(), 2u);
}

TEST(RegisterWithRetry, StopsWhenItsContextIsGone) {
    ManualClock clock;
    ManualScheduler scheduler(clock);
    // Held by pointer so that the test can destroy it while a retry is pending.
    auto context = std::make_unique<QObject>();
    Attempts attempts{{std::string("e1"), std::string("e2"), std::string("e3")}, {}, &clock};
    bool called = false;
    registerWithRetry(attempts.attempt(), scheduler, context.get(), [&](std::optional<std::string>) { called = true; });
    context.reset();
    // Passes both retry times, 1 s and 2 s, so a surviving retry would raise the count above one.
    scheduler.advance(10s);
    EXPECT_EQ(attempts.at.size(), 1u);
    EXPECT_FALSE(called);
}
