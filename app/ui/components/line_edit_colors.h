#pragma once
// Text fields keep their colours in a QPalette; this sets them from the app's palette for the
// appearance the field is shown in (transparent background, ink text, muted placeholder).

class QLineEdit;
class QWidget;

namespace kivo::ui {

// True when something changed.
bool syncLineEditColors(QLineEdit* edit);

}  // namespace kivo::ui
