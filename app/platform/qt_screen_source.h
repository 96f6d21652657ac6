#pragma once
// The real screens, as Qt reports them: QGuiApplication's screen list and primary screen, with one
// changed() for every screen added, removed, made primary or changed in geometry.

#include <QObject>
#include <vector>

#include "platform/screen_source.h"

class QScreen;

namespace kivo::app {

class QtScreenSource final : public ScreenSource {
    Q_OBJECT
public:
    // Needs the QGuiApplication to exist.
    explicit QtScreenSource(QObject* parent = nullptr);
    ~QtScreenSource() override;

    std::vector<ScreenInfo> screens() const override;
    int primaryIndex() const override;

private:
    void watch(QScreen* screen);
};

}  // namespace kivo::app
