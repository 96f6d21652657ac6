#pragma once
// The colours a tray host asks its icons to be drawn in, where it announces them. A panel on a dark
// background says so through them; an icon drawn in the application's text colour would vanish
// there.

#include <QColor>
#include <QObject>
#include <memory>
#include <optional>

namespace kivo::app {

class TrayHostColors : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The foreground colour of the tray host running now; none without a host or when it
    // announces no colours.
    virtual std::optional<QColor> foreground() const = 0;

signals:
    // The foreground changed: the host announced other colours, stopped announcing them, went away
    // or another host took the tray over.
    void changed();
};

// The tray host colours of this session: read from the X server where the app runs on X11, none
// elsewhere.
std::unique_ptr<TrayHostColors> makeTrayHostColors();

}  // namespace kivo::app
