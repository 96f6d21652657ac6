#pragma once
// Model state lives on the main thread. Timer and observer callbacks check it first: a call from
// another thread is a programming error that would race the model, so it stops the process.

class QObject;

namespace kivo::app {

bool isMainThread();
// Stops the process through the binding's fatal stop when called off the main thread.
void requireMainThread();
// Queues `fn` to run on the main thread's event loop with `context` as its lifetime guard.
template <typename F>
void onMainThread(QObject* context, F&& fn);

}  // namespace kivo::app

#include <QMetaObject>
#include <utility>

template <typename F>
void kivo::app::onMainThread(QObject* context, F&& fn) {
    QMetaObject::invokeMethod(context, std::forward<F>(fn), Qt::QueuedConnection);
}
