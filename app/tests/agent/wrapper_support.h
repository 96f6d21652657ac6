#pragma once
// Test programs that need a private service re-run themselves under its wrapper script
// (scripts/with-*.sh), which exports KIVO_<NAME>=ready or unavailable with a reason. A test skips
// when its service is missing, and fails instead under CI=true.

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace kivo::app::test {

// Whether this program runs under the wrappers it needs (the variables they export are "ready").
inline bool wrappersReady(std::initializer_list<const char*> names, std::string& why) {
    for (const char* name : names) {
        const char* state = std::getenv(name);
        if (!state || std::strcmp(state, "ready") != 0) {
            const std::string reasonName = std::string(name) + "_REASON";
            const char* reason = std::getenv(reasonName.c_str());
            why = std::string(name) + ": " + (reason ? reason : "not run under its wrapper");
            return false;
        }
    }
    return true;
}

// Skips (or, under CI, fails) a test whose services are missing.
#define KIVO_REQUIRE_WRAPPERS(...)                                                   \
    do {                                                                             \
        std::string why_;                                                            \
        if (!::kivo::app::test::wrappersReady({__VA_ARGS__}, why_)) {                \
            const char* ci_ = std::getenv("CI");                                     \
            if (ci_ && std::strcmp(ci_, "true") == 0) FAIL() << why_;                \
            GTEST_SKIP() << why_;                                                    \
        }                                                                            \
    } while (0)

// Re-runs this test program under `wrappers` (outermost first) unless it runs there already or
// only lists its tests. `marker` is the variable the innermost wrapper exports.
inline void reexecUnder(int argc, char** argv, const char* marker, std::vector<const char*> wrappers) {
    bool listing = false;
    for (int i = 1; i < argc; ++i) listing = listing || std::strncmp(argv[i], "--gtest_list_tests", 18) == 0;
    if (listing || std::getenv(marker) != nullptr) return;
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return;
    self[n] = '\0';
    std::vector<char*> args;
    for (const char* w : wrappers) args.push_back(const_cast<char*>(w));
    args.push_back(self);
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    if (::access(wrappers.front(), X_OK) == 0) ::execv(wrappers.front(), args.data());
}

}  // namespace kivo::app::test
