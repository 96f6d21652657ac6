/*
 * Decides whether a widget is drawn light or dark and tells widgets when that may have changed.
 * isDark() walks up the parents anew on each call and stores nothing, so setting or clearing the
 * property takes effect for the whole subtree; announce() then sends the event and asks for
 * repaints.
 */
#include "ui/theme/appearance.h"

#include <QApplication>
#include <QPalette>
#include <QVariant>
#include <QWidget>

namespace kivo::ui {

bool isDark(const QWidget* widget) {
    for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
        const QVariant forced = w->property(kAppearanceProperty);
        if (!forced.isValid()) continue;
        const QString value = forced.toString();
        // Any other value forces nothing, and the walk goes on with the parent.
        if (value == QLatin1String("dark")) return true;
        if (value == QLatin1String("light")) return false;
    }
    return QApplication::palette().color(QPalette::Window).lightnessF() < 0.5;
}

QEvent::Type appearanceChangeEvent() {
    // registerEventType() hands out a new number per call; the static keeps the first, so that
    // isAppearanceEvent() recognises what announce() sent.
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

bool isAppearanceEvent(const QEvent* event) {
    const QEvent::Type t = event->type();
    return t == QEvent::PaletteChange || t == QEvent::ApplicationPaletteChange || t == appearanceChangeEvent();
}

namespace {

void announce(QWidget* widget) {
    QEvent event(appearanceChangeEvent());
    QApplication::sendEvent(widget, &event);
    for (QWidget* child : widget->findChildren<QWidget*>()) {
        QEvent childEvent(appearanceChangeEvent());
        QApplication::sendEvent(child, &childEvent);
    }
    widget->update();
    for (QWidget* child : widget->findChildren<QWidget*>()) child->update();
}

}  // namespace

void forceAppearance(QWidget* widget, Appearance appearance) {
    widget->setProperty(kAppearanceProperty,
                        QString::fromLatin1(appearance == Appearance::dark ? "dark" : "light"));
    announce(widget);
}

void clearForcedAppearance(QWidget* widget) {
    // An invalid QVariant removes the dynamic property, so isDark() passes over this widget again.
    widget->setProperty(kAppearanceProperty, QVariant());
    announce(widget);
}

}  // namespace kivo::ui
