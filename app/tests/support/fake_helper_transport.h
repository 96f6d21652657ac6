#pragma once
// A helper transport whose requests wait until the test answers them, so tests see exactly what was
// sent and in which order, and can answer late, fail, or hold a reply while more lists arrive.

#include <QCoreApplication>
#include <QObject>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agent/helper_transport.h"

namespace kivo::app::test {

class FakeHelperTransport final : public QObject, public HelperTransport {
public:
    struct Pending {
        bool isVersion = false;
        std::vector<std::string> hosts;
        std::function<void(std::optional<std::string>)> done;
    };

    // Every list sent with call(), in order.
    std::vector<std::vector<std::string>> sent;
    int versionCalls = 0;
    // When true, calls are answered on the next event-loop turn: apply with success (or the next
    // entry of callResults), version with versionReply.
    bool autoAnswer = false;
    std::deque<std::optional<std::string>> callResults;
    std::optional<std::string> versionReply = std::string("1");

    void call(std::vector<std::string> hosts, std::function<void(std::optional<std::string>)> done) override {
        sent.push_back(hosts);
        push(Pending{false, std::move(hosts), std::move(done)});
    }

    void version(std::function<void(std::optional<std::string>)> done) override {
        ++versionCalls;
        push(Pending{true, {}, std::move(done)});
    }

    std::size_t pendingCount() const { return pending_.size(); }
    const Pending& front() const { return pending_.front(); }
    // Answers the oldest open request (nothing = success for apply; the text for version).
    void answer(std::optional<std::string> result = std::nullopt) {
        Pending p = std::move(pending_.front());
        pending_.pop_front();
        p.done(std::move(result));
    }

private:
    void push(Pending p) {
        if (!autoAnswer) {
            pending_.push_back(std::move(p));
            return;
        }
        std::optional<std::string> result;
        if (p.isVersion) {
            result = versionReply;
        } else if (!callResults.empty()) {
            result = callResults.front();
            callResults.pop_front();
        }
        QMetaObject::invokeMethod(
            this, [done = std::move(p.done), result] { done(result); }, Qt::QueuedConnection);
    }

    std::deque<Pending> pending_;
};

}  // namespace kivo::app::test
