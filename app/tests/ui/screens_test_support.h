#pragma once
// Shared by the tests of the menu, pairing and settings screens: a real AppModel over the fakes,
// helpers to settle queued work, and to reach the LAN service's listener and browse state.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QString>
#include <chrono>
#include <string>

#include "event_loop_wait.h"
#include "lan/lan_sync.h"
#include "lan/lan_types.h"
#include "test_model.h"
#include "ui/ui_text.h"

#include <ostream>

// Readable QString values in test failures.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace kivo::app::test {

using namespace std::chrono_literals;

// 2023-11-13 14:05:00 in Europe/Berlin (a Monday).
constexpr int64_t kMonday1405 = 1'699'880'700;

// Runs queued work: posted calls may post the next (observer -> refresh -> changed()).
inline void settle() {
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

// kivo's texts as Qt strings, converted as the views convert them.
using kivo::ui::qs;

// The listener of the model's LAN service in a given state.
inline void listener(TestModel& t, ListenerEvent::State state, std::string error = {}, bool denied = false,
                     std::optional<uint16_t> port = std::nullopt) {
    ASSERT_NE(t.network, nullptr);
    ASSERT_TRUE(t.network->events.listener);
    t.network->events.listener(ListenerEvent{state, port, std::move(error), denied});
    settle();
}

// Browsing sees exactly these devices (by their TXT "d").
inline void browseSees(TestModel& t, const std::vector<std::string>& deviceIds) {
    ASSERT_NE(t.network, nullptr);
    std::vector<BrowseResult> results;
    uint16_t port = 40000;
    for (const std::string& id : deviceIds) {
        BrowseResult r;
        r.name = "kivo-" + id;
        r.txt = std::vector<std::string>{"d=" + id, "a=", "p=1"};
        r.endpoint = Endpoint{QHostAddress(QHostAddress::LocalHost), port++};
        results.push_back(r);
    }
    if (t.network->events.results) t.network->events.results(results);
    settle();
}

}  // namespace kivo::app::test
