#pragma once
// The byte form in which values cross the core's call interface: no header, no tags, no alignment;
// integers big-endian; texts and bytes with an i32 length; optionals with a marker byte; lists and
// maps with an i32 count. The reader knows the type it expects.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records.h"

namespace kivo::app {

// UTF-8 text from arbitrary bytes: every malformed sequence becomes U+FFFD (one per maximal
// subpart, as the Unicode standard recommends). Valid input comes back unchanged.
std::string decodeUtf8Lossy(const uint8_t* data, std::size_t size);
// Whether the bytes are well-formed UTF-8 (then decodeUtf8Lossy gives them back unchanged).
bool isValidUtf8(const uint8_t* data, std::size_t size);
inline std::string decodeUtf8Lossy(std::string_view text) {
    return decodeUtf8Lossy(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

class ByteWriter {
public:
    void u8(uint8_t v) { bytes_.push_back(v); }
    void u32(uint32_t v);
    void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
    void u64(uint64_t v);
    void i64(int64_t v) { u64(static_cast<uint64_t>(v)); }
    void boolean(bool v) { u8(v ? 1 : 0); }
    // Texts go out as well-formed UTF-8: the core refuses anything else.
    void text(std::string_view v);
    void bytes(const Bytes& v);
    // A list or map count, or a text or bytes length; refuses what an i32 cannot hold.
    void count(std::size_t n);

    template <typename T, typename F>
    void optional(const std::optional<T>& v, F&& writeValue) {
        if (!v) {
            u8(0);
            return;
        }
        u8(1);
        writeValue(*this, *v);
    }
    template <typename T, typename F>
    void list(const std::vector<T>& v, F&& writeElement) {
        count(v.size());
        for (const auto& element : v) writeElement(*this, element);
    }
    void optionalText(const std::optional<std::string>& v);
    void textList(const std::vector<std::string>& v);

    const Bytes& data() const { return bytes_; }
    Bytes take() { return std::move(bytes_); }

private:
    Bytes bytes_;
};

// Reads in place; every failure throws BridgeInternalError.
class ByteReader {
public:
    ByteReader(const uint8_t* data, std::size_t size) : data_(data), size_(data ? size : 0) {}
    explicit ByteReader(const Bytes& bytes) : ByteReader(bytes.data(), bytes.size()) {}

    uint8_t u8() { return *take(1); }
    uint32_t u32() {
        const uint8_t* p = take(4);
        return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
    }
    int32_t i32() { return static_cast<int32_t>(u32()); }
    uint64_t u64();
    int64_t i64() { return static_cast<int64_t>(u64()); }
    // Any non-zero byte is true.
    bool boolean() { return u8() != 0; }
    std::string text() {
        const std::size_t n = count();
        return decodeUtf8Lossy(take(n), n);
    }
    Bytes bytes();
    // A list or map count, or a length: a negative one can never be satisfied.
    std::size_t count() {
        const int32_t n = i32();
        if (n < 0) overflow();
        return static_cast<std::size_t>(n);
    }
    // The marker byte of an optional.
    bool present();
    // A case number in 1...caseCount, else unexpectedEnumCase.
    int32_t caseNumber(int32_t caseCount);

    template <typename F>
    auto optional(F&& readValue) -> std::optional<decltype(readValue(*this))> {
        if (!present()) return std::nullopt;
        return readValue(*this);
    }
    template <typename F>
    auto list(F&& readElement) -> std::vector<decltype(readElement(*this))> {
        std::size_t n = count();
        std::vector<decltype(readElement(*this))> out;
        // A bogus count must run out of bytes, not of memory: the reserve is capped by the bytes
        // that are there (an element of four bytes or more then never needs a second allocation).
        out.reserve(std::min(n, remaining() / 4));
        for (std::size_t i = 0; i < n; ++i) out.push_back(readElement(*this));
        return out;
    }
    std::optional<std::string> optionalText();
    std::vector<std::string> textList();
    std::map<std::string, std::string> textMap();

    std::size_t remaining() const { return size_ - pos_; }
    // A value that crossed whole must have used every byte.
    void finish() const;

private:
    const uint8_t* take(std::size_t n) {
        if (n > remaining()) overflow();
        const uint8_t* p = data_ + pos_;
        pos_ += n;
        return p;
    }
    [[noreturn]] static void overflow();

    const uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

}  // namespace kivo::app
