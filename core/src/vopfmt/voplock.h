#pragma once
// A vop's chip: the normal form of its UID, the write password that protects its memory, and what
// a chip holds before it is written.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/keys.h"
#include "crypto/secret.h"
#include "model/core_error.h"
#include "model/records.h"

namespace kivo::voplock {

// Uppercase hex without " ", "-" or ":"; none when empty or not hex. No length rule.
std::optional<std::string> hex_uid(std::string_view text);

// Uppercase hex without " ", "-" or ":"; 4 to 10 bytes, else InvalidInput.
CoreResult<std::string> normalize_uid(std::string_view text);

// The NTAG21x password and acknowledge bytes of one chip, the same on every device of the account.
CoreResult<VopWriteKey> derive_write_key(ByteView account_key, std::string_view chip_uid);

// Whose a chip is: Empty (nothing of ours), OwnKnown/OwnUnknown (this account's MAC, with or
// without a live entry), Foreign (another account's vop).
ChipOwnership classify(const std::optional<crypto::Keys>& keys, const std::optional<std::string>& url,
                       const std::vector<Vop>& vops);

}  // namespace kivo::voplock
