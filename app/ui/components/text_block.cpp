/*
 * Wraps text with QTextLayout and reports the height that the wrapped lines need. Both
 * heightForWidth() and painting build a fresh layout and run it through layOut(), so the painted
 * lines match the height reported for the same width. Changes to text, font or line spacing affect
 * that height and therefore call updateGeometry(), whereas colour and alignment need only a
 * repaint.
 */
#include "ui/components/text_block.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <cmath>

#include "ui/theme/fonts.h"

namespace kivo::ui {

namespace {
// QTextLayout breaks lines only at the Unicode line separator.
QString layoutText(const QString& text) {
    QString t = text;
    t.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return t;
}
}  // namespace

TextBlock::TextBlock(const QString& text, const QFont& font, DynamicColor color, QWidget* parent)
    : Themed<QWidget>(parent), text_(text), font_(font), color_(color) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Layouts ask the size policy whether height depends on width, so the flag is needed for
    // heightForWidth() to be used.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(text);
}

void TextBlock::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

void TextBlock::setColor(DynamicColor color) {
    color_ = color;
    update();
}

void TextBlock::setTextFont(const QFont& font) {
    font_ = font;
    updateGeometry();
    update();
}

void TextBlock::setAlignment(Qt::Alignment alignment) {
    alignment_ = alignment;
    update();
}

void TextBlock::setLineSpacing(qreal extra) {
    lineSpacing_ = extra;
    updateGeometry();
    update();
}

qreal TextBlock::layOut(QTextLayout& layout, qreal width) const {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.setFont(font_);
    // QTextLayout hands out lines only between beginLayout() and endLayout().
    layout.beginLayout();
    qreal y = 0;
    const LineBox box = lineBox(font_);
    bool first = true;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        // The lower bound of 1 keeps the line width positive when the widget has no width yet.
        line.setLineWidth(std::max<qreal>(width, 1));
        // Extra spacing goes between lines, not before the first: three lines of height 20 with
        // spacing 4 give 20 + 24 + 24 = 68.
        if (!first) y += lineSpacing_;
        first = false;
        qreal x = 0;
        if (alignment_ & Qt::AlignHCenter) x = (width - line.naturalTextWidth()) / 2.0;
        else if (alignment_ & Qt::AlignRight) x = width - line.naturalTextWidth();
        // Qt puts the baseline at the line's typographic ascent; the line box puts it lower.
        line.setPosition(QPointF(x, y + box.ascent - line.ascent()));
        // The step is the line box height, not Qt's own line height, so the total agrees with the
        // baselines set above.
        y += box.height();
    }
    layout.endLayout();
    return y;
}

int TextBlock::heightForWidth(int width) const {
    // Empty text takes no height here, although minimumSizeHint() still asks for one line.
    if (text_.isEmpty()) return 0;
    QTextLayout layout(layoutText(text_));
    return static_cast<int>(std::ceil(layOut(layout, width)));
}

QSize TextBlock::sizeHint() const {
    const QFontMetricsF m(font_);
    // The whole text on one line (each hard line break starts a new one); a layout gives less and
    // the text wraps.
    qreal widest = 0;
    for (const QString& line : text_.split(QLatin1Char('\n'))) widest = std::max(widest, m.horizontalAdvance(line));
    // Rounding up matters: an advance of 100.3 gives 101, so the widest line does not wrap at the
    // hinted width.
    const int w = static_cast<int>(std::ceil(widest));
    return QSize(w, heightForWidth(w));
}

QSize TextBlock::minimumSizeHint() const {
    return QSize(0, static_cast<int>(std::ceil(lineBox(font_).height())));
}

void TextBlock::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(color_.resolve(this));
    QTextLayout layout(layoutText(text_));
    layOut(layout, width());
    layout.draw(&p, QPointF(0, 0));
}

}  // namespace kivo::ui
