#pragma once
// The vop URL: "kivo://d/" + vop id + "#" + MAC, written to a vop's chip as its NDEF URI record.

#include <optional>
#include <string>
#include <string_view>

#include "crypto/crypto_error.h"
#include "crypto/secret.h"

namespace kivo::vopfmt {

inline constexpr std::string_view kUrlPrefix = "kivo://d/";
inline constexpr size_t kVopIdLength = 16;  // base32 of 10 bytes
inline constexpr size_t kMacLength = 13;    // base32 of 8 bytes

struct VopUrl {
    std::string vop_id;  // canonical base32
    std::string mac;     // canonical base32, not yet verified

    bool operator==(const VopUrl&) const = default;
};

// A new vop id: 10 random bytes in base32 (16 characters), or "random generator failed".
crypto::CryptoResult<std::string> new_vop_id();

// The URL of a vop: the prefix, the id, "#" and the id's MAC under the account's vop key.
std::string build_url(const crypto::SecretKey& vop_key, std::string_view vop_id);

// The id and MAC of a scanned or pasted URL, in canonical form, or none for anything that is not a
// vop URL. Accepts the "kivo://" form (scheme in any case, "d/" or "D/") and the "https://" form
// with any host and the path "d/"; whitespace around the text is ignored, and lowercase letters,
// "O" for zero and "I" or "L" for one come back canonical. The MAC is not checked here.
std::optional<VopUrl> parse_url(std::string_view text);

}  // namespace kivo::vopfmt
