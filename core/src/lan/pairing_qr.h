#pragma once
// The pairing offer's QR text and the pieces the two sides of a pairing share: the six-digit code,
// the name's percent-encoding, the UUID test and the pairing key.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/bytes.h"
#include "crypto/crypto_error.h"
#include "crypto/secret.h"
#include "model/core_error.h"
#include "model/records.h"

namespace kivo::lan {

inline constexpr std::string_view kQrPrefix = "kivo-join:1?";
inline constexpr int64_t kPairingOfferSeconds = 600;
inline constexpr uint32_t kPairingMaxFailures = 5;
// Names in the QR are cut to this many characters on reading.
inline constexpr size_t kQrNameMaxChars = 100;

// What a scanned QR text names.
struct QrTarget {
    std::string device_id;  // lowercased
    std::string sign_pub;   // Base64 text of the desktop's Ed25519 key, as given
    std::array<uint8_t, 32> dh_public{};
    std::string code;
    std::string name;  // percent-decoded, trimmed, at most 100 characters; may be empty
    Platform platform = Platform::Macos;
};

// The QR text, or InvalidInput "kein kivo-Kopplungscode".
CoreResult<QrTarget> parse_qr(std::string_view text);

// The QR text of an offer. Only the name is percent-encoded.
std::string build_qr(std::string_view device_id, std::string_view sign_pub_b64, std::string_view dh_public_b64,
                     std::string_view code, std::string_view name, std::string_view platform);

// Letters, digits and "-._~" as they are; every other byte as "%" and two uppercase hex digits.
std::string pct_encode(std::string_view text);
// "%XX" escapes and "+" for a space; none for a broken escape or a result that is not UTF-8.
std::optional<std::string> pct_decode(std::string_view text);

// The 8-4-4-4-12 hyphenated form of hexadecimal digits.
bool is_uuid_text(std::string_view text);

// The six-digit code of one 32-bit random draw, or none when the draw must be repeated: above
// 4,293,999,999 the remainder modulo 1,000,000 would favour small codes.
std::optional<std::string> pairing_code_from(uint32_t draw);

// HKDF-SHA256 of the X25519 secret, salted with the pairing label, bound to the code, both device
// ids and both public keys.
crypto::CryptoResult<crypto::SecretKey> pairing_key(const crypto::SecretKey& shared, std::string_view code,
                                                    std::string_view initiator_id, std::string_view responder_id,
                                                    std::string_view initiator_public_b64,
                                                    std::string_view responder_public_b64);

}  // namespace kivo::lan
