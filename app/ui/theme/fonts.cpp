/*
 * Turns a weight role and a pixel size into a QFont of the bundled family, and reads pixel size
 * and line box back from a font. Loading and selection both take their data from face(), so a
 * role's file, style name and weight stay together. font() and pixelSize() convert with the same
 * logicalDpi(), which cancels out as long as the primary screen's dpi does not change in between.
 */
#include "ui/theme/fonts.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>

#include "ui/theme/resources.h"

namespace kivo::ui {

namespace {

constexpr const char* kFamily = "Lato";

struct RoleFace {
    const char* file;
    const char* style;
    QFont::Weight weight;
};

RoleFace face(FontRole role) {
    switch (role) {
        case FontRole::medium: return {":/fonts/Lato-Medium.ttf", "Medium", QFont::Medium};
        case FontRole::demiBold: return {":/fonts/Lato-Semibold.ttf", "Semibold", QFont::DemiBold};
        case FontRole::bold: return {":/fonts/Lato-Bold.ttf", "Bold", QFont::Bold};
        case FontRole::heavy: return {":/fonts/Lato-Heavy.ttf", "Heavy", QFont::ExtraBold};
    }
    return {":/fonts/Lato-Medium.ttf", "Medium", QFont::Medium};
}

// The logical dpi of the primary screen (96 under offscreen and Xvfb); 96 before a screen exists.
qreal logicalDpi() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const qreal dpi = screen != nullptr ? screen->logicalDotsPerInchY() : 96.0;
    // font() divides by this value, so zero must not get through.
    return dpi > 0 ? dpi : 96.0;
}

}  // namespace

bool registerFonts() {
    // Runs once; later calls return the first result, even if it was a failure.
    static const bool ok = [] {
        initUiResources();
        bool all = true;
        for (FontRole role : {FontRole::medium, FontRole::demiBold, FontRole::bold, FontRole::heavy}) {
            const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(face(role).file));
            // A face that fails only clears the result; the loop still loads the others.
            if (id < 0 || !QFontDatabase::applicationFontFamilies(id).contains(QLatin1String(kFamily))) all = false;
        }
        return all;
    }();
    return ok;
}

qreal pixelSize(const QFont& font) {
    // A font sized in points, as font() makes them, reports -1 here and goes on to the conversion.
    if (font.pixelSize() > 0) return font.pixelSize();
    return font.pointSizeF() * logicalDpi() / 72.0;
}

LineBox lineBox(const QFont& font) {
    constexpr qreal kAscentPerEm = 1974.0 / 2000.0;
    constexpr qreal kDescentPerEm = 426.0 / 2000.0;
    // At 10.5 px the ascent is 10.3635 and the descent 2.2365, together 12.6 px.
    const qreal em = pixelSize(font);
    return LineBox{kAscentPerEm * em, kDescentPerEm * em};
}

const char* styleName(FontRole role) { return face(role).style; }

QFont font(FontRole role, qreal sizePx, qreal tracking) {
    registerFonts();
    const RoleFace f = face(role);
    QFont result(QString::fromLatin1(kFamily));
    result.setStyleName(QString::fromLatin1(f.style));
    result.setWeight(f.weight);
    // At 96 dpi, 10.5 px become 7.875 pt, which pixelSize() turns back into 10.5.
    result.setPointSizeF(sizePx * 72.0 / logicalDpi());
    result.setKerning(true);
    // Only the bundled family may stand in: its digits have equal advances, which the countdowns
    // and timers rely on (Qt 6.4 cannot switch OpenType features).
    result.setStyleStrategy(QFont::PreferAntialias);
    if (tracking != 0.0) result.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
    return result;
}

}  // namespace kivo::ui
