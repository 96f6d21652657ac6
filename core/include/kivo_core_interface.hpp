// The interface checksums of kivo's core call interface, for C++ code on either side of it.
//
// Each function's checksum is derived from its line in kivo_core_functions.def: the description text
//     <owner>.<name>(<arguments>) -> <result> throws <error>
// hashed with 64-bit FNV-1a and folded to 16 bits (h ^ h>>16 ^ h>>32 ^ h>>48, low 16 bits).
// The core exports these values through kivo_core_checksum_<symbol>(); the app compares each export
// with the value it was built with (kExpectedChecksums) before its first call into the core.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kivo_core.h"

namespace kivo::iface {

inline constexpr uint32_t kContractVersion = KIVO_CORE_CONTRACT_VERSION;

constexpr uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;

constexpr uint64_t fnv1a64(std::string_view bytes, uint64_t h = kFnvOffsetBasis) {
    for (char c : bytes) {
        h ^= static_cast<uint8_t>(c);
        h *= kFnvPrime;
    }
    return h;
}

constexpr uint16_t fold16(uint64_t h) {
    return static_cast<uint16_t>((h ^ (h >> 16) ^ (h >> 32) ^ (h >> 48)) & 0xffffu);
}

// The checksum of one description line; the hash runs over the text shown above, fed in order.
constexpr uint16_t checksum(std::string_view owner, std::string_view name, std::string_view arguments,
                            std::string_view result, std::string_view error) {
    uint64_t h = fnv1a64(owner);
    h = fnv1a64(".", h);
    h = fnv1a64(name, h);
    h = fnv1a64("(", h);
    h = fnv1a64(arguments, h);
    h = fnv1a64(") -> ", h);
    h = fnv1a64(result, h);
    h = fnv1a64(" throws ", h);
    h = fnv1a64(error, h);
    return fold16(h);
}

// Expected checksums as named constants: kivo::iface::checksum_<symbol>.
#define KIVO_CORE_FN(symbol, owner, name, arguments, result, error) \
    inline constexpr uint16_t checksum_##symbol = checksum(owner, name, arguments, result, error);
#include "kivo_core_functions.def"
#undef KIVO_CORE_FN

struct ExpectedChecksum {
    const char* symbol;          // suffix of kivo_core_checksum_<symbol>
    uint16_t expected;           // the value this build derived from the description
    uint16_t (*exported)(void);  // the core's export (resolved when linking the core library)
};

// All 48, in the order of the description file.
#define KIVO_CORE_FN(symbol, owner, name, arguments, result, error) \
    ExpectedChecksum{#symbol, checksum_##symbol, &kivo_core_checksum_##symbol},
inline constexpr ExpectedChecksum kExpectedChecksums[] = {
#include "kivo_core_functions.def"
};
#undef KIVO_CORE_FN

inline constexpr size_t kChecksumCount = sizeof(kExpectedChecksums) / sizeof(kExpectedChecksums[0]);
static_assert(kChecksumCount == 48, "the interface has 48 checksummed functions and callback methods");

}  // namespace kivo::iface
