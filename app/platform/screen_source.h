#pragma once
// The screens the lock covers, behind an interface so the lock controller can be tested with any
// arrangement of displays (two, none, one unplugged while locked) without real hardware.

#include <QObject>
#include <QRect>
#include <vector>

class QScreen;

namespace kivo::app {

struct ScreenInfo {
    QRect geometry;             // in the screen's virtual-desktop coordinates
    QScreen* screen = nullptr;  // the Qt screen a window is placed on; null for a fake screen

    bool operator==(const ScreenInfo&) const = default;
};

class ScreenSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~ScreenSource() override = default;

    // The current screens in the order of QGuiApplication::screens().
    virtual std::vector<ScreenInfo> screens() const = 0;
    // Index into screens() of the screen the platform calls primary, or -1 when it names none
    // (the lock then treats the first screen as primary).
    virtual int primaryIndex() const = 0;

signals:
    // A screen was added or removed, the primary screen changed or a screen's geometry changed.
    void changed();
};

}  // namespace kivo::app
