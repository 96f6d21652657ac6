// Gallery states of the menu window: every main block, the posters, the warnings, the notice, and
// the window form the menu takes where no tray host runs.

#include "agent/tray_entry.h"
#include "gallery_fixtures.h"
#include "lan/lan_types.h"
#include "ui/menu/menu_content.h"

namespace kivo::ui::gallery {
namespace {

using app::DesktopBlock;
using app::Profile;
using namespace std::chrono_literals;

// An account with a phone that synced a while ago and a laptop on the LAN, and two profiles.
void account(Fixture& f) {
    // Three hours before 14:05 puts the phone's last sync at 11:05. The ids p1 and p2 added below
    // are the ones the scenarios activate and name in their blocks, so they have to match.
    accountWithPeers(f, 3h);
    auto& core = *f.t.core;
    core.addProfile(Profile{.id = "p1", .name = "Deep Work", .color = "#4F46E5", .deviceIds = {core.selfId(), "phone"}});
    core.addProfile(Profile{.id = "p2", .name = "Abendruhe", .color = "#FF5A36", .deviceIds = {core.selfId(), "phone"}});
}

// Activates a profile as if it had started minutesAgo earlier, optionally with a pause that ends
// in the future. running(f, "p1", 40, 5) at 14:05 gives a start of 13:25 and a pause until 14:10.
// It leaves script.block alone, so a scenario that shows a block sets that itself.
void running(Fixture& f, const std::string& id, int64_t minutesAgo, std::optional<int64_t> pausedForMinutes = {}) {
    std::optional<int64_t> until;
    if (pausedForMinutes) until = now(f) + *pausedForMinutes * 60;
    f.t.core->activate(id, now(f) - minutesAgo * 60, until);
}

QWidget* menu(Fixture& f) { return new MenuContent(*f.t, f.t.clock, MenuActions{}); }

// One menu state, split around Fixture::start(): script prepares the fake core before it, after
// acts on the running model and may be left null.
struct Scenario {
    const char* name;
    std::function<void(Fixture&)> script;
    // After the start: LAN events, notices.
    std::function<void(Fixture&)> after = nullptr;
};

std::vector<Scenario> scenarios() {
    return {
        {"unpaired", [](Fixture&) {}},
        {"free", account},
        {"locked-full-screen",
         [](Fixture& f) {
             account(f);
             running(f, "p1", 83);
             f.t.core->script.block = DesktopBlock{.active = true, .fullScreen = true, .profileIds = {"p1"}};
         }},
        {"apps-and-websites",
         [](Fixture& f) {
             account(f);
             running(f, "p1", 12);
             // Without fullScreen the block is described by its lists. The website appears in
             // domains and again in hosts, and both are filled by hand here.
             f.t.core->script.block = DesktopBlock{.active = true, .profileIds = {"p1"}, .apps = {"firefox"},
                                                   .domains = {"youtube.com"}, .hosts = {"youtube.com"}};
             // The enabled status is what separates this from website-helper-missing, which
             // scripts a similar website block but leaves the registry's status untouched.
             f.t.registry.currentStatus = app::ServiceStatus::enabled;
         }},
        {"paused",
         [](Fixture& f) {
             account(f);
             // Started 40 minutes ago and paused for another 5. No block is scripted, so the menu
             // has only the activation and its pause to show.
             running(f, "p1", 40, 5);
         }},
        {"two-posters",
         [](Fixture& f) {
             account(f);
             running(f, "p1", 83);
             running(f, "p2", 7);
             // Both ids have to be listed here as well as activated above, since the block is
             // scripted apart from the activations. They started at 12:42 and 13:58.
             f.t.core->script.block = DesktopBlock{.active = true, .fullScreen = true, .profileIds = {"p1", "p2"}};
         }},
        {"not-here",
         [](Fixture& f) {
             account(f);
             // The profile is active but script.block keeps its default, which is the whole
             // difference from the locked states.
             running(f, "p1", 25);
         }},
        {"start-error",
         [](Fixture& f) {
             // Set before the start, and without an account, because the error stands for a core
             // that could not be opened at all.
             f.t.options.coreError = std::make_exception_ptr(std::runtime_error("Speicherfehler: database is locked"));
         }},
        {"local-network-refused", account,
         [](Fixture& f) {
             // Sent after the start, once the model is running. The last argument is the denied
             // flag: true here with the waiting state, false in listener-error with the failed
             // state.
             f.t.network->events.listener(app::ListenerEvent{app::ListenerEvent::State::waiting, {}, "Access denied", true});
         }},
        {"listener-error", account,
         [](Fixture& f) {
             f.t.network->events.listener(
                 app::ListenerEvent{app::ListenerEvent::State::failed, {}, "Daemon not running", false});
         }},
        {"website-helper-silent",
         [](Fixture& f) {
             account(f);
             running(f, "p1", 12);
             f.t.core->script.block =
                 DesktopBlock{.active = true, .profileIds = {"p1"}, .domains = {"youtube.com"}, .hosts = {"youtube.com"}};
             f.t.registry.currentStatus = app::ServiceStatus::enabled;
             // The helper counts as enabled, yet the scripted transport result is an error text.
             // It is put in place before the start so that the first call can already meet it.
             f.t.transport.callResults = {std::string("Helfer antwortet nicht.")};
         }},
        {"website-helper-missing",
         [](Fixture& f) {
             account(f);
             running(f, "p1", 12);
             f.t.core->script.block =
                 DesktopBlock{.active = true, .profileIds = {"p1"}, .domains = {"youtube.com"}, .hosts = {"youtube.com"}};
         }},
        {"notice", account, [](Fixture& f) { f.t->showNotice("Firefox ist gerade gesperrt"); }},
    };
}

const Registration menuStates([](Registry& r) {
    for (const Scenario& sc : scenarios()) {
        // The scenario is captured by value: scenarios() returns a temporary vector that is gone
        // after the loop, while the builder runs later.
        r.add(State{QStringLiteral("menu"), QString::fromLatin1(sc.name), [sc](Fixture& f) -> QWidget* {
                        sc.script(f);
                        f.start();
                        // The late events are delivered and settled before the menu is built, so
                        // the widget is constructed from a model that already knows them.
                        if (sc.after) {
                            sc.after(f);
                            Fixture::settle();
                        }
                        return menu(f);
                    }});
    }
    // Without a tray host the menu is the program's ordinary window (offscreen has no tray).
    r.add(State{QStringLiteral("menu"), QStringLiteral("no-tray-window"), [](Fixture& f) -> QWidget* {
                    account(f);
                    f.start();
                    // The callback holds the fixture by reference, so the entry must not call it
                    // once the fixture is gone. The window is read from the entry only after
                    // tray->start().
                    auto* tray = new app::TrayEntry(*f.t, [&f]() -> QWidget* { return menu(f); }, f.t.model.get());
                    tray->start();
                    return tray->menuWindow();
                }});
});

}  // namespace
}  // namespace kivo::ui::gallery
