#pragma once
// The gallery's registry of screen states. Each screen area registers its states from its own
// source file (gallery_<area>.cpp) with a static Registration, so areas are added without touching
// each other:
//
//   namespace kivo::ui::gallery {
//   namespace {
//   const Registration menu([](Registry& r) {
//       r.add({"menu", "free", [](Fixture& f) {
//           f.t.core->script.hasAccount = true;
//           f.start();
//           return new MenuContent(*f.t, f.t.clock, {});
//       }});
//   });
//   }  // namespace
//   }  // namespace kivo::ui::gallery
//
// For every state kivo_gallery makes a fresh Fixture (a real AppModel over the fake core, its clock
// at Monday 2024-03-18 14:05 in Europe/Berlin), builds the widget, shows it offscreen at its size and
// writes "<screen>-<state>-light.png" and "<screen>-<state>-dark.png".

#include <QSize>
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

#include "test_model.h"

namespace kivo::ui::gallery {

// A fresh world for one state. `t` is built but not started: script the fake core, then start().
struct Fixture {
    Fixture();

    // AppModel::start(), then the queued work (refresh, changed()) runs.
    void start();
    // Runs what is queued on the event loop (a few turns).
    static void settle();
    // Moves the manual clock, running the scheduler's calls that fall due (the model's ticks).
    void advance(std::chrono::duration<double> by);

    app::test::TestModel t;
};

struct State {
    QString screen;  // "menu", "emergency-full", ...
    QString state;   // "free", "pause-waiting", ...
    // Builds the top-level widget (the gallery deletes it); runs after the fixture exists.
    std::function<QWidget*(Fixture&)> build;
    // The widget's size; invalid: its size hint (the height for its width when it has one).
    QSize size{};
    // Runs after the widget is shown and laid out, before the first picture (e.g. to type text).
    std::function<void(Fixture&, QWidget*)> prepare{};

    QString baseName() const { return screen + QLatin1Char('-') + state; }
};

class Registry {
public:
    static Registry& instance();
    void add(State state);
    const std::vector<State>& states() const { return states_; }

private:
    std::vector<State> states_;
};

// A static object of this type registers an area's states before main() runs.
struct Registration {
    explicit Registration(const std::function<void(Registry&)>& fill);
};

}  // namespace kivo::ui::gallery
