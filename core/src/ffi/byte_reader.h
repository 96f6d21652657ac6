#pragma once
// Reads values in the interface's byte form from a buffer, exactly: every read checks that its bytes
// are there, and `finish` checks that nothing is left over. Failures throw ConvertFailure.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kivo::ffi {

class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t len) : data_(data), len_(len) {}

    uint8_t u8();
    uint32_t u32();
    int32_t i32() { return static_cast<int32_t>(u32()); }
    uint64_t u64();
    int64_t i64() { return static_cast<int64_t>(u64()); }
    bool boolean();
    // i32 length then UTF-8 bytes; invalid UTF-8 is refused.
    std::string text();
    std::vector<uint8_t> bytes();
    // An i32 count or length that must not be negative.
    size_t count();
    // The optional marker: false for 0, true for 1, anything else refused.
    bool marker();
    // No byte may be left.
    void finish() const;

    size_t remaining() const { return len_ - pos_; }

private:
    const uint8_t* take(size_t n);
    const uint8_t* data_;
    size_t len_;
    size_t pos_ = 0;
};

}  // namespace kivo::ffi
