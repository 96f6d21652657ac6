/*
 * Renders an SVG picture with a blurred shadow into one image and paints that image as the whole
 * widget. geometryFor() gives the margins both to the size hint and to render(), so image and
 * widget agree on where the picture lies. render() draws the SVG, takes its alpha as the shadow's
 * shape, blurs it, colours it and lays the picture on top. The result goes into a static cache
 * shared by the instances, so a repaint at a known size and pixel ratio only copies an image.
 */
#include "ui/components/vop_picture.h"

#include <QHash>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <algorithm>
#include <cmath>
#include <vector>

#include "ui/theme/palette.h"
#include "ui/theme/resources.h"

namespace kivo::ui {

namespace {

// The factors are fractions of the picture size, so the shadow keeps its proportions at every
// size.
constexpr qreal kShadowOpacity = 0.35;
constexpr qreal kShadowRadiusFactor = 0.09;
constexpr qreal kShadowDropFactor = 0.07;
// A shadow of radius r is a Gaussian blur with sigma r/2; three sigmas hold all of it that shows.
constexpr qreal kShadowExtentPerRadius = 1.5;

// Shadow margins in whole logical pixels, before the device pixel ratio is applied.
struct Geometry {
    int left, top, right, bottom;
};

Geometry geometryFor(qreal size) {
    const qreal radius = kShadowRadiusFactor * size;
    const qreal extent = kShadowExtentPerRadius * radius;
    const qreal drop = kShadowDropFactor * size;
    return {static_cast<int>(std::ceil(extent)), static_cast<int>(std::ceil(std::max<qreal>(0, extent - drop))),
            static_cast<int>(std::ceil(extent)), static_cast<int>(std::ceil(extent + drop))};
}

// A box blur of radius `r` along rows or columns, with zeros outside the image (running sums, so the
// cost does not grow with the radius).
void boxPass(std::vector<float>& alpha, int width, int height, int r, bool horizontal) {
    if (r <= 0) return;
    std::vector<float> out(alpha.size(), 0.0f);
    const int lines = horizontal ? height : width;
    const int length = horizontal ? width : height;
    const float scale = 1.0f / static_cast<float>(2 * r + 1);
    auto at = [&](int line, int i) -> size_t {
        return horizontal ? static_cast<size_t>(line) * width + i : static_cast<size_t>(i) * width + line;
    };
    for (int line = 0; line < lines; ++line) {
        float acc = 0;
        // Sum of the window around index 0, of which only 0..r lies inside the line.
        for (int i = 0; i <= std::min(r, length - 1); ++i) acc += alpha[at(line, i)];
        for (int i = 0; i < length; ++i) {
            out[at(line, i)] = acc * scale;
            // Moves the window from i to i + 1: one value enters on the right, one leaves on the
            // left. Both are read from the unblurred input, so the results need a buffer of their
            // own.
            const int add = i + r + 1;
            const int drop = i - r;
            if (add < length) acc += alpha[at(line, add)];
            if (drop >= 0) acc -= alpha[at(line, drop)];
        }
    }
    alpha.swap(out);
}

// A Gaussian blur of `sigma`, approximated by three box blurs in each direction.
void gaussianBlur(std::vector<float>& alpha, int width, int height, float sigma) {
    constexpr int kPasses = 3;
    // The ideal box width is rarely an odd whole number, so the passes mix the two odd widths
    // around it, and m says how many take the smaller one. For sigma 9 the ideal is about 18.03,
    // the widths are 17 and 19, m is 1.5 and rounds to 2: two passes with radius 8 and one with
    // radius 9.
    const double ideal = std::sqrt(12.0 * sigma * sigma / kPasses + 1.0);
    int lower = static_cast<int>(std::floor(ideal));
    if (lower % 2 == 0) --lower;
    const int upper = lower + 2;
    const double m = (12.0 * sigma * sigma - kPasses * lower * lower - 4.0 * kPasses * lower - 3.0 * kPasses) /
                     (-4.0 * lower - 4.0);
    const int lowerCount = static_cast<int>(std::lround(m));
    for (int pass = 0; pass < kPasses; ++pass) {
        const int box = pass < lowerCount ? lower : upper;
        const int r = (box - 1) / 2;
        boxPass(alpha, width, height, r, true);
        boxPass(alpha, width, height, r, false);
    }
}

}  // namespace

VopPicture::VopPicture(qreal size, QWidget* parent) : QWidget(parent), size_(size) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Decoration: nothing for assistive technology to read.
    setAccessibleName(QString());
}

void VopPicture::setPictureSize(qreal size) {
    if (size == size_) return;
    size_ = size;
    // The size hints depend on size_, so the layout has to ask again; update() alone would repaint
    // at the old widget size.
    updateGeometry();
    update();
}

QMargins VopPicture::shadowMargins() const {
    const Geometry g = geometryFor(size_);
    return QMargins(g.left, g.top, g.right, g.bottom);
}

QRectF VopPicture::pictureRect() const {
    const QMargins m = shadowMargins();
    return QRectF(m.left(), m.top(), size_, size_);
}

QSize VopPicture::sizeHint() const {
    const QMargins m = shadowMargins();
    const int side = static_cast<int>(std::ceil(size_));
    return QSize(side + m.left() + m.right(), side + m.top() + m.bottom());
}

QImage VopPicture::render(qreal size, qreal dpr) {
    static QHash<QString, QImage> cache;
    // The pixel ratio belongs to the key because the same size needs another pixel grid on another
    // screen.
    const QString key = QString::number(size) + QLatin1Char('@') + QString::number(dpr);
    const auto hit = cache.constFind(key);
    if (hit != cache.constEnd()) return *hit;

    initUiResources();
    const Geometry g = geometryFor(size);
    const int side = static_cast<int>(std::ceil(size));
    // Both images are worked on in device pixels with a ratio of 1; the ratio is set on the result
    // only at the end, since a painter would otherwise scale its coordinates.
    const int w = static_cast<int>(std::ceil((side + g.left + g.right) * dpr));
    const int h = static_cast<int>(std::ceil((side + g.top + g.bottom) * dpr));
    const QRectF pictureRect(g.left * dpr, g.top * dpr, size * dpr, size * dpr);

    QImage picture(w, h, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    {
        // The block ends the painter before the pixels are read below.
        QSvgRenderer renderer(QStringLiteral(":/vop.svg"));
        QPainter p(&picture);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        renderer.render(&p, pictureRect);
    }

    // Shadow: the picture's alpha in deep navy, blurred and moved down.
    std::vector<float> alpha(static_cast<size_t>(w) * h, 0.0f);
    const int drop = static_cast<int>(std::lround(kShadowDropFactor * size * dpr));
    for (int y = 0; y < h; ++y) {
        // Row y takes the alpha of the row `drop` above it; rows without a source stay 0. At size
        // 100 and ratio 2 the drop is 14, so row 20 reads row 6.
        const int sy = y - drop;
        if (sy < 0 || sy >= h) continue;
        const QRgb* line = reinterpret_cast<const QRgb*>(picture.constScanLine(sy));
        for (int x = 0; x < w; ++x) alpha[static_cast<size_t>(y) * w + x] = qAlpha(line[x]) / 255.0f;
    }
    const float sigma = static_cast<float>(kShadowRadiusFactor * size * dpr / 2.0);
    if (sigma > 0.1f) {
        gaussianBlur(alpha, w, h, sigma);
    }
    QImage result(w, h, QImage::Format_ARGB32_Premultiplied);
    const QColor deep = Palette::deep;
    for (int y = 0; y < h; ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(result.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int a = static_cast<int>(std::lround(255.0 * kShadowOpacity * alpha[static_cast<size_t>(y) * w + x]));
            // The image format holds premultiplied colours. Full alpha gives 255 × 0.35, rounded
            // to 89.
            line[x] = qPremultiply(qRgba(deep.red(), deep.green(), deep.blue(), std::clamp(a, 0, 255)));
        }
    }
    {
        QPainter p(&result);
        p.drawImage(0, 0, picture);
    }
    result.setDevicePixelRatio(dpr);
    cache.insert(key, result);
    return result;
}

void VopPicture::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The image already contains the margins, so it starts at the widget's corner, not at
    // pictureRect().
    p.drawImage(QPointF(0, 0), render(size_, devicePixelRatioF()));
}

}  // namespace kivo::ui
