#pragma once
// The store of the agent's tick benchmark, written with the core's own C++ object (compiled apart,
// against the core's internal headers): an account, profiles for this device and a long event log.
// Plain types only, so the benchmark itself sees nothing but the app's binding.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kivo::agent_bench {

// Writes the store below `storageDir`: an account, `profiles` profiles with apps and websites for
// this device (the first one running) and `events` events. Returns the secrets the core saved, for
// the secret store of the core that opens the store afterwards.
std::map<std::string, std::vector<uint8_t>> seedStore(const std::string& storageDir, int profiles, int events);

}  // namespace kivo::agent_bench
