#pragma once
// The daemon's error value: its description is the text the client receives.

#include <optional>
#include <string>

namespace kivo {

struct HelperError {
    std::string description;
};

// Nothing on success, the error otherwise.
using HelperOutcome = std::optional<HelperError>;

}  // namespace kivo
