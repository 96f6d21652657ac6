#pragma once
// A scheduler whose calls run only when the test advances its ManualClock: advance(d) moves the
// clock step by step to each due call in order (calls scheduled while running are honoured), so
// debounces, retries and time-outs are tested exactly without waiting.

#include <QObject>
#include <QPointer>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "manual_clock.h"
#include "platform/scheduler.h"

namespace kivo::app::test {

class ManualScheduler final : public Scheduler {
public:
    explicit ManualScheduler(ManualClock& clock) : clock_(clock) {}

    ScheduledCall after(std::chrono::milliseconds delay, QObject* context, std::function<void()> fn) override {
        auto state = std::make_shared<ScheduledCall::State>();
        entries_.push_back(Entry{clock_.now() + delay, seq_++, QPointer<QObject>(context), std::move(fn), state});
        return ScheduledCall(state);
    }

    // Moves the clock forward by `by`, running every call that falls due on the way.
    void advance(std::chrono::duration<double> by) {
        const Date end = clock_.now() + by;
        while (true) {
            auto next = nextDue(end);
            if (next < 0) break;
            Entry e = std::move(entries_[size_t(next)]);
            entries_.erase(entries_.begin() + next);
            if (e.due > clock_.now()) clock_.set(e.due);
            if (e.state->finished || !e.context) continue;
            e.state->finished = true;
            e.fn();
        }
        if (end > clock_.now()) clock_.set(end);
    }

    // Runs what is due now without moving the clock.
    void runDue() { advance(std::chrono::duration<double>(0)); }

    // Calls still to run (neither run, cancelled nor orphaned).
    size_t pendingCount() const {
        size_t n = 0;
        for (const auto& e : entries_)
            if (!e.state->finished && e.context) ++n;
        return n;
    }

    // Delay from now to the earliest pending call, if any.
    std::optional<std::chrono::duration<double>> nextDelay() const {
        std::optional<Date> best;
        for (const auto& e : entries_)
            if (!e.state->finished && e.context && (!best || e.due < *best)) best = e.due;
        if (!best) return std::nullopt;
        return *best - clock_.now();
    }

private:
    struct Entry {
        Date due;
        uint64_t seq;
        QPointer<QObject> context;
        std::function<void()> fn;
        std::shared_ptr<ScheduledCall::State> state;
    };

    long nextDue(Date end) const {
        long best = -1;
        for (size_t i = 0; i < entries_.size(); ++i) {
            const auto& e = entries_[i];
            if (e.due > end) continue;
            if (best < 0 || e.due < entries_[size_t(best)].due ||
                (e.due == entries_[size_t(best)].due && e.seq < entries_[size_t(best)].seq))
                best = long(i);
        }
        return best;
    }

    ManualClock& clock_;
    std::vector<Entry> entries_;
    uint64_t seq_ = 0;
};

}  // namespace kivo::app::test
