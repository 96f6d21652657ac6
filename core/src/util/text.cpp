/*
 * Builds trimming, validation and counting on one strict UTF-8 decoder. The decoder returns 0 for
 * a malformed position and each caller decides what that means: trimming keeps the byte as
 * content, validation fails, counting takes it as one unit.
 */
#include "util/text.h"

namespace kivo {

namespace {

// Decodes one well-formed UTF-8 sequence at s[i]; returns its length, 0 when malformed.
size_t decode(std::string_view s, size_t i, char32_t& out) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
    unsigned char c = b(0);
    size_t n;
    char32_t cp;
    if (c < 0x80) { out = c; return 1; }
    // Lead bytes 0xc0 and 0xc1 could only begin overlong two-byte forms. They have to be refused
    // here, as the overlong check further down covers three and four bytes only.
    if (c >= 0xc2 && c <= 0xdf) { n = 2; cp = c & 0x1f; }
    else if (c >= 0xe0 && c <= 0xef) { n = 3; cp = c & 0x0f; }
    else if (c >= 0xf0 && c <= 0xf4) { n = 4; cp = c & 0x07; }
    else return 0;
    // Must come before the loop, which reads up to s[i + n - 1] without a bounds check.
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((b(k) & 0xc0) != 0x80) return 0;
        cp = (cp << 6) | (b(k) & 0x3f);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not scalar values.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10ffff)) || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
    out = cp;
    return n;
}

}  // namespace

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

std::string trim_white_space(std::string_view s) {
    size_t begin = 0, end = s.size();
    size_t i = 0;
    bool leading = true;
    while (i < s.size()) {
        char32_t cp;
        size_t n = decode(s, i, cp);
        bool ws = n > 0 && is_unicode_white_space(cp);
        if (n == 0) n = 1;  // a malformed byte is kept as content
        if (!ws) {
            if (leading) begin = i;
            leading = false;
            // Moves past each character that is not white space, so inner spaces survive: for " a
            // b " begin is 1 and end is 4.
            end = i + n;
        }
        i += n;
    }
    if (leading) return {};
    return std::string(s.substr(begin, end - begin));
}

bool is_valid_utf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        char32_t cp;
        size_t n = decode(s, i, cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

size_t scalar_count(std::string_view s) {
    size_t count = 0;
    for (size_t i = 0; i < s.size(); ++count) {
        char32_t cp;
        size_t n = decode(s, i, cp);
        i += n ? n : 1;
    }
    return count;
}

}  // namespace kivo
