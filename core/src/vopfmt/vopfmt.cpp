/*
 * Makes vop ids, builds the URL that joins an id with its MAC, and takes such URLs apart again.
 * Parsing trims the text, splits it at its single '#', strips one of two accepted prefixes and
 * sends both parts through a base32 decode and re-encode, so different spellings end in one
 * canonical text.
 */
#include "vopfmt/vopfmt.h"

#include <cstdint>

#include "crypto/base32.h"
#include "crypto/hash.h"
#include "crypto/random.h"
#include "util/text.h"

namespace kivo::vopfmt {

namespace {

constexpr size_t kVopIdBytes = 10;
// Eight bytes are 64 bits and need 13 characters of 5 bits, with one bit to spare; the 10 bytes of
// an id fill 16 characters exactly.
constexpr size_t kMacBytes = 8;

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char a = s[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (a != prefix[i]) return false;  // prefix is lowercase
    }
    return true;
}

// The canonical base32 text of `part` when it has `chars` characters and decodes to `bytes` bytes.
std::optional<std::string> canonical(std::string_view part, size_t chars, size_t bytes) {
    if (part.size() != chars) return std::nullopt;
    auto decoded = base32::decode(part);
    if (!decoded || decoded->size() != bytes) return std::nullopt;
    return base32::encode(*decoded);
}

}  // namespace

crypto::CryptoResult<std::string> new_vop_id() {
    uint8_t b[kVopIdBytes];
    if (!crypto::random_bytes(b, sizeof b)) return err(crypto::CryptoError::random_failed());
    return base32::encode(ByteView(b, sizeof b));
}

std::string build_url(const crypto::SecretKey& vop_key, std::string_view vop_id) {
    std::string url(kUrlPrefix);
    url.append(vop_id);
    url.push_back('#');
    // The id's text goes into the MAC as given. parse_url hands back canonical ids, so the caller
    // has to pass a canonical one for both sides to agree.
    url.append(crypto::vop_mac(vop_key, vop_id));
    return url;
}

std::optional<VopUrl> parse_url(std::string_view text) {
    const std::string trimmed = trim_white_space(text);
    // The slices below point into trimmed and end with this call; the result therefore owns its
    // strings.
    const std::string_view t = trimmed;

    const size_t hash = t.find('#');
    if (hash == std::string_view::npos) return std::nullopt;
    const std::string_view head = t.substr(0, hash);
    const std::string_view mac_part = t.substr(hash + 1);
    if (mac_part.find('#') != std::string_view::npos) return std::nullopt;
    if (head.find('?') != std::string_view::npos) return std::nullopt;

    std::string_view id_part;
    if (starts_with_nocase(head, "kivo://")) {
        const std::string_view rest = head.substr(7);
        if (!(rest.starts_with("d/") || rest.starts_with("D/"))) return std::nullopt;
        id_part = rest.substr(2);
    } else if (starts_with_nocase(head, "https://")) {
        const std::string_view rest = head.substr(8);
        const size_t slash = rest.find('/');
        if (slash == std::string_view::npos || slash == 0) return std::nullopt;
        const std::string_view path = rest.substr(slash + 1);
        if (!path.starts_with("d/")) return std::nullopt;
        id_part = path.substr(2);
    } else {
        return std::nullopt;
    }
    if (id_part.find('/') != std::string_view::npos) return std::nullopt;

    auto id = canonical(id_part, kVopIdLength, kVopIdBytes);
    auto mac = canonical(mac_part, kMacLength, kMacBytes);
    if (!id || !mac) return std::nullopt;
    return VopUrl{std::move(*id), std::move(*mac)};
}

}  // namespace kivo::vopfmt
