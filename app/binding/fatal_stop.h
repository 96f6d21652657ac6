#pragma once
// The binding's stop of the whole process, for failures that have no error channel.

#include <string_view>

namespace kivo::app {

// Writes a diagnostic marked "Fatal error" with the message to the standard error stream and ends
// the process at once, as a failed assertion does: no unwinding, no clean-up.
[[noreturn]] void fatalStop(std::string_view message);

}  // namespace kivo::app
