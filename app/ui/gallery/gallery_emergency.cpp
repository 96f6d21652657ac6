// Gallery states of the emergency screen, in its window (full) and on the lock screen (compact).

#include <QLineEdit>

#include "gallery_fixtures.h"
#include "kivo_core_proxy.h"
#include "core_error.h"
#include "ui/emergency/emergency_view.h"
#include "ui/emergency/emergency_window.h"
#include "ui/lock/lock_view.h"

namespace kivo::ui::gallery {
namespace {

using app::EmergencyKind;
using app::Profile;
using app::Strictness;
using namespace std::chrono_literals;

// The model of each state: two profiles, some of them running on this computer.
void script(Fixture& f, const std::vector<std::string>& running, std::optional<uint32_t> pausesLeft = 2) {
    // The script must be complete before f.start() at the end, so that the model starts from the
    // finished state. An empty running list leaves the block inactive.
    auto& core = *f.t.core;
    core.script.hasAccount = true;
    core.addProfile(Profile{.id = "p1", .name = "Fokus", .color = "#16A34A", .deviceIds = {core.selfId()},
                            .strictness = Strictness::normal});
    core.addProfile(Profile{.id = "p2", .name = "Schlaf", .color = "#4F46E5", .deviceIds = {core.selfId()},
                            .strictness = Strictness::strict});
    // 65 * 60 = 3900 seconds, so the running profiles began an hour and five minutes before the
    // fixture's present time.
    const int64_t since = now(f) - 65 * 60;
    for (const auto& id : running) {
        core.activate(id, since);
        // back() is meant to be the entry that activate() has just added, so this has to follow
        // directly, before the next profile is activated.
        core.script.active.back().pausesLeft = pausesLeft;
    }
    core.script.block = app::DesktopBlock{.active = !running.empty(), .fullScreen = true, .profileIds = running};
    core.script.endWindowSeconds = 5 * 60;
    f.start();
}

// Asks for a ticket with the waiting time of the profile's strictness.
void requestTicket(Fixture& f, EmergencyView& v, EmergencyKind kind) {
    // Both dereferences need a profile to be selected and known to the model. The scenarios with a
    // single running profile rely on the view having selected it by itself, as they never call
    // select().
    const Profile p = *f.t->profile(*v.selectedId());
    const auto policy = app::emergencyPolicyFor(p.strictness);
    // Policy minutes become script seconds, set before the request so that the ticket is issued
    // with them. A strictness without a pause wait counts as 0.
    f.t.core->script.emergencyWaitSeconds =
        60 * (kind == EmergencyKind::pause ? policy.pauseWaitMin.value_or(0) : policy.endWaitMin);
    v.request(kind, p);
}

void advance(Fixture& f, EmergencyView& v, std::chrono::duration<double> by) {
    f.advance(by);
    // Moving the clock does not run the view's own timer, so one step is made by hand to bring the
    // page up to the new time.
    v.tick();
}

// Read this only after requestTicket(), which sets the value for the kind asked for.
double waitSeconds(Fixture& f) { return static_cast<double>(f.t.core->script.emergencyWaitSeconds); }

struct Scenario {
    const char* name;
    std::vector<std::string> running;
    std::function<void(Fixture&, EmergencyView&)> drive;
};

// The number of running profiles picks the starting page: none gives the free page, two the list,
// and one goes straight to that profile's choice. A null drive leaves that page as it is.
std::vector<Scenario> scenarios() {
    return {
        {"free", {}, nullptr},
        {"list", {"p1", "p2"}, nullptr},
        {"choice-normal", {"p1"}, nullptr},
        {"choice-strict", {"p2"}, nullptr},
        {"pause-waiting", {"p1"},
         [](Fixture& f, EmergencyView& v) {
             requestTicket(f, v, EmergencyKind::pause);
             advance(f, v, 100s);
         }},
        {"pause-ready", {"p1"},
         [](Fixture& f, EmergencyView& v) {
             requestTicket(f, v, EmergencyKind::pause);
             advance(f, v, std::chrono::duration<double>(waitSeconds(f)));
         }},
        {"end-waiting", {"p1"},
         [](Fixture& f, EmergencyView& v) {
             requestTicket(f, v, EmergencyKind::end);
             advance(f, v, 12min);
         }},
        {"end-expired", {"p1"},
         [](Fixture& f, EmergencyView& v) {
             requestTicket(f, v, EmergencyKind::end);
             // One second past the 300 second window that script() sets. With a wait of 600
             // seconds, for example, the clock moves by 901.
             advance(f, v, std::chrono::duration<double>(waitSeconds(f) + 5 * 60 + 1));
         }},
        {"confirm-not-matching", {"p1"},
         [](Fixture& f, EmergencyView& v) {
             requestTicket(f, v, EmergencyKind::end);
             // 20 seconds into the 300 second window, so 280 are left and the typed confirmation
             // is still being asked for.
             advance(f, v, std::chrono::duration<double>(waitSeconds(f) + 20));
             if (v.confirmationField()) v.confirmationField()->setText(QStringLiteral("Ich beende Fok"));
         }},
        {"confirm-matching", {"p1"},
         [](Fixture& f, EmergencyView& v) {
             requestTicket(f, v, EmergencyKind::end);
             advance(f, v, std::chrono::duration<double>(waitSeconds(f) + 20));
             if (v.confirmationField()) v.confirmationField()->setText(QStringLiteral("ich beende fokus ohne vop"));
         }},
        {"not-active", {"p1", "p2"},
         [](Fixture& f, EmergencyView& v) {
             v.select("p1");
             f.t.core->deactivate("p1");
             // The block list is changed along with the active profiles, before notify(), so the
             // model reads a matching pair. p2 keeps running, so only the selected profile has
             // ended.
             f.t.core->script.block.profileIds = {"p2"};
             f.t.core->notify();
             Fixture::settle();
         }},
        {"notice", {"p1"},
         [](Fixture& f, EmergencyView& v) {
             // The failure is set up before the request it should hit; the view then has an error
             // to show instead of a ticket.
             f.t.core->fail("requestEmergency", app::CoreError::PauseNotAllowed());
             requestTicket(f, v, EmergencyKind::pause);
             Fixture::settle();
         }},
    };
}

const Registration emergency([](Registry& r) {
    for (const Scenario& sc : scenarios()) {
        // Each scenario is registered twice, full and compact. The lambdas copy sc because the
        // vector it comes from is gone once this loop ends, while they are kept for later.
        r.add(State{QStringLiteral("emergency-full"), QString::fromLatin1(sc.name),
                    [sc](Fixture& f) -> QWidget* {
                        script(f, sc.running);
                        return new EmergencyWindow(*f.t, f.t.clock, [] {});
                    },
                    QSize(),
                    [sc](Fixture& f, QWidget* w) {
                        auto* window = static_cast<EmergencyWindow*>(w);
                        if (sc.drive) sc.drive(f, *window->view());
                    }});
        // Compact: on the lock screen's emergency page, in a window tall enough for the card.
        r.add(State{QStringLiteral("emergency-compact"), QString::fromLatin1(sc.name),
                    [sc](Fixture& f) -> QWidget* {
                        script(f, sc.running);
                        return new LockView(*f.t, f.t.clock, true);
                    },
                    QSize(560, 600),
                    [sc](Fixture& f, QWidget* w) {
                        auto* lock = static_cast<LockView*>(w);
                        // The page must be open and settled before the drive, which needs the
                        // emergency view; the pointer is checked in case there is none.
                        lock->openEmergency();
                        Fixture::settle();
                        if (sc.drive && lock->emergencyView()) sc.drive(f, *lock->emergencyView());
                        Fixture::settle();
                        if (QWidget* card = lock->emergencyCard()) {
                            // Measured after the drive, since the page it leads to decides the
                            // height. A card of 560 gives a window 640 high, while one of 400
                            // stays at the minimum of 600.
                            const int cardHeight = card->heightForWidth(card->width());
                            lock->resize(560, std::max(600, cardHeight + 80));
                        }
                    }});
    }
});

}  // namespace
}  // namespace kivo::ui::gallery
