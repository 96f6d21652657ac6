#pragma once
// Waiting in a test for what arrives through the Qt event loop (queued calls, X events, other
// threads' and processes' answers), always with a deadline.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>
#include <functional>

namespace kivo::app::test {

// Runs the event loop until `done` holds or `limit` has passed; whether `done` holds.
inline bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limit.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

}  // namespace kivo::app::test
