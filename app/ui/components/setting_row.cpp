/*
 * Builds a row whose stretch takes the spare width and so pushes the two widgets to opposite ends.
 */
#include "ui/components/setting_row.h"

#include <QHBoxLayout>

#include "ui/components/text_line.h"
#include "ui/theme/fonts.h"

namespace kivo::ui {

SettingRow::SettingRow(const QString& title, QWidget* trailing, QWidget* parent)
    : QWidget(parent), title_(new TextLine(title, ui::font(FontRole::demiBold, 13), Palette::ink, this)), trailing_(trailing) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(title_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    // The trailing widget may be null; otherwise the row becomes its parent and deletes it.
    if (trailing_ != nullptr) {
        trailing_->setParent(this);
        row->addWidget(trailing_, 0, Qt::AlignVCenter);
    }
}

}  // namespace kivo::ui
