#pragma once
// Test programs that need a private service re-run themselves under its wrapper script
// (scripts/with-*.sh), which exports KIVO_<NAME>=ready or unavailable with a reason. A test skips
// when its service is missing, and fails instead under CI=true.

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

namespace kivo::app::test {

inline bool ciRun() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::strcmp(ci, "true") == 0;
}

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
            if (::kivo::app::test::ciRun()) FAIL() << why_;                          \
            GTEST_SKIP() << why_;                                                    \
        }                                                                            \
    } while (0)

// Replaces this process with `wrappers` (outermost first) running this program with `args` (its
// arguments after the program name). Returns only when the first wrapper cannot be run.
inline void execUnderWrappers(const std::vector<const char*>& wrappers, const std::vector<char*>& args) {
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0 || ::access(wrappers.front(), X_OK) != 0) return;
    self[n] = '\0';
    std::vector<char*> argv;
    for (const char* w : wrappers) argv.push_back(const_cast<char*>(w));
    argv.push_back(self);
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(nullptr);
    ::execv(wrappers.front(), argv.data());
}

// Re-runs this program under `wrappers` (outermost first) unless it runs there already or only lists
// its tests. `marker` is the variable the innermost wrapper exports.
inline void reexecUnder(int argc, char** argv, const char* marker, std::vector<const char*> wrappers) {
    bool listing = false;
    for (int i = 1; i < argc; ++i) listing = listing || std::strncmp(argv[i], "--gtest_list_tests", 18) == 0;
    if (listing || std::getenv(marker) != nullptr) return;
    execUnderWrappers(wrappers, std::vector<char*>(argv + 1, argv + argc));
}

// The same before main(), from a static initializer, for programs whose main() is qt_test_main.cpp:
// the arguments come from /proc/self/cmdline. Where the wrapper cannot be run, `marker` is set to
// unavailable with the reason.
inline void reexecBeforeMain(const char* marker, const char* wrapper) {
    if (std::getenv(marker) != nullptr) return;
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
        if (a.rfind("--gtest_list_tests", 0) == 0) return;
    std::vector<char*> rest;
    for (size_t i = 1; i < args.size(); ++i) rest.push_back(args[i].data());
    execUnderWrappers({wrapper}, rest);
    const std::string reasonName = std::string(marker) + "_REASON";
    ::setenv(marker, "unavailable", 1);
    ::setenv(reasonName.c_str(), ("cannot run " + std::string(wrapper)).c_str(), 1);
}

// The start of main() in a program that runs on the X server of scripts/with-x11.sh (`wrapper`):
// re-runs it there, reads GoogleTest's flags, and picks Qt's platform: xcb on the wrapper's display,
// offscreen otherwise (so that listing the tests works anywhere). Call before the QApplication.
inline void startX11TestProgram(int& argc, char** argv, const char* wrapper) {
    reexecUnder(argc, argv, "KIVO_X11", {wrapper});
    ::testing::InitGoogleTest(&argc, argv);
    if (!std::getenv("KIVO_X11")) {
        ::setenv("KIVO_X11", "unavailable", 1);
        ::setenv("KIVO_X11_REASON", ("cannot run " + std::string(wrapper)).c_str(), 1);
    }
    const bool x11 = std::getenv("DISPLAY") && std::strcmp(std::getenv("KIVO_X11"), "ready") == 0;
    ::setenv("QT_QPA_PLATFORM", x11 ? "xcb" : "offscreen", 1);
}

}  // namespace kivo::app::test
