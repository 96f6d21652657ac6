#pragma once
// The tray host's colours on X11: the host owns the selection _NET_SYSTEM_TRAY_S<screen> and may
// announce its colours in the property _NET_SYSTEM_TRAY_COLORS of the owner window (CARDINAL[12]:
// foreground, error, warning, success as 16-bit red, green, blue). Watched on a connection of its
// own: a change of the property, the owner's window going away and a new owner's MANAGER message
// each read the colours again, so the icon follows a panel that changes or restarts.

#include <QByteArray>
#include <memory>

#include "platform/tray_host_colors.h"

class QSocketNotifier;

namespace kivo::app {

class X11TrayHostColors final : public TrayHostColors {
    Q_OBJECT
public:
    // Connects to `display` (empty: $DISPLAY) and watches the tray of its default screen. Without a
    // connection there is no foreground, and never a change.
    explicit X11TrayHostColors(const QByteArray& display = {}, QObject* parent = nullptr);
    ~X11TrayHostColors() override;

    bool connected() const;
    std::optional<QColor> foreground() const override { return foreground_; }

private:
    struct Connection;

    void followOwner();
    void readColors();
    void handleEvents();

    std::unique_ptr<Connection> x_;
    QSocketNotifier* notifier_ = nullptr;
    std::optional<QColor> foreground_;
};

}  // namespace kivo::app
