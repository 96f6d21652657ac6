/*
 * Lets the core call the app through two registered tables of function pointers. Each proxy method
 * fetches its table, passes its own handle and a fresh status, then turns a failed status into an
 * InternalFault. The table pointers are shared by all proxies and atomic: stored with release and
 * loaded with acquire, so a reader that sees a pointer also sees the table contents written before
 * it was stored. Registration must come before the first proxy call.
 */
#include "ffi/callback_proxies.h"

#include <atomic>

#include "ffi/buffer.h"
#include "ffi/byte_reader.h"
#include "ffi/byte_writer.h"
#include "ffi/faults.h"
#include "ffi/lossy_utf8.h"

namespace kivo::ffi {

namespace {

// Written once by the app's one-time interface check, before any call that could read them.
std::atomic<const CoreObserverCallbackTable*> g_observer_table{nullptr};
std::atomic<const SecretStoreCallbackTable*> g_secret_store_table{nullptr};

const CoreObserverCallbackTable& observer_table() {
    const auto* t = g_observer_table.load(std::memory_order_acquire);
    if (t == nullptr) throw InternalFault("callback table for CoreObserver is not set");
    return *t;
}

const SecretStoreCallbackTable& secret_store_table() {
    const auto* t = g_secret_store_table.load(std::memory_order_acquire);
    if (t == nullptr) throw InternalFault("callback table for SecretStore is not set");
    return *t;
}

[[noreturn]] void callback_failure(const char* method, const std::string& reason) {
    throw InternalFault(std::string("Callback interface failure: ") + method + " failed, reason: \"" + reason + "\"");
}

// Turns a callback's status into an internal fault; the error buffer it carries is the core's to free.
void check_callback_status(const CoreCallStatus& status, const char* method) {
    if (status.code == KIVO_CORE_CALL_SUCCESS) return;
    const CoreBuffer& eb = status.error_buf;
    if (status.code == KIVO_CORE_CALL_ERROR) {
        // An unsound buffer is left alone, because freeing by inconsistent fields could corrupt
        // memory; the fault is raised either way.
        if (buffer_is_sound(eb)) release_buffer(eb);
        throw InternalFault("Callback interface method returned unexpected error");
    }
    if (auto broken = buffer_invariant_violation(eb)) callback_failure(method, "error buffer refused: " + *broken);
    // Lossy decoding keeps a message with broken UTF-8 usable, and decoding into a string first
    // lets the buffer be freed before the throw.
    std::string message = decode_utf8_lossy(eb.data, static_cast<size_t>(eb.len));
    release_buffer(eb);
    callback_failure(method, message);
}

}  // namespace

void register_observer_table(const CoreObserverCallbackTable* table) {
    g_observer_table.store(table, std::memory_order_release);
}

void register_secret_store_table(const SecretStoreCallbackTable* table) {
    g_secret_store_table.store(table, std::memory_order_release);
}

CoreObserverProxy::~CoreObserverProxy() {
    // A destructor must not throw, so an unset table means no free call here instead of the fault
    // observer_table would raise.
    if (const auto* t = g_observer_table.load(std::memory_order_acquire)) t->free(handle_);
}

void CoreObserverProxy::on_state_changed() {
    const auto& table = observer_table();
    CoreCallStatus status{KIVO_CORE_CALL_SUCCESS, empty_buffer()};
    uint8_t unused = 0;
    table.on_state_changed(handle_, &unused, &status);
    check_callback_status(status, "CoreObserver.on_state_changed");
}

SecretStoreProxy::~SecretStoreProxy() {
    if (const auto* t = g_secret_store_table.load(std::memory_order_acquire)) t->free(handle_);
}

std::optional<std::vector<uint8_t>> SecretStoreProxy::load(const std::string& key) {
    const auto& table = secret_store_table();
    CoreCallStatus status{KIVO_CORE_CALL_SUCCESS, empty_buffer()};
    CoreBuffer result = empty_buffer();
    // The key buffer belongs to the app from here on.
    table.load(handle_, buffer_from(reinterpret_cast<const uint8_t*>(key.data()), key.size()), &result, &status);
    // The status check below throws on failure, so a result the app filled in anyway must be
    // released before it.
    if (status.code != KIVO_CORE_CALL_SUCCESS && buffer_is_sound(result)) release_buffer(result);
    check_callback_status(status, "SecretStore.load");

    if (auto broken = buffer_invariant_violation(result)) callback_failure("SecretStore.load", "result buffer refused: " + *broken);
    std::optional<std::vector<uint8_t>> value;
    try {
        ByteReader r(result.data, static_cast<size_t>(result.len));
        // Marker 0 means no stored value and gives nullopt; marker 1 with length 0 gives a present
        // but empty one.
        if (r.marker()) value = r.bytes();
        r.finish();
    } catch (const ConvertFailure& e) {
        // callback_failure does not return, so the release after the try block would be skipped.
        release_buffer(result);
        callback_failure("SecretStore.load", e.what());
    }
    release_buffer(result);
    return value;
}

void SecretStoreProxy::save(const std::string& key, const std::vector<uint8_t>& value) {
    const auto& table = secret_store_table();
    CoreCallStatus status{KIVO_CORE_CALL_SUCCESS, empty_buffer()};
    uint8_t unused = 0;
    CoreBuffer key_buf = buffer_from(reinterpret_cast<const uint8_t*>(key.data()), key.size());
    CoreBuffer value_buf;
    // Until the app is called the key buffer is still the core's, so a failure while writing the
    // value must release it.
    try {
        ByteWriter w;
        w.bytes(value);
        value_buf = w.finish();
    } catch (...) {
        release_buffer(key_buf);
        throw;
    }
    // Both buffers belong to the app from here on.
    table.save(handle_, key_buf, value_buf, &unused, &status);
    check_callback_status(status, "SecretStore.save");
}

}  // namespace kivo::ffi
