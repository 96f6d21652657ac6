#pragma once
// Object handles: the address of a holder that keeps one shared core object and its own atomic
// reference count. Every handle value a holder keeps stands for one counted reference.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>

namespace kivo::ffi {

template <typename T>
struct Counted {
    explicit Counted(std::shared_ptr<T> o) : object(std::move(o)) {}
    std::atomic<uint64_t> refs{1};
    std::shared_ptr<T> object;
};

// A new handle carrying one reference.
template <typename T>
uint64_t new_handle(std::shared_ptr<T> object) {
    return reinterpret_cast<uint64_t>(new Counted<T>(std::move(object)));
}

template <typename T>
Counted<T>* counted(uint64_t handle) {
    return reinterpret_cast<Counted<T>*>(handle);
}

// Adds one reference. A count that could overflow means references are being leaked without bound;
// there is no status that could make that safe, so the process stops.
template <typename T>
void add_reference(uint64_t handle) {
    const uint64_t before = counted<T>(handle)->refs.fetch_add(1, std::memory_order_relaxed);
    if (before > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) std::abort();
}

// Gives one reference back; the last one destroys the holder and drops its object reference.
template <typename T>
void release_reference(uint64_t handle) {
    Counted<T>* c = counted<T>(handle);
    if (c->refs.fetch_sub(1, std::memory_order_release) == 1) {
        std::atomic_thread_fence(std::memory_order_acquire);
        delete c;
    }
}

// The reference a method call was handed: it belongs to the call and is given back when the call
// ends, however it ends.
template <typename T>
class CallReference {
public:
    explicit CallReference(uint64_t handle) : handle_(handle) {}
    ~CallReference() { release_reference<T>(handle_); }
    CallReference(const CallReference&) = delete;
    CallReference& operator=(const CallReference&) = delete;

    T& operator*() const { return *counted<T>(handle_)->object; }
    T* operator->() const { return counted<T>(handle_)->object.get(); }
    const std::shared_ptr<T>& shared() const { return counted<T>(handle_)->object; }

private:
    uint64_t handle_;
};

}  // namespace kivo::ffi
