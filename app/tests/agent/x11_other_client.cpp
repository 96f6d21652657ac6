/*
 * Opens a private Xlib connection in the constructor and closes it in the destructor. Each grab
 * method makes one attempt on the root window, gives a granted grab straight back and turns the X
 * status into the header's enum. Neither checks the display first, so they need connected() to be
 * true.
 */
#include "x11_other_client.h"

#include <X11/Xlib.h>

namespace kivo::app::test {

struct X11OtherClient::Connection {
    Display* display = nullptr;
};

namespace {
X11OtherClient::Grab classify(int status) {
    if (status == GrabSuccess) return X11OtherClient::Grab::success;
    if (status == AlreadyGrabbed) return X11OtherClient::Grab::alreadyGrabbed;
    return X11OtherClient::Grab::other;
}
}  // namespace

X11OtherClient::X11OtherClient() : connection_(std::make_unique<Connection>()) {
    connection_->display = XOpenDisplay(nullptr);
}

X11OtherClient::~X11OtherClient() {
    if (connection_->display) XCloseDisplay(connection_->display);
}

bool X11OtherClient::connected() const { return connection_->display != nullptr; }

X11OtherClient::Grab X11OtherClient::grabKeyboard() {
    Display* d = connection_->display;
    const int status = XGrabKeyboard(d, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (status == GrabSuccess) XUngrabKeyboard(d, CurrentTime);
    // Xlib only queues the ungrab; XSync waits until the server has handled it, so the grab is
    // really gone when this returns.
    XSync(d, False);
    return classify(status);
}

X11OtherClient::Grab X11OtherClient::grabPointer() {
    Display* d = connection_->display;
    const int status = XGrabPointer(d, DefaultRootWindow(d), False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None,
                                    None, CurrentTime);
    if (status == GrabSuccess) XUngrabPointer(d, CurrentTime);
    XSync(d, False);
    return classify(status);
}

}  // namespace kivo::app::test
