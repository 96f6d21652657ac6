/*
 * Puts a frameless line edit and a small button in one row and paints the capsule behind them.
 * Return in the edit and a click on the button both end in triggered(), and text changes are
 * passed on. The edit takes its colours from its own palette, so they are synced at construction,
 * on an appearance change and before each paint.
 */
#include "ui/components/pill_field.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>

#include "ui/components/line_edit_colors.h"
#include "ui/components/pill_button.h"
#include "ui/theme/fonts.h"
#include "ui/theme/palette.h"

namespace kivo::ui {

namespace {
constexpr int kPaddingPx = 4;
constexpr int kSpacingPx = 6;
constexpr int kTextInsetPx = 12;
constexpr qreal kBorderPx = 2;
}  // namespace

PillField::PillField(const QString& placeholder, const QString& buttonTitle, QWidget* parent)
    : Themed<QWidget>(parent), edit_(new QLineEdit(this)), button_(new PillButton(buttonTitle, PillKind::indigo, true, this)) {
    edit_->setFrame(false);
    edit_->setPlaceholderText(placeholder);
    edit_->setFont(ui::font(FontRole::medium, 13));
    // Together with the row padding of 4 this starts the text at least 16 px from the left edge,
    // away from the capsule's round end.
    edit_->setTextMargins(kTextInsetPx, 0, 0, 0);
    edit_->setAttribute(Qt::WA_MacShowFocusRect, false);
    syncLineEditColors(edit_);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kPaddingPx, kPaddingPx, kPaddingPx, kPaddingPx);
    row->setSpacing(kSpacingPx);
    // The stretch of 1 gives all spare width to the edit; the button keeps its fixed size.
    row->addWidget(edit_, 1, Qt::AlignVCenter);
    row->addWidget(button_, 0, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    connect(edit_, &QLineEdit::returnPressed, this, &PillField::triggered);
    connect(button_, &PillButton::clicked, this, &PillField::triggered);
    connect(edit_, &QLineEdit::textChanged, this, &PillField::textChanged);
}

QString PillField::text() const { return edit_->text(); }
// QLineEdit reports changes made by code too, so a differing text also emits textChanged here.
void PillField::setText(const QString& text) { edit_->setText(text); }
void PillField::setButtonEnabled(bool enabled) { button_->setEnabled(enabled); }

void PillField::appearanceChanged() { syncLineEditColors(edit_); }

void PillField::paintEvent(QPaintEvent*) {
    // The field's colours live in its palette; catch an appearance that changed without an event
    // reaching it (a parent's forced appearance set later).
    syncLineEditColors(edit_);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect());
    QPainterPath capsule;
    capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
    p.fillPath(capsule, Palette::field.resolve(this));
    // Insetting by half the stroke keeps the border within the widget: at a height of 32 the path
    // is 30 high with radius 15, and the stroke's outer edge has radius 16.
    const QRectF inset = r.adjusted(kBorderPx / 2, kBorderPx / 2, -kBorderPx / 2, -kBorderPx / 2);
    QPainterPath border;
    border.addRoundedRect(inset, inset.height() / 2, inset.height() / 2);
    p.strokePath(border, QPen(Palette::ink.resolve(this), kBorderPx));
}

}  // namespace kivo::ui
