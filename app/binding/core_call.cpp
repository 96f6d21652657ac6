/*
 * Carries calls into the core: arguments are copied into core buffers, an export runs with a fresh
 * status, and evaluate turns that status into a return, a throw or a process stop. The helpers for
 * buffers and handles run the interface check before they call an export. They pass false to
 * invoke and wrap it in orStop, so a failure in this plumbing ends the process instead of reaching
 * the caller.
 */
#include "core_call.h"

#include <limits>
#include <string>

#include "bridge_internal_error.h"
#include "callback_tables.h"
#include "core_error.h"
#include "kivo_core_interface.hpp"

namespace kivo::app::detail {

namespace {

struct CheckResult {
    int code = 0;  // 0 passed, 1 contract version, 2 checksums
    std::string message;
};

// Stops at the first mismatch, so the message names at most one symbol. Nothing called from here
// may reach ensureInterface: this runs while its static is being initialised, and re-entering that
// initialisation is undefined behaviour.
CheckResult runInterfaceCheck() {
    const uint32_t version = kivo_core_contract_version();
    if (version != iface::kContractVersion) {
        return {1, "the core library's contract version is " + std::to_string(version) + ", this app was built for " +
                       std::to_string(iface::kContractVersion) +
                       ". The app and the core come from different builds: clean and rebuild the project."};
    }
    for (const auto& entry : iface::kExpectedChecksums) {
        const uint16_t exported = entry.exported();
        if (exported != entry.expected) {
            return {2, std::string("the core library's interface checksums do not match this app's (first: ") +
                           entry.symbol + " is " + std::to_string(exported) + ", expected " +
                           std::to_string(entry.expected) +
                           "). The app and the core come from different builds: clean and rebuild the project."};
        }
    }
    // Only a core that passed both checks may ever call the app.
    kivo_core_set_observer_callbacks(&observerCallbackTable());
    kivo_core_set_secret_store_callbacks(&secretStoreCallbackTable());
    return {};
}

}  // namespace

void ensureInterface() {
    // A function-local static is the once-guard: concurrent first calls wait for the one run.
    static const CheckResult result = runInterfaceCheck();
    if (result.code != 0) fatalStop(result.message);
}

CallbackHandleMap<CoreObserver>& observerHandles() {
    static auto* map = new CallbackHandleMap<CoreObserver>();
    return *map;
}

CallbackHandleMap<SecretStore>& secretStoreHandles() {
    static auto* map = new CallbackHandleMap<SecretStore>();
    return *map;
}

CoreBuffer bufferFromBytes(const uint8_t* data, std::size_t size) {
    ensureInterface();
    // Must come before the cast below: 2147483647 bytes still pass, while 2147483648 would not fit
    // the int32_t length.
    if (size > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
        fatalStop("an argument is too large for the core's call interface (more than 2147483647 bytes)");
    }
    return orStop([&] {
        return invoke(false, [&](CoreCallStatus* status) {
            return kivo_core_buffer_from_bytes(AppBytes{static_cast<int32_t>(size), data}, status);
        });
    });
}

void freeBuffer(CoreBuffer buffer) {
    ensureInterface();
    orStop([&] { invoke(false, [&](CoreCallStatus* status) { kivo_core_buffer_free(buffer, status); }); });
}

CoreBuffer lowerText(std::string_view text) {
    // The length must come from the cleaned copy, which can be longer: a lone 0xFF byte grows to
    // the three bytes of U+FFFD.
    const std::string clean = decodeUtf8Lossy(text);
    return bufferFromBytes(reinterpret_cast<const uint8_t*>(clean.data()), clean.size());
}

// With codes 1 and 2 the error buffer is given back exactly once before the throw. freeBuffer
// makes its own call with its own status, so the one examined here stays intact.
void evaluate(CoreCallStatus& status, bool hasErrorChannel) {
    switch (status.code) {
        case KIVO_CORE_CALL_SUCCESS: return;
        case KIVO_CORE_CALL_ERROR: {
            if (!hasErrorChannel) {
                freeBuffer(status.error_buf);
                throw BridgeInternalError::unexpectedCallError();
            }
            // A malformed error buffer throws the reader's error instead of a CoreError.
            CoreError error = CoreError::NoAccount();
            // NoAccount above is only a placeholder that decode replaces; declaring it outside the
            // try lets the buffer go back before the finished error is thrown.
            try {
                error = decode<CoreError>(status.error_buf.data, static_cast<std::size_t>(status.error_buf.len));
            } catch (...) {
                freeBuffer(status.error_buf);
                throw;
            }
            freeBuffer(status.error_buf);
            throw error;
        }
        case KIVO_CORE_CALL_INTERNAL_ERROR: {
            const CoreBuffer& buf = status.error_buf;
            std::string message = buf.data != nullptr && buf.len > 0
                                      ? decodeUtf8Lossy(buf.data, static_cast<std::size_t>(buf.len))
                                      : std::string("The core panicked without giving a message");
            // The message is already a separate string, so freeing the buffer cannot invalidate
            // it. A null or empty buffer is given back too.
            freeBuffer(buf);
            throw BridgeInternalError::corePanic(std::move(message));
        }
        case KIVO_CORE_CALL_CANCELLED: fatalStop("Cancellation not supported yet");
        default:
            // What the core put into the buffer is unknown, so it is not touched.
            throw BridgeInternalError::unexpectedCallStatusCode();
    }
}

void releaseHandle(uint64_t handle, void (*freeFn)(uint64_t, CoreCallStatus*)) {
    // Returning before ensureInterface lets an empty proxy be released without triggering the
    // check.
    if (handle == 0) return;
    ensureInterface();
    orStop([&] { invoke(false, [&](CoreCallStatus* s) { freeFn(handle, s); }); });
}

uint64_t cloneHandle(uint64_t handle, uint64_t (*cloneFn)(uint64_t, CoreCallStatus*), const char* noObjectMessage) {
    ensureInterface();
    if (handle == 0) fatalStop(noObjectMessage);
    return orStop([&] { return invoke(false, [&](CoreCallStatus* s) { return cloneFn(handle, s); }); });
}

}  // namespace kivo::app::detail
