/*
 * Lays out a symbol, a wrapping TextBlock and an optional trailing widget in one row, and paints
 * the rounded background behind them. The text lives only in the TextBlock; setText() and text()
 * pass through to it.
 */
#include "ui/components/warn_box.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "ui/components/symbol_view.h"
#include "ui/components/text_block.h"
#include "ui/theme/fonts.h"
#include "ui/theme/palette.h"

namespace kivo::ui {

namespace {
constexpr qreal kRadiusPx = 16;
constexpr int kSymbolPx = 11;
constexpr int kSymbolDropPx = 2;
}  // namespace

WarnBox::WarnBox(const QString& text, QWidget* trailing, QWidget* parent)
    : Themed<QWidget>(parent), text_(new TextBlock(text, ui::font(FontRole::demiBold, 12), Palette::white, this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 9, 12, 9);
    row->setSpacing(8);

    auto* symbolColumn = new QVBoxLayout;
    // The top margin pushes the small symbol down towards the first text line, and the stretch
    // below keeps it there when the text wraps.
    symbolColumn->setContentsMargins(0, kSymbolDropPx, 0, 0);
    symbolColumn->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), kSymbolPx, Palette::white, this));
    symbolColumn->addStretch(1);
    row->addLayout(symbolColumn);
    row->addWidget(text_, 1, Qt::AlignTop);
    if (trailing != nullptr) {
        // The box becomes the parent and so deletes the trailing widget with itself.
        trailing->setParent(this);
        row->addWidget(trailing, 0, Qt::AlignTop);
    }
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Wrapped text gets higher as the box gets narrower, so the parent layout must ask for a
    // height per width.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void WarnBox::setText(const QString& text) { text_->setText(text); }
QString WarnBox::text() const { return text_->text(); }

void WarnBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), kRadiusPx, kRadiusPx);
    p.fillPath(box, Palette::hot);
}

}  // namespace kivo::ui
