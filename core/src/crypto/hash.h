#pragma once
// Hashing, key derivation and the two MACs the core shows as text (account tag, vop MAC).

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "crypto/bytes.h"
#include "crypto/crypto_error.h"
#include "crypto/secret.h"

namespace kivo::crypto {

using Digest = std::array<uint8_t, 32>;

// SHA-256 of the concatenation of `parts`.
Digest sha256(std::initializer_list<ByteView> parts);
Digest sha256(std::span<const ByteView> parts);

// The largest HKDF-SHA256 output: 255 blocks of 32 bytes.
inline constexpr size_t kHkdfMaxLength = 255 * 32;

// HKDF-SHA256 (extract, then expand) of `length` bytes; "invalid key length" above
// kHkdfMaxLength. An empty salt is the hash length of zero bytes, as HMAC pads keys with zeros.
CryptoResult<SecretBytes> hkdf(ByteView salt, ByteView ikm, ByteView info, size_t length);

// 32 bytes of HKDF-SHA256 without salt, `key` as input key material and `info` as info. The key
// must be 32 bytes ("invalid key length").
CryptoResult<SecretKey> derive_key(ByteView key, std::string_view info);

// The account tag: the first 8 bytes of HMAC-SHA256(enc_key, account-tag label) as 16 lowercase hex
// digits. Devices of one account compute the same tag.
std::string account_tag(const SecretKey& enc_key);

// The vop MAC: the first 8 bytes of HMAC-SHA256(vop_key, vop-MAC prefix + id) in base32, 13
// characters.
std::string vop_mac(const SecretKey& vop_key, std::string_view vop_id);

// Whether `mac` is exactly `vop_mac(vop_key, vop_id)`, compared in constant time. The caller
// brings the text into canonical base32 first; texts of another length are unequal.
bool verify_vop_mac(const SecretKey& vop_key, std::string_view vop_id, std::string_view mac);

}  // namespace kivo::crypto
