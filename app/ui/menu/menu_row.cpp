/*
 * Draws a menu action as a custom-painted button and runs its callback on click. The base class
 * supplies the text, the enabled state and the click; enter and leave events set hover_ and
 * request a repaint, and paintEvent() combines it with the enabled state. Size hint and painting
 * share the constants below, so a change there moves both.
 */
#include "ui/menu/menu_row.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "ui/theme/fonts.h"
#include "ui/theme/palette.h"
#include "ui/theme/symbols.h"

namespace kivo::ui {

namespace {
constexpr int kSymbolFramePx = 16;
constexpr int kSymbolPx = 15;
constexpr int kSpacingPx = 9;
constexpr int kPadX = 8;
constexpr int kPadY = 5;
constexpr qreal kTitleSize = 13;

QFont titleFont() { return ui::font(FontRole::demiBold, kTitleSize); }
}  // namespace

MenuRow::MenuRow(const QString& title, const QString& symbol, std::function<void()> action, QWidget* parent)
    : Themed<QAbstractButton>(parent), symbol_(symbol) {
    setText(title);
    setAccessibleName(title);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::ArrowCursor);
    // Neither a click nor the Tab key moves the keyboard focus here.
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action) action();
    });
}

QSize MenuRow::sizeHint() const {
    const QFontMetricsF m(titleFont());
    // The taller of text and symbol frame counts, plus padding: a font height of 16.2 rounds up to
    // 17 and gives 27, while a smaller font never goes below 16 + 10 = 26.
    const int h = static_cast<int>(std::ceil(std::max<qreal>(m.height(), kSymbolFramePx))) + 2 * kPadY;
    const int w = kPadX + kSymbolFramePx + kSpacingPx + static_cast<int>(std::ceil(m.horizontalAdvance(text()))) + kPadX;
    return QSize(w, h);
}

QSize MenuRow::minimumSizeHint() const { return sizeHint(); }

void MenuRow::enterEvent(QEnterEvent* event) {
    hover_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void MenuRow::leaveEvent(QEvent* event) {
    hover_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void MenuRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    if (showsHoverFill()) {
        QPainterPath capsule;
        capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
        p.fillPath(capsule, Palette::hairline.withAlpha(0.6).resolve(this));
    }
    // Set after the capsule, so it dims the symbol and the title.
    p.setOpacity(currentOpacity());
    const qreal dpr = devicePixelRatioF();
    const QPixmap icon = Symbols::pixmap(symbol_, kSymbolPx, Palette::accent.resolve(this), dpr);
    if (!icon.isNull()) {
        // Centres the 15 px symbol in its 16 px frame, so it starts at x = 8.5.
        const qreal x = kPadX + (kSymbolFramePx - kSymbolPx) / 2.0;
        const qreal y = (height() - kSymbolPx) / 2.0;
        p.drawPixmap(QPointF(x, y), icon);
    }
    const QFont f = titleFont();
    const QFontMetricsF m(f);
    p.setFont(f);
    p.setPen(Palette::ink.resolve(this));
    const qreal textX = kPadX + kSymbolFramePx + kSpacingPx;
    const qreal baseline = (height() - m.height()) / 2.0 + m.ascent();
    // The title starts at 8 + 16 + 9 = 33 and keeps 8 free on the right; a 292 px row leaves 251
    // px before it is elided.
    p.drawText(QPointF(textX, baseline), m.elidedText(text(), Qt::ElideRight, width() - textX - kPadX));
}

}  // namespace kivo::ui
