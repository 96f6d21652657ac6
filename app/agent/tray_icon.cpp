#include "agent/tray_icon.h"

#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <algorithm>

#include "agent/app_model.h"
#include "platform/main_thread.h"
#include "texts/strings_de.h"

namespace kivo::app::TrayIcon {

namespace {

// The drawing's own coordinate system: 18 x 18, y growing upwards.
constexpr qreal kSide = 18.0;
const QColor kIndigo = QColor::fromRgb(79, 70, 229);

// The sizes a tray typically asks for; any other size is drawn on demand all the same.
constexpr int kTraySizes[] = {16, 22, 24, 32, 48};

// The rim lies just outside the disc (radius 7), inside the drawing's 18 points.
constexpr qreal kRimWidth = 1.2;

QColor rimColour(const QColor& ink) { return ink.lightnessF() < 0.5 ? QColor(Qt::white) : QColor(Qt::black); }

void draw(QPainter& painter, State state, const Ink& ink) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);

    if (ink.rim) {
        QPen rim(rimColour(ink.colour));
        rim.setWidthF(kRimWidth);
        painter.setPen(rim);
        painter.drawEllipse(QRectF(2, 2, kSide - 4, kSide - 4).adjusted(-kRimWidth / 2, -kRimWidth / 2,
                                                                        kRimWidth / 2, kRimWidth / 2));
        painter.setPen(Qt::NoPen);
    }

    // 1–2: the disc.
    QColor disc = ink.colour;
    switch (state) {
        case State::unpaired:
            disc.setAlphaF(0.45);
            break;
        case State::locked:
            disc = kIndigo;
            break;
        case State::ready:
        case State::problem:
            disc.setAlphaF(1.0);
            break;
    }
    painter.setBrush(disc);
    painter.drawEllipse(QRectF(2, 2, kSide - 4, kSide - 4));

    // 3–4: what follows is punched out of the disc, except on the locked disc, where it is drawn. With
    // a rim it is drawn in the rim's colour: a hole would show a panel as dark as a dark disc (or as
    // light as a light one), and the states would look alike.
    const bool punched = state != State::locked && !ink.rim;
    painter.setCompositionMode(punched ? QPainter::CompositionMode_DestinationOut
                                       : QPainter::CompositionMode_SourceOver);
    QColor mark = Qt::black;
    if (state == State::locked) {
        mark = QColor(255, 255, 255, qRound(0.55 * 255));
    } else if (ink.rim) {
        mark = rimColour(ink.colour);
    }

    if (state == State::problem) {
        // 5: an exclamation mark, a bar above a small dot.
        painter.setBrush(mark);
        painter.drawRect(QRectF(8.2, 7.6, 1.6, 5.6));
        painter.drawEllipse(QRectF(8.15, 4.6, 1.7, 1.7));
        return;
    }
    // 6: a thin ring.
    QPen ring(mark);
    ring.setWidthF(0.85);
    painter.setPen(ring);
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QRectF(3.7, 3.7, kSide - 7.4, kSide - 7.4));
}

// Draws the icon afresh for every size asked, so no tray ever scales a bitmap.
class DiscEngine final : public QIconEngine {
public:
    DiscEngine(State state, Ink ink) : state_(state), ink_(std::move(ink)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
        const int side = std::min(rect.width(), rect.height());
        if (side <= 0) return;
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        QImage image = render(state_, qRound(side * ratio), ink_);
        image.setDevicePixelRatio(ratio);
        const QPoint origin(rect.x() + (rect.width() - side) / 2, rect.y() + (rect.height() - side) / 2);
        painter->drawImage(QRect(origin, QSize(side, side)), image);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override {
        const int side = std::min(size.width(), size.height());
        if (side <= 0) return {};
        return QPixmap::fromImage(render(state_, side, ink_));
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        QList<QSize> sizes;
        for (int side : kTraySizes) sizes.append(QSize(side, side));
        return sizes;
    }

    QIconEngine* clone() const override { return new DiscEngine(state_, ink_); }
    QString key() const override { return QStringLiteral("kivo.disc"); }

private:
    State state_;
    Ink ink_;
};

}  // namespace

State stateFor(bool hasStartError, bool blockActive, bool hasAccount) {
    if (hasStartError) return State::problem;
    if (blockActive) return State::locked;
    if (hasAccount) return State::ready;
    return State::unpaired;
}

State stateOf(const AppModel& model) {
    return stateFor(model.startError().has_value(), model.block().active, model.hasAccount());
}

QString accessibilityLabel(bool blockActive) {
    const std::string_view label = blockActive ? texts::trayLabelLocked : texts::trayLabel;
    return QString::fromUtf8(label.data(), static_cast<qsizetype>(label.size()));
}

Ink inkFor(const std::optional<QColor>& hostForeground, const QColor& paletteText) {
    if (hostForeground && hostForeground->isValid()) return Ink{*hostForeground, false};
    return Ink{paletteText, true};
}

QImage render(State state, int sizePx, const Ink& ink) {
    QImage image(sizePx, sizePx, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // The drawing's y grows upwards; the image's downwards.
    painter.translate(0, sizePx);
    painter.scale(sizePx / kSide, -sizePx / kSide);
    draw(painter, state, ink);
    painter.end();
    return image;
}

QIcon icon(State state, const Ink& ink) {
    requireMainThread();
    // Never emptied: at most four states per ink, and the panel's colours rarely change.
    static QHash<QPair<int, QPair<QRgb, QRgb>>, QIcon> cache;
    // The locked disc keeps its colours: only its rim depends on the ink.
    const QRgb colour = state == State::locked ? 0u : ink.colour.rgba();
    const QRgb rim = ink.rim ? rimColour(ink.colour).rgba() : 0u;
    const QPair<int, QPair<QRgb, QRgb>> key(static_cast<int>(state), {colour, rim});
    auto found = cache.find(key);
    if (found == cache.end()) found = cache.insert(key, QIcon(new DiscEngine(state, ink)));
    return *found;
}

}  // namespace kivo::app::TrayIcon
