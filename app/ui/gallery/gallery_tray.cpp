// Gallery sheet of the tray icon: its four states at the 22 px a panel usually asks for, on a light
// and on a dark panel, each once as drawn without the host's colours (the appearance's text colour
// with a rim) and once in the foreground a host of that panel announces. Below, the same at three
// times the size, pixel for pixel, to judge the rim.

#include <QPainter>

#include "agent/tray_icon.h"
#include "gallery_registry.h"
#include "ui/components/app_chrome.h"
#include "ui/theme/palette.h"

namespace kivo::ui::gallery {
namespace {

using app::TrayIcon::State;

constexpr int kTrayIconPx = 22;
constexpr int kZoom = 3;
constexpr int kGapPx = 10;
constexpr int kGroupGapPx = 24;
constexpr State kStates[] = {State::unpaired, State::ready, State::locked, State::problem};

struct Panel {
    QColor background;
    QColor hostForeground;
};
const Panel kPanels[] = {{QColor(0xF0, 0xF0, 0xF0), QColor(0x1A, 0x1A, 0x1A)},
                         {QColor(0x2F, 0x2F, 0x2F), QColor(0xF0, 0xF0, 0xF0)}};

int stripWidth(int iconPx) { return 2 * (4 * iconPx + 3 * kGapPx) + kGroupGapPx + 2 * kGapPx; }

// Paints the strips with the ink of the appearance it is painted in (the gallery forces each).
class TraySheet : public QWidget {
public:
    TraySheet() {
        const int small = kTrayIconPx + 2 * kGapPx, large = kZoom * kTrayIconPx + 2 * kGapPx;
        setFixedSize(stripWidth(kZoom * kTrayIconPx) + 2 * kGapPx, 2 * small + 2 * large + 5 * kGapPx);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QColor text = Palette::ink.resolve(this);
        int y = kGapPx;
        for (int zoom : {1, kZoom}) {
            for (const Panel& panel : kPanels) {
                const int iconPx = zoom * kTrayIconPx;
                p.fillRect(QRect(kGapPx, y, stripWidth(iconPx), iconPx + 2 * kGapPx), panel.background);
                int x = 2 * kGapPx;
                const app::TrayIcon::Ink inks[] = {app::TrayIcon::inkFor(std::nullopt, text),
                                                   app::TrayIcon::inkFor(panel.hostForeground, text)};
                for (const app::TrayIcon::Ink& ink : inks) {
                    for (State state : kStates) {
                        const QImage icon = app::TrayIcon::render(state, kTrayIconPx, ink);
                        p.drawImage(QRect(x, y + kGapPx, iconPx, iconPx), icon);
                        x += iconPx + kGapPx;
                    }
                    x += kGroupGapPx - kGapPx;
                }
                y += iconPx + 3 * kGapPx;
            }
        }
    }
};

const Registration tray([](Registry& r) {
    r.add({"tray", "icons", [](Fixture&) { return new AppChrome(new TraySheet); }});
});

}  // namespace
}  // namespace kivo::ui::gallery
