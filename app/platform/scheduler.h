#pragma once
// Single-shot calls after a delay, on the thread of a context object. A call is dropped when its
// context is destroyed first ("holds the context weakly") and can be cancelled through its handle.
// Production uses QTimer; tests use ManualScheduler, which runs due calls when its clock advances.

#include <chrono>
#include <functional>
#include <memory>

class QObject;

namespace kivo::app {

// Handle of one scheduled call. Copies share the call; dropping every copy does not cancel it.
class ScheduledCall {
public:
    struct State {
        bool finished = false;             // ran or was cancelled
        std::function<void()> cancelHook;  // stops the underlying timer
    };

    ScheduledCall() = default;
    explicit ScheduledCall(std::shared_ptr<State> state) : state_(std::move(state)) {}

    // Safe on an empty handle and after the call ran.
    void cancel();
    // True while the call is still to run.
    bool pending() const { return state_ && !state_->finished; }

private:
    std::shared_ptr<State> state_;
};

class Scheduler {
public:
    virtual ~Scheduler() = default;

    // Runs `fn` once after `delay` on `context`'s thread, unless `context` is gone or the call was
    // cancelled. `context` must not be null.
    virtual ScheduledCall after(std::chrono::milliseconds delay, QObject* context, std::function<void()> fn) = 0;

    // QTimer-based scheduler (precise timers from 2 s on, where a late expiry would be visible).
    static Scheduler& system();
};

}  // namespace kivo::app
