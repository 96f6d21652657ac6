#pragma once
// Another X client, for the lock's grab checks: a connection of its own to the display that tries
// the grabs another program would try. Kept apart from Qt: Xlib's macros clash with Qt's headers.

#include <memory>

namespace kivo::app::test {

class X11OtherClient {
public:
    enum class Grab { success, alreadyGrabbed, other };

    X11OtherClient();  // connects to $DISPLAY
    ~X11OtherClient();
    bool connected() const;

    // Tries to grab the keyboard (the pointer) on the root window of the default screen and lets
    // go again at once when that succeeded.
    Grab grabKeyboard();
    Grab grabPointer();

private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
};

}  // namespace kivo::app::test
