#include "platform/tray_host_colors.h"

#include <QGuiApplication>

#include "platform/x11_tray_host_colors.h"

namespace kivo::app {

namespace {

// No tray host that announces colours: the session does not run on X11.
class NoTrayHostColors final : public TrayHostColors {
public:
    std::optional<QColor> foreground() const override { return std::nullopt; }
};

}  // namespace

std::unique_ptr<TrayHostColors> makeTrayHostColors() {
    if (QGuiApplication::platformName() == QLatin1String("xcb")) return std::make_unique<X11TrayHostColors>();
    return std::make_unique<NoTrayHostColors>();
}

}  // namespace kivo::app
