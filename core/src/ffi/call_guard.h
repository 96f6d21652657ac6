#pragma once
// The frame every exported call runs in: arguments converted from their crossing forms, a CoreError
// serialized into the status with code 1, and every other failure caught and turned into code 2 so
// that nothing leaves an exported function except through its status.

#include <cstdint>
#include <exception>
#include <string>
#include <type_traits>
#include <utility>

#include "../../include/kivo_core.h"
#include "ffi/buffer.h"
#include "ffi/byte_reader.h"
#include "ffi/faults.h"
#include "model/core_error.h"

namespace kivo::ffi {

// A CoreError on its way to the status (code 1).
struct RaisedCoreError {
    CoreError error;
};

// The operation's value, or its CoreError raised towards the status.
template <typename T>
T unwrap(CoreResult<T>&& r) {
    if (!r.ok()) throw RaisedCoreError{std::move(r.error())};
    return std::move(r).value();
}

// Writes code 1 with the serialized error, or code 2 when even that fails.
void set_core_error(CoreCallStatus* status, const CoreError& error) noexcept;
// Writes code 2 with the message, or with the empty buffer when the message cannot be stored.
void set_internal_error(CoreCallStatus* status, const char* message) noexcept;

// Runs `body` under the catch-all; on failure the status is written and the neutral value returned.
template <typename F>
auto guarded(CoreCallStatus* status, F&& body) noexcept -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    try {
        return body();
    } catch (const RaisedCoreError& e) {
        set_core_error(status, e.error);
    } catch (const InternalFault& e) {
        set_internal_error(status, e.message().c_str());
    } catch (const std::exception& e) {
        set_internal_error(status, e.what());
    } catch (...) {
        set_internal_error(status, "Unknown panic!");
    }
    if constexpr (!std::is_void_v<R>) return R{};
}

// Argument converters: each failure names the argument.

// A bare text: its bytes as they are, which must be valid UTF-8.
std::string arg_text(const OwnedBuffer& buf, const char* name);
// A boolean crossing as a plain byte.
bool arg_bool(int8_t value, const char* name);

// A value in byte form that must use the whole buffer; `read(ByteReader&)` reads it.
template <typename F>
auto arg_value(const OwnedBuffer& buf, const char* name, F&& read) -> std::invoke_result_t<F, ByteReader&> {
    const CoreBuffer& b = buf.get();
    if (auto broken = buffer_invariant_violation(b)) throw ArgumentFailure(name, *broken);
    try {
        ByteReader r(b.data, static_cast<size_t>(b.len));
        auto value = read(r);
        r.finish();
        return value;
    } catch (const ConvertFailure& e) {
        throw ArgumentFailure(name, e.what());
    }
}

}  // namespace kivo::ffi
