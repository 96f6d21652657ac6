#pragma once
// The one way the app turns an error into text for the user.

#include <exception>
#include <string>

namespace kivo::app {

// A CoreError's German message; for any other error its own description (for the call machinery's
// errors the descriptions of BridgeInternalError).
std::string userMessage(const std::exception& error);
// The same for a caught exception of any type; one that is no std::exception gets a generic text.
std::string userMessage(const std::exception_ptr& error);

}  // namespace kivo::app
