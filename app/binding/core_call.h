#pragma once
// The call machinery between the proxies and the core's exports: the one-time interface check,
// buffers in and out, and the evaluation of the call status. Internal to the binding.

#include <cstdint>
#include <exception>
#include <memory>
#include <string_view>
#include <type_traits>

#include "byte_form.h"
#include "callback_handle_map.h"
#include "callbacks.h"
#include "fatal_stop.h"
#include "kivo_core.h"
#include "record_codec.h"

namespace kivo::app::detail {

// Step one of every entry into the core. The first use runs the check (once per process, concurrent
// first uses wait for it): the contract version, then the 47 checksums, then both callback tables
// are registered. A failed check stops the process before any table is registered.
void ensureInterface();

// The maps of the app objects handed to the core; created on first use, never destroyed, so that a
// core object released during process exit still finds them.
CallbackHandleMap<CoreObserver>& observerHandles();
CallbackHandleMap<SecretStore>& secretStoreHandles();

inline CoreCallStatus freshStatus() { return CoreCallStatus{KIVO_CORE_CALL_SUCCESS, CoreBuffer{0, 0, nullptr}}; }

// A new core buffer holding a copy of the bytes. Any failure is a fatal stop.
CoreBuffer bufferFromBytes(const uint8_t* data, std::size_t size);
inline CoreBuffer bufferFromBytes(const Bytes& bytes) { return bufferFromBytes(bytes.data(), bytes.size()); }
// Gives a buffer back to the core. Any failure is a fatal stop.
void freeBuffer(CoreBuffer buffer);

// A bare text argument: its UTF-8 bytes alone, with every malformed sequence replaced first.
CoreBuffer lowerText(std::string_view text);

// Any other argument: its byte form.
template <typename T>
CoreBuffer lower(const T& value) {
    return bufferFromBytes(encode(value));
}

// Reads a result buffer in place as exactly one T and gives it back to the core (also when the read
// fails). Throws BridgeInternalError on malformed bytes.
template <typename T>
T lift(CoreBuffer buffer) {
    T value;
    try {
        value = decode<T>(buffer.data, static_cast<std::size_t>(buffer.len));
    } catch (...) {
        freeBuffer(buffer);
        throw;
    }
    freeBuffer(buffer);
    return value;
}

// Maps a call status to nothing (success) or a thrown error: CoreError for code 1 on a call with an
// error channel, BridgeInternalError otherwise. Code 3 is a fatal stop.
void evaluate(CoreCallStatus& status, bool hasErrorChannel);

// Calls one export with a fresh status and evaluates the status.
template <typename Fn>
auto invoke(bool hasErrorChannel, Fn&& fn) {
    CoreCallStatus status = freshStatus();
    if constexpr (std::is_void_v<std::invoke_result_t<Fn, CoreCallStatus*>>) {
        fn(&status);
        evaluate(status, hasErrorChannel);
    } else {
        auto result = fn(&status);
        evaluate(status, hasErrorChannel);
        return result;
    }
}

// Runs an operation that has no error channel: any failure ends the process.
template <typename Body>
auto orStop(Body&& body) noexcept -> decltype(body()) {
    try {
        return body();
    } catch (const std::exception& e) {
        fatalStop(e.what());
    } catch (...) {
        fatalStop("an unknown failure in a call into the core");
    }
}

// A proxy gives back its reference to a core object (`freeFn`: kivo_core_<object>_free); a
// failure ends the process. A proxy without an object (handle 0) has nothing to give back.
void releaseHandle(uint64_t handle, void (*freeFn)(uint64_t, CoreCallStatus*));
// A second reference to a proxy's object (`cloneFn`: kivo_core_<object>_clone), handed to a call
// that consumes it. A proxy without an object stops with `noObjectMessage`: the core would follow
// the null handle.
uint64_t cloneHandle(uint64_t handle, uint64_t (*cloneFn)(uint64_t, CoreCallStatus*), const char* noObjectMessage);

}  // namespace kivo::app::detail
