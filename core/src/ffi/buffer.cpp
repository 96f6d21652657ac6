/*
 * Allocates, grows, wipes and frees the raw blocks that cross the call interface. Blocks come from
 * malloc or calloc and go back through release_buffer. Releasing and growing rely on the stated
 * capacity, so a buffer handed in from outside must pass buffer_is_sound first, as OwnedBuffer
 * does before it frees.
 */
#include "ffi/buffer.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace kivo::ffi {

bool buffer_is_sound(const CoreBuffer& buf) noexcept {
    return buf.data == nullptr ? (buf.capacity == 0 && buf.len == 0) : buf.len <= buf.capacity;
}

std::optional<std::string> buffer_invariant_violation(const CoreBuffer& buf) {
    if (buf.data == nullptr) {
        if (buf.capacity != 0 || buf.len != 0)
            return "buffer without data must have capacity 0 and len 0 (capacity " + std::to_string(buf.capacity) +
                   ", len " + std::to_string(buf.len) + ")";
        return std::nullopt;
    }
    if (buf.len > buf.capacity)
        return "buffer len exceeds its capacity (" + std::to_string(buf.len) + " > " + std::to_string(buf.capacity) + ")";
    return std::nullopt;
}

CoreBuffer allocate_buffer(uint64_t capacity, uint64_t len, bool zero) {
    // An empty buffer has no block, because malloc(0) may return null and would look like a
    // failure.
    if (capacity == 0) return empty_buffer();
    if (capacity > std::numeric_limits<size_t>::max()) throw std::bad_alloc();
    void* p = zero ? std::calloc(static_cast<size_t>(capacity), 1) : std::malloc(static_cast<size_t>(capacity));
    if (p == nullptr) throw std::bad_alloc();
    return CoreBuffer{capacity, len, static_cast<uint8_t*>(p)};
}

CoreBuffer buffer_from(const uint8_t* data, size_t len) {
    CoreBuffer buf = allocate_buffer(len, len, false);
    if (len != 0) std::memcpy(buf.data, data, len);
    return buf;
}

void release_buffer(const CoreBuffer& buf) noexcept {
    if (buf.data == nullptr) return;
    // Wipes the full capacity, as bytes beyond len may still hold earlier content.
    explicit_bzero(buf.data, static_cast<size_t>(buf.capacity));
    std::free(buf.data);
}

CoreBuffer grow_buffer(const CoreBuffer& buf, uint64_t additional) {
    // Tested by subtraction, since the sum itself could wrap.
    if (additional > std::numeric_limits<uint64_t>::max() - buf.len) throw std::bad_alloc();
    const uint64_t needed = buf.len + additional;
    // With len 10 and capacity 16, 6 more bytes return the same block; 7 more move to a new one of
    // exactly 17.
    if (needed <= buf.capacity) return buf;
    // Not realloc: the old block is wiped before it goes back to the allocator.
    CoreBuffer grown = allocate_buffer(needed, buf.len, false);
    if (buf.len != 0) std::memcpy(grown.data, buf.data, static_cast<size_t>(buf.len));
    release_buffer(buf);
    return grown;
}

OwnedBuffer::~OwnedBuffer() {
    if (buffer_is_sound(buf_)) release_buffer(buf_);
}

}  // namespace kivo::ffi
