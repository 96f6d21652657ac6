// The pieces that keep one user from crowding out another: connection slots per user, the log's
// rate limit, and the gate's answers for root and for a group the system does not have.

#include "connection_log.h"
#include "connection_slots.h"
#include "user_gate.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kivo {
namespace {

TEST(ConnectionSlots, EachUserHasAShareAndAllTogetherTheTotal) {
    // Three places in all and two for each user: uid 1000 is stopped by its share, uid 1002 by the
    // total.
    ConnectionSlots slots(3, 2);
    std::vector<ConnectionSlots::Slot> held;
    for (int i = 0; i < 2; ++i) {
        auto slot = slots.tryAcquire(1000);
        ASSERT_TRUE(slot);
        // The slot has to be moved into the vector, or its place would be given back at the end of
        // the loop body.
        held.push_back(std::move(*slot));
    }
    EXPECT_FALSE(slots.tryAcquire(1000)) << "the user's share is used up";
    auto other = slots.tryAcquire(1001);
    ASSERT_TRUE(other) << "another user still gets a place";
    EXPECT_FALSE(slots.tryAcquire(1002)) << "all places taken";
    EXPECT_EQ(slots.inUse(), 3);
    EXPECT_EQ(slots.inUseBy(1000), 2);

    held.pop_back();
    EXPECT_EQ(slots.inUseBy(1000), 1);
    {
        std::optional<ConnectionSlots::Slot> moved = slots.tryAcquire(1000);
        ASSERT_TRUE(moved);
        ConnectionSlots::Slot keeper(std::move(*moved));
        // In use are one slot in held, one in other and the keeper's: three, so the reset must not
        // count down.
        moved.reset();  // the moved-from slot gives nothing back
        EXPECT_EQ(slots.inUse(), 3);
    }
    EXPECT_EQ(slots.inUse(), 2);
}

TEST(ConnectionLog, KeepsToItsRateAndCountsWhatItLeftOut) {
    std::vector<std::string> lines;
    // The log reads this variable through the lambda, so time passes just when the test adds to
    // it.
    ConnectionLog::Clock::time_point now{};
    ConnectionLog log(3, std::chrono::seconds(1), [&](const std::string& line) { lines.push_back(line); },
                      [&] { return now; });
    now += std::chrono::seconds(10);
    // Three of the ten lines get through and seven are left out; the line at 999 ms makes it
    // eight.
    for (int i = 0; i < 10; ++i) log.refused(100 + i, 1000, "not a member");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "KivoHelper: refused pid 100 (uid 1000): not a member");

    now += std::chrono::milliseconds(999);
    log.line("still the same second");
    EXPECT_EQ(lines.size(), 3u);
    now += std::chrono::milliseconds(1);
    log.line("a new second");
    // The first line of the new second brings the count of dropped lines with it: three old lines,
    // the count and the line itself.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[3], "KivoHelper: 8 lines not logged (rate limit)");
    EXPECT_EQ(lines[4], "KivoHelper: a new second");

    now += std::chrono::seconds(1);
    // Another second has passed, so the rate limit does not swallow this line, which has both a
    // line break and too much text.
    log.refused(7, 8, "identifier \"a\nKivoHelper: forged line\" is not the app's" + std::string(1000, 'x'));
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[5].find('\n'), std::string::npos) << "a client's text cannot start a line of its own";
    EXPECT_LE(lines[5].size(), 600u);
}

TEST(GroupMembershipGate, AdmitsRootAndRefusesEveryoneElseWithoutTheGroup) {
    GroupMembershipGate gate("kivo-test-group-that-does-not-exist");
    EXPECT_TRUE(gate.admit(0).allowed) << "root may write the hosts file anyway";
    // The refusal is the log's English text, the reply the client's German one, still without the
    // prefix that refusals get on their way out.
    GateVerdict verdict = gate.admit(65534);
    EXPECT_FALSE(verdict.allowed);
    EXPECT_EQ(verdict.refusal, "group kivo-test-group-that-does-not-exist does not exist");
    EXPECT_EQ(verdict.reply, "Gruppe kivo-test-group-that-does-not-exist fehlt");
}

}  // namespace
}  // namespace kivo
