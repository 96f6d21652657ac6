#include "lan/avahi_qt_poll.h"

#include <avahi-common/timeval.h>

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cstdint>

// The two opaque types of Avahi's poll API, defined by whoever implements it. Avahi may free a
// watch or timeout from inside its own callback, so the Qt objects go with deleteLater() and a freed
// one ignores anything still queued for it.
struct AvahiWatch {
    int fd = -1;
    AvahiWatchEvent happened = static_cast<AvahiWatchEvent>(0);
    AvahiWatchCallback callback = nullptr;
    void* userdata = nullptr;
    QSocketNotifier* reader = nullptr;
    QSocketNotifier* writer = nullptr;
    bool freed = false;
};

struct AvahiTimeout {
    AvahiTimeoutCallback callback = nullptr;
    void* userdata = nullptr;
    QTimer* timer = nullptr;
    bool freed = false;
};

namespace kivo::app {

namespace {

void dispatch(AvahiWatch* w, AvahiWatchEvent event) {
    if (w->freed) return;
    w->happened = event;
    w->callback(w, w->fd, event, w->userdata);
    // The callback may have freed the watch; its memory lives until the notifiers are deleted.
    if (!w->freed) w->happened = static_cast<AvahiWatchEvent>(0);
}

void applyEvents(AvahiWatch* w, AvahiWatchEvent events) {
    w->reader->setEnabled((events & AVAHI_WATCH_IN) != 0);
    w->writer->setEnabled((events & AVAHI_WATCH_OUT) != 0);
}

AvahiWatch* watchNew(const AvahiPoll*, int fd, AvahiWatchEvent events, AvahiWatchCallback callback, void* userdata) {
    auto* w = new AvahiWatch;
    w->fd = fd;
    w->callback = callback;
    w->userdata = userdata;
    w->reader = new QSocketNotifier(fd, QSocketNotifier::Read);
    // The writer is the reader's child: both go together.
    w->writer = new QSocketNotifier(fd, QSocketNotifier::Write, w->reader);
    // A hang-up or error wakes the read notifier; Avahi (D-Bus) learns the rest from its read.
    QObject::connect(w->reader, &QSocketNotifier::activated, w->reader, [w] { dispatch(w, AVAHI_WATCH_IN); });
    QObject::connect(w->writer, &QSocketNotifier::activated, w->writer, [w] { dispatch(w, AVAHI_WATCH_OUT); });
    // The watch record is owned by the reader notifier and deleted with it.
    QObject::connect(w->reader, &QObject::destroyed, [w] { delete w; });
    applyEvents(w, events);
    return w;
}

void watchUpdate(AvahiWatch* w, AvahiWatchEvent events) {
    if (!w->freed) applyEvents(w, events);
}

AvahiWatchEvent watchGetEvents(AvahiWatch* w) { return w->happened; }

void watchFree(AvahiWatch* w) {
    if (w->freed) return;
    w->freed = true;
    w->reader->setEnabled(false);
    w->writer->setEnabled(false);
    w->reader->deleteLater();
}

void arm(AvahiTimeout* t, const struct timeval* tv) {
    if (tv == nullptr) {
        t->timer->stop();
        return;
    }
    // avahi_age() is how long ago `tv` was; a time in the past fires at once.
    const AvahiUsec ahead = -avahi_age(tv);
    const int64_t ms = ahead <= 0 ? 0 : (ahead + 999) / 1000;
    t->timer->start(static_cast<int>(std::min<int64_t>(ms, INT32_MAX)));
}

AvahiTimeout* timeoutNew(const AvahiPoll*, const struct timeval* tv, AvahiTimeoutCallback callback, void* userdata) {
    auto* t = new AvahiTimeout;
    t->callback = callback;
    t->userdata = userdata;
    t->timer = new QTimer;
    t->timer->setSingleShot(true);
    t->timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(t->timer, &QTimer::timeout, t->timer, [t] {
        if (!t->freed) t->callback(t, t->userdata);
    });
    QObject::connect(t->timer, &QObject::destroyed, [t] { delete t; });
    arm(t, tv);
    return t;
}

void timeoutUpdate(AvahiTimeout* t, const struct timeval* tv) {
    if (!t->freed) arm(t, tv);
}

void timeoutFree(AvahiTimeout* t) {
    if (t->freed) return;
    t->freed = true;
    t->timer->stop();
    t->timer->deleteLater();
}

}  // namespace

AvahiQtPoll::AvahiQtPoll() {
    api_.userdata = this;
    api_.watch_new = watchNew;
    api_.watch_update = watchUpdate;
    api_.watch_get_events = watchGetEvents;
    api_.watch_free = watchFree;
    api_.timeout_new = timeoutNew;
    api_.timeout_update = timeoutUpdate;
    api_.timeout_free = timeoutFree;
}

}  // namespace kivo::app
