#pragma once
// Binary values as text: Base64 (URL-safe alphabet, no padding, strict decoding) and lowercase hex.

#include <cstddef>
#include <string>
#include <string_view>

#include "crypto/bytes.h"
#include "crypto/crypto_error.h"

namespace kivo::crypto {

// Base64 with "-" and "_" for 62 and 63, without padding.
std::string b64(ByteView bytes);

// Decodes exactly the form `b64` produces: padding, the standard alphabet's "+" and "/", any other
// character outside the alphabet, a dangling single character and a last character with non-zero
// unused bits all give "malformed blob". So every accepted text is the one encoding of its bytes.
CryptoResult<Bytes> unb64(std::string_view text);

// `unb64` that also requires exactly `n` bytes ("malformed blob" for any other length).
CryptoResult<Bytes> unb64_fixed(size_t n, std::string_view text);

// Lowercase hexadecimal, two digits per byte.
std::string hex(ByteView bytes);

}  // namespace kivo::crypto
