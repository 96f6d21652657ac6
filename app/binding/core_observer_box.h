#pragma once
// The desktop agent's observer of the core: a box around an optional handler.

#include <functional>
#include <utility>

#include "callbacks.h"

namespace kivo::app {

class CoreObserverBox final : public CoreObserver {
public:
    using Handler = std::function<void()>;

    explicit CoreObserverBox(Handler handler = {}) : handler(std::move(handler)) {}

    // Calls the handler on the calling thread when one is set; never fails. The handler the agent
    // installs only schedules a refresh on the main thread and returns at once, so the core's call
    // is not held up and nothing calls back into the core from inside it.
    void onStateChanged() override {
        if (handler) handler();
    }

    // Set before the box is handed to the core; the core may call from any thread afterwards.
    Handler handler;
};

}  // namespace kivo::app
