#pragma once
// The failures of the export layer. Every one ends the exported call with the internal-error status
// and its text; none of them is a CoreError.

#include <stdexcept>
#include <string>

namespace kivo::ffi {

// A buffer's bytes do not hold the value the reader expects; carries the converter's text.
class ConvertFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An argument of an exported call could not be converted.
class ArgumentFailure : public std::runtime_error {
public:
    ArgumentFailure(const std::string& name, const std::string& text)
        : std::runtime_error("Failed to convert arg '" + name + "':\n" + text) {}
};

// An internal fault: a broken invariant, a missing callback table, a failed callback into the app.
// Deliberately not a std::exception: core code that catches std::exception for failures of its own
// (a LAN session step turns them into a failed outcome) must not swallow a failure of the app's
// callbacks, which abandons the whole exported call.
class InternalFault {
public:
    explicit InternalFault(std::string message) : message_(std::move(message)) {}
    const std::string& message() const { return message_; }

private:
    std::string message_;
};

}  // namespace kivo::ffi
