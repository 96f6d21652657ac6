#include "crypto/encoding.h"

#include <sodium.h>

#include "crypto/sodium.h"

namespace kivo::crypto {

namespace {

constexpr int kVariant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;

bool in_urlsafe_alphabet(char ch) {
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '_';
}

}  // namespace

std::string b64(ByteView bytes) {
    ensure_sodium();
    const size_t cap = sodium_base64_encoded_len(bytes.size(), kVariant);  // includes the NUL
    std::string out(cap, '\0');
    sodium_bin2base64(out.data(), cap, bytes.data(), bytes.size(), kVariant);
    out.resize(cap - 1);
    return out;
}

CryptoResult<Bytes> unb64(std::string_view text) {
    // libsodium 1.0.18 reads every byte from 0x80 up as "_" instead of refusing it, so "AAA\xfc"
    // would decode like "AAA_". Only the alphabet itself may reach the decoder.
    for (char ch : text)
        if (!in_urlsafe_alphabet(ch)) return err(CryptoError::malformed_blob());
    ensure_sodium();
    // Unpadded Base64 of n characters carries at most floor(3n / 4) bytes.
    Bytes out(text.size() / 4 * 3 + 3);
    size_t len = 0;
    // No characters to ignore and no end pointer: the decoder then fails on a dangling character
    // and on non-zero unused bits (and on any other ASCII character outside the alphabet).
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr, kVariant) != 0)
        return err(CryptoError::malformed_blob());
    out.resize(len);
    return out;
}

CryptoResult<Bytes> unb64_fixed(size_t n, std::string_view text) {
    auto r = unb64(text);
    if (!r) return r;
    if (r->size() != n) return err(CryptoError::malformed_blob());
    return r;
}

std::string hex(ByteView bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0f]);
    }
    return out;
}

}  // namespace kivo::crypto
