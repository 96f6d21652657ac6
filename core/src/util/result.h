/*
 * Carries either a value or an error back to the caller, who tests ok() before reading one side.
 * err() wraps an error in its own type, so a function can return a plain value or err(...) and the
 * matching constructor is chosen. Reading the wrong side trips an assert in debug builds.
 */
#pragma once
// A value or an error, for every fallible operation of the core.

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace kivo {

template <typename E>
struct Err {
    E error;
};

template <typename E>
Err<std::decay_t<E>> err(E&& e) {
    return Err<std::decay_t<E>>{std::forward<E>(e)};
}

template <typename T, typename E>
class [[nodiscard]] Result {
public:
    // Selecting the alternative by index rather than by type keeps construction unambiguous even
    // when T and E are the same type.
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    template <typename E2, typename = std::enable_if_t<std::is_convertible_v<E2, E>>>
    Result(Err<E2> e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { assert(ok()); return std::get<0>(v_); }
    const T& value() const& { assert(ok()); return std::get<0>(v_); }
    T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const E& error() const { assert(!ok()); return std::get<1>(v_); }
    E& error() { assert(!ok()); return std::get<1>(v_); }

private:
    std::variant<T, E> v_;
};

// Result of an operation that produces nothing but may fail.
template <typename E>
class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    template <typename E2, typename = std::enable_if_t<std::is_convertible_v<E2, E>>>
    Result(Err<E2> e) : failed_(true), e_(std::move(e.error)) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const E& error() const { assert(failed_); return e_; }

private:
    bool failed_ = false;
    // Exists on success too, so E has to be default constructible here, which the general template
    // does not ask for.
    E e_{};
};

}  // namespace kivo
