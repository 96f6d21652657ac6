#pragma once
// Buffers of the call interface: the core's allocator and the checks on buffers handed back to it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "../../include/kivo_core.h"

namespace kivo::ffi {

inline CoreBuffer empty_buffer() { return CoreBuffer{0, 0, nullptr}; }

// Whether the buffer keeps the invariants (below).
bool buffer_is_sound(const CoreBuffer& buf) noexcept;
// The text naming the broken rule, or none when the buffer is sound: with data, len <= capacity;
// without data, capacity and len are 0.
std::optional<std::string> buffer_invariant_violation(const CoreBuffer& buf);

// A new buffer of `capacity` bytes, `len` of them in use (zeroed when `zero`). Throws std::bad_alloc.
CoreBuffer allocate_buffer(uint64_t capacity, uint64_t len, bool zero);
// A new buffer holding a copy of the bytes.
CoreBuffer buffer_from(const uint8_t* data, size_t len);
// Releases a sound buffer; its bytes are wiped first, since secrets cross in buffers too.
void release_buffer(const CoreBuffer& buf) noexcept;
// Grows a sound buffer, taking it over, to room for at least `additional` more bytes. On failure
// the buffer is left as it was.
CoreBuffer grow_buffer(const CoreBuffer& buf, uint64_t additional);

// A buffer argument the core took over when the call started: released when the call ends, read or
// not, unless it broke the buffer invariants (then it is not ours to free).
class OwnedBuffer {
public:
    explicit OwnedBuffer(CoreBuffer buf) noexcept : buf_(buf) {}
    ~OwnedBuffer();
    OwnedBuffer(const OwnedBuffer&) = delete;
    OwnedBuffer& operator=(const OwnedBuffer&) = delete;

    const CoreBuffer& get() const { return buf_; }

private:
    CoreBuffer buf_;
};

}  // namespace kivo::ffi
