/*
 * Compares the calling thread with the application object's thread; without a QCoreApplication,
 * every thread counts as off main.
 */
#include "platform/main_thread.h"

#include <QCoreApplication>
#include <QThread>

#include "fatal_stop.h"

namespace kivo::app {

bool isMainThread() {
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void requireMainThread() {
    if (!isMainThread()) fatalStop("model state touched off the main thread");
}

}  // namespace kivo::app
