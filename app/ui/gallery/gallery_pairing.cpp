// Gallery states of the pairing screen: waiting for an offer, the offer with and without hints, an
// offer seen expired and one withdrawn after wrong codes (both the ended view), and the success view
// with and without profiles.

#include "gallery_fixtures.h"
#include "lan/lan_types.h"
#include "core_error.h"
#include "manual_clock.h"
#include "ui/pairing/pairing_view.h"

namespace kivo::ui::gallery {
namespace {

using app::Profile;

// The account and this computer's pairing offer, valid for another 9:42.
void account(Fixture& f) {
    accountWithPhone(f);
    auto& core = *f.t.core;
    // 9 * 60 + 42 is 582 seconds, so the offer runs out at 14:14:42. The expired state depends on
    // this being less than the 15 minutes it sets its view's clock ahead.
    core.script.offer = app::PairingOffer{.qr = "kivo://pair?v=1&d=" + core.selfId() + "&n=Arbeitsrechner&k=R2FsbGVyeQ",
                                          .code = "482915",
                                          .deviceId = core.selfId(),
                                          .expiresAt = now(f) + 9 * 60 + 42};
}

// Four profiles for the success view, of which only "here" includes this computer. "here" has been
// running since 13:35 and "elsewhere" since 14:00, while the other two are idle and differ in that
// "custom" carries a website. Call it before the start, like account().
void profiles(Fixture& f) {
    auto& core = *f.t.core;
    const std::string self = core.selfId();
    core.addProfile(Profile{.id = "here", .name = "Deep Work", .color = "#4F46E5", .deviceIds = {self, "phone"}});
    core.addProfile(Profile{.id = "elsewhere", .name = "Abendruhe", .color = "#FF5A36", .deviceIds = {"phone"}});
    core.addProfile(Profile{.id = "screen", .name = "Lesen", .color = "#16A34A", .deviceIds = {"phone"}});
    core.addProfile(Profile{.id = "custom", .name = "Social Media", .color = "#C7C2FF", .deviceIds = {"phone"},
                            .domains = {"instagram.com"}});
    core.activate("here", now(f) - 30 * 60);
    core.activate("elsewhere", now(f) - 5 * 60);
}

// The view's own clock: usually the fixture's, one that runs ahead for an offer seen expired.
app::test::ManualClock& viewClock(Fixture& f, double aheadSeconds) {
    // Static because the view is given the clock by reference and goes on using it after this
    // function returns. There is a single instance, so a later call also moves the clock of a view
    // built earlier.
    static app::test::ManualClock clock;
    // Sets an absolute time instead of advancing, so repeated calls do not add up. The clock then
    // stands still and does not follow Fixture::advance().
    clock.set(f.t.clock.now() + std::chrono::duration<double>(aheadSeconds));
    return clock;
}

PairingView* view(Fixture& f, app::Clock& clock) { return new PairingView(*f.t, clock, PairingActions{}); }

// Reports a successful pairing to the running model. "phone" is the id that accountWithPhone()
// gave the iPhone, so the outcome names a device the account really has. The states call this from
// their prepare step, so the view is already on screen when it changes to success.
void paired(Fixture& f) {
    f.t->handleLanOutcome(app::LanOutcome::paired("phone"));
    Fixture::settle();
}

const Registration pairingStates([](Registry& r) {
    r.add(State{QStringLiteral("pairing"), QStringLiteral("waiting"), [](Fixture& f) -> QWidget* {
                    account(f);
                    // The failure is scripted before the model starts and before the view exists,
                    // so no earlier request can have fetched the offer that account() put in
                    // place.
                    f.t.core->fail("pairingOffer", app::CoreError::Storage("secret store did not persist the device key"));
                    f.start();
                    return view(f, f.t.clock);
                }});
    r.add(State{QStringLiteral("pairing"), QStringLiteral("offer"), [](Fixture& f) -> QWidget* {
                    account(f);
                    f.start();
                    // Reports the listener as ready, which needs a started model. offer-starting
                    // below is the same state without this step, so its listener has not reported
                    // anything yet.
                    f.t.network->listenerReady();
                    Fixture::settle();
                    return view(f, f.t.clock);
                }});
    r.add(State{QStringLiteral("pairing"), QStringLiteral("offer-starting"), [](Fixture& f) -> QWidget* {
                    account(f);
                    f.start();
                    return view(f, f.t.clock);
                }});
    r.add(State{QStringLiteral("pairing"), QStringLiteral("offer-hints"), [](Fixture& f) -> QWidget* {
                    account(f);
                    f.start();
                    // The refused network and the notice are two separate hints. Both are raised
                    // before the one settle(), so the view is built with both present.
                    f.t.network->events.listener(
                        app::ListenerEvent{app::ListenerEvent::State::waiting, {}, "Access denied", true});
                    f.t->showNotice("Der Code passt nicht. Zeig auf dem Computer einen neuen QR-Code an.");
                    Fixture::settle();
                    return view(f, f.t.clock);
                }});
    // The view's clock reads 14:20, which is 900 seconds ahead and 318 past the expiry at
    // 14:14:42. The model keeps the fixture's 14:05, so for it the offer is still running and only
    // the view sees it as over.
    r.add(State{QStringLiteral("pairing"), QStringLiteral("expired"), [](Fixture& f) -> QWidget* {
                    account(f);
                    f.start();
                    f.t.network->listenerReady();
                    Fixture::settle();
                    // Seen already expired when first shown: no renewal, the ended view.
                    return view(f, viewClock(f, 15 * 60));
                }});
    // Built with a live offer, exactly like the offer state. The withdrawal follows in the prepare
    // step, so the view goes through the change while it is shown.
    r.add(State{QStringLiteral("pairing"), QStringLiteral("ended"),
                [](Fixture& f) -> QWidget* {
                    account(f);
                    f.start();
                    f.t.network->listenerReady();
                    Fixture::settle();
                    return view(f, f.t.clock);
                },
                QSize(),
                [](Fixture& f, QWidget*) {
                    // The fifth wrong code: the core withdrew the offer.
                    f.t.core->script.offer.reset();
                    // The offer is removed before the outcome is delivered, so anything the model
                    // reads from the core in response already finds none. In the other order it
                    // could still pick up the old offer.
                    f.t->handleLanOutcome(app::LanOutcome::failed(std::nullopt, app::LanFailure::pairingCode,
                                                                  "wrong pairing code"));
                    Fixture::settle();
                }});
    // Only the account is scripted, so the success view has devices but no profile to list.
    r.add(State{QStringLiteral("pairing"), QStringLiteral("success-no-profiles"),
                [](Fixture& f) -> QWidget* {
                    account(f);
                    f.start();
                    return view(f, f.t.clock);
                },
                QSize(), [](Fixture& f, QWidget*) { paired(f); }});
    r.add(State{QStringLiteral("pairing"), QStringLiteral("success-profiles"),
                [](Fixture& f) -> QWidget* {
                    account(f);
                    // Added before the start, so the model knows the profiles when the pairing
                    // outcome arrives.
                    profiles(f);
                    f.start();
                    return view(f, f.t.clock);
                },
                QSize(), [](Fixture& f, QWidget*) { paired(f); }});
    r.add(State{QStringLiteral("pairing"), QStringLiteral("success-notice"),
                [](Fixture& f) -> QWidget* {
                    account(f);
                    profiles(f);
                    f.start();
                    return view(f, f.t.clock);
                },
                QSize(),
                [](Fixture& f, QWidget*) {
                    // paired() settles on its own, so the notice lands on a finished success view
                    // and needs a second settle() to show up in it.
                    paired(f);
                    f.t->showNotice("Ein Profil braucht mindestens ein Gerät.");
                    Fixture::settle();
                }});
});

}  // namespace
}  // namespace kivo::ui::gallery
