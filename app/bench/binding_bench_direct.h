#pragma once
// The direct side of the binding benchmark: the core's own C++ object, called without the interface.
// Plain types only, so that the binding's side never sees the core's internal headers.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace kivo::bench_direct {

// Returns once every file in `dirs` is old enough that the core serves its kept parsed document
// after one stat, without reading and comparing the file's bytes: the state of a core whose files
// rarely change, as in use. Freshly written files stay in the comparing state for a few seconds.
void waitUntilDocumentsSettle(const std::vector<std::string>& dirs);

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
