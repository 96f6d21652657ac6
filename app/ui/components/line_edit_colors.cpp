/*
 * Compares a field's palette with the colours resolved for that field and rewrites it only on a
 * difference, which keeps repeated calls, such as one per paint, cheap.
 */
#include "ui/components/line_edit_colors.h"

#include <QLineEdit>
#include <QPalette>

#include "ui/theme/palette.h"

namespace kivo::ui {

bool syncLineEditColors(QLineEdit* edit) {
    QPalette pal = edit->palette();
    const QColor text = Palette::ink.resolve(edit);
    const QColor placeholder = Palette::inkMuted.resolve(edit);
    // color() without a group reads the palette's current group; that is enough because the loop
    // below gives the three groups the same colours, so a disabled field looks the same.
    if (pal.color(QPalette::Text) == text && pal.color(QPalette::PlaceholderText) == placeholder &&
        pal.color(QPalette::Base) == QColor(Qt::transparent)) {
        return false;
    }
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        pal.setColor(group, QPalette::Text, text);
        pal.setColor(group, QPalette::WindowText, text);
        pal.setColor(group, QPalette::PlaceholderText, placeholder);
        pal.setColor(group, QPalette::Base, Qt::transparent);
        pal.setColor(group, QPalette::Window, Qt::transparent);
        pal.setColor(group, QPalette::Highlight, Palette::indigo);
        pal.setColor(group, QPalette::HighlightedText, Palette::cream);
    }
    edit->setPalette(pal);
    return true;
}

}  // namespace kivo::ui
