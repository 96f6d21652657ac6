// The emergency screen: its pure rules as tables, then the widget against the real model over the
// fake core with a manual clock, through every state and the two ways out (pause and end).

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include "core_error.h"
#include "design_test_helpers.h"
#include "kivo_core_proxy.h"
#include "test_model.h"
#include "ui/components/pill_button.h"
#include "ui/emergency/countdown_ring.h"
#include "ui/emergency/emergency_logic.h"
#include "ui/emergency/emergency_view.h"
#include "ui/emergency/emergency_window.h"
#include "ui/theme/fonts.h"
#include "ui/theme/formats.h"

namespace kivo::ui {
namespace {

using app::ActiveProfile;
using app::CoreError;
using app::EmergencyKind;
using app::EmergencyPolicy;
using app::Profile;
using app::Strictness;
using app::UnlockTicket;
using namespace std::chrono_literals;
using test::button;
using test::shownTexts;

// Seconds count from the clock's epoch and keep their fraction, so a table can ask about a moment
// such as 1299.6.
Date at(double seconds) { return Date(std::chrono::duration<double>(seconds)); }

// ---- Pure rules ----

TEST(PauseExplanation, TheFirstMatchingRuleSpeaks) {
    const EmergencyPolicy normal{.pauseWaitMin = 5, .pauseDurationMin = 10, .endWaitMin = 60};
    // No wait at all (nullopt) is how this policy says that pauses don't exist; the end wait is
    // still set.
    const EmergencyPolicy strict{.pauseWaitMin = std::nullopt, .pauseDurationMin = 0, .endWaitMin = 60};
    // The running pauses below end at 1'000'001, one second ahead. One that ends at exactly
    // 1'000'000 already counts as over.
    const double now = 1'000'000;
    // An empty `left` stands for an activation without a pause count: the pause stays allowed and
    // the text leaves out the sentence about what is left.
    auto entry = [](std::optional<uint32_t> left, std::optional<int64_t> pausedUntil = {}) {
        return ActiveProfile{.profileId = "p", .since = 1, .pausedUntil = pausedUntil, .pausesLeft = left};
    };
    // The 5 and the 10 come from `normal`. The cases append the sentence with the count, which has
    // its own singular for 1.
    const QString wait = QStringLiteral("5 min warten, dabei diese Ansicht offen lassen. Danach ist dieser Computer 10 min frei.");
    struct Case {
        EmergencyPolicy policy;
        ActiveProfile entry;
        QString text;
        bool allowed;
    };
    // The order of the rules shows where two apply at once: strictness wins over a running pause,
    // and a running pause wins over a count of 0. Only when none of the three applies does the
    // text describe the wait.
    const Case cases[] = {
        {strict, entry(3), QStringLiteral("Bei der Strenge „Streng“ gibt es keine Pause."), false},
        {strict, entry(std::nullopt, 2'000'000), QStringLiteral("Bei der Strenge „Streng“ gibt es keine Pause."), false},
        {normal, entry(3, 1'000'001), QStringLiteral("Eine Pause läuft gerade."), false},
        {normal, entry(0, 1'000'001), QStringLiteral("Eine Pause läuft gerade."), false},
        {normal, entry(0), QStringLiteral("In dieser Aktivierung sind keine Pausen mehr übrig."), false},
        {normal, entry(3), wait + QStringLiteral(" Noch 3 Pausen übrig."), true},
        {normal, entry(1), wait + QStringLiteral(" Noch 1 Pause übrig."), true},
        {normal, entry(std::nullopt), wait, true},
        {normal, entry(2, 1'000'000), wait + QStringLiteral(" Noch 2 Pausen übrig."), true},  // the pause ended just now
    };
    for (const Case& c : cases) {
        // Both functions get the same input, so a rule added to one but not to the other shows up
        // here as a text that contradicts the permission.
        EXPECT_EQ(pauseExplanation(c.policy, c.entry, at(now)), c.text);
        EXPECT_EQ(pauseAllowed(c.policy, c.entry, at(now)), c.allowed) << c.text.toStdString();
    }
}

TEST(RingProgress, FillsWithTheWaitAndStaysWithinItsBounds) {
    // The wait is 1300 - 1000 = 300 seconds, which the progress values below are fractions of.
    const UnlockTicket t{.profileId = "p", .kind = EmergencyKind::pause, .requestedAt = 1000, .readyAt = 1300};
    struct Case {
        double now;
        double progress;
        const char* text;
    };
    // At 1299.6 there are 0.4 seconds left: the text rounds up to 0:01 while the ring is at 299.6
    // / 300. At 900 the progress is held at 0, but the remaining time is not capped at the length
    // of the wait: 1300 - 900 = 400 seconds, so 6:40.
    const Case cases[] = {
        {1000, 0.0, "5:00"}, {1150, 0.5, "2:30"}, {1299.6, 1 - 0.4 / 300, "0:01"}, {1300, 1.0, "0:00"},
        {1400, 1.0, "0:00"}, {900, 0.0, "6:40"},  // a clock set back before the request
    };
    for (const Case& c : cases) {
        // Compared with a tolerance because fractions such as 0.4 / 300 have no exact binary form.
        EXPECT_NEAR(ringProgress(t, at(c.now)), c.progress, 1e-9) << c.now;
        EXPECT_EQ(countdownText(remainingSeconds(t, at(c.now))), QString::fromLatin1(c.text)) << c.now;
    }
    // A wait of zero length leaves nothing to divide by. The ring must be full even at 900, before
    // the request was made.
    const UnlockTicket instant{.profileId = "p", .kind = EmergencyKind::end, .requestedAt = 1000, .readyAt = 1000};
    EXPECT_EQ(ringProgress(instant, at(900)), 1.0);
    const UnlockTicket hour{.profileId = "p", .kind = EmergencyKind::end, .requestedAt = 0, .readyAt = 3600};
    EXPECT_EQ(countdownText(remainingSeconds(hour, at(0))), QStringLiteral("1:00:00"));
}

TEST(ConfirmationMatches, IgnoresCaseDiacriticsAndOuterBlanksOnly) {
    const QString fokus = confirmationSentence(QStringLiteral("Fokus"));
    // Fatal on purpose: the typed texts below are written against this exact wording, so with
    // another sentence their results would mean nothing.
    ASSERT_EQ(fokus, QStringLiteral("Ich beende Fokus ohne vop"));
    const QString muede = confirmationSentence(QStringLiteral("Müde Zeit"));
    const QString nordic = confirmationSentence(QStringLiteral("Kjøkken"));
    struct Case {
        QString typed;
        // Only a reference is held, so the sentences must outlive the table; they are locals
        // declared above it.
        const QString& sentence;
        bool matches;
    };
    // Blanks are dropped only at the two ends, including the no-break space and the em space. A
    // doubled blank inside, a final full stop or another word order is a mismatch. Diacritics fold
    // by decomposition: ü becomes u plus a mark that is dropped, whether it was typed composed or
    // not, while ø stays a letter of its own and matches only its other case.
    const Case cases[] = {
        {QStringLiteral("Ich beende Fokus ohne vop"), fokus, true},
        {QStringLiteral("   ich BEENDE fokus ohne VOP\n"), fokus, true},
        {QStringLiteral("\tIch beende Fokus ohne vop\u00A0\u2003"), fokus, true},
        {QStringLiteral("Ich beende Fokus ohne vop."), fokus, false},
        {QStringLiteral("Ich beende  Fokus ohne vop"), fokus, false},
        {QStringLiteral("Ich beende ohne vop Fokus"), fokus, false},
        {QStringLiteral("Ich beende Fokus"), fokus, false},
        {QString(), fokus, false},
        {QStringLiteral("ich beende mude zeit ohne vop"), muede, true},
        {QStringLiteral("Ich beende Mu\u0308de Zeit ohne vop"), muede, true},  // decomposed umlaut
        {QStringLiteral("Ich beende Kjokken ohne vop"), nordic, false},        // ø has no decomposition
        {QStringLiteral("ICH BEENDE KJØKKEN OHNE VOP"), nordic, true},
    };
    for (const Case& c : cases) EXPECT_EQ(confirmationMatches(c.typed, c.sentence), c.matches) << c.typed.toStdString();
}

// ---- The screen over the model ----

class Emergency : public ::testing::Test {
protected:
    // The model is built here but not started. A test scripts the core first and then calls
    // start(), so that the first read already sees the running profiles.
    Emergency() : t(app::test::TestModelOptions{.withLock = false}) {}

    // A fatal failure here keeps the test body from running. Both profiles exist afterwards, but
    // neither is active until run() activates it.
    void SetUp() override {
        ASSERT_TRUE(registerFonts());
        t.core->script.hasAccount = true;
        addProfile("p1", "Fokus", Strictness::normal);
        addProfile("p2", "Schlaf", Strictness::strict);
    }

    void addProfile(const std::string& id, const std::string& name, Strictness strictness) {
        t.core->addProfile(Profile{.id = id, .name = name, .color = "#16A34A", .deviceIds = {t.core->selfId()},
                                   .strictness = strictness});
    }
    // Changes the fake core only. Called before start(), it is picked up by the start; called
    // later, it needs t->refresh() and settle() before a view can show it. Profiles activated by
    // an earlier call are not deactivated.
    void run(const std::vector<std::string>& ids, std::optional<uint32_t> pausesLeft = {}) {
        for (const auto& id : ids) {
            // Each activation began ten minutes before the manual clock's present.
            t.core->activate(id, static_cast<int64_t>(t.clock.seconds()) - 600);
            // Relies on activate() having put its entry last in the list.
            t.core->script.active.back().pausesLeft = pausesLeft;
        }
        // The block is replaced as a whole, so it names the ids of this call only, and with no ids
        // it is inactive.
        t.core->script.block = app::DesktopBlock{.active = !ids.empty(), .fullScreen = true, .profileIds = ids};
    }
    void start() {
        t.start();
        settle();
    }
    // Handling one event can post the next, so a few rounds are run. processEvents() returns once
    // nothing is pending, which means that no real time is waited for.
    static void settle() {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
    // Every view made here reports to the same `closes`, so a test with several views counts their
    // closings together. The tests hold the views as locals, which are gone before the fixture's
    // model is destroyed.
    std::unique_ptr<EmergencyView> view(bool compact = false) {
        auto v = std::make_unique<EmergencyView>(*t, t.clock, compact, [this] { ++closes; });
        v->resize(392, 700);
        return v;
    }
    // The clock must move before the tick, otherwise the view would compute with the old time.
    // Calling tick() by hand makes minutes of waiting pass at once.
    void advance(std::chrono::duration<double> by, EmergencyView& v) {
        t.clock.advance(by);
        v.tick();
    }

    app::test::TestModel t;
    int closes = 0;
};

TEST_F(Emergency, NoneOneOrSeveralRunningProfilesOpenOnFreePageOrList) {
    start();
    auto free = view();
    free->appear();
    EXPECT_EQ(free->state(), EmergencyView::State::free);
    EXPECT_TRUE(shownTexts(free.get()).contains(QStringLiteral("FREI.")));
    EXPECT_TRUE(shownTexts(free.get()).contains(QStringLiteral("Gerade ist kein Profil aktiv.")));
    button(free.get(), QStringLiteral("Schließen"))->click();
    EXPECT_EQ(closes, 1);

    // The model is already running at this point, so the change in the core reaches it only
    // through the refresh below.
    run({"p1"});
    t->refresh();
    settle();
    auto one = view();
    one->appear();
    EXPECT_EQ(one->state(), EmergencyView::State::choice);
    EXPECT_EQ(one->selectedId(), std::optional<std::string>("p1"));

    run({"p1", "p2"});
    t->refresh();
    settle();
    // With two running profiles nothing is preselected; the list asks for one first.
    auto list = view(true);
    list->appear();
    EXPECT_EQ(list->state(), EmergencyView::State::list);
    const QStringList texts = shownTexts(list.get());
    EXPECT_TRUE(texts.contains(QStringLiteral("FOKUS")));
    EXPECT_TRUE(texts.contains(QStringLiteral("SCHLAF")));
    EXPECT_NE(button(list.get(), QStringLiteral("Zurück")), nullptr);  // compact
    EXPECT_EQ(button(list.get(), QStringLiteral("Schließen")), nullptr);
    // This view never appears: its button for leaving is already there after construction.
    auto full = view(false);
    EXPECT_NE(button(full.get(), QStringLiteral("Schließen")), nullptr);

    // A row opens the profile's page.
    auto rows = test::profileRows(list.get());
    // Fatal because rows[1] is used next.
    ASSERT_EQ(rows.size(), 2u);
    // Five pixels inside the right edge, so the row has to take the click there as well.
    QTest::mouseClick(rows[1], Qt::LeftButton, {}, QPoint(rows[1]->width() - 5, rows[1]->height() / 2));
    EXPECT_EQ(list->selectedId(), std::optional<std::string>("p2"));
    EXPECT_EQ(list->state(), EmergencyView::State::choice);
}

TEST_F(Emergency, TheChoiceShowsTheRulesOfTheStrictness) {
    // The strict profile runs alone, so appear() selects it without a list.
    run({"p2"});
    start();
    auto v = view();
    v->appear();
    ASSERT_EQ(v->state(), EmergencyView::State::choice);
    const QStringList texts = shownTexts(v.get());
    EXPECT_TRUE(texts.contains(QStringLiteral("Bei der Strenge „Streng“ gibt es keine Pause.")));
    // The wait is read from the policy instead of being written out, so the expected text follows
    // a change of the rule.
    const auto policy = app::emergencyPolicyFor(Strictness::strict);
    EXPECT_TRUE(texts.contains(QStringLiteral("Für einen verlorenen vop. %1 min warten, danach 5 Minuten zum Bestätigen. "
                                              "Beendet Schlaf auf allen Geräten.")
                                   .arg(policy.endWaitMin)));
    EXPECT_TRUE(texts.contains(QStringLiteral("NOTFALL-PAUSE")));
    EXPECT_TRUE(texts.contains(QStringLiteral("OHNE vop BEENDEN")));
    EXPECT_FALSE(button(v.get(), QStringLiteral("Pause anfragen"))->isEnabled());
    EXPECT_TRUE(button(v.get(), QStringLiteral("Beenden anfragen"))->isEnabled());
    EXPECT_NE(button(v.get(), QStringLiteral("Schließen")), nullptr);

    // A normal profile with no pause left.
    run({"p1"}, 0);
    t->refresh();
    settle();
    // The view is still on p2, which run() left active, so the switch has to be explicit.
    v->select("p1");
    EXPECT_TRUE(shownTexts(v.get()).contains(QStringLiteral("In dieser Aktivierung sind keine Pausen mehr übrig.")));
    EXPECT_FALSE(button(v.get(), QStringLiteral("Pause anfragen"))->isEnabled());
}

TEST_F(Emergency, APauseIsWaitedForThenStartedAndTheScreenCloses) {
    // Three pauses, so that the count taken by the core can be checked at the end.
    run({"p1"}, 3);
    start();
    auto v = view();
    v->show();
    v->appear();
    button(v.get(), QStringLiteral("Pause anfragen"))->click();
    ASSERT_EQ(v->state(), EmergencyView::State::pauseWaiting);
    EXPECT_EQ(v->waiting(), EmergencyView::Waiting::pauseRing);
    EXPECT_TRUE(v->timerRunning());
    auto* ring = test::shownChild<CountdownRing>(v.get());
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(ring->remainingText(), QStringLiteral("5:00"));
    EXPECT_TRUE(shownTexts(v.get()).contains(QStringLiteral("NOTFALL-PAUSE · FOKUS")));

    // The number tells whether the page was rebuilt. While it stays the same, the `ring` pointer
    // taken above remains usable.
    const int generation = v->pageGeneration();
    // 150 of the 300 seconds are over, exactly half.
    advance(150s, *v);
    EXPECT_DOUBLE_EQ(ring->progress(), 0.5);
    EXPECT_EQ(ring->remainingText(), QStringLiteral("2:30"));
    // 150 + 149.6 = 299.6 seconds: less than one second is left, yet the text must not show zero
    // before the wait is over.
    advance(149.6s, *v);
    EXPECT_EQ(ring->remainingText(), QStringLiteral("0:01"));
    EXPECT_EQ(v->pageGeneration(), generation);  // the ring is updated in place

    // The last 0.4 seconds complete the 300. The page changes here and the ring goes with it, so
    // `ring` must not be used from now on.
    advance(0.4s, *v);
    EXPECT_EQ(v->waiting(), EmergencyView::Waiting::pauseReady);
    EXPECT_EQ(test::shownChild<CountdownRing>(v.get()), nullptr);
    EXPECT_TRUE(shownTexts(v.get()).contains(QStringLiteral("Danach sperrt Fokus automatisch wieder.")));
    EXPECT_EQ(t.core->count("completeEmergency"), 0);  // reaching zero redeems nothing by itself

    button(v.get(), QStringLiteral("Pause starten"))->click();
    EXPECT_EQ(t.core->count("completeEmergency"), 1);
    EXPECT_EQ(closes, 1);
    // Fatal because the result is dereferenced in the next lines.
    ASSERT_TRUE(t->activeProfile("p1"));
    EXPECT_TRUE(t->activeProfile("p1")->pausedUntil.has_value());  // the model was refreshed
    // One of the three pauses is used up by completing the request.
    EXPECT_EQ(t->activeProfile("p1")->pausesLeft, std::optional<uint32_t>(2));
}

TEST_F(Emergency, AnEndIsConfirmedByTypingAndEndsTheProfile) {
    run({"p1"});
    start();
    auto v = view();
    v->show();
    v->appear();
    button(v.get(), QStringLiteral("Beenden anfragen"))->click();
    ASSERT_EQ(v->waiting(), EmergencyView::Waiting::endRing);
    EXPECT_TRUE(shownTexts(v.get()).contains(QStringLiteral("OHNE vop BEENDEN · FOKUS")));
    EXPECT_NE(button(v.get(), QStringLiteral("Anfrage abbrechen")), nullptr);

    // The length of the wait is taken from the fake core's script, so the test follows it if it is
    // changed there.
    advance(std::chrono::seconds(t.core->script.emergencyWaitSeconds), *v);
    ASSERT_EQ(v->waiting(), EmergencyView::Waiting::endConfirm);
    EXPECT_TRUE(shownTexts(v.get()).contains(QStringLiteral("NOCH 10:00 ZUM BESTÄTIGEN")));
    EXPECT_TRUE(shownTexts(v.get()).contains(QStringLiteral("Ich beende Fokus ohne vop")));
    PillButton* confirm = button(v.get(), QStringLiteral("Ohne vop beenden"));
    ASSERT_NE(confirm, nullptr);
    // The button stays disabled until the typed text matches the sentence.
    EXPECT_FALSE(confirm->isEnabled());

    QLineEdit* field = v->confirmationField();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->placeholderText(), QStringLiteral("Satz eintippen"));
    field->setFocus();
    // Leading blanks and lower case are both forgiven by the comparison, but half of the sentence
    // is not enough.
    QTest::keyClicks(field, QStringLiteral("  ich beende fokus"));
    advance(61s, *v);  // typing survives the timer's updates
    // The same pointer means that the tick left the field alone; a rebuilt page would have lost
    // the typed half.
    EXPECT_EQ(v->confirmationField(), field);
    EXPECT_TRUE(shownTexts(v.get()).contains(QStringLiteral("NOCH 8:59 ZUM BESTÄTIGEN")));
    QTest::keyClicks(field, QStringLiteral(" ohne vop"));
    QTest::keyClick(field, Qt::Key_Return);  // Return does nothing
    EXPECT_EQ(t.core->count("completeEmergency"), 0);
    // The view hands out the text as typed. Blanks and case are ignored in the comparison only,
    // not removed from the field.
    EXPECT_EQ(v->confirmation(), QStringLiteral("  ich beende fokus ohne vop"));
    EXPECT_TRUE(confirm->isEnabled());

    // Has to be set before the click: completing also reads the core again, and the checks below
    // look at the model without a refresh of their own.
    t.core->script.block = {};  // what the core says once the profile ended
    confirm->click();
    EXPECT_EQ(t.core->count("completeEmergency"), 1);
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(t->active().empty());
    EXPECT_FALSE(t->block().active);
}

TEST_F(Emergency, AnEndWhoseConfirmationWindowPassedCanOnlyBeRequestedAgain) {
    run({"p1"});
    start();
    auto v = view();
    v->appear();
    button(v.get(), QStringLiteral("Beenden anfragen"))->click();
    // One second past both periods, in a single step. The view never showed the confirmation page,
    // so the phase follows from the clock and the ticket and not from the pages passed through
    // before.
    advance(std::chrono::seconds(t.core->script.emergencyWaitSeconds + t.core->script.endWindowSeconds + 1), *v);
    ASSERT_EQ(v->waiting(), EmergencyView::Waiting::endExpired);
    EXPECT_TRUE(shownTexts(v.get()).contains(QStringLiteral("Die 5 Minuten zum Bestätigen sind vorbei.")));
    EXPECT_EQ(button(v.get(), QStringLiteral("Abbrechen")), nullptr);
    EXPECT_EQ(button(v.get(), QStringLiteral("Anfrage abbrechen")), nullptr);
    t.core->script.tickets.clear();  // the core let the old request lapse
    button(v.get(), QStringLiteral("Neu anfragen"))->click();
    EXPECT_EQ(v->waiting(), EmergencyView::Waiting::endRing);
    // The first request and the new one.
    EXPECT_EQ(t.core->count("requestEmergency"), 2);
}

TEST_F(Emergency, LeavingTheScreenWithdrawsAPauseRequestButNotAnEndRequest) {
    run({"p1"});
    start();
    auto pause = view();
    pause->appear();
    button(pause.get(), QStringLiteral("Pause anfragen"))->click();
    // Leaving withdraws the pause on both sides: the view drops its ticket and the core no longer
    // has one.
    pause->disappear();
    EXPECT_EQ(t.core->count("cancelEmergency"), 1);
    EXPECT_FALSE(pause->ticket());
    EXPECT_TRUE(t.core->script.tickets.empty());

    auto end = view();
    end->appear();
    button(end.get(), QStringLiteral("Beenden anfragen"))->click();
    advance(100s, *end);
    end->disappear();
    // Still the one call from the pause above; leaving during an end request adds none.
    EXPECT_EQ(t.core->count("cancelEmergency"), 1);
    ASSERT_EQ(t.core->script.tickets.count("p1"), 1u);

    // Opened again: the same countdown, read back from the core.
    auto again = view();
    again->appear();
    ASSERT_EQ(again->waiting(), EmergencyView::Waiting::endRing);
    // 100 seconds passed before the first view was left and 200 remain, which is 3:20. A view that
    // started its own countdown would show the full wait.
    EXPECT_EQ(test::shownChild<CountdownRing>(again.get())->remainingText(), QStringLiteral("3:20"));
}

TEST_F(Emergency, AProfileThatEndsElsewhereDropsItsTicketAndSaysSo) {
    run({"p1", "p2"});
    start();
    auto v = view();
    v->appear();
    // Two profiles are running, so the view opened on the list and one must be chosen.
    v->select("p1");
    button(v.get(), QStringLiteral("Beenden anfragen"))->click();
    ASSERT_TRUE(v->ticket());

    // Profile and ticket both go before the notification, so that the view finds the finished
    // state when it reads the core.
    t.core->deactivate("p1");
    t.core->script.tickets.clear();
    t.core->notify();  // as the core does after a LAN session stored the change
    settle();
    // p2 is still running, yet the view stays with the profile it was showing and explains what
    // happened instead of jumping to the list or to p2.
    EXPECT_EQ(v->state(), EmergencyView::State::notActive);
    EXPECT_FALSE(v->ticket());
    EXPECT_TRUE(shownTexts(v.get()).contains(QStringLiteral("Fokus ist nicht mehr aktiv.")));
    button(v.get(), QStringLiteral("Schließen"))->click();
    EXPECT_EQ(closes, 1);
}

TEST_F(Emergency, TheCoresRefusalsAreShownAndKeepOrDropTheWaitingView) {
    run({"p1"});
    start();
    auto v = view();
    v->appear();

    // The scripted failure stays in force until succeed() lifts it below.
    t.core->fail("requestEmergency", CoreError::PauseNotAllowed());
    button(v.get(), QStringLiteral("Pause anfragen"))->click();
    settle();
    EXPECT_EQ(v->state(), EmergencyView::State::choice);
    EXPECT_TRUE(shownTexts(v.get()).contains(QStringLiteral("Für dieses Profil ist gerade keine Notfall-Pause möglich.")));
    t.core->succeed("requestEmergency");

    // Completing too early: the core keeps the ticket, the waiting view stays.
    button(v.get(), QStringLiteral("Pause anfragen"))->click();
    // Called directly because the button that starts the pause is offered only after the wait. The
    // clock has not moved since the request, so the core refuses.
    v->complete(*t->profile("p1"));
    settle();
    EXPECT_EQ(v->state(), EmergencyView::State::pauseWaiting);
    EXPECT_TRUE(shownTexts(v.get()).contains(QStringLiteral("Die Wartezeit ist noch nicht abgelaufen.")));
    EXPECT_EQ(closes, 0);

    // A ticket the core voided: the choice comes back.
    t.core->fail("completeEmergency", CoreError::ClockTampered());
    // This is the difference from the refusal above: there the ticket was still in the core and
    // the waiting view stayed, here it is gone as well.
    t.core->script.tickets.clear();
    v->complete(*t->profile("p1"));
    settle();
    EXPECT_EQ(v->state(), EmergencyView::State::choice);
    EXPECT_TRUE(shownTexts(v.get()).contains(QStringLiteral("Die Uhrzeit wurde verstellt. Die Anfrage wurde verworfen.")));
    EXPECT_EQ(closes, 0);
}

TEST_F(Emergency, TheWindowWithdrawsAPauseWhenItClosesNotWhenItHides) {
    run({"p1"});
    start();
    // The window gets an empty callback of its own, so `closes` says nothing in this test.
    auto window = std::make_unique<EmergencyWindow>(*t, t.clock, [] {});
    EXPECT_EQ(window->sizeHint().width(), EmergencyWindow::kWidthPx);
    // Showing the window is enough to make its view appear; the test does not call appear()
    // itself.
    window->show();
    ASSERT_EQ(window->view()->state(), EmergencyView::State::choice);  // appeared: the one profile
    button(window.get(), QStringLiteral("Pause anfragen"))->click();
    window->hide();  // minimised or on another desktop
    window->show();
    EXPECT_EQ(t.core->count("cancelEmergency"), 0);
    EXPECT_TRUE(window->view()->ticket());
    window->close();
    EXPECT_EQ(t.core->count("cancelEmergency"), 1);
    // Destroying a window that was already closed must not withdraw the request a second time.
    window.reset();
    EXPECT_EQ(t.core->count("cancelEmergency"), 1);
}

}  // namespace
}  // namespace kivo::ui
