#pragma once
// A registration that may fail for a moment (the system busy with the previous one): up to three
// tries, 1 s apart; done(nothing) at the first success, else the last try's error text.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "platform/scheduler.h"

class QObject;

namespace kivo::app {

using RegistrationDone = std::function<void(std::optional<std::string> error)>;
// One try: calls its argument once with nothing on success or the error text.
using RegistrationAttempt = std::function<void(RegistrationDone)>;

inline constexpr int kRegistrationTries = 3;
inline constexpr std::chrono::milliseconds kRegistrationRetryDelay{1000};

// `context` holds the retries weakly: once it is gone, no further try runs and done is not called.
void registerWithRetry(RegistrationAttempt attempt, Scheduler& scheduler, QObject* context, RegistrationDone done);

}  // namespace kivo::app
