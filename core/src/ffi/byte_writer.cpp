#include "ffi/byte_writer.h"

#include <cstring>
#include <limits>

#include "ffi/faults.h"

namespace kivo::ffi {

namespace {
constexpr uint64_t kInitialCapacity = 256;

int32_t checked_length(size_t n) {
    if (n > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        throw InternalFault("value too long for the interface's 32-bit length (" + std::to_string(n) + ")");
    return static_cast<int32_t>(n);
}
}  // namespace

ByteWriter::~ByteWriter() { release_buffer(buf_); }

void ByteWriter::reserve(size_t n) {
    if (buf_.capacity - buf_.len >= n) return;
    uint64_t want = buf_.capacity == 0 ? kInitialCapacity : buf_.capacity * 2;
    if (want < buf_.len + n) want = buf_.len + n;
    buf_ = grow_buffer(buf_, want - buf_.len);
}

void ByteWriter::raw(const uint8_t* data, size_t len) {
    if (len == 0) return;
    reserve(len);
    std::memcpy(buf_.data + buf_.len, data, len);
    buf_.len += len;
}

void ByteWriter::u8(uint8_t v) { raw(&v, 1); }

void ByteWriter::u32(uint32_t v) {
    const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    raw(b, 4);
}

void ByteWriter::u64(uint64_t v) {
    uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = uint8_t(v >> (56 - 8 * i));
    raw(b, 8);
}

void ByteWriter::text(std::string_view v) {
    i32(checked_length(v.size()));
    raw(reinterpret_cast<const uint8_t*>(v.data()), v.size());
}

void ByteWriter::bytes(const uint8_t* data, size_t len) {
    i32(checked_length(len));
    raw(data, len);
}

void ByteWriter::count(size_t n) { i32(checked_length(n)); }

CoreBuffer ByteWriter::finish() {
    CoreBuffer out = buf_;
    buf_ = empty_buffer();
    return out;
}

}  // namespace kivo::ffi
