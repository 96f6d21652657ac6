/*
 * Turns bundled SVG drawings into one-colour pixmaps and keeps the results for the life of the
 * process. A request is checked against the resources, then looked up by its full key, and a miss
 * parses and paints the SVG. The static cache has no lock and holds QPixmaps, so calls belong on
 * the GUI thread.
 */
#include "ui/theme/symbols.h"

#include <QFile>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cmath>

#include "ui/theme/resources.h"

namespace kivo::ui::Symbols {

namespace {

QString resourcePath(const QString& name) { return QStringLiteral(":/symbols/") + name + QStringLiteral(".svg"); }

}  // namespace

bool exists(const QString& name) {
    initUiResources();
    return !name.isEmpty() && QFile::exists(resourcePath(name));
}

QPixmap pixmap(const QString& name, int px, const QColor& color, qreal dpr) {
    if (px <= 0 || dpr <= 0 || !exists(name)) return {};
    static QHash<QString, QPixmap> cache;
    const QString key = name + QLatin1Char('|') + QString::number(px) + QLatin1Char('|') +
                        QString::number(color.rgba(), 16) + QLatin1Char('|') + QString::number(dpr);
    const auto hit = cache.constFind(key);
    if (hit != cache.constEnd()) return *hit;

    QSvgRenderer renderer(resourcePath(name));
    // Failures return before the insert, so a broken drawing is parsed again on the next call.
    if (!renderer.isValid()) return {};
    // Rounded up so a fractional size keeps its last row: 15 px at ratio 1.5 is 22.5, giving 23.
    const int side = static_cast<int>(std::ceil(px * dpr));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        renderer.render(&p, QRectF(0, 0, side, side));
        // Keep the drawing's coverage, take the colour from the caller.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(image.rect(), color);
    }
    QPixmap result = QPixmap::fromImage(image);
    result.setDevicePixelRatio(dpr);
    cache.insert(key, result);
    return result;
}

}  // namespace kivo::ui::Symbols
