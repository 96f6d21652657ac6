/*
 * Keeps the tray host's foreground colour up to date through blocking xcb requests and a socket
 * notifier on Qt's event loop. The constructor connects, interns the atoms and selects root window
 * events before it looks for an owner. From then on handleEvents() sorts what arrives: a new or
 * vanished owner goes through followOwner(), which ends in readColors(), while a property change
 * goes to readColors() directly. The methods share the owner window in the Connection, and
 * readColors() alone sets foreground_ and emits changed().
 */
#include "platform/x11_tray_host_colors.h"

#include <xcb/xcb.h>

#include <QSocketNotifier>
#include <algorithm>
#include <cstdlib>
#include <string>

namespace kivo::app {

namespace {

// The reply of an xcb request, freed with free() as xcb asks.
template <typename T>
struct Reply {
    T* p = nullptr;
    explicit Reply(T* reply) : p(reply) {}
    ~Reply() { std::free(p); }
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

// The 0 asks the server to create a name it does not know yet, so the atoms are valid even before
// a tray host has run. A failed request gives XCB_ATOM_NONE.
xcb_atom_t internAtom(xcb_connection_t* c, const std::string& name) {
    const Reply reply(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

}  // namespace

struct X11TrayHostColors::Connection {
    xcb_connection_t* c = nullptr;
    xcb_window_t root = XCB_WINDOW_NONE;
    xcb_atom_t selection = XCB_ATOM_NONE;
    xcb_atom_t colors = XCB_ATOM_NONE;
    xcb_atom_t manager = XCB_ATOM_NONE;
    // The window whose events count; XCB_WINDOW_NONE while there is no host.
    xcb_window_t owner = XCB_WINDOW_NONE;

    ~Connection() {
        if (c) xcb_disconnect(c);
    }
};

X11TrayHostColors::X11TrayHostColors(const QByteArray& display, QObject* parent)
    : TrayHostColors(parent), x_(std::make_unique<Connection>()) {
    int screenNumber = 0;
    x_->c = xcb_connect(display.isEmpty() ? nullptr : display.constData(), &screenNumber);
    // xcb_connect returns an object even on failure, and that too must be disconnected. The null
    // left in c is what connected() reports.
    if (xcb_connection_has_error(x_->c)) {
        xcb_disconnect(x_->c);
        x_->c = nullptr;
        return;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(x_->c));
    // For display ":0.1" screenNumber is 1, so one step reaches the second screen.
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem == 0) {
        // Destroying the old Connection disconnects it; the fresh one has a null c.
        x_.reset(new Connection);
        return;
    }
    x_->root = screens.data->root;
    x_->selection = internAtom(x_->c, "_NET_SYSTEM_TRAY_S" + std::to_string(screenNumber));
    x_->colors = internAtom(x_->c, "_NET_SYSTEM_TRAY_COLORS");
    x_->manager = internAtom(x_->c, "MANAGER");

    // A tray host that takes the selection announces itself with a MANAGER message to the root window.
    const uint32_t rootEvents = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(x_->c, x_->root, XCB_CW_EVENT_MASK, &rootEvents);
    followOwner();

    notifier_ = new QSocketNotifier(xcb_get_file_descriptor(x_->c), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &X11TrayHostColors::handleEvents);
    // Events that arrived with the replies above are already read off the socket.
    handleEvents();
}

X11TrayHostColors::~X11TrayHostColors() = default;

bool X11TrayHostColors::connected() const { return x_->c != nullptr; }

void X11TrayHostColors::followOwner() {
    const Reply owner(xcb_get_selection_owner_reply(x_->c, xcb_get_selection_owner(x_->c, x_->selection), nullptr));
    x_->owner = owner ? owner->owner : xcb_window_t{XCB_WINDOW_NONE};
    if (x_->owner != XCB_WINDOW_NONE) {
        // Selected before the colours are read, so a change after that read still arrives as an
        // event.
        const uint32_t ownerEvents = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        // The owner may be gone already: its error is taken here, and no host is what remains.
        xcb_generic_error_t* error = xcb_request_check(
            x_->c, xcb_change_window_attributes_checked(x_->c, x_->owner, XCB_CW_EVENT_MASK, &ownerEvents));
        if (error) {
            std::free(error);
            x_->owner = XCB_WINDOW_NONE;
        }
    }
    readColors();
}

void X11TrayHostColors::readColors() {
    std::optional<QColor> next;
    if (x_->owner != XCB_WINDOW_NONE) {
        // Only the foreground is used: the first three of the twelve values.
        const Reply reply(xcb_get_property_reply(
            x_->c, xcb_get_property(x_->c, 0, x_->owner, x_->colors, XCB_ATOM_CARDINAL, 0, 3), nullptr));
        // A missing property comes back with type None and fails here, which leaves no colour.
        if (reply && reply->type == XCB_ATOM_CARDINAL && reply->format == 32 &&
            xcb_get_property_value_length(reply.p) >= 3 * 4) {
            const auto* rgb = static_cast<const uint32_t*>(xcb_get_property_value(reply.p));
            // Clamped before narrowing: 0x12345 becomes 0xffff, where a bare cast would give
            // 0x2345.
            const auto channel = [](uint32_t v) { return static_cast<quint16>(std::min<uint32_t>(v, 0xffff)); };
            next = QColor::fromRgba64(channel(rgb[0]), channel(rgb[1]), channel(rgb[2]));
        }
    }
    // A new owner with the same foreground emits nothing.
    if (next != foreground_) {
        foreground_ = next;
        emit changed();
    }
}

void X11TrayHostColors::handleEvents() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(x_->c)) {
        // The top bit marks events sent by another client, as MANAGER messages are: 161 & 0x7f
        // gives 33, XCB_CLIENT_MESSAGE.
        switch (event->response_type & 0x7f) {
            case XCB_PROPERTY_NOTIFY: {
                const auto* e = reinterpret_cast<xcb_property_notify_event_t*>(event);
                // The window check drops events still queued from an earlier owner.
                if (e->window == x_->owner && e->atom == x_->colors) readColors();
                break;
            }
            case XCB_DESTROY_NOTIFY: {
                const auto* e = reinterpret_cast<xcb_destroy_notify_event_t*>(event);
                if (e->window == x_->owner) followOwner();
                break;
            }
            case XCB_CLIENT_MESSAGE: {
                const auto* e = reinterpret_cast<xcb_client_message_event_t*>(event);
                // data32[1] names the selection taken; MANAGER messages for other selections are
                // passed over.
                if (e->type == x_->manager && e->format == 32 && e->data.data32[1] == x_->selection) followOwner();
                break;
            }
            default:
                break;
        }
        std::free(event);
    }
    // The server went away: nothing more will come.
    if (xcb_connection_has_error(x_->c) && notifier_) notifier_->setEnabled(false);
}

}  // namespace kivo::app
