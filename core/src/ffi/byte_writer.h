#pragma once
// Writes values in the interface's byte form straight into a core-owned buffer.

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ffi/buffer.h"

namespace kivo::ffi {

class ByteWriter {
public:
    ByteWriter() = default;
    ~ByteWriter();
    ByteWriter(const ByteWriter&) = delete;
    ByteWriter& operator=(const ByteWriter&) = delete;

    // A writer that keeps no bytes and only counts them: a first pass over a value, so that the
    // real pass writes into one buffer of the right size instead of growing and copying it.
    struct Counting {};
    explicit ByteWriter(Counting) : counting_(true) {}

    // Makes room for exactly `n` more bytes up front.
    void reserve(size_t n);

    void u8(uint8_t v) { raw(&v, 1); }
    void u32(uint32_t v) {
        const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
        raw(b, 4);
    }
    void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
    void u64(uint64_t v);
    void i64(int64_t v) { u64(static_cast<uint64_t>(v)); }
    void boolean(bool v) { u8(v ? 1 : 0); }
    // i32 length, then the bytes; longer than i32 allows is an internal fault.
    void text(std::string_view v) { bytes(reinterpret_cast<const uint8_t*>(v.data()), v.size()); }
    void bytes(const uint8_t* data, size_t len) {
        count(len);
        raw(data, len);
    }
    void bytes(const std::vector<uint8_t>& v) { bytes(v.data(), v.size()); }
    // i32 element count; the elements follow.
    void count(size_t n) {
        if (n > kMaxLength) too_long(n);
        i32(static_cast<int32_t>(n));
    }
    void raw(const uint8_t* data, size_t len) {
        if (counting_) {
            counted_ += len;
            return;
        }
        if (len == 0) return;
        if (buf_.capacity - buf_.len < len) grow(len);
        std::memcpy(buf_.data + buf_.len, data, len);
        buf_.len += len;
    }

    // The bytes written (or counted) so far.
    uint64_t size() const { return counting_ ? counted_ : buf_.len; }

    // Hands the written bytes over as a buffer; the writer is empty afterwards.
    CoreBuffer finish();

private:
    static constexpr size_t kMaxLength = 0x7fffffff;
    [[noreturn]] static void too_long(size_t n);
    // Room for `n` more bytes while writing, doubling the buffer.
    void grow(size_t n);

    CoreBuffer buf_ = empty_buffer();
    bool counting_ = false;
    uint64_t counted_ = 0;
};

}  // namespace kivo::ffi
