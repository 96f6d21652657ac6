#include "ui/components/wordmark.h"

#include "strings_de.h"
#include "ui/theme/fonts.h"

namespace kivo::ui {

namespace {
QString wordmarkText() { return QString::fromUtf8(texts::wordmark.data(), static_cast<qsizetype>(texts::wordmark.size())); }
}  // namespace

Wordmark::Wordmark(qreal size, DynamicColor color, QWidget* parent)
    : TextLine(wordmarkText(), ui::font(FontRole::heavy, size, -0.05 * size), color, parent) {
    setAccessibleName(wordmarkText());
}

}  // namespace kivo::ui
