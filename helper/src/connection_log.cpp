/*
 * Passes log lines to a sink and limits how many go out per time window. refused composes its text
 * and calls line, which starts a new window when the old one has run out, then either writes the
 * line or counts it as suppressed. The mutex covers the counters and the sink call, so lines from
 * several threads do not mix.
 */
#include "connection_log.h"

#include <cstdio>

namespace kivo {
namespace {

// A refusal may quote what a client sent or carries (an identifier from its executable).
constexpr std::size_t kMaxLineBytes = 512;

std::string printable(std::string_view text) {
    // Bytes from 0x80 up pass unchanged, so UTF-8 text stays readable.
    std::string out(text.substr(0, kMaxLineBytes));
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) c = '?';
    }
    return out;
}

}  // namespace

ConnectionLog::ConnectionLog()
    : ConnectionLog(
          kDefaultLinesPerWindow, kDefaultWindow,
          [](const std::string& line) {
              std::fprintf(stderr, "%s\n", line.c_str());
              std::fflush(stderr);
          },
          [] { return Clock::now(); }) {}

ConnectionLog::ConnectionLog(int linesPerWindow, Clock::duration window, Sink sink, Now now)
    : linesPerWindow_(linesPerWindow), window_(window), sink_(std::move(sink)), now_(std::move(now)) {}

void ConnectionLog::refused(pid_t pid, uid_t uid, std::string_view why) {
    line("refused pid " + std::to_string(pid) + " (uid " + std::to_string(uid) + "): " + printable(why));
}

void ConnectionLog::line(std::string_view text) {
    std::lock_guard<std::mutex> lock(mutex_);
    const Clock::time_point now = now_();
    if (now - windowStart_ >= window_) {
        windowStart_ = now;
        linesInWindow_ = 0;
        // The summary takes one place of the new window: with 20 per window, 19 ordinary lines
        // still fit.
        if (suppressed_ > 0) {
            sink_("KivoHelper: " + std::to_string(suppressed_) + " lines not logged (rate limit)");
            ++linesInWindow_;
            suppressed_ = 0;
        }
    }
    if (linesInWindow_ >= linesPerWindow_) {
        ++suppressed_;
        return;
    }
    ++linesInWindow_;
    sink_("KivoHelper: " + printable(text));
}

}  // namespace kivo
