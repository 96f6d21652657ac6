#pragma once
// The direct side of the binding benchmark: the core's own C++ object, called without the interface.
// Plain types only, so that the binding's side never sees the core's internal headers.

#include <cstddef>
#include <memory>
#include <string>

namespace kivo::bench_direct {

class DirectCore {
public:
    // A core with an account on `storageDir`, with an in-memory secret store.
    explicit DirectCore(const std::string& storageDir);
    ~DirectCore();

    // Profiles as the binding side adds them: 5 apps and 10 domains each.
    void addProfiles(int count);
    bool hasAccount();
    // Reads the whole configuration; returns the number of profiles in it.
    std::size_t configProfiles();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kivo::bench_direct
