/*
 * Derives both account keys from one account key and stops at the first failure, so a returned
 * Keys is complete.
 */
#include "crypto/keys.h"

#include "crypto/hash.h"
#include "crypto/labels.h"

namespace kivo::crypto {

CryptoResult<Keys> Keys::from_account_key(ByteView account_key) {
    auto enc = derive_key(account_key, labels::kEncKey);
    if (!enc) return err(enc.error());
    auto vop = derive_key(account_key, labels::kVopKey);
    if (!vop) return err(vop.error());
    return Keys{*enc, *vop};
}

}  // namespace kivo::crypto
