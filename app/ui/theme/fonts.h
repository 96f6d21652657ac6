#pragma once
// The four text weights of the app, always from the bundled Lato: Medium, Semibold, Bold and Heavy
// stand for the Avenir Next weights of the design. Sizes are the design's pixel sizes (some are
// fractional, such as 10.5), turned into point sizes for the primary screen.

#include <QFont>

namespace kivo::ui {

enum class FontRole { medium, demiBold, bold, heavy };

// Loads the bundled fonts into the application's font database; call once after the QApplication
// exists (later calls do nothing). False when a file did not load as the family "Lato".
bool registerFonts();

// Lato in the role's style at `sizePx` pixels, with `tracking` pixels of letter spacing (negative
// tightens). Registers the fonts first when that has not happened yet.
QFont font(FontRole role, qreal sizePx, qreal tracking = 0.0);

// The vertical box of one line of text in `font`: Lato's hhea metrics (ascent 1974 and descent 426
// on 2000 units per em, 1.2 em in all). Qt places text by the OS/2 typographic metrics instead
// (ascent 0.805 em), which would cut the marks above capitals ("Ä") and set lines 1.0 em apart.
struct LineBox {
    qreal ascent = 0;
    qreal descent = 0;
    qreal height() const { return ascent + descent; }
};
LineBox lineBox(const QFont& font);

// The font's size in pixels (the size given to font()).
qreal pixelSize(const QFont& font);

// The style name of a role in the Lato family: "Medium", "Semibold", "Bold", "Heavy".
const char* styleName(FontRole role);

}  // namespace kivo::ui
