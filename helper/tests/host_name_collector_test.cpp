// The names of a request as the daemon takes them from the socket: normalised one by one, at most
// the limit kept, the rest only counted.

#include "host_name_collector.h"

#include "hosts_rewrite.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {

std::string host(int i) { return "h" + std::to_string(i) + ".example.com"; }

TEST(HostNameCollector, KeepsEachValidNameOnceNormalisedAndSorted) {
    HostNameCollector names;
    for (std::string_view name : {"b.example.com", "A.example.com", "a.example.com", "", "not valid", "localhost",
                                  "\u212Aivo.example.com", "b.example.com"}) {
        names.add(name);
    }
    EXPECT_FALSE(names.tooMany());
    EXPECT_EQ(names.count(), 3u);
    EXPECT_EQ(names.take(), (std::vector<std::string>{"a.example.com", "b.example.com", "kivo.example.com"}));
}

TEST(HostNameCollector, CountsPastTheLimitWithoutKeeping) {
    struct Case {
        const char* what;
        int distinct;
        int repeatedAfter;  // names sent again once the limit is reached
        std::size_t count;
        bool tooMany;
    };
    const Case cases[] = {
        {"exactly the limit", 5000, 0, 5000, false},
        {"the limit, then names it already has", 5000, 100, 5000, false},
        {"one more", 5001, 0, 5001, true},
        {"many more", 20000, 0, 20000, true},
    };
    for (const Case& c : cases) {
        HostNameCollector names;
        for (int i = 0; i < c.distinct; ++i) names.add(host(i));
        for (int i = 0; i < c.repeatedAfter; ++i) names.add(host(i));
        EXPECT_EQ(names.count(), c.count) << c.what;
        EXPECT_EQ(names.tooMany(), c.tooMany) << c.what;
        EXPECT_EQ(tooManyHostNames(names.count()).description,
                  "zu viele Einträge (" + std::to_string(c.count) + ")")
            << c.what;
    }
}

TEST(HostNameCollector, KeepsTheLongestNameThatLowerCasesToAValidOne) {
    // Kelvin signs (three bytes each) lower-case to "k": 250 of them and three dots are 753 bytes
    // on the wire and a valid name of 253.
    const std::string kelvin = "\u212A";
    std::string sent;
    for (int label = 0; label < 4; ++label) {
        if (label) sent += ".";
        for (int i = 0; i < (label < 3 ? 63 : 61); ++i) sent += kelvin;
    }
    ASSERT_EQ(sent.size(), 753u);
    ASSERT_LE(sent.size(), kMaxRequestNameBytes);
    HostNameCollector names;
    names.add(sent);
    names.add(std::string(kMaxRequestNameBytes + 1, 'a'));
    const std::vector<std::string> kept = names.take();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].size(), 253u);
    EXPECT_EQ(kept[0].find_first_not_of("k."), std::string::npos);
}

}  // namespace
}  // namespace kivo
