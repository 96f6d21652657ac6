#pragma once
// The numbers under which the app hands its own objects to the core. The core keeps the number and
// passes it back with every callback; the map keeps the object alive until the core lets go.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "bridge_internal_error.h"

namespace kivo::app {

template <typename T>
class CallbackHandleMap {
public:
    // Stores the object under a new handle.
    uint64_t insert(std::shared_ptr<T> object) {
        std::lock_guard lock(mutex_);
        return store(std::move(object));
    }

    // Stores the object of an existing handle again, under a new handle.
    uint64_t clone(uint64_t handle) {
        std::lock_guard lock(mutex_);
        auto it = map_.find(handle);
        if (it == map_.end()) throw BridgeInternalError::unexpectedStaleHandle();
        return store(it->second);
    }

    // Takes the entry out. The caller releases the object after the lock is gone, so that an object
    // whose destruction touches the map again cannot deadlock.
    std::shared_ptr<T> remove(uint64_t handle) {
        std::lock_guard lock(mutex_);
        auto it = map_.find(handle);
        if (it == map_.end()) throw BridgeInternalError::unexpectedStaleHandle();
        std::shared_ptr<T> object = std::move(it->second);
        map_.erase(it);
        return object;
    }

    std::shared_ptr<T> get(uint64_t handle) const {
        std::lock_guard lock(mutex_);
        auto it = map_.find(handle);
        if (it == map_.end()) throw BridgeInternalError::unexpectedStaleHandle();
        return it->second;
    }

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return map_.size();
    }

private:
    uint64_t store(std::shared_ptr<T> object) {
        // Odd numbers only, each given out once: a stale number can never name a newer object.
        const uint64_t handle = next_;
        next_ += 2;
        map_.emplace(handle, std::move(object));
        return handle;
    }

    mutable std::mutex mutex_;
    std::unordered_map<uint64_t, std::shared_ptr<T>> map_;
    uint64_t next_ = 1;
};

}  // namespace kivo::app
