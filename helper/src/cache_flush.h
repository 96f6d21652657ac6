#pragma once
// Makes the system forget cached name lookups after the hosts file changed.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace kivo {

class CacheFlusher {
public:
    virtual ~CacheFlusher() = default;
    // Never fails: a missing or failing tool leaves the caches to expire on their own.
    virtual void flush() = 0;
};

struct CacheTool {
    std::filesystem::path program;
    std::vector<std::string> arguments;
};

// How long one tool may run. Flushing happens under the rewrite lock and before the reply, so a hung
// tool must be stopped well within the client's 5 s patience.
inline constexpr std::chrono::milliseconds kToolTimeLimit{2000};

// Runs the flush tools that exist (systemd-resolved's and nscd's by default), one after the other.
class ToolCacheFlusher : public CacheFlusher {
public:
    explicit ToolCacheFlusher(std::vector<CacheTool> tools, std::chrono::milliseconds timeLimit = kToolTimeLimit);

    // resolvectl and nscd in their Debian places, or under toolDirectory when one is given.
    static std::vector<CacheTool> systemTools(const std::filesystem::path& toolDirectory = {});

    void flush() override;

private:
    std::vector<CacheTool> tools_;
    std::chrono::milliseconds timeLimit_;
};

enum class ToolOutcome { exited, killed, notStarted };

// Runs a program with fixed arguments and environment, no shell, its standard streams on the null
// device, in a process group of its own; after timeLimit the whole group is killed.
ToolOutcome runTool(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                    std::chrono::milliseconds timeLimit);

}  // namespace kivo
