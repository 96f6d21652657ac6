#pragma once
// Writes values in the interface's byte form straight into a core-owned buffer.

#include <cstdint>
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

    void u8(uint8_t v);
    void u32(uint32_t v);
    void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
    void u64(uint64_t v);
    void i64(int64_t v) { u64(static_cast<uint64_t>(v)); }
    void boolean(bool v) { u8(v ? 1 : 0); }
    // i32 length, then the bytes; longer than i32 allows is an internal fault.
    void text(std::string_view v);
    void bytes(const uint8_t* data, size_t len);
    void bytes(const std::vector<uint8_t>& v) { bytes(v.data(), v.size()); }
    // i32 element count; the elements follow.
    void count(size_t n);
    void raw(const uint8_t* data, size_t len);

    // Hands the written bytes over as a buffer; the writer is empty afterwards.
    CoreBuffer finish();

private:
    void reserve(size_t n);
    CoreBuffer buf_ = empty_buffer();
};

}  // namespace kivo::ffi
