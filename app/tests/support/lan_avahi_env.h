#pragma once
// For test programs that need a private mDNS responder: the program re-executes itself under
// scripts/with-avahi.sh (private network and mount namespaces, private system bus, avahi-daemon on lo
// only) before main() runs, unless it only lists its tests or already runs inside. A test then asks
// KIVO_REQUIRE_AVAHI(): without the private daemon it skips, and under CI=true it fails.

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kivo::app::test {

// Call once from a static initializer: `static const bool r = reexecUnderAvahi(WRAPPER);`.
inline bool reexecUnderAvahi(const char* wrapper) {
    if (std::getenv("KIVO_AVAHI") != nullptr) return false;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    for (size_t start = 0; start < all.size();) {
        const size_t end = all.find('\0', start);
        args.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    for (const std::string& a : args)
        if (a.rfind("--gtest_list_tests", 0) == 0) return false;
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0 && access(wrapper, X_OK) == 0) {
        self[n] = '\0';
        std::vector<char*> argv{const_cast<char*>(wrapper), self};
        for (size_t i = 1; i < args.size(); ++i) argv.push_back(args[i].data());
        argv.push_back(nullptr);
        execv(wrapper, argv.data());
    }
    setenv("KIVO_AVAHI", "unavailable", 1);
    setenv("KIVO_AVAHI_REASON", "cannot run scripts/with-avahi.sh", 1);
    return false;
}

// Only the private daemon of the wrapper: these tests publish, kill and restart avahi, which must
// never happen to the machine's own.
inline bool avahiReady() {
    const char* state = std::getenv("KIVO_AVAHI");
    const char* conf = std::getenv("KIVO_AVAHI_CONF");
    return state != nullptr && std::strcmp(state, "ready") == 0 && conf != nullptr &&
           std::strncmp(conf, "/run/kivo-avahi/", 16) == 0;
}

inline std::string avahiUnavailableReason() {
    const char* reason = std::getenv("KIVO_AVAHI_REASON");
    return reason != nullptr ? reason : "this process does not run under scripts/with-avahi.sh";
}

inline bool ciRun() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::strcmp(ci, "true") == 0;
}

}  // namespace kivo::app::test

// In a test body: skip without the private avahi, fail instead when CI=true.
#define KIVO_REQUIRE_AVAHI()                                                                      \
    do {                                                                                          \
        if (!::kivo::app::test::avahiReady()) {                                                   \
            if (::kivo::app::test::ciRun())                                                       \
                FAIL() << "no private avahi-daemon: " << ::kivo::app::test::avahiUnavailableReason(); \
            GTEST_SKIP() << "no private avahi-daemon: " << ::kivo::app::test::avahiUnavailableReason(); \
        }                                                                                         \
    } while (0)
