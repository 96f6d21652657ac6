#pragma once
// Our own one-colour symbols (SVG drawings on a 24-unit view box, bundled as resources), rendered in
// any colour and size. Theme icons are not used: they differ per desktop and would make screenshots
// drift.

#include <QColor>
#include <QPixmap>
#include <QString>

namespace kivo::ui {

namespace Symbols {

// The symbol `name` (":/symbols/<name>.svg") as a `px` × `px` pixmap in `color`, at the device pixel
// ratio `dpr`. Cached per name, size, colour and ratio. A null pixmap for an unknown name.
QPixmap pixmap(const QString& name, int px, const QColor& color, qreal dpr = 1.0);

// True when a symbol of that name is bundled.
bool exists(const QString& name);

}  // namespace Symbols

}  // namespace kivo::ui
