#pragma once
// Byte strings as the crypto helpers and their callers pass them around.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kivo {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

// The bytes of a text (labels, ids, Base64 texts) as a view, without copying.
inline ByteView bytes_of(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace kivo
