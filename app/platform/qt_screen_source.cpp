#include "platform/qt_screen_source.h"

#include <QGuiApplication>
#include <QScreen>

namespace kivo::app {

QtScreenSource::QtScreenSource(QObject* parent) : ScreenSource(parent) {
    auto* app = qGuiApp;
    connect(app, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
        watch(screen);
        emit changed();
    });
    // A removed screen's own connections go with the QScreen object.
    connect(app, &QGuiApplication::screenRemoved, this, [this](QScreen*) { emit changed(); });
    connect(app, &QGuiApplication::primaryScreenChanged, this, [this](QScreen*) { emit changed(); });
    for (QScreen* screen : QGuiApplication::screens()) watch(screen);
}

QtScreenSource::~QtScreenSource() = default;

void QtScreenSource::watch(QScreen* screen) {
    connect(screen, &QScreen::geometryChanged, this, [this](const QRect&) { emit changed(); });
}

std::vector<ScreenInfo> QtScreenSource::screens() const {
    std::vector<ScreenInfo> result;
    for (QScreen* screen : QGuiApplication::screens()) result.push_back({screen->geometry(), screen});
    return result;
}

int QtScreenSource::primaryIndex() const {
    const QList<QScreen*> all = QGuiApplication::screens();
    return static_cast<int>(all.indexOf(QGuiApplication::primaryScreen()));
}

}  // namespace kivo::app

// ScreenSource is an interface without a source file of its own; its signal's meta-object is
// generated here.
#include "moc_screen_source.cpp"
