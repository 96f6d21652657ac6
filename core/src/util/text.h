#pragma once
// Small UTF-8 text helpers shared by the core.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kivo {

// Whether the code point has the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);
// The text without leading and trailing Unicode white space.
std::string trim_white_space(std::string_view s);
// Whether the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view s);
// Number of Unicode scalar values in well-formed UTF-8.
size_t scalar_count(std::string_view s);

}  // namespace kivo
