/*
 * Runs an asynchronous attempt again after each failure until it succeeds or the tries run out;
 * the callbacks share one state object, which keeps it alive between tries.
 */
#include "agent/register_with_retry.h"

#include <QObject>
#include <QPointer>
#include <memory>

namespace kivo::app {
namespace {

struct RetryState {
    RegistrationAttempt attempt;
    Scheduler* scheduler;
    QPointer<QObject> context;
    RegistrationDone done;
    int tries = 0;
};

void runTry(const std::shared_ptr<RetryState>& state) {
    ++state->tries;
    state->attempt([state](std::optional<std::string> error) {
        // With the context destroyed the chain ends silently: no further try, and done is not
        // called.
        if (!state->context) return;
        // The count already includes this attempt, so the last permitted failure hands its error
        // to done.
        if (!error || state->tries >= kRegistrationTries) {
            if (state->done) state->done(std::move(error));
            return;
        }
        state->scheduler->after(kRegistrationRetryDelay, state->context, [state] { runTry(state); });
    });
}

}  // namespace

void registerWithRetry(RegistrationAttempt attempt, Scheduler& scheduler, QObject* context, RegistrationDone done) {
    auto state = std::make_shared<RetryState>();
    state->attempt = std::move(attempt);
    // Held as a plain pointer, so the scheduler must outlive the retries.
    state->scheduler = &scheduler;
    state->context = context;
    state->done = std::move(done);
    runTry(state);
}

}  // namespace kivo::app
