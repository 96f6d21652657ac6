#pragma once
// Holders of secret bytes (account key, seeds, derived keys). Each wipes its bytes when it is
// destroyed or overwritten, so that no copy of a key outlives the object that owned it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "crypto/bytes.h"
#include "crypto/crypto_error.h"

namespace kivo::crypto {

// Overwrites `n` bytes with zeros in a way the compiler cannot drop.
void wipe(void* p, size_t n);
// Compares two buffers of `n` bytes in time independent of their contents.
bool equal_ct(const void* a, const void* b, size_t n);

// A secret of fixed length.
template <size_t N>
class SecretArray {
public:
    static constexpr size_t kSize = N;

    SecretArray() { bytes_.fill(0); }
    explicit SecretArray(const std::array<uint8_t, N>& a) : bytes_(a) {}
    SecretArray(const SecretArray&) = default;
    SecretArray& operator=(const SecretArray& o) {
        if (this != &o) bytes_ = o.bytes_;
        return *this;
    }
    ~SecretArray() { wipe(bytes_.data(), N); }

    // The secret of exactly N bytes from `b`; "invalid key length" for any other length.
    static CryptoResult<SecretArray> from(ByteView b) {
        if (b.size() != N) return err(CryptoError::invalid_key_length());
        SecretArray s;
        for (size_t i = 0; i < N; ++i) s.bytes_[i] = b[i];
        return s;
    }

    uint8_t* data() { return bytes_.data(); }
    const uint8_t* data() const { return bytes_.data(); }
    static constexpr size_t size() { return N; }
    ByteView view() const { return {bytes_.data(), N}; }
    operator ByteView() const { return view(); }

    // Constant-time equality.
    bool operator==(const SecretArray& o) const { return equal_ct(bytes_.data(), o.bytes_.data(), N); }

private:
    std::array<uint8_t, N> bytes_;
};

// A 32-byte key or seed.
using SecretKey = SecretArray<32>;

// A secret of variable length (HKDF output). Its length is fixed at construction.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(size_t n) : bytes_(n, 0) {}
    explicit SecretBytes(ByteView b) : bytes_(b.begin(), b.end()) {}
    SecretBytes(const SecretBytes& o) : bytes_(o.bytes_) {}
    SecretBytes(SecretBytes&& o) noexcept : bytes_(std::move(o.bytes_)) { o.bytes_.clear(); }
    SecretBytes& operator=(const SecretBytes& o) {
        if (this != &o) {
            clear();
            bytes_ = o.bytes_;
        }
        return *this;
    }
    SecretBytes& operator=(SecretBytes&& o) noexcept {
        if (this != &o) {
            clear();
            bytes_ = std::move(o.bytes_);
            o.bytes_.clear();
        }
        return *this;
    }
    ~SecretBytes() { clear(); }

    uint8_t* data() { return bytes_.data(); }
    const uint8_t* data() const { return bytes_.data(); }
    size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    ByteView view() const { return {bytes_.data(), bytes_.size()}; }
    operator ByteView() const { return view(); }
    // Bytes [offset, offset + n) as a view; the range must lie inside.
    ByteView view(size_t offset, size_t n) const { return view().subspan(offset, n); }

    bool operator==(const SecretBytes& o) const {
        return bytes_.size() == o.bytes_.size() && equal_ct(bytes_.data(), o.bytes_.data(), bytes_.size());
    }

private:
    void clear() {
        wipe(bytes_.data(), bytes_.size());
        bytes_.clear();
    }
    Bytes bytes_;
};

}  // namespace kivo::crypto
