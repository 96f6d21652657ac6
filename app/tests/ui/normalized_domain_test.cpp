// The website field's domain rule as a table.

#include <gtest/gtest.h>

#include "ui/settings/normalized_domain.h"

namespace kivo::ui {
namespace {

struct Case {
    const char* input;
    const char* expected;  // null: no domain
};

TEST(NormalizedDomainTest, Table) {
    const Case cases[] = {
        {"example.com", "example.com"},
        {"  Example.COM \n", "example.com"},
        {"\t\r\nnews.example.org\n", "news.example.org"},
        {"https://www.Example.com:8443/path/to?q=1#frag", "example.com"},
        {"http://example.com#top", "example.com"},
        {"example.com?x=1", "example.com"},
        {"example.com:80", "example.com"},
        {"ftp://user.example.net/", "user.example.net"},
        {"www.www.example.com", "www.example.com"},
        {"www.example.com", "example.com"},
        {"*.example.com", "*.example.com"},
        {"https://*.Example.com/", "*.example.com"},
        {"*.", nullptr},
        {"*.com", nullptr},
        {"localhost", nullptr},
        {"www.localhost", nullptr},
        {"exa mple.com", nullptr},
        {"bücher.de", nullptr},
        {"[::1]", nullptr},
        {"https://[2001:db8::1]:443/", nullptr},
        {"", nullptr},
        {"   ", nullptr},
        {"192.168.0.1", "192.168.0.1"},
        {"http://10.0.0.1:8080/x", "10.0.0.1"},
        {".example.com", nullptr},
        {"example.com.", nullptr},
        {"exa_mple.com", nullptr},
        {"-bad.example.com", nullptr},
    };
    for (const Case& c : cases) {
        // Inputs are read as UTF-8, so "bücher.de" arrives with a real umlaut and is refused for
        // that letter, not for broken bytes.
        const auto got = normalizedDomain(QString::fromUtf8(c.input));
        if (c.expected == nullptr) {
            // value_or() keeps the message valid when there is no value, as the passing case has
            // none.
            EXPECT_FALSE(got.has_value()) << c.input << " -> " << got.value_or(QString()).toStdString();
        } else {
            // Stops here on failure, since the next line dereferences the result.
            ASSERT_TRUE(got.has_value()) << c.input;
            EXPECT_EQ(got->toStdString(), c.expected) << c.input;
        }
    }
}

}  // namespace
}  // namespace kivo::ui
