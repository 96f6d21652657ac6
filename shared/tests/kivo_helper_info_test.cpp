/*
 * Exercises the host name check, the building and parsing of the signing requirement text, and the
 * shared constants. Host names run through a table of inputs and verdicts. The requirement is
 * compared with literal text, then parsed back, then parsed from damaged variants that must be
 * refused.
 */
#include "kivo_helper_info.h"

#include <gtest/gtest.h>

#include <string>

namespace kivo {
namespace {

// Dots go only between labels, so labels(3, 63) is 3 * 63 + 2 = 191 characters with no trailing
// dot.
std::string labels(std::size_t count, std::size_t length) {
    std::string name;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) name += '.';
        name += std::string(length, 'a');
    }
    return name;
}

struct HostCase {
    std::string host;
    bool valid;
};

TEST(IsValidHost, FollowsTheHostNameRule) {
    // 63 four times with dots is 255; trim the last label to reach exactly 253 and 254.
    std::string name253 = labels(3, 63) + "." + std::string(61, 'b');
    std::string name254 = labels(3, 63) + "." + std::string(62, 'b');
    // A wrong length here would move the boundary cases off the limit, so the test stops before
    // using them.
    ASSERT_EQ(name253.size(), 253u);
    ASSERT_EQ(name254.size(), 254u);

    // The split literal keeps the c of "cher" out of the \xbc hex escape. The explicit length 12
    // carries the embedded NUL into the string, which would otherwise end at "exa".
    const HostCase cases[] = {
        {"", false},
        {"localhost", false},
        {"example.com", true},
        {"Example.com", false},
        {".example.com", false},
        {"example.com.", false},
        {"a..b.com", false},
        {"-a.com", false},
        {"a-.com", false},
        {"a.-b.com", false},
        {"a-b.com", true},
        {"xn--bcher-kva.de", true},
        {std::string(63, 'a') + ".com", true},
        {std::string(64, 'a') + ".com", false},
        {name253, true},
        {name254, false},
        {"10.0.0.1", true},
        {"ex_ample.com", false},
        {"*.example.com", false},
        {"exa mple.com", false},
        {"b\xc3\xbc"
         "cher.de",
         false},
        {"example.com\n0.0.0.0 injected.com", false},
        {std::string("exa\0mple.com", 12), false},
    };
    for (const HostCase& c : cases) {
        EXPECT_EQ(KivoHelperInfo::isValidHost(c.host), c.valid) << "\"" << c.host << "\"";
    }
}

// Spelling out the whole text catches a wording change that the round trip below would miss if
// builder and parser changed together.
TEST(Requirement, IsTheLiteralTextWithIdentifierAndTeamInPlace) {
    EXPECT_EQ(KivoHelperInfo::requirement(KivoHelperInfo::appBundleID, "T"),
              "anchor apple generic and identifier \"com.tarnholm.kivo.mac\" and certificate leaf[subject.OU] = \"T\"");
}

TEST(Requirement, ParsesBackWhatItProduced) {
    auto parsed = parseRequirement(KivoHelperInfo::requirement("com.tarnholm.kivo.mac", "0"));
    // Must stay fatal, since the next lines dereference the result.
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->identifier, "com.tarnholm.kivo.mac");
    EXPECT_EQ(parsed->team, "0");
}

TEST(Requirement, RefusesTextsItCannotSplitUnambiguously) {
    const std::string good = KivoHelperInfo::requirement("com.tarnholm.kivo.mac", "0");
    // The identifier with quotes yields a text holding the team clause twice, once with "1" and
    // once with "0", so two splits would fit.
    const std::string texts[] = {
        "",
        good + " ",
        good.substr(1),
        KivoHelperInfo::requirement("", "0"),
        KivoHelperInfo::requirement("com.tarnholm.kivo.mac", ""),
        // Unescaped quotes: the parts can no longer be told apart.
        KivoHelperInfo::requirement("a\" and certificate leaf[subject.OU] = \"1", "0"),
        KivoHelperInfo::requirement("com.tarnholm.kivo.mac", "0\" or anything"),
    };
    for (const std::string& text : texts) EXPECT_FALSE(parseRequirement(text)) << text;
}

TEST(KivoHelperInfoConstants, MatchTheSharedVocabulary) {
    EXPECT_EQ(KivoHelperInfo::helperBundleID, KivoHelperInfo::machService);
    EXPECT_EQ(KivoHelperInfo::version, "1");
    EXPECT_EQ(KivoHelperInfo::beginMarker, "# >>> kivo");
    EXPECT_EQ(KivoHelperInfo::endMarker, "# <<< kivo");
    // Ties the unit name to the service name, so renaming just one fails.
    EXPECT_EQ(KivoHelperInfo::socketUnit, std::string(KivoHelperInfo::machService) + ".socket");
}

}  // namespace
}  // namespace kivo
