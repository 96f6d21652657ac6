#pragma once
// The base32 of vop ids and vop MACs: alphabet "0123456789ABCDEFGHJKMNPQRSTVWXYZ", most significant
// bit first, no padding. Decoding is lenient only where people misread characters (lowercase;
// "I", "L" for one; "O" for zero); it has no separators and no check symbol.

#include <optional>
#include <string>
#include <string_view>

#include "crypto/bytes.h"

namespace kivo::base32 {

inline constexpr std::string_view kAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

// ceil(8n / 5) characters: 16 for 10 bytes, 13 for 8.
std::string encode(ByteView bytes);

// The bytes of `text`, or none for a character outside the alphabet (after the mappings above) or
// for leftover bits that are five or more or not all zero. A decoded value re-encodes to the
// canonical uppercase text, which is how ids and MACs are brought into canonical form.
std::optional<Bytes> decode(std::string_view text);

}  // namespace kivo::base32
