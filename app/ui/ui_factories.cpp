/*
 * Connects the agent's factory slots to the concrete views. Nothing is built here: each slot holds
 * a lambda that creates a new widget when called and returns it as a raw pointer without keeping
 * it, so the widget's lifetime is the caller's concern.
 */
#include "ui/ui_factories.h"

#include "agent/app_model.h"
#include "platform/clock.h"
#include "ui/emergency/emergency_window.h"
#include "ui/lock/lock_view.h"
#include "ui/menu/menu_content.h"
#include "ui/pairing/pairing_view.h"
#include "ui/settings/settings_view.h"

namespace kivo::ui {

app::ViewFactories viewFactories(app::AppModel& model, app::Clock& clock, app::Windows& windows) {
    app::ViewFactories views;
    // The lambdas copy these pointers, so the model, clock and windows must outlive the returned
    // factories.
    app::AppModel* m = &model;
    app::Clock* c = &clock;
    app::Windows* w = &windows;

    views.menu = [m, c](const app::ViewFactories::MenuActions& actions) -> QWidget* {
        // The callbacks are matched by position, so their order must follow the fields of
        // MenuActions.
        return new MenuContent(*m, *c,
                               MenuActions{actions.openPairing, actions.openSettingsGeneral, actions.openEmergency,
                                           actions.quit});
    };
    views.lock = [m, c](bool primary) -> QWidget* { return new LockView(*m, *c, primary); };
    views.windows.settings = [m, w](app::SettingsTab tab) -> QWidget* {
        // Only the first action is supplied; the other three are passed empty. The pairing window
        // is requested when the action runs, not when the view is built.
        return new SettingsView(*m, tab, SettingsActions{[w] { w->openPairing(); }, {}, {}, {}});
    };
    views.windows.pairing = [m, c](std::function<void()> close, std::function<void()> openSettingsProfiles) -> QWidget* {
        return new PairingView(*m, *c, PairingActions{std::move(close), std::move(openSettingsProfiles)});
    };
    views.windows.emergency = [m, c](std::function<void()> close) -> QWidget* {
        return new EmergencyWindow(*m, *c, std::move(close));
    };
    return views;
}

}  // namespace kivo::ui
