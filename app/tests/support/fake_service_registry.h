#pragma once
// A service registry a test drives: the status it reports, the result of the next registrations,
// and whether answers come at once (queued, on the next event-loop turn) or only when the test
// releases them. Counts every call.

#include <QCoreApplication>
#include <QObject>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "platform/service_registry.h"

namespace kivo::app::test {

class FakeServiceRegistry final : public QObject, public ServiceRegistry {
public:
    ServiceStatus currentStatus = ServiceStatus::notRegistered;
    // Results of registerService()/unregisterService(); success when empty. Success also moves
    // currentStatus to enabled or notRegistered, as the real setup does.
    std::deque<std::optional<std::string>> registerResults;
    std::deque<std::optional<std::string>> unregisterResults;
    // While true, answers wait in `held` until release().
    bool hold = false;

    int statusCalls = 0;
    int registerCalls = 0;
    int unregisterCalls = 0;
    // Order of register/unregister calls, for tests of sequences ("register", "unregister").
    std::vector<std::string> log;

    void status(std::function<void(ServiceStatus)> done) override {
        ++statusCalls;
        answer([this, done = std::move(done)] { done(currentStatus); });
    }

    void registerService(std::function<void(std::optional<std::string>)> done) override {
        ++registerCalls;
        log.push_back("register");
        answer([this, done = std::move(done)] {
            std::optional<std::string> r = take(registerResults);
            if (!r) currentStatus = ServiceStatus::enabled;
            done(r);
        });
    }

    void unregisterService(std::function<void(std::optional<std::string>)> done) override {
        ++unregisterCalls;
        log.push_back("unregister");
        answer([this, done = std::move(done)] {
            std::optional<std::string> r = take(unregisterResults);
            if (!r) currentStatus = ServiceStatus::notRegistered;
            done(r);
        });
    }

    // Runs the held answers in order (and those they cause while hold stays true are kept).
    void release() {
        auto pending = std::move(held_);
        held_.clear();
        for (auto& fn : pending) fn();
    }
    std::size_t heldCount() const { return held_.size(); }

private:
    static std::optional<std::string> take(std::deque<std::optional<std::string>>& results) {
        if (results.empty()) return std::nullopt;
        auto r = std::move(results.front());
        results.pop_front();
        return r;
    }

    void answer(std::function<void()> fn) {
        if (hold) {
            held_.push_back(std::move(fn));
            return;
        }
        QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
    }

    std::vector<std::function<void()>> held_;
};

}  // namespace kivo::app::test
