/*
 * Runs a function once after a delay through a QTimer owned by the context object. The timer's
 * callback and the handle share one State, whose finished flag lets only the first of running and
 * cancelling take effect.
 */
#include "platform/scheduler.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

namespace kivo::app {

void ScheduledCall::cancel() {
    // Cancelling from inside the running function ends here, since finished is set before fn is
    // called.
    if (!state_ || state_->finished) return;
    state_->finished = true;
    if (auto hook = std::move(state_->cancelHook)) hook();
}

namespace {
class QtScheduler final : public Scheduler {
public:
    ScheduledCall after(std::chrono::milliseconds delay, QObject* context, std::function<void()> fn) override {
        auto state = std::make_shared<ScheduledCall::State>();
        // The timer is a child of the context: destroying the context destroys the timer, so the
        // call is dropped without any bookkeeping here.
        auto* timer = new QTimer(context);
        timer->setSingleShot(true);
        // A coarse timer may be off by about 5 %, which at 2 s would already be 100 ms.
        timer->setTimerType(delay >= std::chrono::seconds(2) ? Qt::PreciseTimer : Qt::CoarseTimer);
        QPointer<QTimer> guard(timer);
        state->cancelHook = [guard] {
            if (guard) {
                guard->stop();
                guard->deleteLater();
            }
        };
        QObject::connect(timer, &QTimer::timeout, context, [state, timer, fn = std::move(fn)] {
            timer->deleteLater();
            if (state->finished) return;
            state->finished = true;
            state->cancelHook = nullptr;
            fn();
        });
        timer->start(delay);
        return ScheduledCall(state);
    }
};
}  // namespace

Scheduler& Scheduler::system() {
    static QtScheduler scheduler;
    return scheduler;
}

}  // namespace kivo::app
