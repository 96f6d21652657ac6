#include "callback_tables.h"

#include <cinttypes>
#include <cstdio>
#include <string>

#include "core_call.h"

namespace kivo::app::detail {

namespace {

// A failure inside a method entry never leaves it: it goes back to the core as code 2 with a plain
// description, and the result slot stays untouched.
void reportFailure(CoreCallStatus* status, const char* description) {
    const std::string text(description);
    status->code = KIVO_CORE_CALL_INTERNAL_ERROR;
    status->error_buf = bufferFromBytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

template <typename Body>
void guarded(CoreCallStatus* status, Body&& body) noexcept {
    try {
        body();
    } catch (const std::exception& e) {
        reportFailure(status, e.what());
    } catch (...) {
        reportFailure(status, "an unknown failure in the app's callback");
    }
}

// A key arrives as a bare text buffer; the app owns it and gives it back at once.
std::string takeText(CoreBuffer buffer) {
    std::string text = decodeUtf8Lossy(buffer.data, static_cast<std::size_t>(buffer.len));
    freeBuffer(buffer);
    return text;
}

template <typename T>
void freeEntry(const char* interface, CallbackHandleMap<T>& map, uint64_t handle) noexcept {
    try {
        // The object dies here, after the map's lock was released.
        std::shared_ptr<T> object = map.remove(handle);
    } catch (const std::exception&) {
        std::fprintf(stderr, "kivo: %s callback handle %" PRIu64 " was missing in free\n", interface, handle);
    }
}

template <typename T>
uint64_t cloneEntry(const char* interface, CallbackHandleMap<T>& map, uint64_t handle) noexcept {
    try {
        return map.clone(handle);
    } catch (const std::exception&) {
        fatalStop(std::string(interface) + " callback handle " + std::to_string(handle) + " was missing in clone");
    }
}

// ---- CoreObserver ----

void observerFree(uint64_t handle) { freeEntry("CoreObserver", observerHandles(), handle); }

uint64_t observerClone(uint64_t handle) { return cloneEntry("CoreObserver", observerHandles(), handle); }

void observerOnStateChanged(uint64_t handle, uint8_t* /*out_unused*/, CoreCallStatus* status) {
    guarded(status, [&] {
        std::shared_ptr<CoreObserver> observer = observerHandles().get(handle);
        observer->onStateChanged();
    });
}

// ---- SecretStore ----

void secretStoreFree(uint64_t handle) { freeEntry("SecretStore", secretStoreHandles(), handle); }

uint64_t secretStoreClone(uint64_t handle) { return cloneEntry("SecretStore", secretStoreHandles(), handle); }

void secretStoreLoad(uint64_t handle, CoreBuffer key, CoreBuffer* out_result, CoreCallStatus* status) {
    guarded(status, [&] {
        const std::string name = takeText(key);
        std::shared_ptr<SecretStore> store = secretStoreHandles().get(handle);
        const std::optional<Bytes> value = store->load(name);
        *out_result = bufferFromBytes(encode(value));
    });
}

void secretStoreSave(uint64_t handle, CoreBuffer key, CoreBuffer value, uint8_t* /*out_unused*/,
                     CoreCallStatus* status) {
    guarded(status, [&] {
        const std::string name = takeText(key);
        // The value must be exactly one bytes value; the buffer goes back to the core either way.
        const Bytes bytes = lift<Bytes>(value);
        std::shared_ptr<SecretStore> store = secretStoreHandles().get(handle);
        store->save(name, bytes);
    });
}

}  // namespace

const CoreObserverCallbackTable& observerCallbackTable() {
    static const CoreObserverCallbackTable table{&observerFree, &observerClone, &observerOnStateChanged};
    return table;
}

const SecretStoreCallbackTable& secretStoreCallbackTable() {
    static const SecretStoreCallbackTable table{&secretStoreFree, &secretStoreClone, &secretStoreLoad,
                                                &secretStoreSave};
    return table;
}

}  // namespace kivo::app::detail
