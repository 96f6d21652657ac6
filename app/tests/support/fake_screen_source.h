#pragma once
// A screen source whose screens a test sets: any arrangement, no main screen, none at all, or a
// display unplugged while the lock is shown.

#include <QGuiApplication>
#include <QScreen>
#include <utility>
#include <vector>

#include "platform/screen_source.h"

namespace kivo::app {

class FakeScreenSource final : public ScreenSource {
public:
    FakeScreenSource() = default;
    FakeScreenSource(std::vector<ScreenInfo> screens, int primary)
        : screens_(std::move(screens)), primary_(primary) {}

    // The application's own screens (the offscreen platform's, say), as the real source gives them.
    static FakeScreenSource fromApplication() {
        std::vector<ScreenInfo> all;
        for (QScreen* screen : QGuiApplication::screens()) all.push_back({screen->geometry(), screen});
        return FakeScreenSource(std::move(all),
                                static_cast<int>(QGuiApplication::screens().indexOf(QGuiApplication::primaryScreen())));
    }

    std::vector<ScreenInfo> screens() const override { return screens_; }
    int primaryIndex() const override { return primary_; }

    // Replaces the screens and reports the change, as a plugged or unplugged display does.
    void setScreens(std::vector<ScreenInfo> screens, int primary) {
        screens_ = std::move(screens);
        primary_ = primary;
        emit changed();
    }
    // Replaces the screens without a report (a change the keeper must notice by itself).
    void setScreensSilently(std::vector<ScreenInfo> screens, int primary) {
        screens_ = std::move(screens);
        primary_ = primary;
    }

private:
    std::vector<ScreenInfo> screens_;
    int primary_ = -1;
};

}  // namespace kivo::app
