/*
 * Splits standard input into commands and runs them one after another on the Qt event loop.
 * readInput gathers bytes in buffer_ and moves complete lines as word lists to queue_; runNext
 * starts the first one if none is running. The done callback clears running_ and calls runNext
 * again, so the queue drains without new input.
 */
#include "command_lines.h"

#include <QCoreApplication>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <unistd.h>

namespace kivo::app::e2e {

CommandLines::CommandLines(Handler handler, QObject* parent)
    : QObject(parent), handler_(std::move(handler)), notifier_(STDIN_FILENO, QSocketNotifier::Read) {
    connect(&notifier_, &QSocketNotifier::activated, this, &CommandLines::readInput);
}

void CommandLines::readInput() {
    char chunk[4096];
    const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    // Nothing was read, but the input has not ended; the notifier fires again when there is data.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
        ended_ = true;
        // A descriptor at its end stays readable, so an enabled notifier would keep firing.
        notifier_.setEnabled(false);
    } else {
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
    // One read may hold several lines or half of one; a piece without its newline waits in buffer_
    // for the next read.
    for (std::size_t end = buffer_.find('\n'); end != std::string::npos; end = buffer_.find('\n')) {
        std::istringstream line(buffer_.substr(0, end));
        buffer_.erase(0, end + 1);
        std::vector<std::string> words;
        for (std::string word; line >> word;) words.push_back(word);
        // Blank lines are dropped, so a handler can rely on words.front().
        if (!words.empty()) queue_.push_back(std::move(words));
    }
    runNext();
}

void CommandLines::runNext() {
    if (running_) return;
    if (queue_.empty()) {
        if (ended_) QCoreApplication::quit();
        return;
    }
    running_ = true;
    std::vector<std::string> words = std::move(queue_.front());
    queue_.erase(queue_.begin());
    // The handler gets a reference to a local, so a command that finishes later must copy the
    // words it needs.
    handler_(words, [this] {
        // Reported from within the handler or later: either way the next command starts from the
        // event loop, never nested in the previous one.
        QMetaObject::invokeMethod(
            this,
            [this] {
                running_ = false;
                runNext();
            },
            Qt::QueuedConnection);
    });
}

void printLine(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

long long epochMilliseconds() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace kivo::app::e2e
