#pragma once
// For test programs that need a private mDNS responder: the program re-executes itself under
// scripts/with-avahi.sh (private network and mount namespaces, private system bus, avahi-daemon on lo
// only) before main() runs, unless it only lists its tests or already runs inside. A test then asks
// KIVO_REQUIRE_AVAHI(): without the private daemon it skips, and under CI=true it fails.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "wrapper_support.h"

namespace kivo::app::test {

// Call once from a static initializer: `static const bool r = reexecUnderAvahi(WRAPPER);`.
inline bool reexecUnderAvahi(const char* wrapper) {
    reexecBeforeMain("KIVO_AVAHI", wrapper);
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
