#pragma once
// Failures of the call machinery itself, as opposed to the domain's CoreError.

#include <exception>
#include <string>

namespace kivo::app {

class BridgeInternalError : public std::exception {
public:
    enum class Case {
        corePanic,                 // the core reported an internal failure (status code 2)
        bufferOverflow,            // a read needs more bytes than the buffer holds
        incompleteData,            // bytes are left after the buffer's value was read
        unexpectedOptionalTag,     // an optional's marker byte is neither 0 nor 1
        unexpectedEnumCase,        // a case number matches no case
        unexpectedCallStatusCode,  // a status code none of 0, 1, 2, 3
        unexpectedCallError,       // status code 1 for a call without a domain error
        unexpectedStaleHandle,     // a callback handle that is not in its handle map
    };

    static BridgeInternalError corePanic(std::string message) { return {Case::corePanic, std::move(message)}; }
    static BridgeInternalError bufferOverflow() { return {Case::bufferOverflow, {}}; }
    static BridgeInternalError incompleteData() { return {Case::incompleteData, {}}; }
    static BridgeInternalError unexpectedOptionalTag() { return {Case::unexpectedOptionalTag, {}}; }
    static BridgeInternalError unexpectedEnumCase() { return {Case::unexpectedEnumCase, {}}; }
    static BridgeInternalError unexpectedCallStatusCode() { return {Case::unexpectedCallStatusCode, {}}; }
    static BridgeInternalError unexpectedCallError() { return {Case::unexpectedCallError, {}}; }
    static BridgeInternalError unexpectedStaleHandle() { return {Case::unexpectedStaleHandle, {}}; }

    Case kind() const { return case_; }
    // The core's message of a corePanic; empty otherwise.
    const std::string& message() const { return message_; }
    // What the user sees of this error.
    const std::string& description() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    bool operator==(const BridgeInternalError& other) const {
        return case_ == other.case_ && message_ == other.message_;
    }

private:
    BridgeInternalError(Case c, std::string message);

    Case case_;
    std::string message_;
    std::string description_;
};

}  // namespace kivo::app
