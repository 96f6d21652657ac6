// The QTimer scheduler and the manual one behave alike: a call runs once, a cancelled one never,
// one whose context is gone never; the manual one runs calls in due order as its clock advances.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <memory>
#include <vector>

#include "manual_scheduler.h"
#include "platform/scheduler.h"

using namespace std::chrono_literals;
using kivo::app::Scheduler;
using kivo::app::test::ManualClock;
using kivo::app::test::ManualScheduler;

namespace {
void spinUntil(const std::function<bool()>& done, int ms = 2000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}
}  // namespace

TEST(SystemScheduler, RunsOnceDropsCancelledAndOrphanedCalls) {
    QObject ctx;
    auto orphan = std::make_unique<QObject>();
    int ran = 0, cancelled = 0, orphaned = 0;
    auto call = Scheduler::system().after(5ms, &ctx, [&] { ++ran; });
    auto cancel = Scheduler::system().after(5ms, &ctx, [&] { ++cancelled; });
    Scheduler::system().after(5ms, orphan.get(), [&] { ++orphaned; });
    cancel.cancel();
    orphan.reset();
    EXPECT_TRUE(call.pending());
    spinUntil([&] { return ran > 0; });
    spinUntil([] { return false; }, 30);
    EXPECT_EQ(ran, 1);
    EXPECT_FALSE(call.pending());
    EXPECT_EQ(cancelled, 0);
    EXPECT_EQ(orphaned, 0);
    call.cancel();  // after it ran: no effect, no crash
}

TEST(ManualScheduler, RunsDueCallsInOrderAndMovesTheClock) {
    ManualClock clock;
    ManualScheduler scheduler(clock);
    QObject ctx;
    const double start = clock.seconds();
    std::vector<std::pair<int, double>> order;
    scheduler.after(300ms, &ctx, [&] { order.push_back({3, clock.seconds() - start}); });
    scheduler.after(100ms, &ctx, [&] {
        order.push_back({1, clock.seconds() - start});
        // Scheduled while running: still due within this advance.
        scheduler.after(100ms, &ctx, [&] { order.push_back({2, clock.seconds() - start}); });
    });
    auto dropped = scheduler.after(150ms, &ctx, [&] { order.push_back({9, 0}); });
    dropped.cancel();
    EXPECT_EQ(scheduler.pendingCount(), 2u);
    scheduler.advance(250ms);
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order[0].first, 1);
    EXPECT_NEAR(order[0].second, 0.1, 1e-6);
    EXPECT_EQ(order[1].first, 2);
    EXPECT_NEAR(order[1].second, 0.2, 1e-6);
    EXPECT_NEAR(clock.seconds() - start, 0.25, 1e-6);
    scheduler.advance(1s);
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order[2].first, 3);
    EXPECT_NEAR(order[2].second, 0.3, 1e-6);
}
