/*
 * Puts a fresh column inside a card, places the label at its top and hands the column's layout
 * back, so that callers simply append their rows below the label.
 */
#include "ui/settings/settings_card.h"

#include <QVBoxLayout>

#include "ui/components/card.h"
#include "ui/components/kivo_label.h"
#include "ui/theme/palette.h"

namespace kivo::ui {

QVBoxLayout* addSettingsCard(QVBoxLayout* tab, Card* card, const QString& label) {
    tab->addWidget(card);
    auto* column = new QWidget;
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* col = new QVBoxLayout(column);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(10);
    card->contentLayout()->addWidget(column);
    col->addWidget(new KivoLabel(label, Palette::accent, 10.5));
    return col;
}

}  // namespace kivo::ui
