/*
 * Draws a wrapping text whose last part has its own font and colour. Measuring and painting both
 * run layOut() on a fresh QTextLayout, so the height reported for a width matches what is painted
 * at that width. The unit set from outside is the font size of both parts.
 */
#include "ui/lock/lock_scan_text.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <cmath>

#include "strings_de.h"
#include "ui/theme/fonts.h"
#include "ui/theme/palette.h"
#include "ui/ui_text.h"

namespace kivo::ui {

namespace {

constexpr double kLineSpacingPx = 2;

// QTextLayout breaks lines at a line separator; it does not do so at a newline character.
QString plainPart() { return qs(texts::lockScanLine1) + QChar::LineSeparator + qs(texts::lockScanLine2); }
QString fullText() { return plainPart() + qs(texts::lockScanEmphasis); }

}  // namespace

LockScanText::LockScanText(QWidget* parent) : QWidget(parent) {
    setAccessibleName(qs(texts::lockScanLine1) + QLatin1Char(' ') + qs(texts::lockScanLine2) + qs(texts::lockScanEmphasis));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void LockScanText::setUnit(double u) {
    if (u == u_) return;
    u_ = u;
    updateGeometry();
    update();
}

double LockScanText::layOut(QTextLayout& layout, double width) const {
    const QFont base = ui::font(FontRole::medium, u_);
    QTextCharFormat emphasis;
    emphasis.setFont(ui::font(FontRole::bold, u_));
    emphasis.setForeground(Palette::lilac);
    // The emphasis begins where the plain part ends and runs to the end of the text.
    const int start = static_cast<int>(plainPart().size());
    layout.setFont(base);
    layout.setFormats({QTextLayout::FormatRange{start, static_cast<int>(fullText().size()) - start, emphasis}});
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    double y = 0;
    bool first = true;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        // A width of zero or less is raised to 1 px, so the text still gets a height.
        line.setLineWidth(std::max(width, 1.0));
        if (!first) y += kLineSpacingPx;
        first = false;
        const LineBox box = lineBox(base);
        // Lines are placed by the base font's box, whatever ascent the bold part gives them, which
        // keeps the pitch even: with a 20 px box they start at 0, 22 and 44.
        line.setPosition(QPointF(0, y + box.ascent - line.ascent()));
        y += box.height();
    }
    layout.endLayout();
    return y;
}

int LockScanText::heightForWidth(int width) const {
    QTextLayout layout(fullText());
    return static_cast<int>(std::ceil(layOut(layout, width)));
}

QSize LockScanText::sizeHint() const {
    QTextLayout layout(fullText());
    // At this width nothing but the separator breaks a line, so the natural widths are those of
    // the unwrapped lines.
    layOut(layout, 1e6);
    double widest = 0;
    for (int i = 0; i < layout.lineCount(); ++i) widest = std::max(widest, layout.lineAt(i).naturalTextWidth());
    // The spare pixel keeps rounding from wrapping the widest line at the hinted width.
    const int w = static_cast<int>(std::ceil(widest)) + 1;
    return QSize(w, heightForWidth(w));
}

void LockScanText::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(Palette::cream);
    QTextLayout layout(fullText());
    layOut(layout, width());
    layout.draw(&p, QPointF(0, 0));
}

}  // namespace kivo::ui
