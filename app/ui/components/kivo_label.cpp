/*
 * Keeps the text as given beside the upper-cased text it shows, so label() and the check for
 * unchanged text work on the original.
 */
#include "ui/components/kivo_label.h"

#include "ui/theme/fonts.h"
#include "ui/theme/text_case.h"

namespace kivo::ui {

KivoLabel::KivoLabel(const QString& text, DynamicColor color, qreal size, QWidget* parent)
    : TextLine(brandAwareUppercased(text), ui::font(FontRole::bold, size, 0.16 * size), color, parent), label_(text) {}

void KivoLabel::setLabel(const QString& text) {
    if (text == label_) return;
    label_ = text;
    setText(brandAwareUppercased(text));
}

}  // namespace kivo::ui
