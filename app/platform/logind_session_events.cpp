#include "platform/logind_session_events.h"

#include <QDBusConnection>

namespace kivo::app {

namespace {
const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kInterface = QStringLiteral("org.freedesktop.login1.Manager");
}  // namespace

LogindSessionEvents::LogindSessionEvents(QObject* parent) : SessionEvents(parent) {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) return;
    // Naming the service makes Qt match the sender against the name's current owner.
    const bool shutdown = bus.connect(kService, kPath, kInterface, QStringLiteral("PrepareForShutdown"),
                                      this, SLOT(onPrepareForShutdown(bool)));
    const bool sleep = bus.connect(kService, kPath, kInterface, QStringLiteral("PrepareForSleep"), this,
                                   SLOT(onPrepareForSleep(bool)));
    subscribed_ = shutdown && sleep;
}

LogindSessionEvents::~LogindSessionEvents() = default;

void LogindSessionEvents::onPrepareForShutdown(bool start) {
    if (start) emit shuttingDown();
}

void LogindSessionEvents::onPrepareForSleep(bool start) {
    if (!start) emit wokeUp();
}

}  // namespace kivo::app

// SessionEvents has no source file of its own; its signals' meta-object is generated here.
#include "moc_session_events.cpp"
