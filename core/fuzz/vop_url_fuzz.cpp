// Vop URLs as scanned from a chip or pasted by a user: parsing never crashes, and what it returns
// is canonical and parses again to itself in the plain form.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "crypto/base32.h"
#include "vopfmt/vopfmt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = kivo::vopfmt::parse_url(text);
    if (!parsed) return 0;
    if (parsed->vop_id.size() != kivo::vopfmt::kVopIdLength || parsed->mac.size() != kivo::vopfmt::kMacLength)
        __builtin_trap();
    auto id = kivo::base32::decode(parsed->vop_id);
    if (!id || kivo::base32::encode(*id) != parsed->vop_id) __builtin_trap();
    const std::string plain = std::string(kivo::vopfmt::kUrlPrefix) + parsed->vop_id + "#" + parsed->mac;
    auto again = kivo::vopfmt::parse_url(plain);
    if (!again || !(*again == *parsed)) __builtin_trap();
    return 0;
}
