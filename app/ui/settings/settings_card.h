#pragma once
// The cards of the General and Devices tabs: a card padded 16 px, its rows in a column 10 px apart
// under the card's accent label.

#include <QString>

class QVBoxLayout;

namespace kivo::ui {

class Card;

// Adds `card` to the tab's column and returns the card's own column, which already holds `label`.
QVBoxLayout* addSettingsCard(QVBoxLayout* tab, Card* card, const QString& label);

}  // namespace kivo::ui
