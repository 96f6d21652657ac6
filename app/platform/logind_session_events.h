#pragma once
// Session events from systemd-logind on the system bus: PrepareForShutdown(true) is the power-off
// notice, PrepareForSleep(false) the wake-up. Only signals sent by the owner of
// org.freedesktop.login1 count, so no other client of the bus can lift the quit rule.

#include <QString>

#include "platform/session_events.h"

namespace kivo::app {

class LogindSessionEvents final : public SessionEvents {
    Q_OBJECT
public:
    explicit LogindSessionEvents(QObject* parent = nullptr);
    ~LogindSessionEvents() override;

    // Whether the subscription on the system bus is in place (false without a system bus).
    bool subscribed() const { return subscribed_; }

private slots:
    void onPrepareForShutdown(bool start);
    void onPrepareForSleep(bool start);

private:
    bool subscribed_ = false;
};

}  // namespace kivo::app
