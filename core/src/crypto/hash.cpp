/*
 * Computes SHA-256, HKDF-SHA256 and two short text MACs with libsodium's incremental calls. One
 * HMAC helper takes its message in parts and carries both the key derivation and the MACs, so
 * inputs are hashed in sequence without first being joined in a buffer. Checking a MAC means
 * computing it again and comparing the texts.
 */
#include "crypto/hash.h"

#include <sodium.h>

#include <algorithm>

#include "crypto/base32.h"
#include "crypto/encoding.h"
#include "crypto/labels.h"
#include "crypto/sodium.h"

namespace kivo::crypto {

namespace {

using HmacState = crypto_auth_hmacsha256_state;

// HMAC-SHA256 over the concatenation of `parts`; the state and its key schedule are wiped after.
Digest hmac_sha256(ByteView key, std::initializer_list<ByteView> parts) {
    ensure_sodium();
    HmacState st;
    crypto_auth_hmacsha256_init(&st, ptr(key), key.size());
    for (ByteView p : parts) crypto_auth_hmacsha256_update(&st, ptr(p), p.size());
    Digest out;
    crypto_auth_hmacsha256_final(&st, out.data());
    wipe(&st, sizeof st);
    return out;
}

}  // namespace

Digest sha256(std::span<const ByteView> parts) {
    ensure_sodium();
    crypto_hash_sha256_state st;
    crypto_hash_sha256_init(&st);
    for (ByteView p : parts) crypto_hash_sha256_update(&st, ptr(p), p.size());
    Digest out;
    crypto_hash_sha256_final(&st, out.data());
    return out;
}

Digest sha256(std::initializer_list<ByteView> parts) {
    return sha256(std::span<const ByteView>(parts.begin(), parts.size()));
}

CryptoResult<SecretBytes> hkdf(ByteView salt, ByteView ikm, ByteView info, size_t length) {
    if (length > kHkdfMaxLength) return err(CryptoError::invalid_key_length());
    // Extract: PRK = HMAC(salt, IKM).
    Digest prk = hmac_sha256(salt, {ikm});
    // Expand: T(i) = HMAC(PRK, T(i-1) | info | i), output = T(1) | T(2) | ... cut to length.
    SecretBytes okm(length);
    // T(0) is empty: t_len stays 0 for the first round, so that block covers only info and the
    // counter. Later rounds feed in all 32 bytes.
    Digest t{};
    size_t t_len = 0;
    size_t done = 0;
    // The length check above allows at most 255 rounds, so no block is ever made with a counter
    // wrapped to 0. A length of 40 takes two rounds, copying 32 and then 8 bytes; a length of 0
    // takes none.
    for (uint8_t counter = 1; done < length; ++counter) {
        const uint8_t c[1] = {counter};
        t = hmac_sha256(prk, {ByteView(t.data(), t_len), info, ByteView(c, 1)});
        t_len = t.size();
        const size_t take = std::min(t.size(), length - done);
        std::copy_n(t.begin(), take, okm.data() + done);
        done += take;
    }
    wipe(prk.data(), prk.size());
    wipe(t.data(), t.size());
    return okm;
}

CryptoResult<SecretKey> derive_key(ByteView key, std::string_view info) {
    if (key.size() != SecretKey::size()) return err(CryptoError::invalid_key_length());
    auto okm = hkdf({}, key, bytes_of(info), SecretKey::size());
    if (!okm) return err(okm.error());
    return SecretKey::from(okm->view());
}

std::string account_tag(const SecretKey& enc_key) {
    Digest mac = hmac_sha256(enc_key, {bytes_of(labels::kAccountTag)});
    return hex(ByteView(mac.data(), 8));
}

std::string vop_mac(const SecretKey& vop_key, std::string_view vop_id) {
    Digest mac = hmac_sha256(vop_key, {bytes_of(labels::kVopMac), bytes_of(vop_id)});
    // 8 bytes are 64 bits, and at 5 bits a character that makes 13 characters.
    return base32::encode(ByteView(mac.data(), 8));
}

bool verify_vop_mac(const SecretKey& vop_key, std::string_view vop_id, std::string_view mac) {
    const std::string expected = vop_mac(vop_key, vop_id);
    // equal_ct reads the same number of bytes from both buffers, so unequal lengths must be turned
    // away first.
    if (mac.size() != expected.size()) return false;
    return equal_ct(expected.data(), mac.data(), mac.size());
}

}  // namespace kivo::crypto
