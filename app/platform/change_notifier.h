#pragma once
// Tracked state of a model object: one assign() that compares with operator== and marks a change
// only when the value really changed, and one coalesced changed() per event-loop turn, so views
// never see half a refresh and a burst of assignments costs one redraw.

#include <QObject>
#include <functional>
#include <utility>

namespace kivo::app {

class ChangeNotifier {
public:
    // `emitChanged` emits the owner's changed() signal; it runs queued, on the owner's thread.
    ChangeNotifier(QObject* owner, std::function<void()> emitChanged)
        : owner_(owner), emit_(std::move(emitChanged)) {}

    void mark() {
        if (pending_) return;
        pending_ = true;
        QMetaObject::invokeMethod(
            owner_,
            [this] {
                pending_ = false;
                emit_();
            },
            Qt::QueuedConnection);
    }

    // Assigns and marks when `value` differs; returns whether it did.
    template <typename T, typename U>
    bool assign(T& field, U&& value) {
        if (field == value) return false;
        field = std::forward<U>(value);
        mark();
        return true;
    }

private:
    QObject* owner_;
    std::function<void()> emit_;
    bool pending_ = false;
};

}  // namespace kivo::app
