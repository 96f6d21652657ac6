/*
 * Sets up a TextLine whose tracking grows with the font size: −2 at size 40.
 */
#include "ui/components/wordmark.h"

#include "strings_de.h"
#include "ui/theme/fonts.h"
#include "ui/ui_text.h"

namespace kivo::ui {

Wordmark::Wordmark(qreal size, DynamicColor color, QWidget* parent)
    : TextLine(qs(texts::wordmark), ui::font(FontRole::heavy, size, -0.05 * size), color, parent) {
    setAccessibleName(qs(texts::wordmark));
}

}  // namespace kivo::ui
