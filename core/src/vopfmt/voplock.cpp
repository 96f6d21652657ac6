/*
 * Normalises chip UIDs, derives a chip's write key from the account key, and decides whose vop a
 * URL names. Classification parses the URL, then checks the MAC, and only then searches the list
 * of vops, so an id is looked up only once this account's key has confirmed it.
 */
#include "vopfmt/voplock.h"


#include "crypto/hash.h"
#include "crypto/labels.h"
#include "vopfmt/vopfmt.h"

namespace kivo::voplock {

namespace {

constexpr size_t kMinUidBytes = 4;
constexpr size_t kMaxUidBytes = 10;

}  // namespace

std::optional<std::string> hex_uid(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == ' ' || c == '-' || c == ':') continue;
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return std::nullopt;
        out.push_back(c);
    }
    if (out.empty()) return std::nullopt;
    return out;
}

CoreResult<std::string> normalize_uid(std::string_view text) {
    auto uid = hex_uid(text);
    // Two digits make a byte: 14 digits pass as 7 bytes, while 13 digits (odd) and 6 digits (3
    // bytes) are refused.
    if (!uid || uid->size() % 2 != 0 || uid->size() / 2 < kMinUidBytes || uid->size() / 2 > kMaxUidBytes)
        return err(CoreError::invalid_input("chip_uid must be 4\xe2\x80\x93" "10 bytes as hex"));
    return *uid;
}

CoreResult<VopWriteKey> derive_write_key(ByteView account_key, std::string_view chip_uid) {
    if (account_key.size() != 32) return err(CoreError::no_account());
    auto uid = normalize_uid(chip_uid);
    if (!uid) return err(uid.error());
    // The salt is the normalised hex text, not the raw UID bytes, so separators and letter case do
    // not affect the key. Changing the normal form would change the key of chips already written.
    auto okm = crypto::hkdf(bytes_of(*uid), account_key, bytes_of(crypto::labels::kWritePassword), 6);
    if (!okm) return err(crypto::to_core_error(okm.error()));
    const uint8_t* b = okm->data();
    return VopWriteKey{{b[0], b[1], b[2], b[3]}, {b[4], b[5]}};
}

ChipOwnership classify(const std::optional<crypto::Keys>& keys, const std::optional<std::string>& url,
                       const std::vector<Vop>& vops) {
    if (!url) return {ChipOwnership::Kind::Empty, {}, {}};
    auto parsed = vopfmt::parse_url(*url);
    if (!parsed) return {ChipOwnership::Kind::Empty, {}, {}};
    // Without keys no MAC can be checked, so a well-formed vop URL then counts as Foreign.
    if (!keys || !crypto::verify_vop_mac(keys->vop_key, parsed->vop_id, parsed->mac)) return {ChipOwnership::Kind::Foreign, {}, {}};
    for (const auto& v : vops)
        if (v.id == parsed->vop_id) return {ChipOwnership::Kind::OwnKnown, v.id, v.label};
    return {ChipOwnership::Kind::OwnUnknown, parsed->vop_id, {}};
}

}  // namespace kivo::voplock
