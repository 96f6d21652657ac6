#pragma once
// Avahi's event-loop abstraction on Qt's event loop of the current thread: watches over
// QSocketNotifier, timeouts over QTimer. Avahi then runs entirely on the thread that owns this object
// ("kivo.lan"), never on a thread of its own (which AvahiThreadedPoll would start).

#include <avahi-common/watch.h>

namespace kivo::app {

class AvahiQtPoll {
public:
    AvahiQtPoll();
    // Every watch and timeout must be freed first (avahi_client_free does that).
    ~AvahiQtPoll() = default;

    AvahiQtPoll(const AvahiQtPoll&) = delete;
    AvahiQtPoll& operator=(const AvahiQtPoll&) = delete;

    const AvahiPoll* api() const { return &api_; }

private:
    AvahiPoll api_{};
};

}  // namespace kivo::app
