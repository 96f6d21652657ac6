// The vop URL: making ids and URLs, and reading every accepted form back to canonical id and MAC.

#include <gtest/gtest.h>

#include <string>

#include "crypto/base32.h"
#include "crypto/hash.h"
#include "crypto/keys.h"
#include "vopfmt/vopfmt.h"

namespace kivo::vopfmt {
namespace {

crypto::SecretKey vop_key() {
    auto keys = crypto::Keys::from_account_key(Bytes(32, 0x11));
    EXPECT_TRUE(keys.ok());
    return keys->vop_key;
}

TEST(VopFmt, NewIdsAreCanonicalSixteenCharacterBase32) {
    auto a = new_vop_id();
    auto b = new_vop_id();
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(a->size(), kVopIdLength);
    EXPECT_NE(*a, *b);
    auto decoded = base32::decode(*a);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->size(), 10u);
    EXPECT_EQ(base32::encode(*decoded), *a);
}

TEST(VopFmt, BuiltUrlCarriesIdAndMac) {
    const auto key = vop_key();
    const std::string id = "0123456789ABCDEF";
    const std::string url = build_url(key, id);
    EXPECT_EQ(url, "kivo://d/" + id + "#" + crypto::vop_mac(key, id));
    EXPECT_EQ(url.size(), 9u + 16u + 1u + 13u);
}

TEST(VopFmt, AcceptedFormsParseToTheCanonicalIdAndMac) {
    const auto key = vop_key();
    const std::string id = "0123456789ABCDEF";
    const std::string mac = crypto::vop_mac(key, id);
    const std::string url = build_url(key, id);
    std::string lower = url;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

    const std::string forms[] = {
        url,
        lower,                                  // everything lowercase, scheme and "d/" included
        "KIVO://D/" + id + "#" + mac,           // uppercase scheme and "D/"
        "Kivo://d/" + id + "#" + mac,
        "  " + url + "\n",                      // surrounding whitespace
        "\t\u00a0" + url + "\u3000",            // Unicode white space
        "https://kivo.example/d/" + id + "#" + mac,
        "HTTPS://any.host:8443/d/" + id + "#" + mac,
        "https://x/d/" + lower.substr(9),       // lowercase id and MAC behind https
    };
    for (const auto& text : forms) {
        SCOPED_TRACE(text);
        auto parsed = parse_url(text);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed->vop_id, id);
        EXPECT_EQ(parsed->mac, mac);
    }
}

TEST(VopFmt, MisreadCharactersComeBackCanonical) {
    // "o" for zero and "l"/"I" for one.
    auto parsed = parse_url("kivo://d/o123456789ABCDEF#lI23456789ABC");
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->vop_id, "0123456789ABCDEF");
    EXPECT_EQ(parsed->mac, "1123456789ABC");
}

TEST(VopFmt, MalformedTextsParseToNone) {
    const std::string id = "0123456789ABCDEF";
    const std::string mac = "0123456789ABC";
    const std::string refused[] = {
        "",
        "kivo://d/" + id,                            // no "#"
        "kivo://d/" + id + "?x=1#" + mac,            // "?" before the "#"
        "kivo://d/" + id + "#" + mac + "#",          // second "#"
        "kivo://d/" + id + "#" + mac + "#" + mac,
        "kivo://d/" + id.substr(1) + "#" + mac,      // 15-character id
        "kivo://d/" + id + "0#" + mac,               // 17-character id
        "kivo://d/0123456/89ABCDEF#" + mac,          // "/" inside the id
        "kivo://d/" + id + "/#" + mac,
        "kivo://d//" + id + "#" + mac,
        "kivo://d/" + id + "#" + mac.substr(1),      // 12-character MAC
        "kivo://d/" + id + "#" + mac + "0",          // 14-character MAC
        "kivo://d/" + id + "#012345678ABCZ",          // MAC with a set unused bit
        "kivo://d/0123456789ABCDEU#" + mac,          // "U" is not base32
        "kivo://d/0123-56789ABCDEF#" + mac,
        "kivo://x/" + id + "#" + mac,                // other path
        "kivo:/d/" + id + "#" + mac,
        "kivo://" + id + "#" + mac,
        "https:///d/" + id + "#" + mac,              // empty host
        "https://host/D/" + id + "#" + mac,          // uppercase "D/" is only for kivo://
        "https://host/x/d/" + id + "#" + mac,        // the path must start with d/
        "https://host" + std::string("#") + mac,     // no path at all
        "http://host/d/" + id + "#" + mac,           // plain http
        "kivo://d/" + id + " #" + mac,               // inner space
        "kivo://d/" + id + "# " + mac,
        "d/" + id + "#" + mac,
    };
    for (const auto& text : refused) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_url(text).has_value());
    }
    // The same id and MAC are accepted in the plain form, so each refusal above is the form's.
    EXPECT_TRUE(parse_url("kivo://d/" + id + "#" + mac).has_value());
}

}  // namespace
}  // namespace kivo::vopfmt
