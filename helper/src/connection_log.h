#pragma once
// The daemon's lines about connections, at a bounded rate: a client that opens connections as fast
// as it can would otherwise fill the journal (a flood once wrote a million refusals in 20 s). Lines
// over the rate are counted, and the count is logged once the rate allows again.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace kivo {

class ConnectionLog {
public:
    using Clock = std::chrono::steady_clock;
    using Sink = std::function<void(const std::string& line)>;
    using Now = std::function<Clock::time_point()>;

    static constexpr int kDefaultLinesPerWindow = 20;
    static constexpr std::chrono::seconds kDefaultWindow{1};

    // Writes to standard error at most linesPerWindow lines per window.
    ConnectionLog();
    ConnectionLog(int linesPerWindow, Clock::duration window, Sink sink, Now now);

    void refused(pid_t pid, uid_t uid, std::string_view why);
    void line(std::string_view text);

private:
    const int linesPerWindow_;
    const Clock::duration window_;
    const Sink sink_;
    const Now now_;
    std::mutex mutex_;
    Clock::time_point windowStart_{};
    int linesInWindow_ = 0;
    std::uint64_t suppressed_ = 0;
};

}  // namespace kivo
