// Gallery sheet of the tray icon: its four states at the 22 px a panel usually asks for, on the
// window colour of each appearance (the non-locked states take the panel's text colour as ink).

#include <QPainter>

#include "agent/tray_icon.h"
#include "gallery_registry.h"
#include "ui/components/app_chrome.h"
#include "ui/theme/palette.h"

namespace kivo::ui::gallery {
namespace {

using app::TrayIcon::State;

constexpr int kTrayIconPx = 22;

// Paints the icons with the ink of the appearance it is painted in (the gallery forces each).
class TraySheet : public QWidget {
public:
    TraySheet() { setFixedSize(4 * kTrayIconPx + 5 * kGapPx, kTrayIconPx + 2 * kGapPx); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QColor ink = Palette::ink.resolve(this);
        const State states[] = {State::unpaired, State::ready, State::locked, State::problem};
        int x = kGapPx;
        for (State state : states) {
            p.drawImage(QPoint(x, kGapPx), app::TrayIcon::render(state, kTrayIconPx, ink));
            x += kTrayIconPx + kGapPx;
        }
    }

private:
    static constexpr int kGapPx = 14;
};

const Registration tray([](Registry& r) {
    r.add({"tray", "icons", [](Fixture&) { return new AppChrome(new TraySheet); }});
});

}  // namespace
}  // namespace kivo::ui::gallery
