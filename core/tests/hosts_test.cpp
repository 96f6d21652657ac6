// The host list written to the hosts file for the blocked domains.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "lan/hosts.h"

namespace kivo::lan {
namespace {

using Hosts = std::vector<std::string>;

// A name of exactly `total` bytes made of 63-byte labels and a shorter last one, ending in ".com".
std::string name_of_length(size_t total) {
    std::string name;
    while (total - name.size() > 4 + 64) name += std::string(63, 'a') + ".";
    name += std::string(total - name.size() - 4, 'b') + ".com";
    return name;
}

TEST(HostsFor, WildcardsWwwAndOrder) {
    struct Case {
        std::set<std::string> domains;
        Hosts hosts;
    };
    const Case cases[] = {
        {{"example.com"}, {"example.com", "www.example.com"}},
        {{"*.example.com"}, {"example.com", "www.example.com"}},
        {{"*.*.example.com"}, {"example.com", "www.example.com"}},
        {{"www.example.com"}, {"www.example.com"}},
        {{"*.www.example.com"}, {"www.example.com"}},
        // A domain and its www form given both come out once each.
        {{"example.com", "www.example.com", "*.example.com"}, {"example.com", "www.example.com"}},
        // Invalid names yield nothing.
        {{"my_site.com", "localhost", "*", "*.", "Example.com", "bad-.com", "a..b", "tr\xc3\xa4um.de", ""}, {}},
        // Sorted bytewise across domains.
        {{"zeta.org", "alpha.net", "b.io"},
         {"alpha.net", "b.io", "www.alpha.net", "www.b.io", "www.zeta.org", "zeta.org"}},
        {{"sub.example.com", "*.example.com"},
         {"example.com", "sub.example.com", "www.example.com", "www.sub.example.com"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hosts_for(c.domains), c.hosts);
    }
}

TEST(HostsFor, WwwFormOnlyWhenItIsAValidName) {
    // 249 + 4 = 253 bytes: the www form still fits.
    const std::string fits = name_of_length(249);
    EXPECT_EQ(hosts_for({fits}), (Hosts{fits, "www." + fits}));
    // 250 + 4 = 254 bytes: the name is written, its www form is not.
    const std::string near_limit = name_of_length(250);
    ASSERT_TRUE(valid_hostname(near_limit));
    EXPECT_EQ(hosts_for({near_limit}), (Hosts{near_limit}));
    EXPECT_EQ(hosts_for({"*." + near_limit}), (Hosts{near_limit}));
}

TEST(ValidHostname, Rules) {
    const std::string label63(63, 'a');
    const std::string label64(64, 'a');
    struct Case {
        std::string name;
        bool valid;
    };
    const Case cases[] = {
        {"example.com", true},
        {"a.b", true},
        {"x-1.y2-z.com", true},
        {"0.0", true},
        {label63 + ".com", true},
        {label64 + ".com", false},
        {"com." + label63, true},
        {name_of_length(253), true},
        {name_of_length(254), false},
        {"localhost", false},       // no period
        {"", false},
        {".", false},
        {".example.com", false},    // empty labels
        {"example.com.", false},
        {"example..com", false},
        {"-example.com", false},    // hyphen at a label's edge
        {"example-.com", false},
        {"example.-com", false},
        {"example.com-", false},
        {"Example.com", false},     // upper case
        {"my_site.com", false},
        {"exa mple.com", false},
        {"*.example.com", false},
        {"b\xc3\xbc" "cher.de", false},  // non-ASCII
        {std::string("a\0b.com", 7), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(valid_hostname(c.name), c.valid);
    }
}

}  // namespace
}  // namespace kivo::lan
