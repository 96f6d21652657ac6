#pragma once
// What the session tells the app about the machine's power state: the system is about to power off
// (quitting is then allowed) and the machine woke from sleep (the lock re-asserts itself). Behind an
// interface so the lifecycle can be tested without logind.

#include <QObject>

namespace kivo::app {

class SessionEvents : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~SessionEvents() override = default;

signals:
    // The system is powering off or rebooting.
    void shuttingDown();
    // The machine resumed from sleep.
    void wokeUp();
};

}  // namespace kivo::app
