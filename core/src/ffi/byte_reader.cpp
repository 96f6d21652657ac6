/*
 * Decodes values one after another from a byte buffer, with numbers in big-endian order. Reads go
 * through take, which checks the remaining length before it moves the position and throws
 * ConvertFailure when too little is left. Text and byte runs are a signed 32-bit count followed by
 * that many bytes. Call finish last: it rejects leftover bytes.
 */
#include "ffi/byte_reader.h"

#include <string_view>

#include "ffi/faults.h"
#include "util/text.h"

namespace kivo::ffi {

const uint8_t* ByteReader::take(size_t n) {
    if (remaining() < n)
        throw ConvertFailure("not enough bytes remaining in buffer (" + std::to_string(remaining()) + " < " +
                             std::to_string(n) + ")");
    const uint8_t* p = data_ + pos_;
    pos_ += n;
    return p;
}

uint8_t ByteReader::u8() { return *take(1); }

uint32_t ByteReader::u32() {
    const uint8_t* b = take(4);
    // The bytes 0, 0, 1, 2 give 258. Widening before the shift keeps the top byte out of the sign
    // bit.
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}

uint64_t ByteReader::u64() {
    const uint8_t* b = take(8);
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | b[i];
    return v;
}

bool ByteReader::boolean() {
    const uint8_t b = u8();
    if (b > 1) throw ConvertFailure("unexpected byte for Boolean");
    return b == 1;
}

size_t ByteReader::count() {
    const int32_t n = i32();
    if (n < 0) throw ConvertFailure("negative length or count in buffer (" + std::to_string(n) + ")");
    return static_cast<size_t>(n);
}

std::string ByteReader::text() {
    const size_t n = count();
    // The length is checked here before the string is built, so an oversized count throws instead
    // of causing a huge allocation.
    const uint8_t* p = take(n);
    std::string s(reinterpret_cast<const char*>(p), n);
    if (!is_valid_utf8(s)) throw ConvertFailure("text in buffer is not valid UTF-8");
    return s;
}

std::vector<uint8_t> ByteReader::bytes() {
    const size_t n = count();
    const uint8_t* p = take(n);
    return std::vector<uint8_t>(p, p + n);
}

bool ByteReader::marker() {
    const uint8_t b = u8();
    if (b > 1) throw ConvertFailure("unexpected tag byte for Option");
    return b == 1;
}

void ByteReader::finish() const {
    if (remaining() != 0)
        throw ConvertFailure("junk data left in buffer after lifting (count: " + std::to_string(remaining()) + ")");
}

}  // namespace kivo::ffi
