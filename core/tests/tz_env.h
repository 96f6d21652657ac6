#pragma once
// Sets the process's TZ for one test and puts the old value back afterwards, so that tests of the
// system clock see a known zone whatever the machine is set to.

#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <optional>
#include <string>

namespace kivo::test {

class ScopedTz {
public:
    explicit ScopedTz(const char* tz) {
        if (const char* old = getenv("TZ")) old_ = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ScopedTz() {
        if (old_) {
            setenv("TZ", old_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    ScopedTz(const ScopedTz&) = delete;
    ScopedTz& operator=(const ScopedTz&) = delete;

private:
    std::optional<std::string> old_;
};

// Whether the zone database holds `zone` (for example "Europe/Berlin").
inline bool zone_installed(const std::string& zone) {
    const char* dir = getenv("TZDIR");
    const std::filesystem::path base = dir && *dir ? dir : "/usr/share/zoneinfo";
    std::error_code ec;
    return std::filesystem::is_regular_file(base / zone, ec);
}

}  // namespace kivo::test
