#pragma once
// The German sentence for a session's outcome, success versus failure, and the symbol image of a
// device's platform. Pure; the texts come from the app's strings file.

#include <string>
#include <string_view>

#include "records.h"

namespace kivo::app {

// The user's text for an outcome; for a failure closed by the connection, chosen by its detail.
std::string userMessage(const LanOutcome& outcome);
// True for synced (changed or not) and paired.
bool isSuccess(const LanOutcome& outcome);
// The name of the symbol drawn for a device of `platform`.
std::string_view symbolName(Platform platform);

}  // namespace kivo::app
