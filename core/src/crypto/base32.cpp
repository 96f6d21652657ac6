/*
 * Converts bytes to base32 text and back by passing bits through a small accumulator, eight in and
 * five out when encoding, the reverse when decoding. Decoding looks characters up in a table built
 * at compile time from the alphabet.
 */
#include "crypto/base32.h"

#include <array>
#include <cstdint>

namespace kivo::base32 {

namespace {

constexpr int8_t kInvalid = -1;

// Value of each ASCII character after the reading mappings, or kInvalid.
constexpr std::array<int8_t, 128> make_table() {
    std::array<int8_t, 128> t{};
    for (auto& v : t) v = kInvalid;
    for (size_t i = 0; i < kAlphabet.size(); ++i) {
        const char c = kAlphabet[i];
        t[static_cast<uint8_t>(c)] = static_cast<int8_t>(i);
        if (c >= 'A' && c <= 'Z') t[static_cast<uint8_t>(c - 'A' + 'a')] = static_cast<int8_t>(i);
    }
    // None of these letters is in kAlphabet, so no value set above is overwritten.
    t['I'] = t['i'] = t['L'] = t['l'] = 1;
    t['O'] = t['o'] = 0;
    return t;
}

constexpr std::array<int8_t, 128> kTable = make_table();

}  // namespace

std::string encode(ByteView bytes) {
    std::string out;
    out.reserve((bytes.size() * 8 + 4) / 5);
    uint32_t acc = 0;
    int bits = 0;
    for (uint8_t b : bytes) {
        acc = (acc << 8) | b;
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            out.push_back(kAlphabet[(acc >> bits) & 31]);
        }
        // Keeps just the bits not yet written, at most four here.
        acc &= (1u << bits) - 1;
    }
    // Zero bits fill the last character: 0xFF gives 31, then 111 padded to 11100, hence "ZW".
    if (bits > 0) out.push_back(kAlphabet[(acc << (5 - bits)) & 31]);
    return out;
}

std::optional<Bytes> decode(std::string_view text) {
    Bytes out;
    out.reserve(text.size() * 5 / 8);
    uint32_t acc = 0;
    int bits = 0;
    for (char ch : text) {
        const auto c = static_cast<uint8_t>(ch);
        if (c >= 128 || kTable[c] == kInvalid) return std::nullopt;
        acc = (acc << 5) | static_cast<uint32_t>(kTable[c]);
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>(acc >> bits));
        }
        acc &= (1u << bits) - 1;
    }
    // "ZW" leaves two zero bits and passes; "ZZ" leaves 11 and is refused, as is a lone character
    // with five bits left.
    if (bits >= 5 || acc != 0) return std::nullopt;
    return out;
}

}  // namespace kivo::base32
