#pragma once
// The host names of one request, taken as they arrive from the socket: each is normalised at once
// (invalid ones cost nothing), and at most kMaxHostNames distinct names are ever kept. Past that the
// request is refused anyway, so further names are only counted, and a request costs the daemon no
// more memory than the names it may hold, whatever the client sends.

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kivo {

// A name that lower-cases to a valid host name has at most 253 letters of at most three bytes each
// (the Kelvin sign becomes "k"); a longer one is passed over unread.
inline constexpr std::size_t kMaxRequestNameBytes = 1024;

class HostNameCollector {
public:
    void add(std::string_view name);

    // More distinct valid names than kMaxHostNames.
    bool tooMany() const;
    // The number of distinct valid names. Past kMaxHostNames the names are no longer kept, so a name
    // sent twice after that counts twice.
    std::size_t count() const { return kept_.size() + beyond_; }
    // The kept names, normalised, sorted and unique.
    std::vector<std::string> take();

private:
    std::set<std::string> kept_;
    std::size_t beyond_ = 0;
};

}  // namespace kivo
