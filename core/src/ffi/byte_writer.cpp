/*
 * Grows the writer's buffer, writes 64-bit values big-endian and hands the finished buffer over.
 */
#include "ffi/byte_writer.h"

#include "ffi/faults.h"

namespace kivo::ffi {

namespace {
constexpr uint64_t kInitialCapacity = 256;
}  // namespace

ByteWriter::~ByteWriter() { release_buffer(buf_); }

void ByteWriter::too_long(size_t n) {
    throw InternalFault("value too long for the interface's 32-bit length (" + std::to_string(n) + ")");
}

void ByteWriter::reserve(size_t n) {
    if (counting_ || buf_.capacity - buf_.len >= n) return;
    buf_ = grow_buffer(buf_, n);
}

void ByteWriter::grow(size_t n) {
    if (buf_.capacity - buf_.len >= n) return;
    uint64_t want = buf_.capacity == 0 ? kInitialCapacity : buf_.capacity * 2;
    // With 200 of 256 bytes used and 1000 more wanted, doubling gives 512, so 1200 is taken.
    if (want < buf_.len + n) want = buf_.len + n;
    buf_ = grow_buffer(buf_, want - buf_.len);
}

void ByteWriter::u64(uint64_t v) {
    uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = uint8_t(v >> (56 - 8 * i));
    raw(b, 8);
}

CoreBuffer ByteWriter::finish() {
    CoreBuffer out = buf_;
    // Without this reset the destructor would release the buffer the caller now owns.
    buf_ = empty_buffer();
    return out;
}

}  // namespace kivo::ffi
