// Text encodings: strict URL-safe Base64, lowercase hex and the base32 of vop ids and MACs.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "crypto/base32.h"
#include "crypto/encoding.h"
#include "crypto/random_draw.h"
#include "crypto_test_util.h"

namespace kivo::crypto {
namespace {

using kivo::testing::text_of;
using kivo::testing::unhex;

// RFC 4648 section 10, in the URL-safe alphabet without padding, plus inputs that reach the
// two characters where the URL-safe alphabet differs from the standard one.
struct B64Vector {
    const char* bytes_hex;
    const char* text;
};
const B64Vector kBase64Vectors[] = {
    {"", ""},
    {"66", "Zg"},
    {"666f", "Zm8"},
    {"666f6f", "Zm9v"},
    {"666f6f62", "Zm9vYg"},
    {"666f6f6261", "Zm9vYmE"},
    {"666f6f626172", "Zm9vYmFy"},
    {"fbff", "-_8"},
    {"fbffbf", "-_-_"},
    {"000000", "AAAA"},
    {"ffffffff", "_____w"},
};

TEST(Base64, KnownAnswersBothWays) {
    for (const auto& v : kBase64Vectors) {
        SCOPED_TRACE(v.text);
        const Bytes bytes = unhex(v.bytes_hex);
        EXPECT_EQ(b64(bytes), v.text);
        auto back = unb64(v.text);
        ASSERT_TRUE(back.ok());
        EXPECT_EQ(*back, bytes);
    }
}

TEST(Base64, RefusesEverythingButTheCanonicalUnpaddedForm) {
    const std::string refused[] = {
        "Zg==",               // padding
        "Zg=",                // partial padding
        "Zm9vYg==",           // padding after a full group
        "=",                  // padding alone
        "+/8",                // standard alphabet
        "Zm9v+A",             // "+" in the middle
        "Zm9v/w",             // "/" in the middle
        "Zh",                 // last character carries non-zero unused bits ("Zg" is canonical)
        "Zm9",                // the same with two unused bits ("Zm8" is canonical)
        "_____x",             // non-canonical ending of 0xffffffff
        "Z",                  // a single dangling character cannot hold a byte
        "Zm9vY",              // dangling character after full groups
        " Zg",                // surrounding or inner whitespace
        "Zg\n",
        "Z g",
        std::string("Zg\0", 3),  // an embedded NUL
        "Zm9v\xc3\xa4",        // non-ASCII
        "AAA\xfc",             // a byte above 0x7f where "_" would give a canonical text
        "__\xfc-",
        "Zm9v\x80w",
    };
    for (const auto& t : refused) {
        SCOPED_TRACE(t);
        auto r = unb64(t);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), CryptoError::malformed_blob());
    }
}

TEST(Base64, FixedLengthDecoding) {
    for (size_t n : {0u, 31u, 32u, 33u, 63u, 64u, 65u}) {
        SCOPED_TRACE(n);
        const std::string text = b64(Bytes(n, 0xa5));
        for (size_t want : {32u, 64u}) {
            auto r = unb64_fixed(want, text);
            if (n == want) {
                ASSERT_TRUE(r.ok());
                EXPECT_EQ(r->size(), want);
            } else {
                ASSERT_FALSE(r.ok());
                EXPECT_EQ(r.error(), CryptoError::malformed_blob());
            }
        }
    }
    EXPECT_FALSE(unb64_fixed(32, b64(Bytes(32, 1)) + "=").ok());
}

TEST(Base64, RoundTripsEveryLength) {
    for (size_t n = 0; n <= 70; ++n) {
        auto bytes = random_bytes(n);
        ASSERT_TRUE(bytes.ok());
        const std::string text = b64(*bytes);
        EXPECT_EQ(text.size(), (n * 4 + 2) / 3);
        auto back = unb64(text);
        ASSERT_TRUE(back.ok()) << text;
        EXPECT_EQ(*back, *bytes);
    }
}

TEST(Hex, LowercaseTwoDigitsPerByte) {
    EXPECT_EQ(hex(Bytes{}), "");
    EXPECT_EQ(hex(unhex("00010a0fa0ff7F")), "00010a0fa0ff7f");
}

// --- base32 ---

TEST(Base32, EncodesMostSignificantBitFirstWithoutPadding) {
    struct Case {
        const char* bytes_hex;
        const char* text;
    };
    const Case cases[] = {
        {"", ""},
        {"616263", "C5H66"},  // "abc"
        {"00", "00"},
        {"ff", "ZW"},
        {"ffffffffff", "ZZZZZZZZ"},
        {"0000000000000000", "0000000000000"},
        {"00010203040506070809", "000G40R40M30E209"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(base32::encode(unhex(c.bytes_hex)), c.text);
        auto back = base32::decode(c.text);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, unhex(c.bytes_hex));
    }
}

TEST(Base32, LengthsOfIdsAndMacs) {
    EXPECT_EQ(base32::encode(Bytes(10, 0xab)).size(), 16u);
    EXPECT_EQ(base32::encode(Bytes(8, 0xab)).size(), 13u);
}

TEST(Base32, DecodesMisreadCharactersToTheirCanonicalValues) {
    struct Case {
        const char* text;
        const char* canonical;
    };
    const Case cases[] = {
        {"c5h66", "C5H66"},
        {"C5h66", "C5H66"},
        {"oo", "00"},
        {"OO", "00"},
        {"0O", "00"},
        {"zw", "ZW"},
        // "I", "i", "L" and "l" all read as one: 00001 00001 00001 00001 00001 00001 00001 00001
        {"1IiLl111", "11111111"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto d = base32::decode(c.text);
        ASSERT_TRUE(d.has_value());
        EXPECT_EQ(base32::encode(*d), c.canonical);
    }
}

TEST(Base32, RefusesForeignCharactersAndLooseEnds) {
    const std::string refused[] = {
        "C5H67",       // the last character's unused bit is set
        "ZZ",          // 10 bits: the two pending bits are not zero
        "0", "Z", "u",  // a single character: five pending bits
        "000",          // 15 bits: seven pending bits
        "C5H6U",        // "U" is not in the alphabet
        "C5H-66",       // no separators
        "C5H 66",
        " C5H66",
        "C5H66=",       // no padding
        "C5H6\xc3\x96",  // non-ASCII ("Ö")
        std::string("C5H6\0", 5),
    };
    for (const auto& t : refused) {
        SCOPED_TRACE(t);
        EXPECT_FALSE(base32::decode(t).has_value());
    }
    ASSERT_TRUE(base32::decode("").has_value());
    EXPECT_TRUE(base32::decode("")->empty());
}

TEST(Base32, RoundTripsEveryLength) {
    for (size_t n = 0; n <= 40; ++n) {
        auto bytes = random_bytes(n);
        ASSERT_TRUE(bytes.ok());
        const std::string text = base32::encode(*bytes);
        EXPECT_EQ(text.size(), (n * 8 + 4) / 5);
        auto back = base32::decode(text);
        ASSERT_TRUE(back.has_value()) << text;
        EXPECT_EQ(*back, *bytes);
    }
}

}  // namespace
}  // namespace kivo::crypto
